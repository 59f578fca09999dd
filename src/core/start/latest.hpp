// core/start/latest.hpp
//
// Which earlier chat the start thread tells about: the journals of both assistants newest
// first, and a walk down that list that yields, one at a time, every journal of the same
// project (or, outside any project, of the same folder) that a person held and that is not
// the current chat; and the local time of a chosen chat's last speech for the head line.
// Claude Code and Codex journals compete only by their modification time. Which candidate is
// taken is the caller's choice once it has read the candidate's tail (core/start/tail.hpp).
//
// The walk reads at most CHATS heads (core/start/head.hpp) and checks the deadline before each.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.hpp"
#include "core/config/config.hpp"
#include "core/hook/deadline.hpp"
#include "core/hook/log_row.hpp"
#include "core/start/head.hpp"
#include "core/start/tail.hpp"

namespace core::start {

inline constexpr std::size_t CHATS = 3000;  // most journals, newest first, looked at
// The file name of a chat's own journal, with the chat's safe name, regex-escaped, for "%s";
// matched from the start of the name. Claude Code names it "<chat>.jsonl", Codex
// "rollout-<date>T<time>-<chat>.jsonl".
inline constexpr std::string_view _OWN = R"((?:rollout-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-)?%s\.jsonl\Z)";

// One journal of the list: its modification time (seconds since the epoch) and its path as
// the archive listing writes it.
struct Stamped {
  double when = 0;
  std::string path;

  bool operator==(const Stamped&) const = default;
};

// Every journal under the configured archive folders but those in a folder named exactly
// "subagents", newest first, equal times by the greater path first. A journal that is gone by
// the time it is looked at is left out. Throws hook::OutOfTime once `clock` is past
// `deadline`, checked before each journal.
std::vector<Stamped> journals(const config::Config& cfg, const hook::Clock& clock, double deadline);

// True when the file name `name` (no folder) is that of the own journal of the chat whose
// safe name is `session` (_OWN); false for every name when `session` is "".
bool _own_file(std::string_view name, std::string_view session);

// The compiled _OWN of a chat's safe name; none for "". And the test of one file name by it.
std::optional<base::regex::Regex> _own_pattern(std::string_view session);
bool _is_own(const base::regex::Regex& own, std::string_view name);

// A journal that may be the chat to tell.
struct Candidate {
  double when = 0;
  std::string path;
  JournalHead told;
};

// The walk down the journal list. It refers to `cfg`, `project`, `stamped` and `row`, which
// must outlive it. Nothing is read before the first candidate is asked for.
class Latest {
 public:
  Latest(const config::Config& cfg, std::string here, const config::Project* project,
         const std::vector<Stamped>& stamped, std::optional<std::string> current, std::string session,
         hook::Clock clock, double deadline, hook::LogRow& row);

  // The next candidate, in list order; none when the first CHATS journals are spent. Before
  // each journal it throws hook::OutOfTime once the clock is past the deadline. The current
  // chat's journal (its path, its file name by _OWN, or the same file as `current`) is passed
  // over unread; every other journal adds 1 to the row's "looked" and has its head read. A
  // journal is a candidate when its head was read, a person held the chat, its folder is ours
  // and its chats do not name `session`. Errors of the project lookup pass to the caller.
  std::optional<Candidate> next();

 private:
  bool is_current(const std::string& path);
  // False when the file name of `path` surely does not match m_own: the regular expression is
  // asked only of names that end as the chat's own journal's name does.
  bool could_be_own(std::string_view path) const;
  bool is_ours(const std::string& there);

  const config::Config& m_cfg;
  std::string m_here;
  const config::Project* m_project;
  const std::vector<Stamped>& m_stamped;
  std::optional<std::string> m_current;
  std::optional<config::SameFolderAs> m_is_current_file;  // with m_current
  std::string m_session;
  hook::Clock m_clock;
  double m_deadline;
  hook::LogRow& m_row;
  std::size_t m_at = 0;
  std::optional<base::regex::Regex> m_own;  // compiled once per walk; none without a session
  std::string m_own_end;                    // what every name m_own matches ends with
  std::map<std::string, bool> m_known;      // folder text -> whether it is ours
};

// The walk for one start: `here` the chat's folder, `project` the configured project that
// holds it (then chats of all its folders count) or none (then only chats of the same folder),
// `stamped` the list journals() gave in this start, `current` the chat's journal spelled as in
// `stamped` or none, `session` the chat's safe name or "", `row` the start log row.
Latest latest(const config::Config& cfg, std::string here, const config::Project* project,
              const std::vector<Stamped>& stamped, std::optional<std::string> current, std::string session,
              hook::Clock clock, double deadline, hook::LogRow& row);

// "YYYY-MM-DD HH:MM" in local time of the latest readable time stamp among the tail's
// requests, files and reply, stamps with and without a zone compared as instants (a stamp
// without a zone is local time, shown as written); of equal instants the first found. With no
// readable stamp, the local time of `when` (seconds since the epoch).
std::string _spoken_at(const ChatTail& found, double when);

}  // namespace core::start
