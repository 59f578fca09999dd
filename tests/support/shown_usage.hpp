// A usage text as the program prints it in a sandbox, where no `talvonix` on the PATH leads to
// the program: each command placeholder as the bare word, headed by the note that names the
// full command once. The texts hold their rows without the column layout that the bare word
// would move, so the placeholder is replaced in place.
#pragma once
#include <string>
#include <string_view>

#include "core/config/command_text.hpp"

namespace support {

// `usage` as printed by the program whose full command (already a shell word) is `command`.
inline std::string shown_usage(std::string_view usage, const std::string& command) {
  std::string text(usage);
  for (std::size_t at = text.find(core::config::MODULE_COMMAND); at != std::string::npos;
       at = text.find(core::config::MODULE_COMMAND, at)) {
    text.replace(at, core::config::MODULE_COMMAND.size(), "talvonix");
  }
  return "The command talvonix in this text is called here by its full path:\n  " + command + "\n\n" + text;
}

}  // namespace support
