// support/codex_client.hpp
//
// The fake Codex client (tests/fakes/fake_codex.cpp) on a sandbox's PATH, reporting the hooks
// of Codex's hooks.json as the file holds them when asked, with the trust a person saved in
// Codex's /hooks screen; and the keys and hashes under which Codex saves that trust for the
// handlers of hooks.json. The end-to-end tests of both installs and of the refresh use it.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/digest.hpp"
#include "base/json.hpp"
#include "support/sandbox.hpp"

namespace support {

// Codex's saved trust: hook key, trusted hash ("sha256:" and the digest).
using CodexTrust = std::vector<std::pair<std::string, std::string>>;

// Puts the fake `codex` first on the PATH of `box` (before /usr/bin:/bin), gives Codex's
// folder a config.toml and saves `trusted` as Codex's hook state, each enabled; nothing
// trusted is a fresh Codex, whose config.toml has no [hooks] table yet. Call it again to
// change the trust.
inline void put_codex_client(Sandbox& box, const std::filesystem::path& codex_folder, const CodexTrust& trusted = {}) {
  const std::filesystem::path bin = box.root() / "codex-bin";
  std::filesystem::create_directories(bin);
  if (!std::filesystem::exists(std::filesystem::symlink_status(bin / "codex"))) {
    std::filesystem::create_symlink(TALVONIX_FAKE_CODEX, bin / "codex");
  }
  if (!std::filesystem::exists(codex_folder / "config.toml"))
    box.write(codex_folder / "config.toml", "model = \"x\"\n");
  base::json::Value config = base::json::Value::object();
  if (trusted.empty()) {
    config.set("hooks", nullptr);
  } else {
    base::json::Value state = base::json::Value::object();
    for (const auto& [key, hash] : trusted) {
      base::json::Value one = base::json::Value::object();
      one.set("trusted_hash", hash);
      one.set("enabled", true);
      state.set(key, std::move(one));
    }
    base::json::Value hooks = base::json::Value::object();
    hooks.set("state", std::move(state));
    config.set("hooks", std::move(hooks));
  }
  base::json::Value scenario = base::json::Value::object();
  scenario.set("hooks_from_file", true);
  scenario.set("config", std::move(config));
  const std::filesystem::path file = box.write(box.root() / "codex-scenario.json", base::json::dump(scenario));
  box.set_env("FAKE_CODEX_SCENARIO", file.string());
  box.set_env("PATH", bin.string() + ":/usr/bin:/bin");
}

// The key and hash of every handler in `hooks_json` whose command contains `needle`, as Codex
// saves them when the person trusts the hook in /hooks.
inline CodexTrust codex_trust_of(const Sandbox& box, const std::filesystem::path& hooks_json, std::string_view needle) {
  CodexTrust found;
  const base::json::Value document = base::json::parse(box.read(hooks_json));
  for (const auto& [event, word] :
       {std::pair{"SessionStart", "session_start"}, std::pair{"UserPromptSubmit", "user_prompt_submit"}}) {
    const base::json::Array* groups = document.find("hooks")->array_at(event);
    for (std::size_t g = 0; groups != nullptr && g < groups->size(); ++g) {
      const base::json::Array& handlers = *(*groups)[g].array_at("hooks");
      for (std::size_t h = 0; h < handlers.size(); ++h) {
        const std::string* command = handlers[h].string_at("command");
        if (command == nullptr || command->find(needle) == std::string::npos) continue;
        found.emplace_back(
            hooks_json.string() + ":" + word + ":" + std::to_string(g) + ":" + std::to_string(h),
            "sha256:" + base::digest::hex_digest(base::digest::Algorithm::sha256, base::json::dump(handlers[h])));
      }
    }
  }
  return found;
}

}  // namespace support
