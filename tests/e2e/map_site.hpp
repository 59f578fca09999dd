// A stand-in for the account server's map side on 127.0.0.1: project creation, device key
// enrolment, and the map RPC, whose answers the test scripts per operation. Every writing
// request is checked against the signing key the server knows for the device its bearer token
// was issued to (the one set by the test, or the `sign_key` that device enrolled), over the
// canonical form rebuilt from the bytes received (by a reader of its own, not the program's JSON
// writer). As a real server it keeps the first answer of each request id and gives it again for
// that id, whatever the new body; and the "map" operation, when not scripted, runs on Fact and
// Plan Maps it keeps itself. An init applied to a project (answered 200) is kept with its
// request id, as a server does, and so is the first answer to each project creation's request id.
#pragma once
#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "account/connection/fake_account.hpp"
#include "base/digest.hpp"
#include "base/json.hpp"
#include "base/uuid.hpp"
#include "core/net/signatures.hpp"

namespace map_test {

using account_test::FakeAccount;

constexpr std::string_view PROJECT = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
constexpr std::string_view SECOND = "5a0c9c1e-3b8d-4e1f-9a2b-6c7d8e9f0a1b";
constexpr std::string_view DEVICE = "e902893a-9d22-3c7e-a7b8-d6e313b71d9f";
// A second device, for a sign-in that the server answers as another computer.
constexpr std::string_view OTHER_DEVICE = "0b7c1d52-6e3f-4a8b-9c0d-1e2f3a4b5c6d";

class MapSite {
 public:
  struct Rpc {
    std::string project, body;
    base::json::Object parsed;
    bool is_signed = false, verifies = false;
  };

