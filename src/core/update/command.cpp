/*
 * Runs the update command from its words to its exit code, and starts the automatic run in the
 * background. The words become options, then one action is carried out under a lock in the updates
 * folder, and its record is printed as the answer. The channel and the last run are kept as
 * records in that folder; the time in the latter spaces the automatic runs. An installing action
 * called without the worker flag is normally handed to the scheduler, and the worker then comes
 * back through the same entry to do the check itself. The check and schedule steps can be replaced
 * by engines set beforehand.
 */
#include "core/update/command.hpp"

#include <mutex>
#include <new>

#include "base/errors.hpp"
#include "base/options.hpp"
#include "base/path_text.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/command_text.hpp"
#include "core/config/output.hpp"
#include "core/net/http_client.hpp"
#include "core/release/archive_read.hpp"
#include "core/release/integrity.hpp"
#include "core/update/check.hpp"
#include "core/update/updates.hpp"
#include "core/update/worker.hpp"
#include "platform/clock.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace core::update {

namespace {

using base::json::Value;

// Guards the three settings below, which set_engines replaces together.
std::mutex g_engines_mutex;
CheckEngine g_check;
ScheduleEngine g_schedule;
Installs g_installs = Installs::through_scheduler;

// Whether install actions go to the scheduler; otherwise this process runs the check itself.
bool installs_through_scheduler() {
  std::lock_guard lock(g_engines_mutex);
  return g_installs == Installs::through_scheduler;
}

// The engine is copied under the mutex and called after its release, so a long check blocks
// nobody, and an engine may itself call set_engines without a deadlock. An empty engine means the
// real check.
Value run_check(const config::Config& cfg, bool apply, bool automatic, const std::optional<std::string>& root) {
  CheckEngine engine;
  {
    std::lock_guard lock(g_engines_mutex);
    engine = g_check;
  }
  return engine ? engine(cfg, apply, automatic, root) : check(cfg, apply, automatic, root);
}

// Works as run_check does, with windows_schedule as the step used when no engine is set.
Value run_schedule(const config::Config& cfg, std::string_view action) {
  ScheduleEngine engine;
  {
    std::lock_guard lock(g_engines_mutex);
    engine = g_schedule;
  }
  return engine ? engine(cfg, action) : windows_schedule(cfg, action);
}

// ---- The words, read as the program always read them (argparse) --------------------------

struct Options {
  std::string action = "status";
  std::optional<std::string> server;
  bool token_stdin = false;
  bool free = false;
  std::optional<std::string> mode;
  // Set for the separate copy that does the installing; the help does not show the word.
  bool worker = false;
};

const base::options::Parser& parser() {
  using base::options::Count;
  using base::options::Shown;
  using base::options::Takes;
  // Built on the first call and kept, as configure needs the same parser again to word its
  // refusal.
  static const base::options::Parser parser{
      .prog = "talvonix update",
      .options = {{.name = "--server", .takes = Takes::one_value},
                  {.name = "--token-stdin"},
                  {.name = "--free", .help = "the free channel of the site: no account credential"},
                  {.name = "--mode", .takes = Takes::one_value, .choices = {"notify", "auto", "off"}},
                  {.name = "--worker", .shown = Shown::hidden}},
      .positionals = {{.name = "action",
                       .count = Count::optional,
                       .choices = {"status", "configure", "check", "install", "automatic"},
                       .default_value = "status"}}};
  return parser;
}

// The parser's help ends the process with 0; its refusal is a usage error (2), told by the entry.
Options parse(const std::vector<std::string>& words) {
  const base::options::Reading reading = base::options::parse(parser(), words);
  if (config::output::told_help(reading)) throw base::ExitRequest{0};
  const base::options::Values& values = reading.values;
  Options options;
  // Dereferenced without a test because the positional has the default "status".
  options.action = *values.value("action");
  if (const std::string* server = values.value("--server")) options.server = *server;
  options.token_stdin = values.has("--token-stdin");
  options.free = values.has("--free");
  if (const std::string* mode = values.value("--mode")) options.mode = *mode;
  options.worker = values.has("--worker");
  return options;
}

// ---- The actions -------------------------------------------------------------------------------

constexpr std::string_view FIRST_CONFIGURE =
    "the first configure names the site and the channel: --server URL with --free, or with "
    "--token-stdin and the account's download credential on standard input";

// A channel or last run to work with: an object, or nothing at all (read() gives {} for a
// missing or unreadable file); any other value is a file someone else wrote.
const Value& as_record(const Value& value) {
  // Empty values such as null pass, as they stand for nothing stored; a nonempty list or string is
  // refused.
  if (!value.is_object() && base::json::truthy(value)) throw base::json::TypeError("the file holds no JSON object");
  return value;
}

// One line of standard input, at most 128 characters of it; the rest stays unread. Read a
// byte at a time, as nothing past the line may be taken from a shared input.
std::string read_token_line() {
  std::string line;
  std::size_t characters = 0;
  char byte = 0;
  while (characters < 128 && platform::read_some(0, &byte, 1, "<stdin>") == 1) {
    line.push_back(byte);
    // Counts characters, not bytes: UTF-8 continuation bytes have the top bits 10 and are skipped.
    // An "é" arrives as C3 A9, and only C3 adds one.
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++characters;
    if (byte == '\n') break;
  }
  return line;
}

// Lays the given words over the stored channel, so a later call may change the mode alone. A
// refusal throws before the write, which leaves the stored channel as it was.
Value configure(const config::Config& cfg, const Options& options) {
  Value channel = read(cfg, ACCOUNT);
  if (!channel.is_object()) {
    as_record(channel);
    channel = Value::object();
  }
  if (options.server && !options.server->empty()) channel.set("server", address(*options.server));
  if (options.token_stdin) {
    // Bytes that are no UTF-8 become replacement characters instead of an error of their own,
    // leaving the verdict to is_token. The strip takes off the newline that read_token_line keeps.
    const std::string line = base::text::decode_utf8(read_token_line(), base::text::Errors::replace);
    const std::string token(base::text::strip(line));
    if (!is_token(token)) throw ValueError("Invalid account download credential.");
    channel.set("token", token);
    (void)channel.as_object().erase("free");
  }
  // The credential and the free mark exclude each other, so setting one erases the other. With
  // both words given, this later step wins and the token is dropped.
  if (options.free) {
    channel.set("free", true);
    (void)channel.as_object().erase("token");
  }
  const Value* server = channel.find("server");
  const Value* token = channel.find("token");
  const Value* free = channel.find("free");
  if (server == nullptr || !base::json::truthy(*server) ||
      !((token != nullptr && base::json::truthy(*token)) || (free != nullptr && base::json::truthy(*free)))) {
    // The words were short of a channel, which no connection can mend: a usage refusal that
    // says what the first configure names, not a failed run that sends the person to the network.
    throw base::UsageError(base::options::refusal(parser(), FIRST_CONFIGURE));
  }
  // The word given now goes before the stored mode, and "notify" serves when there is neither.
  std::string mode = "notify";
  if (options.mode) {
    mode = *options.mode;
  } else if (const std::string* stored = channel.string_at("mode")) {
    mode = *stored;
  }
  channel.set("mode", mode);
  write(cfg, ACCOUNT, channel);
  Value answer = Value::object();
  answer.set("state", "configured");
  answer.set("mode", mode);
  return answer;
}

// An empty channel object counts as not connected, and a channel without a mode is shown as "off".
Value status(const config::Config& cfg) {
  const Value channel = read(cfg, ACCOUNT);
  as_record(channel);
  Value answer = Value::object();
  answer.set("connected", channel.is_object() && channel.size() > 0);
  const std::string* mode = channel.string_at("mode");
  answer.set("mode", mode == nullptr ? std::string("off") : *mode);
  answer.set("last", read(cfg, LAST));
  return answer;
}

// The number of seconds in last.json's "checked_at", 0 when absent. Throws TypeError for a
// last.json that is no object or a "checked_at" that is no number.
double checked_at(const Value& last) {
  if (!last.is_object()) throw base::json::TypeError("last.json holds no JSON object");
  const Value* at = last.find("checked_at");
  // An absent time reads as 0, which makes the next automatic run due at once.
  if (at == nullptr) return 0;
  if (!at->is_number()) throw base::json::TypeError("checked_at is not a number");
  return at->as_number();
}

// Takes the record by value, so the time goes into the stored copy while the caller's record,
// which is printed, stays without it.
Value with_time(Value record, std::string_view key) {
  record.set(std::string(key), platform::wall_seconds());
  return record;
}

// A check action; none when an automatic run is not due.
std::optional<Value> check_action(const config::Config& cfg, const Options& options,
                                  const std::optional<std::string>& root) {
  const bool automatic = options.action == "automatic";
  // The time is read under the lock, so of two automatic runs started together the later one finds
  // the first one's record and does nothing.
  if (automatic && platform::wall_seconds() - checked_at(read(cfg, LAST)) < INTERVAL) return std::nullopt;
  const Value channel = read(cfg, ACCOUNT);
  as_record(channel);
  const std::string* mode = channel.string_at("mode");
  // A worker must not schedule again, or the install would be passed on without end. An automatic
  // run in the mode "notify" is not scheduled either: it goes on below and only reports.
  const bool schedules = installs_through_scheduler() && !options.worker && base::json::truthy(channel) &&
                         (options.action == "install" || (automatic && mode != nullptr && *mode == "auto"));
  if (schedules) {
    const Value scheduled = run_schedule(cfg, options.action);
    // Stored under "scheduled_at", not "checked_at": handing the work over is not itself marked as
    // a check, which would make the worker's automatic run look not due.
    write(cfg, LAST, with_time(scheduled, "scheduled_at"));
    return scheduled;
  }
  Value starting = Value::object();
  // The time is stored before the check begins, so a run killed midway still counts, and the next
  // automatic one waits out INTERVAL.
  starting.set("checked_at", platform::wall_seconds());
  starting.set("state", "checking");
  write(cfg, LAST, starting);
  // For "automatic" this passes apply as true too; may_install then holds it back unless the mode
  // is "auto".
  const Value found = run_check(cfg, options.action != "check", automatic, root);
  write(cfg, LAST, with_time(found, "checked_at"));
  return found;
}

// Settles which program the action is about and takes the lock before acting. Without the worker
// flag root stays empty, and the check takes the running program.
std::optional<Value> answer_of(const config::Config& cfg, const Options& options) {
  std::optional<std::string> root;
  if (options.worker) {
    if (options.action != "install" && options.action != "automatic") {
      throw ValueError("Invalid update worker invocation.");
    }
    root = installed_root();
    const std::string running = platform::resolve_path(release::here()).string();
    // Both paths are resolved first, so a link to the installed folder does not pass for a
    // separate one. The worker must also be intact itself, since it is about to replace the
    // installed program.
    if (running == platform::resolve_path(*root).string() ||
        base::json::string_or_empty(release::cached_check(running), "state") != "intact") {
      throw ValueError("The worker must run from a separate signed bundle.");
    }
  }
  // Held until this function returns or throws: the failure answer is written after it.
  const platform::UniqueFd lock =
      platform::open_lock_file(base::path_text::join(folder(cfg), LOCK), platform::Access::owner_only);
  // Does not wait: a second command gets the record "busy", which run prints with exit code 0, and
  // leaves the stored last run untouched.
  if (!platform::try_lock(lock.get())) {
    return state_record("busy");
  }
  remove_leftover_workspaces(cfg);
  if (options.action == "configure") return configure(cfg, options);
  if (options.action == "status") return status(cfg);
  return check_action(cfg, options, root);
}

}  // namespace

