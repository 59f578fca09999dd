// core/hint/journal.hpp
//
// The current chat's journal as the hint reads it: which assistant wrote it, the assistant's
// last reply, the person's previous question, the chat's session id, and the records of
// commands, their results and our own earlier hints that the witness of the chat is built from
// (core/hint/witness.hpp); and the time of the chat's latest compaction. Both reads look only
// at the end of the file (TAIL and SCAN bytes), so their cost stays bounded however long the
// chat has grown. The journal readers themselves are core/talks/claude.hpp and
// core/talks/codex.hpp.
//
// Nothing here keeps state, writes, locks or checks the deadline: the caller checks it before
// and after. The assistant may be appending while we read; a half-written last line does not
// parse and is passed over.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.hpp"
#include "core/talks/record.hpp"

namespace core::hint {

// Bytes at the end of the journal read for its format and records (the read window).
inline constexpr std::int64_t TAIL = 2'097'152;
// Bytes at the end of the journal searched for the newest compaction (the scan window).
inline constexpr std::int64_t SCAN = 16'777'216;
// The record kinds handed on to the witness, in this order.
inline constexpr std::array<std::string_view, 3> WITNESSED = {"result", "command", "hint"};
// The session id at the end of a Codex journal's file name (lower-case hex only); group 1.
extern const base::regex::Regex _UUID;

// What the hint learns from the current chat's journal.
struct JournalRead {
  // For the hint log: none (no path, or no file there yet), "missing", "unknown", "cut" (the
  // window may have begun inside the last reply or the question before it), or the format.
  std::optional<std::string> journal;
  // The format: none (no path, or missing), "unknown", "claude" or "codex".
  std::optional<std::string> kind;
  std::string reply;                     // the assistant's last reply; "" when there is none
  std::string named;                     // the session id the journal names; "" when none
  std::string before;                    // the person's previous question; "" when there is none
  std::vector<talks::Record> witnessed;  // the window's records of a WITNESSED kind, in order

  bool operator==(const JournalRead&) const = default;
};

// Reads the journal at `path` (the event's transcript path with its home sign expanded; none
// when the event carried no text there). An empty path, or one where nothing is (yet), gives
// the empty reading with journal none; a path that names something other than a regular file,
// or a file error while sizing, detecting or reading, gives journal "missing"; a journal of neither format gives
// journal and kind "unknown" and nothing else. Other failures pass to the caller.
JournalRead _journal(const std::optional<std::string>& path);

// True when the last reply may have been cut by the start of the read window: walking the
// records (oldest first) from the newest, the person's speech never follows, back in time, an
// assistant's speech. True for records without assistant speech, and for none at all.
bool _reply_cut(const std::vector<talks::Record>& records);

// The `timestamp` of the chat's latest compaction within the scan window, exactly as the
// journal stores it; none when there is none or on any file error. `kind` "claude" looks for
// lines whose member isCompactSummary is true (as Python's truth test); any other kind for
// lines whose member type is "compacted". Stamps compare as moments (_moment); of equal ones
// the earlier line wins. Only lines holding the marker bytes are decoded and parsed.
std::optional<std::string> _compacted(const std::string& path, std::string_view kind);

}  // namespace core::hint
