#include "platform/replace_file.hpp"

#include <cerrno>
#include <string>

#include "platform/os_error.hpp"
#include "platform/sys.hpp"
#include "platform/unique_temp.hpp"

namespace platform {

namespace {

// The start of the names of `target_name`'s temporary files, before their random part.
std::string temp_stem(std::string_view target_name) { return "." + std::string(target_name) + "."; }

// A new file beside `target` that no one else has opened, with the mode of `access`; the
// temporary files of `target` that a killed writer left go first.
UniqueFd create_temp_beside(const std::filesystem::path& target, Access access, std::filesystem::path& temp_path) {
  const unsigned mode = access == Access::owner_only ? 0600 : access == Access::executable ? 0755 : 0666;
  const std::string stem = temp_stem(target.filename().native());
  remove_stale_temps(target.parent_path(), stem);
  return create_unique_temp(target.parent_path(), stem, mode, temp_path);
}

}  // namespace

void replace_file(const std::filesystem::path& target, std::string_view contents, Access access,
                  Durability durability) {
  const bool is_synced = durability == Durability::synced;
  std::filesystem::path temp_path;
  UniqueFd fd = create_temp_beside(target, access, temp_path);
  // Holds the file's lock past the checked close below, until the rename: a sweep by another
  // writer of `target` must not take it for a dead writer's.
  const UniqueFd hold = hold_open(fd.get());
  try {
    // open() masks its mode with the umask; only fchmod sets the execute bits for certain.
    if (access == Access::executable && sys::fchmod(fd.get(), 0755) != 0) {
      throw OsError("fchmod", temp_path, errno);
    }
    write_all(fd.get(), contents, temp_path);
    if (is_synced && sys::fsync(fd.get()) != 0) throw OsError("fsync", temp_path, errno);
    fd.close_checked(temp_path);
    if (sys::rename(temp_path.c_str(), target.c_str()) != 0) {
      throw OsError("rename", temp_path, target, errno);
    }
  } catch (...) {
    fd.reset();
    (void)sys::unlink(temp_path.c_str());  // best effort: our own temp file
    throw;
  }
  // The folder's entry for the new name lives in the folder, so the folder needs its own
  // fsync before the rename can be trusted to survive a power cut.
  if (is_synced) sync_folder(target.parent_path());
}

void remove_stale_replace_temps(const std::filesystem::path& target) noexcept {
  try {
    remove_stale_temps(target.parent_path(), temp_stem(target.filename().native()));
  } catch (...) {
    // The folder is missing or cannot be listed: nothing of ours to clear there.
  }
}

bool is_replace_temp(std::string_view name, std::string_view target_name) {
  return is_temp_name(name, temp_stem(target_name));
}

void sync_folder(const std::filesystem::path& folder) {
  const std::filesystem::path opened = folder.empty() ? std::filesystem::path(".") : folder;
  const UniqueFd fd = open_fd(opened, O_RDONLY | O_DIRECTORY);
  // EINVAL: the file system cannot sync a folder at all (some network and FUSE ones); nothing
  // more can be done there, and what was renamed inside it has been renamed.
  if (sys::fsync(fd.get()) != 0 && errno != EINVAL) throw OsError("fsync", opened, errno);
}

}  // namespace platform
