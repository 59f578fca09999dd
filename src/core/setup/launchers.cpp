#include "core/setup/launchers.hpp"

#include "core/bundle/native.hpp"
#include "core/connect/install_texts.hpp"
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

bool _path_link(const std::string&, const std::string&, const platform::Environment&) { return false; }

bool _remove_path_link(const std::string&, const std::string&, const platform::Environment&) { return false; }

}  // namespace core::setup
