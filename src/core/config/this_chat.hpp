// core/config/this_chat.hpp
//
// Which chat the program is running in, when an assistant started it: the one rule by which
// every part names the current chat. TALVONIX_CHAT (set by hand or by a wrapper) comes first,
// then Codex's CODEX_THREAD_ID, then Claude Code's CLAUDE_CODE_SESSION_ID. What a part leaves
// out or records for that chat is its own affair.
#pragma once

#include <string>

#include "platform/environment.hpp"

namespace core::config {

// The current chat and the assistant whose variable named it.
struct Who {
  std::string chat;  // the chat id, "" when no variable names one
  std::string tool;  // "codex", "claude", or "" for TALVONIX_CHAT and for no chat
  friend bool operator==(const Who&, const Who&) = default;
};

// The first of TALVONIX_CHAT, CODEX_THREAD_ID, CLAUDE_CODE_SESSION_ID in `env` whose value,
// white space stripped from both ends, is not empty (an unset variable counts as empty), with
// its tool; two empty texts when none is. Never throws.
Who who(const platform::Environment& env);

}  // namespace core::config