// Empty functions bring back the real check and schedule.
void set_engines(CheckEngine check, ScheduleEngine schedule, Installs installs) {
  std::lock_guard lock(g_engines_mutex);
  g_check = std::move(check);
  g_schedule = std::move(schedule);
  g_installs = installs;
}

// Gives the name stored as "error" in a failure record. Handlers are tried from the top, so a
// class must stand above any of its bases; std::runtime_error comes last of the named ones for
// that reason. Anything else is "Exception".
std::string error_kind(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const base::ValueError&) {
    return "ValueError";
  } catch (const KeyError&) {
    return "KeyError";
  } catch (const platform::OsError& e) {
    return e.python_name();
  } catch (const net::http_client::HttpError& e) {
    return e.python_name();
  } catch (const base::json::TypeError&) {
    return "TypeError";
  } catch (const base::json::Error&) {
    return "JSONDecodeError";
  } catch (const base::text::DecodeError&) {
    return "UnicodeDecodeError";
  } catch (const release::ArchiveError&) {
    return "ArchiveError";
  } catch (const config::ConfigError&) {
    return "ConfigError";
  } catch (const base::AreaError&) {
    return "InstallError";
  } catch (const std::runtime_error&) {
    return "RuntimeError";
  } catch (...) {
  }
  return "Exception";
}

