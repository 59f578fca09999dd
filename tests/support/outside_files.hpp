// The files from outside that both hooks read before they answer (the assistants' settings
// files, the installation record, the update channel and the configuration), a home that makes
// them read each one, and the two things a hostile machine puts in a file's place: a FIFO no
// one writes (open(2) waits for a writer) and a link to /dev/zero (a read that never ends).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/config/command_text.hpp"
#include "core/connect/connections_record.hpp"
#include "support/sandbox.hpp"

namespace support {

struct OutsideFile {
  std::string name;
  std::filesystem::path below_home;
  bool is_settings;  // the refresh tells its failure on standard error
  bool is_config;    // without it the hooks stay silent and write no row
};
inline const OutsideFile READ_BEFORE_WATCHDOG[] = {
    {"claude settings", ".claude/settings.json", true, false},
    {"codex hooks", ".codex/hooks.json", true, false},
    {"update channel", ".talvonix/updates/account.json", false, false},
    {"installation record", ".talvonix/install-connections.json", false, false},
    {"configuration", ".talvonix/config.json", false, true},
};

// Makes `box`'s home read every file above before each hook answers: both assistants connected
// to the built core executable (so the refresh reads both settings files before every
// command) and an update channel of its own. The configuration is the caller's; the hooks
// start no indexer while the index stamp is fresh, so none outlives the test.
inline void read_outside_files(const Sandbox& box) {
  const std::filesystem::path data = box.home() / ".talvonix";
  box.write(data / "updates" / "account.json", R"({"mode": "off"})");
  box.write(data / "recall" / "index.stamp", "");
  box.write(box.home() / ".claude" / "settings.json", "{}\n");
  box.write(box.home() / ".codex" / "hooks.json", "{}\n");
  const std::string command = core::config::quoted(std::filesystem::canonical(TALVONIX_CORE_EXE).string());
  core::connect::connections::enable(box.home().string(), command, std::nullopt);
  // The first command connects both; later ones only read the files.
  (void)box.run_core({"where"});
}

enum class Stand { fifo, zero_link };

// Puts a FIFO or a link to /dev/zero at `path`, in place of whatever was there.
inline void put_in_place(const std::filesystem::path& path, Stand stand) {
  std::filesystem::create_directories(path.parent_path());
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (stand == Stand::fifo) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make a FIFO at " + path.string());
  } else {
    std::filesystem::create_symlink("/dev/zero", path);
  }
}

}  // namespace support
