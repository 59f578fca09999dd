// account/connection/pro_sign_in.cpp
#include "account/connection/pro_sign_in.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "account/cipher/cipher.hpp"
#include "account/connection/pro_api.hpp"
#include "account/connection/pro_device.hpp"
#include "account/connection/pro_errors.hpp"
#include "account/connection/pro_files.hpp"
#include "account/connection/pro_revocation.hpp"
#include "account/connection/pro_session.hpp"
#include "account/connection/pro_texts.hpp"
#include "base/digest.hpp"
#include "base/terminal_text.hpp"
#include "platform/browser.hpp"
#include "platform/clock.hpp"
#include "platform/loopback_listener.hpp"
#include "platform/os_error.hpp"

namespace account::connection::pro {

namespace {

const base::json::Value* member(const base::json::Value& answer, std::string_view name) {
  return answer.is_object() ? answer.as_object().find(name) : nullptr;
}

std::optional<std::string> text_member(const base::json::Value& answer, std::string_view name) {
  const auto* value = member(answer, name);
  if (value && value->is_string()) return value->as_string();
  return std::nullopt;
}

// A JSON integer above 0 (never a boolean, never 5.0), as seconds.
std::optional<double> whole_seconds(const base::json::Value* value) {
  if (!value || !value->is_int()) return std::nullopt;
  const double seconds = value->as_number();
  if (!(seconds > 0)) return std::nullopt;
  return seconds;
}

base::json::Object form(std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  base::json::Object out;
  for (const auto& [name, value] : fields) out.set(std::string(name), base::json::Value(value));
  return out;
}

// The whole minutes of a whole number of seconds above 0, of any size: the server's expires_in
// is a JSON integer that may not fit a machine word, and the line must never show an overflow.
std::string whole_minutes(const base::json::Value& seconds) {
  if (seconds.fits_int64()) return std::to_string(seconds.as_int64() / 60);
  std::string quotient;
  int rest = 0;
  for (const char digit : seconds.int_text()) {
    rest = rest * 10 + (digit - '0');
    if (!quotient.empty() || rest >= 60) quotient += static_cast<char>('0' + rest / 60);
    rest %= 60;
  }
  return quotient.empty() ? std::string("0") : quotient;
}

std::string replaced_printf(std::string_view text, const std::string& uri, const std::string& code,
                            const std::string& minutes) {
  std::string out;
  std::size_t from = 0;
  int place = 0;
  for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', from)) {
    out += text.substr(from, at - from);
    out += place == 0 ? uri : place == 1 ? code : minutes;
    ++place;
    from = at + 2;
  }
  out += text.substr(from);
  return out;
}

bool same_state(const std::string& given, const std::string& ours) {
  // Constant time over equal lengths, so the time of a refusal tells nothing of where it differs.
  return given.size() == ours.size() && CRYPTO_memcmp(given.data(), ours.data(), ours.size()) == 0;
}

// A form value as a browser writes it: "+" for a space, "%" and two hex digits for a byte; a
// "%" without two hex digits stays as it is.
std::string form_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned byte = 0;
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() &&
               std::from_chars(text.data() + i + 1, text.data() + i + 3, byte, 16).ptr == text.data() + i + 3) {
      out += static_cast<char>(byte);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The query of a request target as form data: parameters with an empty value dropped, and of
// a name that repeats the last value.
std::map<std::string, std::string> query_of(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    query.remove_prefix(std::min(end + 1, query.size()));
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    std::string value = form_decoded(pair.substr(equals + 1));
    if (value.empty()) continue;
    out[form_decoded(pair.substr(0, equals))] = std::move(value);
  }
  return out;
}

// The whole of one request to the endpoint, from its connection to its last header line: a
// browser sends it at once, and a peer that trickles bytes must not hold the sign-in.
constexpr std::int64_t REQUEST_LIMIT_MS = 5'000;
constexpr std::size_t HEAD_LIMIT_BYTES = 64u << 10;

// The one-shot endpoint the browser returns to: 127.0.0.1 only, a port of its own, each
// request bounded in time, served on its own thread until stop(), which ends it at once
// whatever a connection is doing.
class CallbackEndpoint {
 public:
  // A port that cannot be had is as good as no connection: Failed("offline").
  CallbackEndpoint(std::string state, std::string server) try : m_state(std::move(state)), m_server(std::move(server)) {
  } catch (const platform::OsError&) {
    throw Failed("offline");
  }
  ~CallbackEndpoint() { stop(); }
  CallbackEndpoint(const CallbackEndpoint&) = delete;
  CallbackEndpoint& operator=(const CallbackEndpoint&) = delete;