int run(const std::vector<std::string>& argv) {
  // Parsing, loading the configuration and making the folder stand outside the try: their errors
  // go to the caller and are not recorded as a failed run.
  const Options options = parse(argv);
  const config::Config cfg = config::load();
  make_folder(cfg);
  std::optional<Value> answer;
  try {
    answer = answer_of(cfg, options);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const base::UsageError&) {
    // A usage refusal passes through unrecorded, so mistyped words do not overwrite the last run.
    throw;
  } catch (...) {
    Value failure = Value::object();
    failure.set("state", "failed");
    failure.set("error", error_kind(std::current_exception()));
    // The connection is one cause among many: a full disk or a folder we may not write must
    // be told as the system tells it, beside the advice.
    try {
      // Throws the error being handled once more, just to sort it by type; the inner handlers end
      // it, and the function goes on to store the failure.
      throw;
    } catch (const platform::OsError& e) {
      failure.set("detail", platform::python_os_error_str(e));
    } catch (...) {
    }
    failure.set("next", std::string(FAILED_NEXT));
    // A failure also stores "checked_at", so a failing automatic run is not repeated before
    // INTERVAL has passed.
    write(cfg, LAST, with_time(failure, "checked_at"));
    config::output::print(dumped(failure));
    return 1;
  }
  // Nothing to tell: an automatic run that was not due ends silently with 0.
  if (!answer) return 0;
  config::output::print(dumped(*answer));
  const std::string* state = answer->string_at("state");
  // Only the state "failed" gives 1; "repair-required", for one, is an answer and exits with 0.
  return state != nullptr && *state == "failed" ? 1 : 0;
}

// Starts the automatic run as a detached process and does not wait for it. The tests here only
// spare a needless process: no lock is held, and the child reads the channel and the time again
// under its own. The mode "notify" starts one too.
void background(const config::Config& cfg) {
  const Value channel = read(cfg, ACCOUNT);
  if (!base::json::truthy(channel)) return;
  as_record(channel);
  const std::string* mode = channel.string_at("mode");
  if (mode != nullptr && *mode == "off") return;
  if (platform::wall_seconds() - checked_at(read(cfg, LAST)) < INTERVAL) return;
  (void)platform::spawn_detached(config::itself({"update", "automatic"}));
}

}  // namespace core::update
