/*
 * Finds the current chat by trying environment variables in a fixed order, stopping at the first
 * that holds more than white space.
 */
#include "core/config/this_chat.hpp"

#include <string_view>

#include "base/text.hpp"

namespace core::config {

namespace {

struct ChatVariable {
  std::string_view name;
  std::string_view tool;
};

// Order is priority: who returns at the first usable entry, so moving a row changes which chat
// wins.
constexpr ChatVariable CHAT_VARIABLES[] = {
    {"TALVONIX_CHAT", ""},
    {"CODEX_THREAD_ID", "codex"},
    {"CLAUDE_CODE_SESSION_ID", "claude"},
};

}  // namespace

Who who(const platform::Environment& env) {
  for (const auto& variable : CHAT_VARIABLES) {
    const auto it = env.find(std::string(variable.name));
    if (it == env.end()) continue;
    const std::string_view chat = base::text::strip(it->second);
    if (!chat.empty()) return {std::string(chat), std::string(variable.tool)};
  }
  return {};
}

}  // namespace core::config