  int port() const noexcept { return m_listener.port(); }
  void start() {
    m_thread = std::thread([this] {
      try {
        m_listener.serve([this](std::string_view head) { return serve(head); }, REQUEST_LIMIT_MS, HEAD_LIMIT_BYTES);
      } catch (const platform::OsError&) {
        // The wait itself failed: no callback can come any more, and the flow's own wait ends it.
      }
    });
  }
  // Ends the serving loop and returns once it has; open connections are closed with it.
  void stop() {
    m_listener.stop();
    if (m_thread.joinable()) m_thread.join();
  }
  // Waits at most `seconds` for an accepted callback; gives whether one came.
  bool wait(double seconds) {
    std::unique_lock lock(m_mutex);
    const auto limit = std::chrono::duration<double>(std::max(seconds, 0.0));
    return m_done.wait_for(lock, limit, [this] { return m_is_done; });
  }
  // The accepted callback's parameters; read after stop().
  const std::map<std::string, std::string>& got() const noexcept { return m_got; }

 private:
  std::string serve(std::string_view head) {
    static constexpr std::string_view REFUSED =
        "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The request line: method, target and version, split by single spaces.
    const std::string_view line = head.substr(0, head.find_first_of("\r\n"));
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.substr(0, first) != "GET") return std::string(REFUSED);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::size_t mark = target.find('?');
    const std::string_view path = target.substr(0, mark);
    auto query = query_of(mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1));
    const auto state = query.find("state");
    if (path != "/callback" || !same_state(state == query.end() ? std::string() : state->second, m_state)) {
      return std::string(REFUSED);
    }
    {
      std::lock_guard lock(m_mutex);
      if (!m_is_done) {
        m_got = std::move(query);
        m_is_done = true;
        m_done.notify_all();
      }
    }
    return "HTTP/1.1 303 See Other\r\nLocation: " + m_server +
           "/pro?from=talvonix\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }

  std::string m_state;
  std::string m_server;
  platform::LoopbackListener m_listener;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_is_done = false;
  std::map<std::string, std::string> m_got;
};

base::json::Value token_from(const ApiAnswer& reply) {
  if (reply.status != 200) {
    refused(reply.answer);
    base::json::Object extra;
    if (const auto* error = member(reply.answer, "error")) extra.set("detail", *error);
    throw Failed("login-failed", std::move(extra));
  }
  if (!token_ok(reply.answer)) throw bad_answer();
  return reply.answer;
}

}  // namespace

std::string code_challenge(std::string_view verifier) {
  return _b64url(base::digest::digest(base::digest::Algorithm::sha256, verifier));
}

base::json::Value sign_in_browser(const core::config::Config& cfg, const platform::Environment& env,
                                  std::string_view server, double wait_seconds) {
  (void)env;
  const std::string box = box_key(cfg);
  const std::string verifier = _b64url(account::cipher::random_bytes(48));
  const std::string state = _b64url(account::cipher::random_bytes(24));
  CallbackEndpoint endpoint(state, std::string(server));
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(endpoint.port()) + "/callback";
  base::json::Object pending;
  pending.set("state", base::json::Value(state));
  pending.set("redirect_uri", base::json::Value(redirect_uri));
  pending.set("started_at", base::json::Value(platform::wall_seconds()));
  _write(cfg, "pending.json", base::json::Value(std::move(pending)));
  bool is_accepted = false;
  try {
    const std::string page = std::string(server) + "/oauth/authorize?" +
                             form_encoded(form({{"response_type", "code"},
                                                {"client_id", std::string(CLIENT_ID)},
                                                {"redirect_uri", redirect_uri},
                                                {"state", state},
                                                {"code_challenge", code_challenge(verifier)},
                                                {"code_challenge_method", "S256"},
                                                {"device_name", device_name()},
                                                {"box_key", box}}));
    endpoint.start();
    note("Открываю браузер для входа. Если он не открылся, откройте адрес: " + page);
    (void)platform::open_in_browser(page);
    is_accepted = endpoint.wait(wait_seconds);
  } catch (...) {
    endpoint.stop();
    _drop(cfg, "pending.json");
    throw;
  }
  endpoint.stop();
  _drop(cfg, "pending.json");
  if (!is_accepted) throw Failed("login-timeout");
  const auto& got = endpoint.got();
  if (got.count("error")) throw Failed("login-denied");
  const auto code = got.find("code");
  const auto reply = api(server, "POST", "/oauth/token",
                         form({{"grant_type", "authorization_code"},
                               {"code", code == got.end() ? std::string() : code->second},
                               {"code_verifier", verifier},
                               {"redirect_uri", redirect_uri},
                               {"client_id", std::string(CLIENT_ID)}}),
                         std::nullopt, BodyForm::form);
  return token_from(reply);
}

