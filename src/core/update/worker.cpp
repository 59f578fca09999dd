#include "core/update/worker.hpp"

#include <exception>
#include <filesystem>

#include "base/path_text.hpp"
#include "core/bundle/native.hpp"
#include "core/release/integrity.hpp"
#include "core/release/kept_bundle.hpp"
#include "core/release/tree.hpp"
#include "core/update/check.hpp"
#include "core/update/updates.hpp"
#include "platform/clock.hpp"
#include "platform/copy_file.hpp"
#include "platform/entry_status.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/owned_folder.hpp"
#include "platform/process.hpp"
#include "platform/tree_ops.hpp"

namespace core::update {

namespace path_text = base::path_text;
using base::json::Value;

// The failure record the script writes is the update command's own failure answer, in the
// one form of last.json, with the time of the failure as "checked_at" so that the daily check
// waits a day before it schedules again.
const std::string_view WORKER_SCRIPT = R"SH(pid=$1
runner=$2
entry=$3
action=$4
last=$5
n=0
while [ "$n" -lt 30 ] && kill -0 "$pid" 2>/dev/null; do sleep 1; n=$((n + 1)); done
"$entry" update "$action" --worker >/dev/null 2>&1
case $(head -c 21 -- "$last" 2>/dev/null) in
  '{"state": "scheduled"')
    tmp=$last.worker-$$
    printf '{"state": "failed", "error": "WorkerNotRun", "next": "Check the connection, or reconnect updates from your account on the site.", "checked_at": %s.0}' "$(date +%s)" >"$tmp" &&
      mv -f -- "$tmp" "$last"
    rm -f -- "$tmp"
    ;;
esac
n=0
while [ "$n" -lt 30 ]; do
  rm -rf -- "$runner" 2>/dev/null
  [ -e "$runner" ] || break
  sleep 1
  n=$((n + 1))
done
if [ -e "$runner" ]; then : >"$runner/.finished"; fi
)SH";

namespace {

// Gives the runner folder a fresh marker; best effort, as the folder may be half gone.
void mark_finished(const std::string& runner) {
  try {
    platform::touch_file(path_text::join(runner, FINISHED));
  } catch (const platform::OsError&) {
  }
}

void fill(const std::string& root, const std::string& runner) {
  const std::string copy = path_text::join(runner, "talvonix");
  if (base::json::string_or_empty(release::cached_check(root), "state") == "intact") {
    platform::copy_tree(root, copy);
    return;
  }
  // The kept bundle, else the one an install killed between its swap and the bundle's move left
  // beside it: the first that unpacks intact runs the worker.
  bool unpacked = false;
  for (const std::string_view name : {release::BUNDLE, release::NEXT}) {
    const std::string kept = path_text::join(release::saved_folder(root), name);
    if (platform::file_kind(kept) != platform::FileKind::regular) continue;
    release::remove_tree(copy);  // what an earlier bundle left
    unpacked = release::_unpack(kept, runner);
    if (unpacked && base::json::string_or_empty(release::cached_check(copy), "state") == "intact") return;
  }
  if (!unpacked) throw ValueError("Reinstall the official package from your account.");
}

}  // namespace

void cleanup_workers(const config::Config& cfg) {
  const std::string updates = folder(cfg);
  const platform::DirListing listing = platform::list_folder(updates, platform::Links::no_follow);
  if (listing.error) {
    if (listing.error->errnum() == ENOENT) return;
    throw *listing.error;
  }
  // Judged by its age, the runner (a whole copy of the program) of a killed script stayed an
  // hour at least, and for good when nothing scheduled again: the hold tells a dead one at once.
  platform::remove_abandoned_folders(updates, RUNNER_PREFIX, [](const std::filesystem::path& runner) {
    try {
      release::remove_tree(runner.string());
    } catch (const platform::OsError&) {
      if (platform::entry_kind(runner.string()) == platform::EntryKind::folder) mark_finished(runner.string());
    }
  });
}

Value windows_schedule(const config::Config& cfg, std::string_view action) {
  const std::string root = installed_root();
  cleanup_workers(cfg);
  // Held from its making on: by this process while it fills it, then by the script, which
  // gets the hold as its descriptor 3 and passes it on to the worker it runs.
  const platform::OwnedFolder held(folder(cfg), RUNNER_PREFIX);
  const std::string runner = held.path().string();
  try {
    fill(root, runner);
    const std::string copy = path_text::join(runner, "talvonix");
    if (base::json::string_or_empty(release::cached_check(copy), "state") != "intact") {
      throw ValueError("The update worker is not an intact signed release.");
    }
    platform::spawn_detached_holding(
        {"/bin/sh", "-c", std::string(WORKER_SCRIPT), "talvonix-worker", std::to_string(platform::process_id()), runner,
         path_text::join(copy, bundle::entry_name()), std::string(action), path_text::join(folder(cfg), LAST)},
        held.descriptor());
  } catch (...) {
    release::remove_tree(runner);  // its own error, when it fails, takes the first one's place
    throw;
  }
  return state_record("scheduled", "talvonix update status");
}

}  // namespace core::update
