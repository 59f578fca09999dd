// core/start/head.hpp
//
// What the first lines of a chat journal tell the start thread: which assistant wrote it, the
// folder the chat ran in, the chat names it carries and whether a person held the chat. Only
// the head is read (at most LINES lines and HEAD bytes), so thousands of journals can be judged
// within the start thread's budget. Also the removal of the pasted_content wrapper tags from a
// person's request, which the tail and the line cutting share.
// The search for the latest chat is core/start/latest.hpp's; the tail of a journal
// core/start/tail.hpp's.
//
// Nothing here keeps state or writes; any thread may call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"

namespace core::start {

inline constexpr std::size_t LINES = 40;         // most lines read from a journal's head
inline constexpr std::int64_t HEAD = 4'194'304;  // most bytes read from a journal's head

// What a journal's head tells.
struct JournalHead {
  std::string kind;                // "claude" or "codex"
  std::string cwd;                 // the folder the chat ran in, as the journal writes it; never ""
  std::vector<std::string> chats;  // the chat names (_name) in order of first appearance, none twice
  bool attended = false;           // false for a sub-agent's or side chat, an SDK run, a Codex exec run

  bool operator==(const JournalHead&) const = default;
};

// The head of the journal at `path`; none when the head tells no folder, when the file cannot
// be opened, and when a line of the head is nested more deeply than the JSON reader allows
// (such a journal is passed over, not the end of the start thread). A read error after a
// Claude Code head was found gives that head with the names gathered so far. Never throws
// platform::OsError; never writes.
std::optional<JournalHead> about(const std::string& path);

// The chat name of a value read as a chat id: hint::_safe of a non-empty text; none for
// anything else (missing, null, a number, "").
std::optional<std::string> _name(const base::json::Value* chat);

// `text` with each pasted_content wrapper tag (hint::wrappers) replaced by one blank; what
// stands between the tags stays. A text without tags comes back unchanged. Never throws.
std::string _unwrapped(std::string_view text);

}  // namespace core::start