void refused(const base::json::Value& answer) {
  const auto description = text_member(answer, "error_description");
  if (description == "transfer_conflict" || description == "transfer_required") throw Failed("transfer-changed");
  if (description == "too-many-letters") throw Failed("too-many-letters");
}

base::json::Value sign_in_device(const core::config::Config& cfg, const platform::Environment& env,
                                 std::string_view server, double wait_seconds) {
  (void)env;
  const std::string name = device_name();
  const auto authorization =
      api(server, "POST", "/oauth/device_authorization",
          form({{"client_id", std::string(CLIENT_ID)}, {"device_name", name}, {"box_key", box_key(cfg)}}), std::nullopt,
          BodyForm::form);
  if (authorization.status != 200) {
    base::json::Object extra;
    if (const auto* error = member(authorization.answer, "error")) extra.set("detail", *error);
    throw Failed("login-failed", std::move(extra));
  }
  const auto& a = authorization.answer;
  const auto uri = text_member(a, "verification_uri");
  const auto user_code = text_member(a, "user_code");
  const auto device_code = text_member(a, "device_code");
  const auto expires_in = whole_seconds(member(a, "expires_in"));
  const auto first_interval = whole_seconds(member(a, "interval"));
  if (!uri || uri->empty() || !user_code || user_code->empty() || !device_code || device_code->empty() || !expires_in ||
      !first_interval) {
    throw bad_answer();
  }
  // The address and the code come from the server and go to the person's terminal as they
  // are shown: a control character among them could retitle the window or clear the screen.
  note(replaced_printf(line_text(cfg.language, "device-code"), base::printable_only(*uri),
                       base::printable_only(*user_code), whole_minutes(*member(a, "expires_in"))));
  double interval = *first_interval;
  const double allowed = std::min(wait_seconds, *expires_in);
  const double deadline = platform::wall_seconds() + allowed;
  const auto poll_form = form({{"grant_type", std::string(DEVICE_GRANT)},
                               {"device_code", *device_code},
                               {"client_id", std::string(CLIENT_ID)}});
  for (double now = platform::wall_seconds(); now < deadline; now = platform::wall_seconds()) {
    // Never sleep past the time the person gave, and never poll after it: a server's interval
    // of a year must not hold the command for a year.
    const double pause = std::min(interval, deadline - now);
    platform::sleep_ms(static_cast<std::int64_t>(std::ceil(pause * 1000)));
    if (platform::wall_seconds() >= deadline) break;
    const auto poll = api(server, "POST", "/oauth/token", poll_form, std::nullopt, BodyForm::form);
    if (poll.status == 200) {
      if (token_ok(poll.answer)) return poll.answer;
      throw bad_answer();
    }
    refused(poll.answer);
    const auto error = text_member(poll.answer, "error");
    if (error == "slow_down") {
      const auto given = whole_seconds(member(poll.answer, "interval"));
      interval = given ? *given : interval + 5;
      continue;
    }
    if (error == "authorization_pending") continue;
    throw Failed(error == "access_denied" ? "login-denied" : "login-expired");
  }
  // The smaller of the two, whole: the code's lifetime exactly as the server gave it, or the
  // person's wait (bounded, so that no wait converts beyond a machine word).
  base::json::Object extra;
  if (*expires_in <= wait_seconds) {
    extra.set("waited", *member(a, "expires_in"));
  } else {
    const double whole = std::floor(std::clamp(wait_seconds, 0.0, 9.0e18));
    extra.set("waited", base::json::Value(static_cast<std::int64_t>(whole)));
  }
  throw Failed("login-expired", std::move(extra));
}

