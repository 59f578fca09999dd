#include "maps_probe_hooks.hpp"

#include "core/config/command_text.hpp"
#include "core/hook/hint_features.hpp"
#include "core/recall/recall_command.hpp"
#include "core/start/hook.hpp"
#include "maps/hints/map_prompts.hpp"

namespace maps_probe {
namespace {

// The component behind the facade, and the program's own command in the lines it prints.
void with_component() {
  core::hook::hint_features::install_provider(maps::hints::map_prompts::provider());
  core::config::started();
}

}  // namespace

int hint(const std::vector<std::string>& words) {
  with_component();
  return core::recall::run(words);
}

int start(const std::vector<std::string>& words) {
  with_component();
  return core::start::run(words);
}

}  // namespace maps_probe
