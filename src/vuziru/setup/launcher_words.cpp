/*
 * Works out where the launcher lies and how it can be typed: always by its quoted path, and by the
 * short word when PATH leads to it. PATH is read anew on each call, so answers follow changes in
 * the environment.
 */
#include "vuziru/setup/launcher_words.hpp"

#include <algorithm>
#include <filesystem>

#include "core/config/command_text.hpp"
#include "core/setup/places.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace vuziru::setup {
namespace {

std::string path_value() { return platform::get_env("PATH").value_or(""); }

std::optional<std::filesystem::path> found() { return platform::find_on_path(SHORT, path_value()); }

bool is_same_file(const std::filesystem::path& a, const std::string& b) {
  return platform::same_file(a, b) == platform::SameFile::yes;
}

}  // namespace

std::string launcher_of(const platform::Environment& env) {
  return (std::filesystem::path(core::setup::native_base(env)) / "bin" / core::setup::launcher_file()).string();
}

bool is_short(const std::string& launcher) {
  // A hit settles the matter: if another program answers to the short word, the result is false
  // even when the launcher's folder is also on PATH.
  if (const auto hit = found()) return is_same_file(*hit, launcher);
  try {
    const std::filesystem::path folder =
        platform::resolve_path(platform::absolute_path(std::filesystem::path(launcher).parent_path()));
    const std::string value = path_value();
    std::size_t start = 0;
    while (start <= value.size()) {
      // At the last entry find() gives npos, which min() turns into the size. For "/a:/b" the ends
      // are 2 and 5, and the next start, 6, is past the size and stops the loop.
      const std::size_t end = std::min(value.find(':', start), value.size());
      const std::string entry = value.substr(start, end - start);
      start = end + 1;
      // Relative entries would mean the current folder, which never counts here.
      if (entry.empty() || entry.front() != '/') continue;
      if (platform::resolve_path(entry) == folder) return true;
    }
  } catch (const platform::OsError&) {
    return false;
  }
  return false;
}

std::vector<std::string> paths(const std::string& launcher) { return {core::config::quoted(launcher)}; }

std::vector<std::string> typed(const std::string& launcher) {
  std::vector<std::string> out = paths(launcher);
  if (is_short(launcher)) out.emplace_back(SHORT);
  return out;
}

std::string spoken(const std::string& launcher) {
  // Stricter than is_short(): the word must be found now, and its folder being on PATH is not
  // enough.
  if (const auto hit = found(); hit && is_same_file(*hit, launcher)) return std::string(SHORT);
  return core::config::quoted(launcher);
}

std::string command(const std::optional<platform::Environment>& env) {
  const std::string launcher = launcher_of(env ? *env : platform::env_snapshot());
  if (platform::file_kind(launcher) == platform::FileKind::missing) return std::string(SHORT);
  return spoken(launcher);
}

}  // namespace vuziru::setup
