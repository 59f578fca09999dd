#include "core/setup/later_removal.hpp"

#include <cerrno>
#include <vector>

#include "base/best_effort.hpp"
#include "base/path_text.hpp"
#include "platform/clock.hpp"
#include "platform/copy_file.hpp"
#include "platform/entry_status.hpp"
#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/tree_ops.hpp"

namespace core::setup {

namespace path_text = base::path_text;

// Arguments: the pid to outlast, the parent pid to wait for (0: none), then pairs of a target
// and the "device:inode" it had when it was handed over; the last pair is the program folder.
// A target is removed only while it is still that same entry, so a copy that a later install
// put at the same path is left alone. The paths stay arguments: nothing of them is ever read
// as script text.
const std::string_view LATER_SCRIPT = R"SH(pid=$1
parent=$2
shift 2
while kill -0 "$pid" 2>/dev/null; do sleep 1; done
if [ "$parent" != 0 ]; then
  n=0
  while [ "$n" -lt 15 ] && kill -0 "$parent" 2>/dev/null; do sleep 1; n=$((n + 1)); done
fi
same() { [ "$(stat -c %d:%i -- "$1" 2>/dev/null)" = "$2" ]; }
n=0
while [ "$n" -lt 30 ]; do
  n=$((n + 1))
  target=
  for word do
    if [ -z "$target" ]; then target=$word; continue; fi
    if same "$target" "$word"; then rm -rf -- "$target" 2>/dev/null; fi
    last=$target
    last_id=$word
    target=
  done
  same "$last" "$last_id" || break
  sleep 1
done
)SH";

namespace {

std::string identity(const std::string& path) {
  const platform::EntryStatus status = platform::entry_status(path);
  return std::to_string(status.device) + ":" + std::to_string(status.inode);
}

}  // namespace

bool _remove_program(const std::string& dest, const std::optional<std::string>& launcher) {
  if (platform::entry_kind(dest) == platform::EntryKind::missing) return false;
  // The folder moves aside under a name of its own first and is removed there: a run killed
  // halfway left a half-removed tree at `dest` that no longer read as ours, and both install
  // and uninstall refused it as another package. Aside, it is a leftover that the next setup
  // run sweeps, and the later removal can never meet a copy that a later install puts at
  // `dest`. Where the move is refused, the removal goes for `dest` itself and the later one
  // tells a later copy by its identity.
  std::string target = dest;
  (void)base::best_effort([&] {
    const std::string box =
        platform::make_unique_folder(path_text::dirname(platform::absolute_path(dest).string()), GONE_PREFIX).string();
    const bool is_moved =
        base::best_effort([&] { platform::rename_new(dest, path_text::join(box, path_text::basename(dest))); });
    if (is_moved) {
      target = box;
    } else {
      (void)base::best_effort([&] { platform::remove_empty_folder(box); });  // an empty box left is harmless
    }
  });
  platform::faults::point("uninstall.program_aside");
  std::vector<std::string> stuck;
  platform::remove_bottom_up(
      target, [&](const std::string& path, const std::function<void()>& repeat, const platform::OsError& error) {
        const bool is_removed = base::best_effort([&] {
          // What clears a read-only mark here: the owner may write the entry and, inside the
          // tree, the folder that holds it (removing a name needs the folder's write bit).
          const bool is_folder = platform::entry_kind(path) == platform::EntryKind::folder;
          platform::set_mode_unless_link(path, is_folder ? 0700 : 0600);
          if (path != target) platform::set_mode_unless_link(path_text::dirname(path), 0700);
          repeat();
        });
        if (is_removed) return;
        if (error.call() != "rmdir" && platform::entry_kind(path) != platform::EntryKind::folder) {
          (void)base::best_effort([&] { platform::rename_file(path, path + ".removed"); });  // frees the name at once
        }
        stuck.push_back(path);
      });
  if (stuck.empty()) return false;

  const bool with_launcher = launcher && !launcher->empty();
  std::vector<std::string> argv = {"/bin/sh",
                                   "-c",
                                   std::string(LATER_SCRIPT),
                                   "talvonix-later",
                                   std::to_string(platform::process_id()),
                                   with_launcher ? std::to_string(platform::parent_process_id()) : "0"};
  if (with_launcher) {
    try {
      const std::string id = identity(*launcher);
      argv.push_back(*launcher);
      argv.push_back(id);
    } catch (const platform::OsError&) {
      // no launcher stands there any more: nothing of it to remove later
    }
  }
  try {
    const std::string id = identity(target);
    argv.push_back(target);
    argv.push_back(id);
  } catch (const platform::OsError& e) {
    if (e.errnum() != ENOENT) throw;
    return false;  // the rest went after all
  }
  platform::spawn_detached(argv);
  return true;
}

}  // namespace core::setup
