// core::config::load on a config.json holding the fuzz bytes, in a home folder of its own.
//
// Properties: the loader either gives a Config or throws ConfigError (a message for the
// user), never another exception; a loaded Config names the file it read, describes itself
// through as_dict(), and loading the same bytes again gives the same description.
//
// seeds: fuzz/seeds/config_load
// options: -max_len=4096
// short-runs: 200000
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "platform/environment.hpp"
#include "support/fuzz_support.hpp"

namespace {

struct Home {
  Home() {
    home = fuzz::scratch_folder() + "/home";
    fuzz::make_folder(home + "/.talvonix");
    config = home + "/.talvonix/config.json";
    // As the configuration tests set it: a home of our own, and nothing of the person running
    // the fuzzer (their own TALVONIX_*, CLAUDE_CONFIG_DIR or CODEX_HOME) in reach.
    env = {{"HOME", home}, {"USERPROFILE", ""}, {"TALVONIX_CONFIG", config}, {"LANG", "C.UTF-8"}};
  }
  std::string home;
  std::string config;
  platform::Environment env;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Home home;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::put_file(home.config, bytes);
  std::string first;
  try {
    const core::config::Config config = core::config::load(std::nullopt, home.env);
    fuzz::require(config.path.has_value(), "a loaded config.json counts as the defaults");
    first = base::json::dump(config.as_dict());
  } catch (const core::config::ConfigError& e) {
    fuzz::require(std::string_view(e.what()).starts_with(home.config), "a config error that names no file", e.what());
    return 0;
  }
  const std::string again = base::json::dump(core::config::load(std::nullopt, home.env).as_dict());
  fuzz::require(again == first, "the same config.json loaded twice differs", first + " | " + again);
  return 0;
}
