// A stand-in for the account server's map side on 127.0.0.1: project creation, device key
// enrolment, and the map RPC, whose answers the test scripts per operation. Every writing
// request is checked against the signing key the server knows for this device (the one set by
// the test, or the `sign_key` received at enrolment), byte for byte over the canonical body.
#pragma once
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "account/fake_account.hpp"
#include "base/digest.hpp"
#include "base/json.hpp"
#include "base/uuid.hpp"
#include "core/net/signatures.hpp"

namespace map_test {

using account_test::FakeAccount;

constexpr std::string_view PROJECT = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
constexpr std::string_view SECOND = "5a0c9c1e-3b8d-4e1f-9a2b-6c7d8e9f0a1b";
constexpr std::string_view DEVICE = "e902893a-9d22-3c7e-a7b8-d6e313b71d9f";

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
        seen.verifies = verify(seen.project, seen.parsed, sig->is_string() ? sig->as_string() : "");
      }
      m_rpcs.push_back(seen);
      if (m_forgotten.count(seen.project)) {
        r.status = 404;
        r.set_content(R"({"error": "no-project"})", "application/json");
        return;
      }
      const auto* op = seen.parsed.find("op");
      const std::string name = op && op->is_string() ? op->as_string() : "";
      if (name == "snapshot" && !m_scripts.count("snapshot")) {
        r.set_content(R"({"revision": )" + std::to_string(revision) + R"(, "files": {"maps.html": "<p>r)" +
                          std::to_string(revision) + R"(</p>"}, "metadata": {"title": "Site"}})",
                      "application/json");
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
      auto& script = m_scripts[name];
      if (script.empty()) {
        r.status = 404;
        r.set_content(R"({"error": "no-script"})", "application/json");
        return;
      }
      const auto [status, body] = script.front();
      if (script.size() > 1) script.pop_front();
      r.status = status;
      r.set_content(body, "application/json");
    });
    site.post("/v1/projects", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard lock(m_mutex);
      r.status = create_status;
      r.set_content(create_body, "application/json");
    });
    site.post("/v1/devices/current/keys", [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard lock(m_mutex);
      try {
        const auto keys = base::json::parse(q.body);
        if (const auto* key = keys.string_at("sign_key")) m_sign_key = *key;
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
  void know_sign_key(std::string b64) {
    std::lock_guard lock(m_mutex);
    m_sign_key = std::move(b64);
  }
  std::string sign_key() {
    std::lock_guard lock(m_mutex);
    return m_sign_key;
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

 private:
  // The server's own check: the body without its signature, keys sorted, no blanks, non-ASCII
  // as UTF-8, hashed with its domain, bound to the project and device ids.
  bool verify(const std::string& project, base::json::Object body, const std::string& signature) {
    body.erase("signature_b64");
    base::json::DumpOptions options;
    options.ensure_ascii = false;
    options.sort_keys = true;
    options.item_separator = ",";
    options.key_separator = ":";
    const std::string canonical = base::json::dump(base::json::Value(body), options);
    const std::string digest = base::digest::digest(base::digest::Algorithm::sha256,
                                                    std::string("talvonix-hybrid-write-v1\0", 25) + canonical);
    try {
      const std::string message = std::string("talvonix-commit-v2\0", 19) + base::uuid::read(project).raw() +
                                  base::uuid::read(DEVICE).raw() + digest;
      const auto key = core::net::signatures::unb64(m_sign_key);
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
  std::string m_sign_key;
};

}  // namespace map_test
