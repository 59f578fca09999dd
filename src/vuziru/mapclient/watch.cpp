// vuziru/mapclient/watch.cpp
#include "vuziru/mapclient/watch.hpp"

#include "base/errors.hpp"
#include "base/options.hpp"
#include "core/config/output.hpp"
#include "core/net/http_client.hpp"
#include "core/store/sqlite_db.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/stop_signals.hpp"
#include "vuziru/mapclient/profile_rpc.hpp"
#include "vuziru/places/program_places.hpp"
#include "vuziru/state/client_errors.hpp"
#include "vuziru/state/state.hpp"
#include "vuziru/state/state_projects.hpp"

namespace vuziru::mapclient::watch {
namespace {

using base::json::Object;
using base::json::Value;

base::options::Parser parser() {
  using base::options::Option;
  using base::options::Takes;
  base::options::Parser p;
  p.prog = "watch";
  p.options = {
      Option{"--profile", "", Takes::one_value},
      Option{"--interval",
             "",
             Takes::one_value,
             {},
             "",
             "",
             base::options::Shown::listed,
             base::options::Type::whole_number},
      Option{"--once"},
  };
  return p;
}

// The usage line(s) of the parser, as its help begins.
std::string usage() {
  // The usage text is cut out of the parser's own help, so the error message in main() follows the
  // option list by itself. The cut is at the first blank line; help without one would be given
  // whole.
  const auto help = base::options::parse(parser(), {"--help"}).text;
  return help.substr(0, help.find("\n\n"));
}

// Compares JSON values, not text, and is false when the profile names no current project.
bool is_current(const Object& raw, const Value& id) {
  const auto* current = raw.find("project");
  return current && *current == id;
}

}  // namespace

void pass(const std::string& profile) {
  // A missing file must fail here: read as an empty object, it would go on as a profile without
  // projects.
  const Object raw = profile_rpc::load_profile(profile, profile_rpc::IfMissing::fails);
  auto entries = state::projects(raw);
  // A profile without any project still gets one attempt as it stands, which fails at the
  // request that has no project to address.
  const bool has_projects = !entries.empty();
  if (!has_projects) entries.emplace_back();
  for (const auto& entry : entries) {
    const auto* id = entry.find("id");
    // select() is given the id as text, so an id that is no string goes in its JSON form: the
    // number 7 becomes "7".
    Object cfg = profile_rpc::credentials(
        has_projects ? state::select(raw, std::nullopt, id->is_string() ? id->as_string() : base::json::dump(*id))
                     : raw);
    // The same cache folder as every other reader: a relative one belongs to the profile.
    cfg.set("cache_dir", Value(profile_rpc::cache_folder(profile, cfg)));
    const auto kept = state::snapshot(cfg);
    Object body;
    body.set("op", Value("capabilities"));
    body.set("session", Value("background"));
    body.set("assistant", Value("codex"));
    body.set("request_id", Value(profile_rpc::new_request_id()));
    Object answer;
    try {
      answer = profile_rpc::rpc(cfg, body);
    } catch (const state::ApiError& e) {
      // A further project the server no longer knows does not stop the others.
      if (e.status() == 404 && has_projects && !is_current(raw, *id)) continue;
      throw;
    }
    const auto* revision = answer.find("revision");
    if (!revision) throw state::MissingField("revision");
    if (!revision->is_number()) throw base::ValueError("revision must be a whole number");
    // Fetches when nothing is cached or the server is ahead: with 7 cached, an answer of 8
    // refreshes, while 7 or 5 leaves the cache alone.
    if (!kept || static_cast<double>(kept->revision) < revision->as_number()) profile_rpc::refresh(cfg);
  }
}

// Rethrows the error to sort it by type, so `error` must not be null. The first matching handler
// wins: a type derived from another in this list has to stand above it.
std::string reason_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const state::ApiError&) {
    return "ApiError";
  } catch (const state::MissingField&) {
    return "KeyError";
  } catch (const platform::OsError& e) {
    return e.python_name();
  } catch (const base::json::ParseError&) {
    return "JSONDecodeError";
  } catch (const base::ValueError&) {
    return "ValueError";
  } catch (const std::invalid_argument&) {
    return "ValueError";
  } catch (const core::net::http_client::ExchangeError& e) {
    // Only a malformed HTTP exchange is told apart; timeouts and failed connections alike become
    // "OSError".
    return e.kind() == core::net::http_client::ExchangeError::Kind::bad_http ? "HTTPException" : "OSError";
  } catch (const core::store::sqlite::Error& e) {
    return e.python_name();
  } catch (const profile_rpc::BadAnswer&) {
    return "RuntimeError";
  } catch (...) {
    return "Exception";
  }
}

int main(const std::vector<std::string>& words) {
  const auto reading = base::options::parse(parser(), words);
  if (core::config::output::told_help(reading)) return 0;
  const auto interval = reading.values.whole_number("--interval", DEFAULT_INTERVAL_SECONDS);
  // Checked before the profile is touched, and with --once too: 14 is refused, 15 accepted.
  if (interval < MIN_INTERVAL_SECONDS) {
    throw base::UsageError(usage() + "\nwatch: error: interval must be at least 15 seconds");
  }
  const bool is_once = reading.values.has("--once");
  const auto* named = reading.values.value("--profile");
  const std::string profile = named ? *named : profile_rpc::profile_path();
  // Done once per run, before the first pass; it throws nothing, so it cannot keep watch from
  // starting.
  profile_rpc::sweep_key_temporaries(profile);

  // Must come before the loop, whose condition and wait both look for the stop request.
  platform::catch_stop_signals();
  while (!platform::is_stop_requested()) {
    try {
      pass(profile);
      if (is_once) return 0;
    } catch (...) {
      // Every failure becomes one JSON line on standard output. Without --once the loop then
      // carries on, so a passing outage only costs the passes it hits.
      Object line;
      line.set("sync", Value("failed"));
      line.set("reason", Value(reason_of(std::current_exception())));
      platform::write_stdout(base::json::dump(Value(line)) + "\n");
      if (is_once) return 1;
    }
    // The wait starts when a pass ends, so the interval is the gap between passes; the default 120
    // becomes 120000.
    if (platform::wait_for_stop(interval * 1000)) break;
  }
  return 0;
}

}  // namespace vuziru::mapclient::watch

namespace vuziru::mapclient::watch::sync_snapshot {

int main() {
  // The program's own words come first, then --profile with the path resolved here, then the
  // command.
  std::vector<std::string> argv = vuziru::places::self();
  for (const auto& word : {std::string("--profile"), profile_rpc::profile_path(), std::string("sync")})
    argv.push_back(word);
  try {
    return platform::run_attached(argv);
  } catch (const platform::OsError& e) {
    // Only a failure to start ends up here; a child that ran and failed gives its own exit code
    // above.
    throw base::FinishedError(e.what(), 1);
  }
}

}  // namespace vuziru::mapclient::watch::sync_snapshot
