// core/start/latest.cpp
#include "core/start/latest.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "base/text_utf8.hpp"
#include "core/stamps/time_stamps.hpp"
#include "core/talks/archive.hpp"
#include "core/talks/secrets.hpp"

namespace core::start {

namespace {

// The characters Python's re.escape puts a backslash before.
constexpr std::string_view SPECIAL = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";

// Works byte by byte: the listed characters are all ASCII, so the bytes of a multi-byte UTF-8
// character pass through unchanged. "a.b-1" becomes "a\.b\-1".
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (SPECIAL.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The modification time as Python's st_mtime gives it: whole seconds plus nanoseconds * 1e-9.
double seconds_of(std::int64_t mtime_ns) {
  std::int64_t seconds = mtime_ns / 1'000'000'000;
  std::int64_t nanos = mtime_ns % 1'000'000'000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder:
  // -1'500'000'000 gives -1 and -500'000'000, which this turns into -2 and 500'000'000, still -1.5
  // s.
  if (nanos < 0) {
    --seconds;
    nanos += 1'000'000'000;
  }
  // A double near today's epoch seconds steps by about 0.24 microseconds, so times closer than
  // that can come out equal; the path then decides their order in the list.
  return static_cast<double>(seconds) + static_cast<double>(nanos) * 1e-9;
}

// Whether the journal lies in a folder named exactly "subagents". Only a path that holds the
// name anywhere is taken apart: that is most of the cost of the listing's thousands of paths.
bool is_sub_agents(const std::string& path) {
  if (path.find("subagents") == std::string::npos) return false;
  return std::filesystem::path(path).parent_path().filename() == "subagents";
}

}  // namespace

std::vector<Stamped> journals(const config::Config& cfg, const hook::Clock& clock, double deadline) {
  std::vector<talks::JournalFile> found = talks::archive_journals(cfg.archive_roots());
  std::vector<Stamped> stamped;
  stamped.reserve(found.size());
  for (talks::JournalFile& journal : found) {
    hook::_in_time(clock, deadline);
    if (is_sub_agents(journal.path)) continue;
    // The path is moved out of the listing's entry, so the sub-agent test has to come before this.
    stamped.push_back({seconds_of(journal.info.mtime_ns), std::move(journal.path)});
  }
  std::sort(stamped.begin(), stamped.end(), [](const Stamped& a, const Stamped& b) {
    if (a.when != b.when) return a.when > b.when;
    return a.path > b.path;
  });
  return stamped;
}

std::optional<base::regex::Regex> _own_pattern(std::string_view session) {
  if (session.empty()) return std::nullopt;
  std::string pattern(_OWN);
  // The name goes in escaped, so a "." in it matches only a dot. The search relies on _OWN holding
  // "%s".
  pattern.replace(pattern.find("%s"), 2, escaped(session));
  return base::regex::Regex(pattern);
}

bool _is_own(const base::regex::Regex& own, std::string_view name) {
  // A file name may hold bytes that are no UTF-8; they can match no part of the pattern.
  const std::string fixed = talks::matchable(name);
  const base::regex::Subject subject(fixed);
  return own.match(subject).has_value();
}

// Compiles the pattern anew on each call; a walk over many names keeps the result of _own_pattern
// instead, as Latest does.
bool _own_file(std::string_view name, std::string_view session) {
  const auto own = _own_pattern(session);
  return own && _is_own(*own, name);
}

// m_own and m_own_end are built from m_session, since the parameter has been moved from by then.
// Members initialize in declaration order, so m_session must stay declared before both.
Latest::Latest(const config::Config& cfg, std::string here, const config::Project* project,
               const std::vector<Stamped>& stamped, std::optional<std::string> current, std::string session,
               hook::Clock clock, double deadline, hook::LogRow& row)
    : m_cfg(cfg),
      m_here(std::move(here)),
      m_project(project),
      m_stamped(stamped),
      m_current(std::move(current)),
      m_session(std::move(session)),
      m_clock(std::move(clock)),
      m_deadline(deadline),
      m_row(row),
      m_own(_own_pattern(m_session)),
      m_own_end(m_session + ".jsonl") {
  if (m_current) m_is_current_file.emplace(*m_current);
}

std::optional<Candidate> Latest::next() {
  // The bound counts places in the list, so passed-over journals use it up too.
  const std::size_t end = std::min(CHATS, m_stamped.size());
  while (m_at < end) {
    hook::_in_time(m_clock, m_deadline);
    // The position moves on before any test, so a later call never returns to this journal, even
    // when something below throws.
    const Stamped& journal = m_stamped[m_at++];
    if (is_current(journal.path)) continue;
    // Counted before the head is read, so a journal whose head tells nothing counts as well; a row
    // without the field starts at 1.
    m_row.edit([](base::json::Value& row) { row.set("looked", row.int_at("looked").value_or(0) + 1); });
    auto told = about(journal.path);
    if (!told || !told->attended || !is_ours(told->cwd)) continue;
    if (std::find(told->chats.begin(), told->chats.end(), m_session) != told->chats.end()) continue;
    return Candidate{journal.when, journal.path, std::move(*told)};
  }
  return std::nullopt;
}

// The tests run from a plain text comparison to the same-file check, which is reached only when
// path and name have not settled it.
bool Latest::is_current(const std::string& path) {
  if (m_current && path == *m_current) return true;
  if (m_own && could_be_own(path) && _is_own(*m_own, file_name(path))) return true;
  return m_is_current_file && (*m_is_current_file)(path);
}

bool Latest::could_be_own(std::string_view path) const {
  // _OWN ends in the chat's name and ".jsonl". Only where PCRE2 is given another text than
  // the path's own bytes (matchable) could a name that does not end so still match.
  return path.ends_with(m_own_end) || !base::text::is_valid_utf8(path);
}

bool Latest::is_ours(const std::string& there) {
  if (const auto known = m_known.find(there); known != m_known.end()) return known->second;
  // With a project, the pointers are compared, not the contents: m_project must point into m_cfg
  // itself, as a copy of the project would match no folder.
  const bool is_ours =
      m_project != nullptr ? m_cfg.project_for(there) == m_project : config::same_folder(m_here, there);
  // Reached only when the lookup did not throw, so a failed one is tried again next time. The key
  // is the folder's text; two spellings of one folder are judged separately.
  m_known.emplace(there, is_ours);
  return is_ours;
}

Latest latest(const config::Config& cfg, std::string here, const config::Project* project,
              const std::vector<Stamped>& stamped, std::optional<std::string> current, std::string session,
              hook::Clock clock, double deadline, hook::LogRow& row) {
  return Latest(cfg, std::move(here), project, stamped, std::move(current), std::move(session), std::move(clock),
                deadline, row);
}

std::string _spoken_at(const ChatTail& found, double when) {
  std::vector<const talks::Record*> records;
  for (const Told& said : found.said) records.push_back(&said.record);
  for (const Told& file : found.files) records.push_back(&file.record);
  if (found.reply) records.push_back(&found.reply->record);
  std::optional<stamps::StampTime> latest_stamp;
  for (const talks::Record* record : records) {
    if (record->ts.empty()) continue;
    auto stamp = stamps::zoned_or_local_time(record->ts);
    // Compared in UTC: 10:00+02:00 is 08:00 UTC and loses to 09:00Z. The strict ">" keeps the
    // earlier found of equal instants.
    if (stamp && (!latest_stamp || stamp->utc_us > latest_stamp->utc_us)) latest_stamp = std::move(stamp);
  }
  if (latest_stamp) return latest_stamp->minute;
  // floor rounds down before 1970 too: -0.5 gives -1, where a bare cast would give 0.
  return stamps::local_minute(static_cast<std::int64_t>(std::floor(when)));
}

}  // namespace core::start
