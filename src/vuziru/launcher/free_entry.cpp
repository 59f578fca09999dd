/*
 * Hands the words to the free dispatcher, core::cli::main, unless there are none or the first asks
 * for help. For help, a topic the guide knows is printed alone; otherwise the dispatcher's own
 * output is followed by the map commands and the guide's pointer. The command is set first, since
 * the texts printed later depend on it.
 */
#include "vuziru/launcher/free_entry.hpp"

#include "base/bilingual.hpp"
#include "core/cli/cli.hpp"
#include "core/config/command_text.hpp"
#include "core/config/config.hpp"
#include "core/config/output.hpp"
#include "vuziru/launcher/free_entry_texts.hpp"
#include "vuziru/launcher/guide.hpp"
#include "vuziru/places/program_places.hpp"

namespace vuziru::launcher::free_entry {
namespace {

bool is_help_word(const std::string& word) { return word == "-h" || word == "--help" || word == "help"; }

}  // namespace

int run(const std::vector<std::string>& words) {
  core::config::set_command(vuziru::places::command());
  core::cli::set_connections_refresh([] {});
  if (!words.empty() && !is_help_word(words[0])) return core::cli::main(words);
  const std::string language = core::config::spoken();
  if (words.size() >= 2) {
    if (const auto texts = guide::topic(words[1])) {
      core::config::output::print(core::config::help_text(base::said_in(*texts, language), language));
      return 0;
    }
  }
  // Only the first word is passed on, so "help nosuch" prints the general help. With no words the
  // range is empty, and begin() is not moved past the end. The dispatcher's exit code is kept,
  // whatever is printed after it.
  const std::vector<std::string> first(words.begin(), words.begin() + (words.empty() ? 0 : 1));
  const int code = core::cli::main(first);
  const std::string more = std::string(said(language, "pro-help")) + std::string(guide::more(language));
  core::config::output::print(core::config::help_text(more, language, core::config::Heading::no));
  return code;
}

}  // namespace vuziru::launcher::free_entry
