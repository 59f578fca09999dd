// vuziru/reports/report_screen.cpp
#include "vuziru/reports/report_screen.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/command_text.hpp"
#include "core/config/config.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/settings_file.hpp"
#include "core/report/report.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "vuziru/places/program_places.hpp"
#include "vuziru/setup/assistant_settings.hpp"
#include "vuziru/setup/setup_places.hpp"
#include "vuziru/setup/staged_setup.hpp"
#include "vuziru/setup/vuziru_updates.hpp"

namespace vuziru::reports {

namespace {

namespace fs = std::filesystem;
using base::json::Value;
namespace report = core::report;

inline constexpr std::string_view SENT_ONLY_WITH_SEND =
    "The screen is sent only with --send: read it, then send it yourself or run the command with --send.";
inline constexpr std::string_view HYBRID_OWN = "as this installation writes them";
inline constexpr std::string_view HYBRID_NOT_OWN = "not as this installation writes them";
inline constexpr std::string_view HYBRID_UNTOLD = "whether as this installation writes them cannot be told";
inline constexpr std::string_view CANNOT_BE_TOLD = "cannot be told";
// The launcher is a few lines; anything far larger at its place is no launcher of ours.
inline constexpr std::size_t LAUNCHER_MAX_BYTES = std::size_t{1} << 20;

std::string sep() { return std::string(report::SEP); }

// A JSON object read from a file that others may have put there, or none.
std::optional<Value> read_object(const std::string& path) {
  // Failures to read, decode or parse end as none here, so callers need no handling of their own
  // and simply keep the defaults they started with.
  try {
    Value value = base::json::parse(
        base::text::decode_utf8(platform::read_regular(path, LAUNCHER_MAX_BYTES), base::text::Errors::strict));
    if (value.is_object()) return value;
  } catch (const std::exception&) {
    // unreadable, no JSON or no object: told as not to be told
  }
  return std::nullopt;
}

// Only a release made of plain characters reaches the screen as it is.
std::string shown_release(const Value& release) {
  // A numeric release is dumped to text first and then passes the same check as a string. An empty
  // text, or one that _plain() would change, is shown as "?" and not in a cut form.
  std::string text;
  if (release.is_string()) {
    text = release.as_string();
  } else if (release.is_number()) {
    text = base::json::dump(release);
  } else {
    return "?";
  }
  const bool is_plain = !text.empty() && report::_plain(text) == text;
  return is_plain ? text : "?";
}

// The defaults are what the screen says when a source cannot be read: derive() overwrites a field
// only after it has found the value. The account starts as "not connected", so an unreadable
// profile reads the same as one without a project.
struct Values {
  std::string release = std::string(CANNOT_BE_TOLD);
  std::string package = std::string(CANNOT_BE_TOLD);
  std::string account = "not connected";
  std::string program;
  std::string command;
  std::vector<std::pair<std::string, std::string>> hybrid;  // assistant title -> verdict
};

// Tells "there" only for a regular file whose text names the program folder. What is left is split
// by whether anything stands at the launcher's name, and a failing look gives "cannot be told".
std::string command_verdict(const setup::Places& places) {
  try {
    if (platform::file_kind(places.launcher) == platform::FileKind::regular) {
      try {
        // Bytes that are not UTF-8 are replaced and do not fail the read, so a binary file at this
        // place is still searched and judged.
        const std::string text = base::text::decode_utf8(platform::read_regular(places.launcher, LAUNCHER_MAX_BYTES),
                                                         base::text::Errors::replace);
        if (text.find(places.program_folder) != std::string::npos) return "there";
      } catch (const platform::OsError& error) {
        // A file over the size limit is swallowed here and falls through to the check below, which
        // calls it "of another program". Other errors go on to the outer catch and become "cannot
        // be told".
        if (error.errnum() != EFBIG) throw;
      }
    }
    // The name itself is looked at, without following a link: a dangling link therefore counts as
    // something standing there, and only an unused name is "absent".
    return platform::file_kind(places.launcher, platform::Links::no_follow) == platform::FileKind::missing
               ? "absent"
               : "of another program";
  } catch (const platform::OsError&) {
    return std::string(CANNOT_BE_TOLD);
  }
}

// Gathers the hybrid's facts once, before any line is rewritten. Each source is read on its own,
// so one that fails leaves the others' values intact.
Values derive(const platform::Environment& env, const setup::Places& places) {
  Values values;
  if (const std::optional<Value> record =
          read_object((fs::path(vuziru::places::root()) / std::string(setup::vuziru_updates::CANDIDATE)).string())) {
    // The edition is read only when the record has a release; without one both the release and the
    // package stay "cannot be told". With one, a missing edition is shown as "Zez", as is any
    // value other than "free".
    if (const Value* release = record->find("release")) {
      values.release = shown_release(*release);
      const std::string* edition = record->string_at("edition");
      values.package = edition && *edition == "free" ? "Free" : "Zez";
    }
  }
  const auto named = env.find("EXPERIMENT_PROFILE");
  // The environment's path replaces the default one entirely: there is no falling back to the
  // default profile when the named file cannot be read.
  const std::string profile_path = named != env.end() ? named->second : vuziru::places::profile();
  if (const std::optional<Value> found = read_object(profile_path)) {
    const Value* project = found->find("project");
    if (project && base::json::truthy(*project)) values.account = "connected";
  }
  bool is_here = false;
  try {
    // Both sides are resolved, so a start through a link still matches the installed folder. The
    // marker must exist as well: the right folder without it is not shown as the installed one.
    is_here = platform::resolve_path(vuziru::places::root()) == platform::resolve_path(places.program_folder) &&
              platform::file_kind(places.marker) != platform::FileKind::missing;
  } catch (const platform::OsError&) {
    // a place that cannot be looked at is not shown as the installed one
  }
  values.program =
      is_here ? "program: the installed one" : "program: not the installed one - it runs from a folder of its own";
  values.command = command_verdict(places);

  const std::string cmd = hook_command(places.program_folder);
  const std::string home = core::config::_home(env);
  for (const core::connect::Assistant& assistant : core::connect::ASSISTANTS) {
    std::string verdict;
    try {
      const std::string path = (fs::path(home) / std::string(assistant.folder) / std::string(assistant.file)).string();
      const Value data = core::connect::read(path).document;
      // Judged by what the install wrote, which the installation record tells, not by how the
      // launcher can be typed now.
      verdict =
          setup::written_as_recorded(data, assistant.key, cmd, places.launcher, home) ? HYBRID_OWN : HYBRID_NOT_OWN;
    } catch (...) {
      // Caught inside the loop, so one assistant with unreadable settings gets this verdict while
      // the rest are still judged, and each assistant has exactly one entry.
      verdict = HYBRID_UNTOLD;
    }
    values.hybrid.emplace_back(std::string(assistant.title), std::move(verdict));
  }
  return values;
}

// The line with each install verdict that closes a hooks piece put in the hybrid one's place.
std::string with_hybrid_verdict(const std::string& line, const std::string& verdict) {
  // A line can hold several such pieces. `at` marks the end of what has been copied to `out`, and
  // each round searches on from there.
  static constexpr std::string_view OPEN = "hooks of Talvonix: ";
  static const std::array<std::string_view, 3> VERDICTS = {report::UNTOLD_INSTALL, report::NOT_OWN_INSTALL,
                                                           report::OWN_INSTALL};
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = line.find(OPEN, at);
    if (open == std::string::npos) break;
    const std::size_t events = open + OPEN.size();
    // The shortest run without a middle dot, then ", " and a verdict.
    const std::size_t dot = line.find("\u00b7", events);
    // A middle dot ends the piece, so a verdict standing after it is not taken for this one.
    // Without a dot the search runs to the end of the line.
    const std::size_t limit = dot == std::string::npos ? line.size() : dot;
    std::size_t comma = line.find(", ", events);
    std::optional<std::pair<std::size_t, std::size_t>> found;  // where the verdict starts, its length
    // The events may hold ", " themselves, so each comma is tried until a verdict follows. In
    // "hooks of Talvonix: a, b, V" the comma before b fails, the one before V matches, and only V
    // is replaced.
    while (comma != std::string::npos && comma < limit && !found) {
      for (const std::string_view v : VERDICTS) {
        if (line.compare(comma + 2, v.size(), v) == 0) {
          found = {comma + 2, v.size()};
          break;
        }
      }
      comma = line.find(", ", comma + 1);
    }
    // With no known verdict the text is copied up to just after OPEN and the search resumes there.
    // Moving `at` forward is what keeps the loop from finding the same OPEN again.
    if (!found) {
      out += line.substr(at, events - at);
      at = events;
      continue;
    }
    out += line.substr(at, found->first - at) + verdict;
    at = found->first + found->second;
  }
  // The tail goes through unchanged, and so does a whole line without OPEN.
  return out + line.substr(at);
}

// Maps one line of the free screen to its hybrid form, and none means the line is dropped. Lines
// are known by their opening words, so a changed label in the free screen would let its line pass
// through unaltered.
std::optional<std::string> rewritten(const std::string& line, const Values& values) {
  if (line == report::HEAD) {
    std::string head = line;
    // HEAD must contain HEAD_CLOSING: replace() throws std::out_of_range when find() gives npos.
    head.replace(head.find(report::HEAD_CLOSING), report::HEAD_CLOSING.size(), SENT_ONLY_WITH_SEND);
    return head;
  }
  if (line.starts_with("release: ")) return "release: " + values.release;
  if (line.starts_with("program: ")) return values.program + sep() + "command: " + values.command;
  // These two have no line of their own here, since the "program: " line already carries both
  // verdicts.
  if (line.starts_with("installed: ") || line.starts_with("launcher: ")) return std::nullopt;
  if (line.starts_with("edition: ")) return "package: " + values.package + sep() + "account: " + values.account;
  for (const auto& [title, verdict] : values.hybrid) {
    // The colon belongs to the match, so a title that merely begins another title does not catch
    // the other's line.
    if (line.starts_with(title + ": ")) return with_hybrid_verdict(line, verdict);
  }
  return line;
}

std::vector<std::string> reports_lines(const SeeState& see_state) {
  std::vector<std::string> told;
  // A throw from see_state() adds no line before the catch, so this part of the screen is then the
  // single "cannot be told" line and the rest of the screen survives.
  try {
    const StateSeen seen = see_state();
    if (seen.busy) return {"reports: cannot be told now"};
    std::string errors;
    for (const WaitingError& item : seen.errors) {
      if (!errors.empty()) errors += sep();
      errors += item.command + " " + item.kind + " " + item.where + " x" + std::to_string(item.n);
    }
    told.push_back("errors of commands, not sent yet: " + (errors.empty() ? std::string("none") : errors));
    // A clock set back after the last send would give a negative age: sent at 1000 and read at 940
    // is -60, shown as 0.
    const std::string sent = seen.sent ? report::_ago(std::max(0.0, platform::wall_seconds() - *seen.sent)) : "never";
    told.push_back("reports: automatic " + std::string(seen.automatic ? "on" : "off") + sep() + "sent " + sent);
  } catch (...) {
    told.push_back("reports: cannot be told (" + report::_kind(std::current_exception()) + ")");
  }
  return told;
}

}  // namespace

std::string hook_command(const std::string& target) {
  return core::config::quoted((fs::path(target) / std::string(setup::PROGRAM)).string());
}

std::vector<std::string> screen(const SeeState& see_state) {
  // The patterns first: the assistants' lines must count this installation's hooks as ours.
  setup::load();
  const std::vector<std::string> report_lines = report::lines();
  const platform::Environment env = platform::env_snapshot();
  const setup::Places places = setup::places_for(env);
  const Values values = derive(env, places);
  std::vector<std::string> told;
  for (const std::string& line : report_lines) {
    if (std::optional<std::string> kept = rewritten(line, values)) told.push_back(std::move(*kept));
  }
  // The state is asked for only after the other lines are finished, and its lines always close the
  // screen.
  for (std::string& line : reports_lines(see_state)) told.push_back(std::move(line));
  return told;
}

}  // namespace vuziru::reports