std::optional<base::json::Value> sign_in_code(const core::config::Config& cfg, const platform::Environment& env,
                                              std::string_view server, std::string_view code) {
  (void)env;
  const auto reply = api(server, "POST", "/oauth/token",
                         form({{"grant_type", std::string(INSTALL_GRANT)},
                               {"code", std::string(code)},
                               {"client_id", std::string(CLIENT_ID)},
                               {"device_name", device_name()}}),
                         std::nullopt, BodyForm::form);
  if (reply.status == 200) {
    if (token_ok(reply.answer)) return reply.answer;
    throw bad_answer();
  }
  std::string key = "code_refused";
  if (const auto description = text_member(reply.answer, "error_description");
      description && std::find(CODE_REFUSALS.begin(), CODE_REFUSALS.end(), *description) != CODE_REFUSALS.end()) {
    key = "code_" + *description;
  }
  note(say(cfg, key));
  return std::nullopt;
}

base::json::Object sign_in(const core::config::Config& cfg, const platform::Environment& env,
                           const std::vector<std::string>& argv, std::string_view server, double wait_seconds,
                           const std::optional<std::string>& code) {
  std::optional<base::json::Value> token;
  if (code && !code->empty()) token = sign_in_code(cfg, env, server, *code);
  if (!token) {
    const bool is_without_browser = std::find(argv.begin(), argv.end(), "--no-browser") != argv.end();
    token = is_without_browser ? sign_in_device(cfg, env, server, wait_seconds)
                               : sign_in_browser(cfg, env, server, wait_seconds);
  }
  // Every flow has checked that these three members are non-empty texts.
  const auto& answer = token->as_object();
  base::json::Object session;
  session.set("server", base::json::Value(std::string(server)));
  session.set("token", *answer.find("access_token"));
  session.set("account_id", *answer.find("account_id"));
  session.set("device_id", *answer.find("device_id"));
  session.set("saved_at", base::json::Value(platform::wall_seconds()));
  // The session changes under the keyring's lock, the one the revocation handling and the
  // disconnect take, so none of them sees a half-made change.
  const auto keys = _device_keys(cfg);
  const auto held = keys->trust(account::cipher::Blocking::yes);
  const auto previous = pro_session(cfg);
  const base::json::Value previous_value = previous ? base::json::Value(*previous) : base::json::Value();
  clean_revocation(cfg, previous_value, keys.get());
  _write(cfg, "session.json", base::json::Value(session));
  _drop(cfg, "revoked.json");
  if (previous) _drop(cfg, revocation_name(previous_value));
  return session;
}

namespace {

bool device_is(const base::json::Value& st, std::string_view replacement) {
  const auto* device = st.object_at("device");
  if (!device) return false;
  const auto is_writer = device->bool_at("is_writer");
  const auto* state = device->string_at("replacement");
  return !is_writer.value_or(false) && state && *state == replacement;
}

// TALVONIX_PRO_POLL as seconds; 3 when unset. A value that is no number or negative is taken
// as no pause at all rather than stopping the wait.
double poll_seconds(const platform::Environment& env) {
  const auto it = env.find("TALVONIX_PRO_POLL");
  if (it == env.end()) return 3.0;
  try {
    std::size_t used = 0;
    const double seconds = std::stod(it->second, &used);
    if (used == it->second.size() && seconds >= 0 && std::isfinite(seconds)) return seconds;
  } catch (const std::exception&) {
  }
  return 0.0;
}

}  // namespace

bool letter_waits(const base::json::Value& st) { return device_is(st, "letter-sent"); }

bool letter_put_out(const base::json::Value& st) { return device_is(st, "letter-stale"); }

base::json::Value wait_for_letter(const core::config::Config& cfg, const platform::Environment& env,
                                  std::string_view server, const base::json::Object& session, double wait_seconds) {
  const std::int64_t deadline_ns = platform::monotonic_ns() + static_cast<std::int64_t>(wait_seconds * 1e9);
  for (;;) {
    auto st = server_state(server, session, cfg);
    if (!letter_waits(st) || platform::monotonic_ns() >= deadline_ns) return st;
    platform::sleep_ms(static_cast<std::int64_t>(poll_seconds(env) * 1000.0));
  }
}

}  // namespace account::connection::pro
