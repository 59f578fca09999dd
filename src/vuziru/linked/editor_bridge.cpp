// vuziru/linked/editor_bridge.cpp
#include "vuziru/linked/editor_bridge.hpp"

#include <httplib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "account/cipher/cipher.hpp"
#include "base/digest.hpp"
#include "base/errors.hpp"
#include "base/percent_format.hpp"
#include "base/repr.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/output.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/peer.hpp"
#include "vuziru/linked/workspace.hpp"
#include "vuziru/mapclient/profile_rpc.hpp"
#include "vuziru/state/client_errors.hpp"
#include "vuziru/state/state.hpp"

namespace vuziru::linked::editor_bridge {
namespace profile_rpc = mapclient::profile_rpc;
namespace {

using base::json::Object;
using base::json::Value;

constexpr std::string_view KEY_START = "/*PAGE-KEY-START*/";
constexpr std::string_view KEY_END = "/*PAGE-KEY-END*/";
constexpr std::string_view ONLY_TEXT =
    "Этот эксперимент пока поддерживает в браузере чтение и изменение текста; создание доступно через CLI.";
constexpr std::string_view NOT_CONFIRMED = "Сервер не подтвердил операцию. Повтор отправит прежний ID запроса.";
// %s: the open request's id, twice.
constexpr std::string_view STILL_OPEN =
    "Прежний запрос %s с тем же изменением не завершён, а после него отправлялись другие изменения карт. "
    "Завершите его: talvonix --retry %s, затем повторите изменение.";
// A write is signed over the UTF-8 of its texts: a lone surrogate (a \ud800 escape) has none,
// and would be signed over other characters than are sent.
constexpr std::string_view NOT_UNICODE =
    "В тексте есть символ, которого нет в Unicode (одиночный суррогат): ничего не отправлено.";
constexpr std::string_view WRITES[] = {"edit", "add-record", "remove-record"};
// A browser request is a few hundred bytes and its body is read in one piece; a connection
// that stalls longer than this is dropped instead of holding a thread.
constexpr time_t READ_TIMEOUT_SECONDS = 10;

Object members(std::initializer_list<std::pair<const char*, Value>> list) {
  Object out;
  for (const auto& [name, value] : list) out.set(name, value);
  return out;
}

Answer json_answer(int status, const Object& value) {
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  return {status, "application/json", base::json::dump(Value(value), options)};
}

Answer error_answer(int status, std::string_view word) {
  return json_answer(status, members({{"error", Value(word)}}));
}

const Value& member(const Object& object, std::string_view name) {
  const Value* value = object.find(name);
  if (!value) throw state::MissingField(std::string(name));
  return *value;
}

const Object& object_of(const Value& value) {
  if (!value.is_object()) throw base::ValueError("not a JSON object");
  return value.as_object();
}

Value error_code_of(const state::ApiError& e) {
  if (const auto* found = e.value().is_object() ? e.value().as_object().find("error") : nullptr) return *found;
  return Value();
}

bool is_code_zero(const Value& result) {
  const Value* code = result.is_object() ? result.as_object().find("code") : nullptr;
  return code && ((code->is_int() && code->fits_int64() && code->as_int64() == 0) ||
                  (code->is_float() && code->as_float() == 0.0) || (code->is_bool() && !code->as_bool()));
}

std::string without_hyphens(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

// The body's fingerprint: its fields with keys sorted, ", " and ": ", non-ASCII escaped.
std::string fingerprint(const Object& body) {
  base::json::DumpOptions options;
  options.sort_keys = true;
  return base::digest::hex_digest(base::digest::Algorithm::sha256, base::json::dump(Value(body), options));
}

// A value as Python's str() writes it.
std::string text_of(const Value& value) { return value.is_string() ? value.as_string() : base::py_value_repr(value); }

// Content-Length as a whole number, as int() reads it: blanks around, a sign, digits that a
// single "_" may separate. Throws base::ValueError otherwise.
long long whole_number(std::string_view text) {
  const std::string_view trimmed = base::text::strip(text);
  std::size_t at = 0;
  bool is_negative = false;
  if (at < trimmed.size() && (trimmed[at] == '+' || trimmed[at] == '-')) is_negative = trimmed[at++] == '-';
  long long value = 0;
  bool is_digit_before = false;
  if (at == trimmed.size()) throw base::ValueError("invalid literal for int()");
  for (; at < trimmed.size(); ++at) {
    const char c = trimmed[at];
    if (c == '_' && is_digit_before && at + 1 < trimmed.size() && trimmed[at + 1] != '_') {
      is_digit_before = false;
      continue;
    }
    if (c < '0' || c > '9') throw base::ValueError("invalid literal for int()");
    // Anything this long is far past the limit either way.
    value = std::min<long long>(value * 10 + (c - '0'), 1'000'000'000'000LL);
    is_digit_before = true;
  }
  if (!is_digit_before) throw base::ValueError("invalid literal for int()");
  return is_negative ? -value : value;
}

// The stored request of a write through `path`, for `body` on a page at `revision`.
Object stored_request(const std::string& path, const Object& body, const Value& revision) {
  Object out;
  if (path.ends_with("/edit")) {
    out.set("op", Value("edit"));
    Object changes;
    for (const auto& [name, value] : body) {
      if (name != "file" && name != "key" && name != "map" && name != "id" && name != "before")
        changes.set(name, value);
    }
    out.set("changes", Value(std::move(changes)));
    out.set("before", member(body, "before"));
  } else if (path.ends_with("/add")) {
    out.set("op", Value("add-record"));
    for (const char* name : {"where", "name", "desc"}) out.set(name, member(body, name));
  } else {
    out.set("op", Value("remove-record"));
  }
  out.set("map", member(body, "map"));
  out.set("id", member(body, "id"));
  out.set("base_revision", revision);
  out.set("request_id", Value(profile_rpc::new_request_id()));
  return out;
}

double monotonic_seconds() { return static_cast<double>(platform::monotonic_ns()) / 1e9; }

}  // namespace

Remote account_server() {
  return {[](const Object& cfg, const Object& body) { return profile_rpc::rpc(cfg, body); },
          [](const Object& cfg) { (void)profile_rpc::refresh(cfg); }};
}

Bridge::Bridge(Object cfg, Remote remote, std::function<double()> now_seconds)
    : m_cfg(std::move(cfg)),
      m_remote(std::move(remote)),
      m_now_seconds(now_seconds ? std::move(now_seconds) : monotonic_seconds),
      m_session("browser-" + without_hyphens(profile_rpc::new_request_id())) {}

bool Bridge::is_permitted(const Head& head) const {
  return head.is_same_user && head.host == HOST && (!head.origin || *head.origin == ADDRESS);
}

Object Bridge::call(const std::string& op, const Object& fields) {
  Object body = members({{"op", Value(op)},
                         {"assistant", Value("codex")},
                         {"session", Value(m_session)},
                         {"request_id", Value(profile_rpc::new_request_id())}});
  for (const auto& [name, value] : fields) body.set(name, value);
  if (std::find(std::begin(WRITES), std::end(WRITES), op) == std::end(WRITES)) return m_remote.rpc(m_cfg, body);

  auto journalled = state::prepare(m_cfg, body);
  body = std::move(journalled.body);
  std::optional<Value> result = std::move(journalled.result);
  if (!result) {
    try {
      result = Value(m_remote.rpc(m_cfg, body));
    } catch (const state::ApiError& e) {
      if (e.status() < 500) {
        base::json::DumpOptions options;
        const Object refusal =
            members({{"code", Value(2)},
                     {"stdout", Value(base::json::dump(Value(members({{"error", Value(e.what())}})), options))},
                     {"revision", member(body, "base_revision")}});
        state::finish(m_cfg, body, Value(refusal));
      }
      throw;
    }
    state::finish(m_cfg, body, *result);
  }
  Object answer = object_of(*result);
  if (is_code_zero(*result)) {
    try {
      m_remote.refresh(m_cfg);
    } catch (...) {
      // The write stands on the server; only the cache is behind until the next sync.
      answer.set("cache_updated", Value(false));
    }
  }
  return answer;
}

Answer Bridge::get(const Head& head) {
  if (!is_permitted(head)) return error_answer(403, "origin");
  try {
    if (head.target == "/" || head.target == "/maps.html") return page();
    if (head.target == "/talvonix") {
      const Object value = call("capabilities", {});
      return json_answer(
          200, members({{"talvonix", Value(1)}, {"write", member(value, "write")}, {"experiment", Value(true)}}));
    }
    return error_answer(404, "not-found");
  } catch (const state::ApiError& e) {
    return json_answer(e.status(),
                       members({{"error", Value(e.what())}, {"code", error_code_of(e)}, {"write", Value(false)}}));
  } catch (...) {
    return json_answer(503, members({{"error", Value("server-unavailable")}, {"write", Value(false)}}));
  }
}

Answer Bridge::page() {
  const Object value = call("page", {});
  const std::string key = base::digest::to_hex(account::cipher::random_bytes(32));
  {
    std::lock_guard held(m_lock);
    const double now = m_now_seconds();
    std::erase_if(m_pages, [now](const auto& entry) { return now - entry.second.created > PAGE_AGE_LIMIT_SECONDS; });
    if (m_pages.size() >= PAGE_LIMIT) m_pages.erase(m_pages.begin());
    m_pages.emplace_back(key, Page{member(value, "revision"), {}, now});
  }
  const Value& stdout_value = member(value, "stdout");
  if (!stdout_value.is_string()) throw base::ValueError("the page is not a text");
  std::string text = stdout_value.as_string();
  const auto start = text.find(KEY_START);
  if (start == std::string::npos) throw base::ValueError("the page has no key marker");
  const auto inside = start + KEY_START.size();
  const auto end = text.find(KEY_END, inside);
  if (end == std::string::npos) throw base::ValueError("the page has no key end marker");
  text.replace(inside, end - inside, "\"" + key + "\"");
  return {200, "text/html; charset=utf-8", std::move(text)};
}

namespace {

// Whether every text of `value` (member names included) is UTF-8: the reader keeps a lone
// surrogate escape as the three bytes of its code point, which UTF-8 has no place for.
bool holds_only_unicode(const Value& value) {
  if (value.is_string()) return base::text::is_valid_utf8(value.as_string());
  if (value.is_array()) {
    for (const Value& item : value.as_array()) {
      if (!holds_only_unicode(item)) return false;
    }
  }
  if (value.is_object()) {
    for (const auto& [name, item] : value.as_object()) {
      if (!base::text::is_valid_utf8(name) || !holds_only_unicode(item)) return false;
    }
  }
  return true;
}

}  // namespace

Answer Bridge::post(const Head& head, const std::function<std::string(std::size_t)>& read_body) {
  if (!is_permitted(head) || head.x_talvonix != "1") return error_answer(403, "origin");
  try {
    const long long length = whole_number(head.content_length.value_or("0"));
    if (length < 1 || length >= static_cast<long long>(BODY_LIMIT_BYTES)) return error_answer(400, "size");
    const std::string raw = read_body(static_cast<std::size_t>(length));
    const Value parsed = base::json::parse(base::text::decode_utf8(raw, base::text::Errors::strict));
    if (!holds_only_unicode(parsed)) return error_answer(400, NOT_UNICODE);
    const Object& body = object_of(parsed);
    std::lock_guard held(m_lock);
    return post_with_key(head.target, body);
  } catch (const state::ApiError& e) {
    return json_answer(e.status(), members({{"error", Value(e.what())}, {"code", error_code_of(e)}}));
  } catch (const state::StillOpen& e) {
    // Nothing was sent: a repeat alone would be held back the same way.
    return error_answer(409, base::percent_format(STILL_OPEN, {e.request_id(), e.request_id()}));
  } catch (...) {
    return error_answer(503, NOT_CONFIRMED);
  }
}

// Runs under m_lock.
Answer Bridge::post_with_key(const std::string& path, const Object& body) {
  const Value* key = body.find("key");
  const auto page = std::find_if(m_pages.begin(), m_pages.end(), [key](const auto& entry) {
    return key && key->is_string() && key->as_string() == entry.first;
  });
  if (page == m_pages.end()) return error_answer(403, "unknown-page");
  if (path == "/talvonix/cloud" || path == "/talvonix/sync")
    return json_answer(200, members({{"linked", Value(false)}}));
  if (path == "/talvonix/activity") return json_answer(200, members({{"changes", Value::array()}}));
  if (path == "/talvonix/history") {
    base::json::Array args = {Value("history"), member(body, "id")};
    const Value* line = body.find("line");
    const bool has_line = line && base::json::truthy(*line);
    if (has_line) args.emplace_back(text_of(*line));
    const Object result = call("map", members({{"map", member(body, "map")}, {"args", Value(std::move(args))}}));
    const Value& out = member(result, "stdout");
    const Value history = base::json::parse(out.is_string() ? out.as_string() : std::string());
    if (!has_line) return json_answer(200, members({{"history", history}}));
    const Value* entry = object_of(history).find("entry");
    return json_answer(200, members({{"entry", entry ? *entry : Value()}}));
  }
  if (path != "/talvonix/edit" && path != "/talvonix/add" && path != "/talvonix/remove") {
    return error_answer(400, ONLY_TEXT);
  }
  const std::string request_key = path + fingerprint(body);
  Page& entry = page->second;
  auto stored = entry.requests.find(request_key);
  // The same body again stands for the same request (a browser's repeat after a lost answer)
  // only until another write has been journalled, answered or not (a write whose answer was
  // lost may have been applied): from then on it asks for this change anew, and the earlier
  // request's stored answer could tell of maps that have changed since.
  if (stored != entry.requests.end() && state::is_overtaken(m_cfg, member(stored->second, "request_id").as_string())) {
    entry.requests.erase(stored);
    stored = entry.requests.end();
  }
  if (stored == entry.requests.end()) {
    stored = entry.requests.emplace(request_key, stored_request(path, body, entry.revision)).first;
  }
  Object fields = stored->second;
  const std::string op = member(fields, "op").as_string();
  const Object result = call(op, fields);
  entry.revision = member(result, "revision");
  const Value& out = member(result, "stdout");
  const Value answer = base::json::parse(out.is_string() ? out.as_string() : std::string());
  return json_answer(is_code_zero(Value(result)) ? 200 : 400, object_of(answer));
}

base::json::Object start_up() {
  const std::string path = workspace::profile_path();
  // No hook event here: the project is the one of the folder serve was started in.
  const Object sel = workspace::selected(workspace::read_profile(path), platform::current_folder().string());
  // profile_rpc::credentials in place of the workspace's session step: it also takes the token.
  Object cfg = profile_rpc::credentials(sel);
  workspace::default_cache(cfg, path);
  return cfg;
}

int main(const std::vector<std::string>& words) {
  Bridge bridge(start_up(), account_server());
  core::config::output::print(std::string(ADDRESS));

  httplib::Server server;
  // The library's own default also sets SO_REUSEPORT, which would let a second bridge (or any
  // program of this user) listen on the same port and take half the browser's requests.
  server.set_socket_options([](socket_t fd) { platform::reuse_address_only(fd); });
  server.set_keep_alive_max_count(1);
  server.set_read_timeout(READ_TIMEOUT_SECONDS, 0);
  server.set_write_timeout(READ_TIMEOUT_SECONDS, 0);
  server.set_payload_max_length(BODY_LIMIT_BYTES);

  const auto head_of = [](const httplib::Request& request) {
    const auto header = [&](const char* name) -> std::optional<std::string> {
      if (!request.has_header(name)) return std::nullopt;
      return request.get_header_value(name);
    };
    Head head{request.target, header("Host"), header("Origin"), header("X-Talvonix"), header("Content-Length")};
    const auto owner =
        platform::tcp_peer_uid({request.local_addr, request.local_port}, {request.remote_addr, request.remote_port});
    head.is_same_user = owner && *owner == platform::user_id();
    return head;
  };
  const auto send = [](httplib::Response& response, const Answer& answer) {
    response.status = answer.status;
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    // A body of known length from a provider: the library compresses set_content bodies for
    // any browser that accepts gzip or br, which would add Content-Encoding and Vary.
    auto body = std::make_shared<const std::string>(answer.body);
    response.set_content_provider(body->size(), answer.content_type.c_str(),
                                  [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    return sink.write(body->data() + offset,
                                                      std::min(length, body->size() - std::min(offset, body->size())));
                                  });
  };
  server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    send(response, bridge.get(head_of(request)));
  });
  server.Post(".*", [&](const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader& content_reader) {
    const auto read_body = [&](std::size_t size) {
      std::string body;
      content_reader([&](const char* data, std::size_t length) {
        body.append(data, std::min(length, size - std::min(size, body.size())));
        return body.size() < size;
      });
      return body;
    };
    send(response, bridge.post(head_of(request), read_body));
  });
  if (!server.bind_to_port("127.0.0.1", PORT)) {
    throw std::runtime_error("cannot listen on " + std::string(HOST) + ": the address is in use or not available");
  }
  if (!server.listen_after_bind()) throw std::runtime_error("the server on " + std::string(HOST) + " stopped");
  return 0;
}

}  // namespace vuziru::linked::editor_bridge
