// account/connection/pro_api.cpp
#include "account/connection/pro_api.hpp"

#include "account/connection/pro_files.hpp"
#include "base/text_utf8.hpp"
#include "core/net/http_client.hpp"
#include "platform/clock.hpp"

namespace account::connection::pro {

namespace {

namespace http = core::net::http_client;

// TIMEOUT is in seconds and the request's limits are in milliseconds.
constexpr std::int64_t TIMEOUT_MS = static_cast<std::int64_t>(TIMEOUT * 1000);

// Spelled out as ASCII ranges, so the locale has no say and bytes above 0x7F are always escaped.
bool is_form_safe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-' || c == '~';
}

// Works byte by byte: "é" in UTF-8 becomes "%C3%A9", a space "+", and a real plus sign "%2B", so
// the two stay apart. The unsigned char matters, as a negative value would index outside HEX.
void append_form_escaped(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (const unsigned char c : text) {
    if (is_form_safe(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
}

// A string goes in bare, since dumping it would add JSON quotes to the field; other values go as
// their JSON text, such as 5 or true.
std::string field_text(const base::json::Value& value) {
  return value.is_string() ? value.as_string() : base::json::dump(value);
}

Failed bad_http() {
  base::json::Object extra;
  extra.set("status", base::json::Value());
  extra.set("problem", base::json::Value("bad-http"));
  return Failed("server_error", std::move(extra));
}

// Tells two cases apart: an empty body is a valid null value, while nullopt means the bytes are
// not UTF-8 JSON.
std::optional<base::json::Value> parsed(const std::string& body) {
  if (body.empty()) return base::json::Value();
  // JSON travels as UTF-8; the reader would take other bytes into its texts, and a token
  // answer whose texts are no text at all must not be kept as a sign-in.
  if (!base::text::is_valid_utf8(body)) return std::nullopt;
  try {
    return base::json::parse(body);
  } catch (const base::json::Error&) {
    return std::nullopt;
  }
}

}  // namespace

std::string form_encoded(const base::json::Object& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Testing `out` is enough to find the first pair, because each pair adds at least its "=".
    if (!out.empty()) out += '&';
    append_form_escaped(out, name);
    out += '=';
    append_form_escaped(out, field_text(value));
  }
  return out;
}

ApiAnswer api(std::string_view server, std::string_view method, std::string_view path,
              const std::optional<base::json::Object>& body, const std::optional<std::string>& token, BodyForm form) {
  // Checked on every call, before anything is sent; the proxy rule lives in the HTTP client,
  // which reaches a plain http (loopback) server directly.
  (void)_check_server(server);
  http::Request request;
  request.url = std::string(server) + std::string(path);
  request.method = std::string(method);
  request.headers.emplace_back("Talvonix-Protocol", std::string(PROTOCOL));
  if (body) {
    if (form == BodyForm::form) {
      request.body = form_encoded(*body);
      request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    } else {
      request.body = base::json::dump(base::json::Value(*body));
      request.headers.emplace_back("Content-Type", "application/json");
    }
  }
  // An empty token sends no Authorization header, the same as no token.
  if (token && !token->empty()) request.headers.emplace_back("Authorization", "Bearer " + *token);
  request.connect_limit_ms = TIMEOUT_MS;
  request.silence_limit_ms = TIMEOUT_MS;
  request.total_limit_ms = ATTEMPT_LIMIT_MS;

  http::Answer answer;
  // Only a connect timeout is tried again, as no connection stood to carry the request; after
  // other failures the server may already have acted on it. ATTEMPTS counts the first try too. The
  // pause grows by half a second: 500 ms after the first failure, 1000 ms after the second. A
  // timeout on the last try falls through to "offline".
  for (int attempt = 0;; ++attempt) {
    try {
      answer = http::exchange(request, ANSWER_LIMIT_BYTES);
      break;
    } catch (const http::ExchangeError& e) {
      using Kind = http::ExchangeError::Kind;
      if (e.kind() == Kind::bad_http) throw bad_http();
      if (e.kind() == Kind::connect_timeout && attempt + 1 < ATTEMPTS) {
        platform::sleep_ms(500 * (attempt + 1));
        continue;
      }
      throw Failed("offline");
    }
  }
  // A body that was cut short is treated like one that does not parse, even if its beginning
  // would.
  auto value = answer.is_whole ? parsed(answer.body) : std::nullopt;
  // An error status is returned, not thrown, so the caller can judge it. Its body is optional
  // here: an unreadable one becomes null.
  if (answer.status < 200 || answer.status > 299) {
    return ApiAnswer{answer.status, value ? std::move(*value) : base::json::Value()};
  }
  // A success status must come with a readable body. An empty whole body passes, as parsed() gives
  // null for it.
  if (!value) {
    base::json::Object extra;
    extra.set("status", base::json::Value(answer.status));
    extra.set("problem", base::json::Value("not-json"));
    throw Failed("server_error", std::move(extra));
  }
  return ApiAnswer{answer.status, std::move(*value)};
}

// For an answer that parsed but lacks the expected shape; the status is kept beside the problem
// word.
Failed bad_answer(int status) {
  base::json::Object extra;
  extra.set("status", base::json::Value(status));
  extra.set("problem", base::json::Value("bad-answer"));
  return Failed("server_error", std::move(extra));
}

// Takes a pointer so that the result of find can be passed straight in, null included.
bool _text(const base::json::Value* value) { return value && value->is_string() && !value->as_string().empty(); }

bool token_ok(const base::json::Value& answer) {
  if (!answer.is_object()) return false;
  const auto& members = answer.as_object();
  return _text(members.find("access_token")) && _text(members.find("account_id")) && _text(members.find("device_id"));
}

// The gate before the functions of pro_answer.cpp, which dereference `device` and `is_writer`
// without checks of their own. Loosening a test here can make them fail.
bool state_ok(const base::json::Value& st) {
  if (!st.is_object()) return false;
  const auto* device = st.as_object().find("device");
  if (!device || !device->is_object()) return false;
  const auto& d = device->as_object();
  const auto* is_writer = d.find("is_writer");
  if (!is_writer || !is_writer->is_bool()) return false;
  // Missing and null both mean no replacement. Any text outside the two known ones rejects the
  // whole state.
  if (const auto* replacement = d.find("replacement"); replacement && !replacement->is_null()) {
    if (!replacement->is_string()) return false;
    const auto& text = replacement->as_string();
    if (text != REPLACEMENTS[0] && text != REPLACEMENTS[1]) return false;
  }
  // Only the type is checked; whether the name can be shown is decided later, in letter_line.
  if (const auto* replaces = d.find("replaces"); replaces && !replaces->is_null() && !replaces->is_string()) {
    return false;
  }
  return true;
}

}  // namespace account::connection::pro
