// core/hint/witness.cpp
#include "core/hint/witness.hpp"

#include <cstdio>
#include <unordered_map>

#include "base/errors.hpp"
#include "base/json_reader.hpp"
#include "base/text.hpp"
#include "core/hint/names.hpp"
#include "core/hint/question_terms.hpp"
#include "core/stamps/time_stamps.hpp"
#include "core/talks/text.hpp"

namespace core::hint {

// The quoted forms come before the bare one, so the quotes stay out of the value. Empty quotes
// still match, with an empty group, which lets _owner tell an empty project from a missing option.
const base::regex::Regex _PROJECT_FLAG(base::regex::ON_FIRST_USE, "--project[= ]+(?:'([^']*)'|\"([^\"]*)\"|(\\S+))");
// The option may stand between the map word and the subcommand: in "plan --project=web set 12" the
// bare group holds "12".
const base::regex::Regex _MAP_WRITE(base::regex::ON_FIRST_USE,
                                    "\\b(?:fact|plan)\\s+(?:--project(?:=\\S+|\\s+\\S+)\\s+)?"
                                    "(?:set|add|move|restore|issue-add|issue-fix|issue-task|issue-sort)\\s+"
                                    "(?:'([^']*)'|\"([^\"]*)\"|(\\S+))");
// White space is required on both sides, so an arrow inside a name such as "a->b" does not split
// it.
const base::regex::Regex _RENAMED(base::regex::ON_FIRST_USE, "\\s+(?:\u2192|->)\\s+");

namespace {

using base::regex::Match;
using base::regex::Subject;

// "%Y-%m-%d %H:%M" as Python's strptime reads it: its own sub-patterns for each field, and
// white space in the format standing for any run of white space.
const base::regex::Regex TOUCHED(
    base::regex::ON_FIRST_USE,
    "([0-9][0-9][0-9][0-9])-(1[0-2]|0[1-9]|[1-9])-(3[01]|[12][0-9]|0[1-9]|[1-9]| [1-9])\\s+"
    "(2[0-3]|[0-1][0-9]|[0-9]):([0-5][0-9]|[0-9])");

// The first non-empty value of the groups 1 to 3 (quoted or bare); none when the value was
// given as empty quotes.
std::optional<std::string> quoted_value(const Match& m) {
  // Groups of the alternatives that did not match are absent, and empty quotes give an empty
  // group; both are passed over.
  for (std::size_t group = 1; group <= 3; ++group) {
    const auto value = m.group(group);
    if (value && !value->empty()) return std::string(*value);
  }
  return std::nullopt;
}

// Blanks are skipped because TOUCHED lets a day be written as " 5", which gives 5 just as "05"
// does. The callers pass groups of TOUCHED, at most four characters long, so the int cannot
// overflow.
int number_of(std::string_view digits) {
  int value = 0;
  for (const char c : digits) {
    if (c != ' ') value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

Witness::Witness(const std::vector<talks::Record>& records, const std::optional<Moment>& since,
                 std::optional<std::string> home)
    : m_home(std::move(home)) {
  // Commands from before the compaction count here too: their results may come after it.
  std::unordered_map<std::string, std::string> commands;
  // The commands are gathered in a pass of their own, before any result is read. When a call_id
  // repeats, the last command stands for it.
  for (const auto& rec : records) {
    if (rec.kind == "command" && !rec.call_id.empty()) commands[rec.call_id] = rec.text;
  }
  for (const auto& rec : records) {
    const bool is_result = rec.kind == "result";
    if (!is_result && rec.kind != "hint") continue;
    const auto moment = _moment(rec.ts);
    // A record whose time cannot be read is dropped, since nothing could be compared with it
    // later.
    if (!moment || (since && *moment <= *since)) continue;
    if (is_result && rec.exit_code && *rec.exit_code != 0) continue;  // a failed command showed nothing
    std::string command;
    if (is_result) {
      // A result without a known command is still kept for the references in its text; it then has
      // no write targets and belongs to the home project.
      if (const auto it = commands.find(rec.call_id); it != commands.end()) command = it->second;
    }
    Kept entry{*moment, rec, command, _numbers_of(rec.text), _written(command, rec.text), _owner(command, m_home)};
    m_kept.push_back(std::move(entry));
  }
}

// Gathers two kinds of evidence over all kept entries, the latest sight and the latest own write,
// and weighs them against the touch time at the end. A key without an id is looked for by name in
// the text alone, and no write is considered for it.
bool Witness::seen(const base::json::Value& key, const base::json::Value& node) const {
  const std::string* number = key.is_object() ? key.string_at("id") : nullptr;
  const std::string* name = key.is_object() ? key.string_at("name") : nullptr;
  std::optional<std::string> project;
  if (number != nullptr) {
    if (const std::string* value = key.string_at("project")) project = *value;
  }
  const std::optional<std::string> folded_name =
      name != nullptr ? std::optional(base::text::casefold(*name)) : std::nullopt;

  std::optional<Moment> last;
  std::optional<Moment> written;
  for (const auto& entry : m_kept) {
    bool is_named = false;
    bool is_written = false;
    if (number == nullptr) {
      is_named = name != nullptr && names::stands_in(*name, entry.rec.text);
    } else {
      // A reference that names its project is clear by itself, so it counts from a hint as well as
      // from a result.
      if (project && entry.numbers.contains(CardRef{project, *number})) {
        is_named = true;
      } else if (entry.numbers.contains(CardRef{std::nullopt, *number})) {
        // A bare number belongs to the project of the command that printed it; an earlier
        // hint's bare number only to a key without a project.
        is_named = !project || (entry.rec.kind == "result" && entry.owner == project);
      }
      // Both sides may be none: a key without a project matches writes of commands that have no
      // owner either.
      if (!entry.targets.empty() && entry.owner == project) {
        for (const auto& target : entry.targets) {
          // For project "web", number "12" and name "Login", the targets "12", "web:12" and
          // "login" all point to this card.
          if (target == *number || (project && target == *project + ":" + *number) ||
              (folded_name && base::text::casefold(target) == *folded_name)) {
            is_written = true;
            break;
          }
        }
      }
    }
    if (is_named && (!last || *last < entry.moment)) last = entry.moment;
    if (is_written && (!written || *written < entry.moment)) written = entry.moment;
  }

  // The write itself moves the touch time, so a touch up to MINUTE after it is taken as its own.
  // Written at 10:00:30, a touch of 10:01 passes (30 seconds later), but 10:02 does not (90
  // seconds), and then only a later sight can still make the card seen.
  if (written) {
    const auto touched = _touched(node);
    if (!touched || touched->seconds <= written->seconds + MINUTE) return true;
  }
  return last && unchanged(node, *last);
}

// The tolerance works against the card here, because date_touched carries no seconds: a touch of
// 10:05 may have happened at 10:05:59, so a moment counts from 10:06:00 on.
bool Witness::unchanged(const base::json::Value& node, const Moment& moment) {
  const auto touched = _touched(node);
  return !touched || touched->seconds + MINUTE <= moment.seconds;
}

std::optional<Moment> Witness::hinted(std::string_view word) const {
  std::optional<Moment> latest;
  for (const auto& entry : m_kept) {
    if (entry.rec.kind != "hint" || !names::stands_in(word, entry.rec.text)) continue;
    if (!latest || *latest < entry.moment) latest = entry.moment;
  }
  return latest;
}

std::optional<EchoTest> Witness::echo(const std::map<std::string, Moment>& words) const {
  if (words.empty()) return std::nullopt;
  // The map is captured by value and unchanged is static, so the test depends on neither the
  // caller's map nor this witness staying alive.
  return EchoTest([words](const std::vector<std::string>& hits, const base::json::Value& node) {
    if (hits.empty()) return false;
    std::optional<Moment> latest;
    for (const auto& hit : hits) {
      const auto it = words.find(hit);
      // A single hit that no hint named is enough to make the card more than an echo.
      if (it == words.end()) return false;
      if (!latest || *latest < it->second) latest = it->second;
    }
    return unchanged(node, *latest);
  });
}

// The command gives the target as the assistant typed it, the output what the program made of it.
// When an accepted command holds "plan add 'New card'" and the answer has the id "57", the targets
// are "New card" and "57", so seen can match the card by name or by number.
std::vector<std::string> Witness::_written(std::string_view command, std::string_view output) {
  if (command.empty()) return {};
  const base::json::Value command_value{std::string(command)};
  if (!talks::is_hint_command(&command_value)) return {};  // also a line that runs something first
  const std::string readable = _readable(command);
  const Subject subject(readable);
  const auto write = _MAP_WRITE.search(subject);
  if (!write) return {};
  std::vector<std::string> targets;
  if (auto target = quoted_value(*write)) targets.push_back(std::move(*target));
  if (const auto answer = _answer_of(output)) {
    if (const std::string* id = answer->string_at("id"); id != nullptr && !id->empty()) targets.push_back(*id);
    if (const std::string* renamed = answer->string_at("renamed")) {
      const std::string text = _readable(*renamed);
      const Subject renamed_subject(text);
      // The part after the first arrow is taken: "Old → New" adds "New", the name under which
      // later keys will know the card.
      if (const auto arrow = _RENAMED.search(renamed_subject)) {
        targets.emplace_back(base::text::strip(std::string_view(text).substr(arrow->end())));
      }
    }
  }
  return targets;
}

std::optional<std::string> Witness::_owner(std::string_view command, const std::optional<std::string>& home) {
  if (command.empty()) return home;
  const std::string readable = _readable(command);
  const Subject subject(readable);
  const auto flag = _PROJECT_FLAG.search(subject);
  // Without the option the home project applies, but an option with empty quotes yields none and
  // does not fall back to home.
  if (!flag) return home;
  return quoted_value(*flag);
}

std::optional<Moment> Witness::_touched(const base::json::Value& node) {
  const std::string* text = node.is_object() ? node.string_at("date_touched") : nullptr;
  if (text == nullptr) return std::nullopt;
  const std::string readable = _readable(*text);
  const Subject subject(readable);
  // The whole text must match, so a time with seconds appended is refused rather than cut short.
  const auto m = TOUCHED.fullmatch(subject);
  if (!m) return std::nullopt;
  char day[16];
  // The padding brings the looser accepted forms into ISO shape: "2024-3- 5" becomes "2024-03-05".
  // With at most four, two and two digits the text needs 11 bytes including its end.
  std::snprintf(day, sizeof day, "%04d-%02d-%02d", number_of(*m->group(1)), number_of(*m->group(2)),
                number_of(*m->group(3)));
  const auto date = stamps::parse_iso_date(day);  // refuses a day the calendar lacks, and year 0
  if (!date) return std::nullopt;
  try {
    // The "Z" marks the converted time as UTC, so that it compares with the moments of the
    // records.
    return _moment(stamps::utc_of_local(*date, number_of(*m->group(4)), number_of(*m->group(5))) + "Z");
  } catch (const base::ValueError&) {
    return std::nullopt;  // beyond the years the local conversion handles
  }
}

std::set<CardRef> Witness::_numbers_of(std::string_view text) {
  std::set<CardRef> out;
  if (text.empty()) return out;
  const std::string readable = _readable(text);
  const Subject subject(readable);
  for (const auto& m : NUMBERED.finditer(subject)) {
    std::optional<std::string> project;
    // An absent or empty project becomes none, the form under which seen looks up a bare number.
    if (const auto owner = m.group(1); owner && !owner->empty()) project = std::string(*owner);
    out.emplace(std::move(project), std::string(*m.group(2)));
  }
  return out;
}

std::optional<base::json::Value> Witness::_answer_of(std::string_view output) {
  std::string inner;  // the wrapped output of the first pass
  for (int pass = 0; pass < 2; ++pass) {
    const std::string_view text = pass == 0 ? output : std::string_view(inner);
    const std::size_t open = text.find('{');
    const std::size_t close = text.rfind('}');
    // The span from first to last brace skips text printed around the object, as in 'Done
    // {"id":"5"} ok'. Braces elsewhere in the output make the span unparsable, and the answer is
    // then none.
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
    base::json::Value answer;
    try {
      answer = base::json::parse(text.substr(open, close - open + 1));
    } catch (const base::json::Error&) {
      return std::nullopt;
    }
    if (!answer.is_object()) return std::nullopt;
    const std::string* wrapped = answer.string_at("output");
    // Both members are needed to take the object for a wrapper; an answer that merely has an
    // "output" text is returned as it is.
    if (wrapped == nullptr || answer.object_at("metadata") == nullptr) return answer;
    if (pass == 1) return std::nullopt;  // a wrapper inside a wrapper
    // The text is copied out because `wrapped` points into `answer`, which ends with this pass,
    // while the next pass reads a view of `inner`.
    inner = *wrapped;
  }
  return std::nullopt;
}

}  // namespace core::hint
