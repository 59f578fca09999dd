#include "core/setup/launchers.hpp"

#include "base/path_text.hpp"
#include "core/bundle/native.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/install_texts.hpp"
#include "platform/entry_status.hpp"
#include "platform/files.hpp"
#include "platform/member_write.hpp"
#include "platform/tree_ops.hpp"

namespace core::setup {

namespace {

// A launcher of the script form is recognised within this many bytes.
constexpr std::size_t HEAD_READ_BYTES = 400;

}  // namespace

bool _is_our_launcher(const std::string& path) {
  if (bundle::launcher(path)) return true;
  const std::optional<std::string> head = platform::read_start(path, HEAD_READ_BYTES);
  if (!head) return false;
  std::string_view rest = *head;
  if (rest.starts_with("#!")) {
    const std::size_t line_end = rest.find('\n');
    rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);
  }
  return rest.starts_with(LAUNCHER_HEAD);
}

void refuse_odd_path(const std::string& path) {
  if (path.find_first_of("\n\r") != std::string::npos) throw connect::InstallError("odd-path", {path});
}

bool place_launcher(const std::string& path, const std::string& bundle) {
  refuse_odd_path(path);
  refuse_odd_path(bundle);
  if (platform::entry_kind(path) != platform::EntryKind::missing && !_is_our_launcher(path)) {
    throw connect::InstallError("taken", {path});
  }
  return bundle::place_launcher(path, bundle);
}

std::string short_command_path(const std::string& home) {
  return base::path_text::join(home, ".local", "bin", std::string(connect::LAUNCHER));
}

namespace {

// True when `path` is a link that holds `launcher` exactly: the only thing at the short
// command's place we made, and so the only thing we replace or remove there.
bool links_to(const std::string& path, const std::string& launcher) {
  if (platform::entry_kind(path) != platform::EntryKind::link) return false;
  try {
    return platform::link_target(path) == launcher;
  } catch (const platform::OsError&) {
    return false;
  }
}

bool on_path(const std::string& folder, const platform::Environment& env) {
  const auto value = env.find("PATH");
  if (value == env.end()) return false;
  std::string_view rest = value->second;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view part = rest.substr(0, colon);
    if (!part.empty() && platform::normalize_path(std::string(part)) == platform::normalize_path(folder)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

bool _path_link(const std::string& home, const std::string& launcher, const platform::Environment& env,
                std::string_view language, std::vector<std::string>& lines) {
  const std::string link = short_command_path(home);
  const std::string folder = base::path_text::dirname(link);
  // A launcher placed in that very folder is the short command already.
  if (link == launcher) return false;
  bool changed = false;
  if (links_to(link, launcher)) {
    lines.push_back(connect::say(language, "link-same", {link}));
  } else if (platform::entry_kind(link) != platform::EntryKind::missing) {
    // Whatever else stands there is the person's or another program's: it stays.
    lines.push_back(connect::say(language, "link-taken", {link}));
    return false;
  } else {
    try {
      platform::make_folders(folder);
      platform::make_symlink(launcher, link);
    } catch (const platform::OsError& e) {
      lines.push_back(connect::say(language, "link-failed", {folder, e.what()}));
      return false;
    }
    lines.push_back(connect::say(language, "link-new", {link, launcher}));
    changed = true;
  }
  // A shell finds the link only through PATH; without the folder there the person is told
  // how to reach the command all the same.
  if (!on_path(folder, env)) lines.push_back(connect::say(language, "off-path", {launcher}));
  return changed;
}

bool _remove_path_link(const std::string& home, const std::string& launcher, std::string_view language,
                       std::vector<std::string>& lines) {
  const std::string link = short_command_path(home);
  if (link == launcher || !links_to(link, launcher)) return false;
  platform::remove_file(link);
  lines.push_back(connect::say(language, "link-out", {link}));
  return true;
}

}  // namespace core::setup