  MapSite() {
    site.post(R"(/v1/projects/([^/]+)/maps/rpc)", [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard lock(m_mutex);
      Rpc seen{q.matches[1].str(), q.body, {}, false, false};
      try {
        seen.parsed = base::json::parse(q.body).as_object();
      } catch (...) {
      }
      if (const auto* sig = seen.parsed.find("signature_b64")) {
        seen.is_signed = true;
        seen.verifies = verify(seen.project, device_of(q), seen.body, sig->is_string() ? sig->as_string() : "");
      }
      m_rpcs.push_back(seen);
      if (m_forgotten.count(seen.project)) {
        r.status = 404;
        r.set_content(R"({"error": "no-project"})", "application/json");
        return;
      }
      const auto* id = seen.parsed.find("request_id");
      const std::string key = seen.project + " " + (id && id->is_string() ? id->as_string() : "");
      if (const auto kept = m_answered.find(key); id && kept != m_answered.end()) {
        r.status = kept->second.first;
        r.set_content(kept->second.second, "application/json");
        return;
      }
      const auto* op = seen.parsed.find("op");
      const std::string name = op && op->is_string() ? op->as_string() : "";
      const std::string request_id = id && id->is_string() ? id->as_string() : "";
      // An init is applied once per project: the request that applied it gets its own answer
      // again, any other one hears that the maps are made.
      if (const auto kept = m_inits.find(seen.project); name == "init" && kept != m_inits.end()) {
        if (kept->second.first == request_id) {
          r.set_content(kept->second.second, "application/json");
        } else {
          r.status = 409;
          r.set_content(R"({"error": "already-initialized"})", "application/json");
        }
        return;
      }
      if (name == "snapshot" && !m_scripts.count("snapshot")) {
        std::string page = "<p>r" + std::to_string(revision) + "</p>";
        for (const auto& [record, text] : m_records) page += "<p>" + record + ": " + text + "</p>";
        base::json::Value answer = base::json::Value::object();
        answer.set("revision", revision);
        base::json::Value files = base::json::Value::object();
        files.set("maps.html", page);
        answer.set("files", files);
        base::json::Value metadata = base::json::Value::object();
        metadata.set("title", "Site");
        answer.set("metadata", metadata);
        r.set_content(base::json::dump(answer), "application/json");
        return;
      }
      if (name == "review-check" && !m_scripts.count(name)) {
        // The server's check of an acknowledgement: only one signed by this device counts.
        if (!seen.verifies) {
          r.status = 403;
          r.set_content(R"({"error": "bad-signature"})", "application/json");
          return;
        }
        base::json::Value result = base::json::Value::object();
        result.set("sha256", check_sha256);
        result.set("notes", check_notes);
        const auto* known = seen.parsed.find("known");
        result.set("known", known != nullptr && *known == check_notes);
        base::json::Value answer = base::json::Value::object();
        answer.set("code", 0);
        answer.set("stdout", base::json::dump(result));
        r.set_content(base::json::dump(answer), "application/json");
        return;
      }
      if (name == "map" && !m_scripts.count(name)) {
        auto [status, body] = run_map(seen);
        if (id) m_answered[key] = {status, body};
        if (status == 200 && lost_answers > 0) {
          // Applied and kept, but the answer never reaches the client (a gateway gave up).
          --lost_answers;
          status = 504;
          body = R"({"error": "gateway-timeout"})";
        }
        r.status = status;
        r.set_content(body, "application/json");
        return;
      }
      auto& script = m_scripts[name];
      if (script.empty()) {
        r.status = 404;
        r.set_content(R"({"error": "no-script"})", "application/json");
        return;
      }
      auto [status, body] = script.front();
      if (script.size() > 1) script.pop_front();
      if (id && status < 500) m_answered[key] = {status, body};
      if (name == "init" && status == 200) m_inits[seen.project] = {request_id, body};
      if (status == 200 && seen.is_signed && lost_answers > 0) {
        --lost_answers;  // applied and kept, the answer lost on the way back
        status = 504;
        body = R"({"error": "gateway-timeout"})";
      }
      r.status = status;
      r.set_content(body, "application/json");
    });
    site.post("/v1/projects", [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard lock(m_mutex);
      if (!create_relayed.empty()) {
        // A gateway's answer: the request never reached the server, which keeps nothing of it.
        r.status = create_relayed.front().first;
        r.set_content(create_relayed.front().second, "application/json");
        create_relayed.pop_front();
        return;
      }
      std::string request_id;
      try {
        const auto asked = base::json::parse(q.body);
        if (const auto* id = asked.string_at("request_id")) request_id = *id;
      } catch (...) {
      }
      auto kept = m_created.find(request_id);
      if (kept == m_created.end()) {
        if (create_status >= 500) {
          r.status = create_status;
          r.set_content(create_body, "application/json");
          return;
        }
        kept = m_created.emplace(request_id, std::pair{create_status, create_body}).first;
      }
      r.status = kept->second.first;
      r.set_content(kept->second.second, "application/json");
    });
    site.post("/v1/devices/current/keys", [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard lock(m_mutex);
      try {
        const auto keys = base::json::parse(q.body);
        if (const auto* key = keys.string_at("sign_key")) m_sign_keys[device_of(q)] = *key;
      } catch (...) {
      }
      r.status = enrol_status;
      r.set_content(enrol_body, "application/json");
    });
    // The sign-in and the server state, for connect.
    site.post("/oauth/token", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard lock(m_mutex);
      const auto [status, body] = token_answers.front();
      if (token_answers.size() > 1) token_answers.pop_front();
      // The token it issues names its device from then on.
      try {
        const auto answer = base::json::parse(body);
        const auto* token = answer.string_at("access_token");
        const auto* device = answer.string_at("device_id");
        if (status == 200 && token && device) m_token_devices[*token] = *device;
      } catch (...) {
      }
      r.status = status;
      r.set_content(body, "application/json");
    });
    site.post("/oauth/device_authorization", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(R"({"verification_uri": "https://zez.example/device", "user_code": "ABCD-EFGH", )"
                    R"("device_code": "dc-1", "expires_in": 600, "interval": 1})",
                    "application/json");
    });
    site.get("/v1/pro/status", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard lock(m_mutex);
      r.status = status_code;
      std::string body = status_body;
      if (!status_bodies.empty()) {
        body = status_bodies.front();
        status_bodies.pop_front();
      }
      r.set_content(body, "application/json");
    });
    // The one-time code that opens the maps page in a browser, for pro browser.
    site.post("/v1/devices/current/browser-link", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard lock(m_mutex);
      r.status = browser_link_status;
      r.set_content(browser_link_body, "application/json");
    });
    site.start();
  }

  // The projects the server made, one per creation request id.
  std::size_t projects_made() {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& [id, answer] : m_created) n += answer.first == 200 || answer.first == 201;
    return n;
  }
  // The request id of the init applied to `project`, or "" when none was.
  std::string applied_init(const std::string& project) {
    std::lock_guard lock(m_mutex);
    const auto found = m_inits.find(project);
    return found == m_inits.end() ? "" : found->second.first;
  }
  // Answers of the operation `op` ("map", "care", "init", "capabilities", "snapshot",
  // "review-check"), in turn; the last one stays.
  void script(const std::string& op, std::deque<std::pair<int, std::string>> answers) {
    std::lock_guard lock(m_mutex);
    m_scripts[op] = std::move(answers);
  }
  // A project the server no longer knows: every request for it gets 404.
  void forget(const std::string& project) {
    std::lock_guard lock(m_mutex);
    m_forgotten.insert(project);
  }
  // The signing key known for `device`.
  void know_sign_key(std::string b64, std::string_view device = DEVICE) {
    std::lock_guard lock(m_mutex);
    m_sign_keys[std::string(device)] = std::move(b64);
  }
  std::string sign_key(std::string_view device = DEVICE) {
    std::lock_guard lock(m_mutex);
    const auto found = m_sign_keys.find(std::string(device));
    return found == m_sign_keys.end() ? std::string() : found->second;
  }
  std::vector<Rpc> rpcs() {
    std::lock_guard lock(m_mutex);
    return m_rpcs;
  }
  // The requests of `op` only.
  std::vector<Rpc> rpcs(const std::string& op) {
    std::vector<Rpc> out;
    for (auto& r : rpcs()) {
      if (const auto* o = r.parsed.find("op"); o && o->is_string() && o->as_string() == op) out.push_back(r);
    }
    return out;
  }
  std::string address() const { return site.address(); }
  // What the unscripted maps hold: "F1" or "P1" to its text.
  std::map<std::string, std::string> held() {
    std::lock_guard lock(m_mutex);
    return m_records;
  }

  FakeAccount site;
  std::int64_t revision = 4;
  int create_status = 201;
  std::string create_body = R"({"project_id": ")" + std::string(PROJECT) + "\"}";
  std::deque<std::pair<int, std::string>> token_answers = {
      {200, R"({"access_token": "tok-1", "account_id": "acct-1", "device_id": ")" + std::string(DEVICE) + "\"}"}};
  int status_code = 200;
  std::string status_body = R"({"device": {"is_writer": true, "replacement": null, "replaces": null}})";
  // Server states given in turn before status_body, which then stays.
  std::deque<std::string> status_bodies;
  int browser_link_status = 201;
  std::string browser_link_body = R"({"code": "link-1"})";
  int enrol_status = 200;
  std::string enrol_body = R"({"ok": true})";
  // What an unscripted "review-check" finds in the maps: their digest and menu notes.
  std::string check_sha256 = "f00d";
  base::json::Value check_notes = base::json::Value::array();
  // So many answers of applied writes (unscripted map writes, and scripted signed requests
  // answered 200) are lost on the way back (504 instead).
  int lost_answers = 0;
  // Answers a gateway in front of the server gives to project creations, in turn, before any
  // reaches the server (which then keeps each request id's first answer).
  std::deque<std::pair<int, std::string>> create_relayed;

 private:
  // The unscripted "map" operation on the maps kept here. Writes ("set ID TEXT...", "add
  // TEXT...", "rm ID") need a signature that verifies and move the revision on; "get ID" reads
  // one record; any other action lists them.
  std::pair<int, std::string> run_map(const Rpc& seen) {
    const auto* map = seen.parsed.find("map");
    const auto* args = seen.parsed.find("args");
    if (!map || !map->is_string() || !args || !args->is_array() || args->as_array().empty()) {
      return {400, R"({"error": "bad-request"})"};
    }
    std::vector<std::string> words;
    for (const auto& word : args->as_array()) words.push_back(word.is_string() ? word.as_string() : "");
    const std::string prefix = map->as_string() == "plan" ? "P" : "F";
    const std::string& action = words[0];
    std::string rest;
    for (std::size_t i = (action == "add" ? 1 : 2); i < words.size(); ++i) rest += (rest.empty() ? "" : " ") + words[i];
    base::json::Value answer = base::json::Value::object();
    answer.set("code", 0);
    if (action == "set" || action == "add" || action == "rm") {
      if (!seen.verifies) return {403, R"({"error": "bad-signature"})"};
      std::string record = action == "add" ? prefix + std::to_string(++m_added) : words.size() > 1 ? words[1] : "";
      if (action == "rm") {
        m_records.erase(record);
      } else {
        m_records[record] = rest;
      }
      answer.set("stdout", action + " " + record + "\n");
      answer.set("revision", ++revision);
    } else if (action == "get" && words.size() > 1) {
      const auto found = m_records.find(words[1]);
      if (found == m_records.end()) {
        answer.set("code", 1);
        answer.set("stderr", "no " + words[1] + "\n");
      } else {
        answer.set("stdout", found->first + ": " + found->second + "\n");
      }
    } else {
      std::string list;
      for (const auto& [record, text] : m_records) {
        if (record.rfind(prefix, 0) == 0) list += record + ": " + text + "\n";
      }
      answer.set("stdout", list);
    }
    return {200, base::json::dump(answer)};
  }

  // The form a write is signed over, rebuilt from the bytes received: members sorted by name at
  // every depth, `signature_b64` of the top object left out, no blanks, strings with their
  // escapes read and every character outside ASCII written as its UTF-8, numbers and words as
  // they came. Gives nothing when the bytes are no JSON or a string holds a lone surrogate (a
  // Python server fails to encode such a text, so its check fails too).
  class Canonical {
   public:
    static std::optional<std::string> of(std::string_view bytes) {
      Canonical reader{bytes};
      auto out = reader.value(true);
      reader.blanks();
      if (!out || reader.m_at != bytes.size()) return std::nullopt;
      return out;
    }

   private:
    explicit Canonical(std::string_view bytes) : m_text(bytes) {}
    void blanks() {
      while (m_at < m_text.size() && std::string_view(" \t\r\n").find(m_text[m_at]) != std::string_view::npos) ++m_at;
    }
    bool take(char c) {
      blanks();
      if (m_at >= m_text.size() || m_text[m_at] != c) return false;
      ++m_at;
      return true;
    }
    unsigned hex4() {
      if (m_at + 4 > m_text.size()) throw std::runtime_error("cut escape");
      const unsigned value = std::stoul(std::string(m_text.substr(m_at, 4)), nullptr, 16);
      m_at += 4;
      return value;
    }
    static void put(std::string& out, unsigned c) {
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    // A string token read into its UTF-8 text.
    std::optional<std::string> text() {
      if (!take('"')) return std::nullopt;
      std::string out;
      while (m_at < m_text.size() && m_text[m_at] != '"') {
        const char c = m_text[m_at++];
        if (c != '\\') {
          out += c;
          continue;
        }
        if (m_at >= m_text.size()) return std::nullopt;
        const char e = m_text[m_at++];
        const std::string_view plain = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
        if (const auto at = plain.find(e); at != std::string_view::npos) {
          out += meant[at];
        } else if (e == 'u') {
          unsigned c1 = hex4();
          if (c1 >= 0xDC00 && c1 <= 0xDFFF) return std::nullopt;
          if (c1 >= 0xD800 && c1 <= 0xDBFF) {
            if (m_text.substr(m_at, 2) != "\\u") return std::nullopt;
            m_at += 2;
            const unsigned c2 = hex4();
            if (c2 < 0xDC00 || c2 > 0xDFFF) return std::nullopt;
            c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
          }
          put(out, c1);
        } else {
          return std::nullopt;
        }
      }
      if (!take('"')) return std::nullopt;
      return out;
    }
    // A text written back as json.dumps(ensure_ascii=False) writes it.
    static std::string quoted(const std::string& text) {
      std::string out = "\"";
      for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const std::string_view meant = "\"\\\b\f\n\r\t", plain = "\"\\bfnrt";
        if (const auto at = meant.find(c); at != std::string_view::npos && b < 0x80) {
          out += '\\';
          out += plain[at];
        } else if (b < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", b);
          out += escape;
        } else {
          out += c;
        }
      }
      return out + "\"";
    }
    std::optional<std::string> value(bool is_top = false) {
      blanks();
      if (m_at >= m_text.size()) return std::nullopt;
      const char c = m_text[m_at];
      if (c == '"') {
        auto t = text();
        return t ? std::optional<std::string>(quoted(*t)) : std::nullopt;
      }
      if (c == '{' || c == '[') {
        ++m_at;
        const bool is_object = c == '{';
        std::vector<std::pair<std::string, std::string>> items;
        if (!take(is_object ? '}' : ']')) {
          do {
            std::string name;
            if (is_object) {
              auto t = text();
              if (!t || !take(':')) return std::nullopt;
              name = *t;
            }
            auto item = value();
            if (!item) return std::nullopt;
            if (!(is_top && name == "signature_b64")) items.emplace_back(name, *item);
          } while (take(','));
          if (!take(is_object ? '}' : ']')) return std::nullopt;
        }
        if (is_object) std::stable_sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.first < b.first; });
        std::string out(1, c);
        for (std::size_t i = 0; i < items.size(); ++i) {
          out += (i ? "," : "") + (is_object ? quoted(items[i].first) + ":" : std::string()) + items[i].second;
        }
        return out + (is_object ? "}" : "]");
      }
      const std::size_t start = m_at;
      while (m_at < m_text.size() &&
             std::string_view("+-.0123456789eEtruefalsnNaIiy").find(m_text[m_at]) != std::string_view::npos) {
        ++m_at;
      }
      if (m_at == start) return std::nullopt;
      return std::string(m_text.substr(start, m_at - start));
    }

    std::string_view m_text;
    std::size_t m_at = 0;
  };

  // The device that the request's bearer token was issued to; DEVICE for a token this server
  // did not issue itself (a session the test wrote by hand).
  std::string device_of(const httplib::Request& q) const {
    const std::string bearer = q.get_header_value("Authorization");
    const std::string token = bearer.rfind("Bearer ", 0) == 0 ? bearer.substr(7) : std::string();
    const auto found = m_token_devices.find(token);
    return found == m_token_devices.end() ? std::string(DEVICE) : found->second;
  }

  // The server's own check over the bytes received, bound to the project and device ids.
  bool verify(const std::string& project, const std::string& device, const std::string& received,
              const std::string& signature) {
    try {
      const auto canonical = Canonical::of(received);
      if (!canonical) return false;
      const std::string digest = base::digest::digest(base::digest::Algorithm::sha256,
                                                      std::string("talvonix-hybrid-write-v1\0", 25) + *canonical);
      const std::string message = std::string("talvonix-commit-v2\0", 19) + base::uuid::read(project).raw() +
                                  base::uuid::read(device).raw() + digest;
      const auto known = m_sign_keys.find(device);
      if (known == m_sign_keys.end()) return false;
      const auto key = core::net::signatures::unb64(known->second);
      const auto sig = core::net::signatures::unb64(signature);
      return core::net::signatures::ed25519_verify(
          std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
          std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()), message);
    } catch (...) {
      return false;
    }
  }

  std::mutex m_mutex;
  std::map<std::string, std::deque<std::pair<int, std::string>>> m_scripts;
  std::vector<Rpc> m_rpcs;
  std::set<std::string> m_forgotten;
  std::map<std::string, std::pair<std::string, std::string>> m_inits;  // project: request id, answer
  std::map<std::string, std::string> m_sign_keys;                      // device: its signing key (Base64)
  std::map<std::string, std::string> m_token_devices;                  // bearer token: the device it was issued to
  // The first answer to each request id, by "project id": status and body.
  std::map<std::string, std::pair<int, std::string>> m_answered;
  // The first answer to each project creation's request id, below 500: status and body.
  std::map<std::string, std::pair<int, std::string>> m_created;
  std::map<std::string, std::string> m_records;
  int m_added = 0;
};

}  // namespace map_test
