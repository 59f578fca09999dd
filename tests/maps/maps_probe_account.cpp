// maps_probe account: sign-in, server state and the key handoff of the account connection.
#include "maps_probe_account.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "account/connection/pro_answer.hpp"
#include "account/connection/pro_errors.hpp"
#include "account/connection/pro_files.hpp"
#include "account/connection/pro_handoff.hpp"
#include "account/connection/pro_run.hpp"
#include "account/connection/pro_session.hpp"
#include "account/connection/pro_sign_in.hpp"
#include "account/connection/pro_status.hpp"
#include "account/connection/rules.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "core/config/config.hpp"
#include "core/config/output.hpp"
#include "platform/environment.hpp"

namespace maps_probe {

namespace {

namespace pro = account::connection::pro;
using base::json::Value;
using Words = std::vector<std::string>;

constexpr std::string_view USAGE =
    "usage: maps_probe account sign-in [--server URL] [--code CODE] [--no-browser]\n"
    "       maps_probe account status [--server URL] [--word WORD]\n"
    "       maps_probe account handoff [--server URL]\n"
    "       maps_probe account run pro|connect|disconnect WORDS...";

// The account's own connect waits TALVONIX_CONNECT_WAIT seconds (a fraction allowed) for the
// person, 900 when unset.
constexpr double DEFAULT_WAIT_SECONDS = 900;

void print_json(const Value& value) {
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  core::config::output::print(base::json::dump(value, options));
}

// Gives the exit code along with the text, so a caller ends with `return usage();`.
int usage() {
  core::config::output::print_error(USAGE);
  return 2;
}

// An unset or empty variable gives the default; nullopt means a value that cannot be used, which
// sign_in answers as a usage error. "0.5" gives 0.5 and "0" is accepted, while "-1", "5s" and " 5"
// give nullopt.
std::optional<double> wait_seconds(const platform::Environment& env) {
  const auto it = env.find("TALVONIX_CONNECT_WAIT");
  if (it == env.end() || it->second.empty()) return DEFAULT_WAIT_SECONDS;
  double seconds = 0;
  const auto& text = it->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars stops at the first character it cannot use and still reports success, so "5s" shows
  // only in `end`. It also reads "inf" and "nan" as numbers, hence the finite check.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) || seconds < 0) {
    return std::nullopt;
  }
  return seconds;
}

// The address the connection uses: a --server word (saved in server.json), else
// TALVONIX_PRO_SERVER, else server.json.
std::string server_of(const core::config::Config& cfg, const platform::Environment& env, const Words& words) {
  if (auto given = pro::given_server(cfg, words)) return *given;
  return pro::server_url(env, &cfg);
}

// The kept sign-in as the account commands read it; none kept means not signed in.
base::json::Object kept_session(const core::config::Config& cfg) {
  // A session.json that holds something other than an object counts the same as none, so callers
  // can rely on getting an object.
  auto session = pro::_read(cfg, "session.json");
  if (!session || !session->is_object()) throw pro::Failed("login_required");
  return std::move(session->as_object());
}

// The error line: the word, its extras in order, then the line the person reads.
Value failure(const core::config::Config& cfg, const pro::Failed& e) {
  Value out = Value::object();
  out.set("error", e.word());
  for (const auto& m : e.extra()) out.set(m.key, m.value);
  // This word has a line of its own, built from the extra `replaced_by`; a null value is passed
  // when the failure carries no such extra.
  if (e.word() == "device_revoked") {
    const auto* by = e.extra().find("replaced_by");
    out.set("message", pro::revoked_line(cfg, by ? *by : Value()));
  } else {
    out.set("message", pro::message(cfg, e));
  }
  return out;
}

int sign_in(const core::config::Config& cfg, const platform::Environment& env, const Words& words) {
  // The wait is checked before server_of, which saves a --server word: a malformed wait ends with
  // 2 and leaves server.json as it was.
  const auto wait = wait_seconds(env);
  if (!wait) return usage();
  const std::string server = server_of(cfg, env, words);
  std::optional<std::string> code = pro::_option(words, "--code");
  // Spaces or a line end pasted around the code are dropped. Without --code the optional stays
  // empty, which differs from an empty code.
  if (code) code = std::string(base::text::strip(*code));
  const auto session = pro::sign_in(cfg, env, words, server, *wait, code);
  // Everything the session holds but its token, which is never shown.
  Value shown = Value::object();
  for (const auto& m : session) {
    if (m.key != "token") shown.set(m.key, m.value);
  }
  Value out = Value::object();
  out.set("signed_in", std::move(shown));
  print_json(out);
  return 0;
}

// Serves both `status` and `handoff`. The server is settled first, so a --server word is saved
// even when the missing sign-in then ends the command; the server's state is asked for only with a
// kept session in hand.
int status(const core::config::Config& cfg, const platform::Environment& env, const Words& words, bool is_handoff) {
  const std::string server = server_of(cfg, env, words);
  const auto session = kept_session(cfg);
  const Value st = pro::server_state(server, session, cfg);
  std::optional<std::string> handoff;
  // The key waits only for the account's writer computer; no other asks for it.
  if (is_handoff && st.find("device")->find("is_writer")->as_bool()) {
    handoff = pro::take_handoff(cfg, server, session);
  }
  // `handoff` is still empty here for `status` and for a computer that is not the writer, so in
  // both cases the answer is built without a key.
  print_json(Value(pro::answer(cfg, server, st, pro::_option(words, "--word"), handoff)));
  return 0;
}

// The units outside this program that the runner's commands call, stood in for.
void install_stand_ins() {
  // Each constant becomes a pair of texts made from its name, such as "plan.manifest en" and
  // "plan.manifest ru", so output shows which constant and language was used.
  account::connection::rules::set_provider([] {
    const auto pair = [](std::string_view name) {
      Value text = Value::object();
      text.set("en", Value(std::string(name) + " en"));
      text.set("ru", Value(std::string(name) + " ru"));
      return text;
    };
    return account::connection::rules::BuiltinConstants{pair("plan.manifest"), pair("fact.manifest"),
                                                        pair("write_routes"), pair("rebuild_rules")};
  });
  pro::ReadyProvider ready;
  ready.wait_line = [](std::string_view) { return std::string("ready: checking"); };
  // Ignores its arguments and reports the same object each time, so the result does not depend on
  // the computer the probe runs on.
  ready.check = [](const core::config::Config&, const platform::Environment&, const Value&, const pro::Failed*) {
    Value report = Value::object();
    report.set("stand_in", Value(true));
    return report;
  };
  ready.lines = [](const Value&, std::string_view) { return std::vector<std::string>{"ready: reported"}; };
  pro::set_ready_provider(ready);
}

}  // namespace

// Picks the command from the first word and hands on the rest. `run` is settled before the
// configuration is loaded and outside the try, so a Failed leaving pro::run is not turned into an
// error line here.
int account(const Words& words) {
  if (words.empty()) return usage();
  const Words rest(words.begin() + 1, words.end());
  const std::string& command = words[0];
  if (command == "run") {
    if (rest.empty()) return usage();
    // Must come before pro::run, whose commands call these providers. For `run pro X`, pro::run
    // then gets "pro" and the single word "X".
    install_stand_ins();
    return pro::run(rest[0], Words(rest.begin() + 1, rest.end()));
  }
  // Unknown commands are refused before the configuration and environment are read.
  if (command != "sign-in" && command != "status" && command != "handoff") return usage();
  const core::config::Config cfg = core::config::load();
  const platform::Environment env = platform::env_snapshot();
  try {
    if (command == "sign-in") return sign_in(cfg, env, rest);
    return status(cfg, env, rest, command == "handoff");
  } catch (const pro::Failed& e) {
    // Only the account's own Failed becomes an error line with code 1; other exceptions pass
    // through to the caller.
    print_json(failure(cfg, e));
    return 1;
  }
}

}  // namespace maps_probe
