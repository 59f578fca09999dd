/*
 * Keeps the reporter's JSON state file and the rules for which command words, error kinds, places
 * and times are accepted in it. state() is the way to the file: it takes the lock, reads and
 * repairs the content, lends it to the caller's block and writes it back only if something
 * changed. The checks serve both ends, the counting in reports_note.cpp and the sending in
 * reports_send.cpp, so a name accepted when it is noted is also accepted when it is sent. word()
 * turns a command line into the name it is counted under.
 */
#include "vuziru/usage/reports_state.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "account/cipher/cipher.hpp"
#include "base/text_utf8.hpp"
#include "base/uuid.hpp"
#include "core/store/filelock.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/replace_file.hpp"
#include "vuziru/places/program_places.hpp"

#ifndef TALVONIX_ACCOUNT_HOST
#error "TALVONIX_ACCOUNT_HOST must be defined by the build"
#endif

namespace vuziru::usage::reports {
namespace {

using base::json::Value;

// The size must equal the number of names: a spare slot would hold an empty view and make
// is_command("") true. "help", "version" and "other" must stay, because word() returns them and
// counted() would otherwise keep them out of the message.
constexpr std::array<std::string_view, 32> COMMANDS = {
    "backup", "care",     "cmd",    "connect",   "context",  "fact",    "find",    "help",
    "hook",   "index",    "init",   "install",   "language", "migrate", "other",   "plan",
    "pro",    "projects", "recall", "repair",    "report",   "restore", "review",  "serve",
    "start",  "sync",     "today",  "uninstall", "update",   "verify",  "version", "where"};

// The general error names of the platform the reports were first made on, and the program's
// own kinds; an error of any other kind is reported as "other".
constexpr std::string_view KINDS[] = {
    "AssertionError", "AttributeError", "BaseException", "BlockingIOError", "BrokenPipeError", "ConnectionError",
    "EOFError", "Exception", "FileExistsError", "FileNotFoundError", "GeneratorExit", "ImportError", "ImportWarning",
    "IndexError", "KeyError", "KeyboardInterrupt", "LookupError", "MemoryError", "ModuleNotFoundError", "NameError",
    "NotADirectoryError", "NotImplementedError", "OSError", "OverflowError", "PermissionError", "RecursionError",
    "RuntimeError", "StopAsyncIteration", "StopIteration", "SystemError", "SystemExit", "TimeoutError", "TypeError",
    "UnboundLocalError", "UnicodeDecodeError", "UnicodeEncodeError", "UnicodeError", "ValueError", "ZeroDivisionError",
    // Further general names the platform's own errors carry here.
    "ChildProcessError", "ConnectionAbortedError", "ConnectionRefusedError", "ConnectionResetError", "InterruptedError",
    "IsADirectoryError", "ProcessLookupError",
    // The program's own.
    "ApiError", "ArgumentError", "BackupError", "BadCall", "BadCode", "BadStatusLine", "IncompleteRead",
    "RemoteDisconnected", "BadZipFile", "Broken", "Busy", "CalledProcessError", "TimeoutExpired", "ConfigError",
    "DatabaseError", "Error", "IntegrityError", "InterfaceError", "OperationalError", "ProgrammingError", "Failed",
    "HTTPError", "URLError", "InstallError", "Invalid", "JSONDecodeError", "Missing", "OutOfTime", "ReadError",
    "TarError", "ReviewError", "SSLError", "Shape", "Unreadable", "error", "other"};

// These are the heads of the names module_of() in reports_note.cpp builds. A package added there
// needs its head here too, or place() reports its errors as raised at "runtime:0".
constexpr std::string_view OURS[] = {"talvonix", "kestro", "vuziru"};

// One day beyond now: a clock set back a little must not throw a good time away.
constexpr double AHEAD = 86400;

// ASCII only and independent of the locale. A hyphen or a blank in a module name makes is_place()
// refuse it.
bool is_part_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string fresh_install() { return base::uuid::version4(account::cipher::random_bytes(16)).text(); }

// The change mark: the state with its keys sorted, so that moving a member is no change.
std::string mark(const Value& kept) {
  base::json::DumpOptions options;
  options.sort_keys = true;
  return base::json::dump(kept, options);
}

// An absent file and an unusable one both give an empty object; `is_damaged` tells them apart,
// since repair() leaves reporting on for the first and off for the second.
struct Opened {
  Value kept;
  bool is_damaged = false;
};

Opened read_state(const std::filesystem::path& file) {
  Opened out;
  try {
    // A state the reporter writes is a few kilobytes; anything beyond this bound is no state.
    const auto text = platform::read_regular_if_present(file, std::size_t{1} << 20);
    if (!text) {
      out.kept = Value::object();
      return out;
    }
    out.kept = base::json::parse(base::text::decode_utf8(*text, base::text::Errors::strict));
  } catch (const std::bad_alloc&) {
    // Passed on, because running out of memory says nothing about the file: taken for damage, it
    // would make repair() clear the counts and switch reporting off.
    throw;
  } catch (const std::exception&) {
    out.kept = Value::object();
    out.is_damaged = true;
    return out;
  }
  // Valid JSON of another shape, such as a list, counts as damage as well.
  if (!out.kept.is_object()) {
    out.kept = Value::object();
    out.is_damaged = true;
  }
  return out;
}

void repair(Opened& opened, double now) {
  Value& kept = opened.kept;
  const Value* autos = kept.find("auto");
  // Must run before anything is set below, while an empty object still means a new state. A state
  // such as {"uses": {}} is not empty and has no `auto`, so it is treated as damaged.
  if (!kept.as_object().empty() && (autos == nullptr || !autos->is_bool())) opened.is_damaged = true;
  if (opened.is_damaged) {
    kept.set("auto", false);
    kept.set("uses", Value::object());
    kept.set("errors", Value::array());
  }
  // Without this a time far ahead would block reports: note() compares now - tried with AGAIN, and
  // that difference stays negative until the clock catches up. Once erased, the time reads as 0
  // there.
  for (const char* name : {"sent", "tried"}) {
    const Value* member = kept.find(name);
    if (member != nullptr && !is_time(*member, now)) kept.as_object().erase(name);
  }
  const std::string* install = kept.string_at("install");
  if (install == nullptr || !base::uuid::is_canonical_version4(*install)) kept.set("install", fresh_install());
  // Fills in only a missing value: a stored false, whether chosen or set above for a damaged
  // state, stays false.
  if (!kept.bool_at("auto")) kept.set("auto", true);
  const Value* first = kept.find("first");
  // note() measures the day from the later of `first` and `sent`, so a new state without errors
  // waits a day before its first report.
  if (first == nullptr || !is_time(*first, now)) kept.set("first", now);
  // note() and book() dereference these two members unchecked and rely on them being an object and
  // an array from here on.
  const Value* uses = kept.find("uses");
  if (uses == nullptr || !uses->is_object()) kept.set("uses", Value::object());
  const Value* errors = kept.find("errors");
  if (errors == nullptr || !errors->is_array()) kept.set("errors", Value::array());
}

}  // namespace

std::string_view site() { return "https://" TALVONIX_ACCOUNT_HOST; }

bool is_command(std::string_view word) { return std::find(COMMANDS.begin(), COMMANDS.end(), word) != COMMANDS.end(); }

bool is_kind(std::string_view kind) { return std::find(std::begin(KINDS), std::end(KINDS), kind) != std::end(KINDS); }

bool is_place(std::string_view place) {
  // For "talvonix.base.json:42" the line is "42", the head "talvonix", and the parts checked below
  // are "base" and "json".
  const std::size_t colon = place.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view line = place.substr(colon + 1);
  if (line.empty() || line.size() > 6 ||
      !std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const std::string_view name = place.substr(0, colon);
  // The runtime place passes with any line number of one to six digits, not only with 0.
  if (name == RUNTIME) return true;
  const std::size_t dot = name.find('.');
  const std::string_view head = name.substr(0, dot);
  if (std::find(std::begin(OURS), std::end(OURS), head) == std::end(OURS)) return false;
  if (dot == std::string_view::npos) return true;
  std::size_t parts = 0;
  std::size_t start = dot + 1;
  while (true) {
    const std::size_t end = std::min(name.find('.', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part.size() > 40 || !std::all_of(part.begin(), part.end(), is_part_char)) return false;
    // At most four parts may follow the head: "kestro.a.b.c.d:7" passes, and a fifth part is
    // refused. A dot at the end leaves an empty part, which the test above refuses.
    if (++parts > 4) return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

std::string folder() {
  const std::optional<std::string> named = platform::get_env("EXPERIMENT_PROFILE");
  // An empty variable means the default profile here, unlike in profile_url(), which then reads no
  // profile.
  const std::filesystem::path profile_path = named && !named->empty() ? *named : vuziru::places::profile();
  return platform::absolute_path(profile_path).parent_path().string();
}

void state(Wait wait, const std::function<void(Value* kept)>& block, const std::string& home) {
  const std::filesystem::path place = home.empty() ? folder() : home;
  // A command run as another user (root with the person's HOME kept) works on a copy of the
  // person's state and stores nothing, lock file included: written, it would be that user's,
  // mode 0600, and every later command of the person's would find it unreadable.
  if (platform::foreign_owner(place / "reports.json")) {
    Opened opened = read_state(place / "reports.json");
    repair(opened, platform::wall_seconds());
    block(&opened.kept);
    return;
  }
  platform::make_folders(place, platform::Access::owner_only);
  // The lock sits on a file of its own because reports.json is replaced on each write, and a lock
  // on the old file would not guard the new one.
  const platform::UniqueFd lock = platform::open_lock_file(place / "reports.lock", platform::Access::owner_only);
  if (!core::store::filelock::acquire(
          lock.get(), wait == Wait::yes ? core::store::filelock::Blocking::yes : core::store::filelock::Blocking::no)) {
    // A null state tells the block that the lock was not obtained, so a caller passing Wait::no
    // must test for it, as note() does.
    block(nullptr);
    return;
  }
  const std::filesystem::path file = place / "reports.json";
  Opened opened = read_state(file);
  // Taken before repair(), so that a repair alone also leads to a write. Taken after it, a fresh
  // `install` would not be stored and each run could get another one.
  const std::string before = mark(opened.kept);
  repair(opened, platform::wall_seconds());
  // If the block throws, the write below is skipped and the file stays as it was; the descriptor's
  // destructor still gives up the lock.
  block(&opened.kept);
  if (mark(opened.kept) == before) return;
  // Counts and the installation's id matter little after a power cut; the command that noted
  // them must not wait on a busy disk, so the replacement is not synced.
  platform::replace_file(file, base::json::dump(opened.kept), platform::Access::owner_only,
                         platform::Durability::not_synced);
  // The lock goes with the descriptor when `lock` closes.
}

std::optional<std::string> word(const std::vector<std::string>& args) {
  const std::string first = args.empty() ? "help" : args[0];
  // rfind with position 0 tests for a prefix. The leading underscore covers "__report_send", so
  // the sender's own run is not counted as a command.
  if (first.rfind('_', 0) == 0 || first.rfind("--profile", 0) == 0 || first == "--retry" || first == "watch") {
    return std::nullopt;
  }
  if (args.size() >= 2) {
    const std::string& second = args[1];
    if ((first == "update" && (second == "automatic" || second == "--hybrid-worker")) ||
        (first == "review" && second == "_observe")) {
      return std::nullopt;
    }
  }
  if (first == "update") {
    constexpr std::string_view WORKER = "--worker";
    for (const std::string& w : args) {
      // Shortened spellings count as well: "--w" and "--work" match, while "--" is too short and
      // "--workers" too long.
      if (w.size() > 2 && w.size() <= WORKER.size() && WORKER.substr(0, w.size()) == w) return std::nullopt;
    }
  }
  if (first == "-h" || first == "--help") return "help";
  if (first == "--version") return "version";
  // An unknown first word is counted as "other", so what was typed does not get into the state.
  return is_command(first) ? first : "other";
}

bool counted(const Value& value) {
  if (!value.is_string()) return false;
  std::string_view key = value.as_string();
  constexpr std::string_view FAIL = "-fail";
  // Undoes the "-fail" that note() appends, and only once: "sync-fail" is checked as "sync", but
  // "sync-fail-fail" is refused.
  if (key.size() >= FAIL.size() && key.substr(key.size() - FAIL.size()) == FAIL) {
    key.remove_suffix(FAIL.size());
  }
  return is_command(key);
}

bool is_time(const Value& value, double now) {
  if (!value.is_number()) return false;
  const double seconds = value.as_number();
  // With now at 1'000'000, a time of 1'080'000 still passes and 1'090'000 does not, the limit
  // being 1'086'400.
  return !std::isnan(seconds) && seconds >= 0 && seconds <= now + AHEAD;
}

// Accepts null so that the result of find() can be passed straight in; as_int64() is called only
// after this test has passed.
bool is_whole(const Value* value) { return value != nullptr && value->fits_int64(); }

}  // namespace vuziru::usage::reports
