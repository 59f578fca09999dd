// platform/owned_folder.hpp
//
// Work folders that a run makes for itself beside the person's files (a stage, a download
// area, a pending copy) and that a kill leaves behind: each is held by the run that made it,
// through a lock on the folder itself, so that a later run can tell one whose maker is gone
// and clear it away, and never takes one that a live run still fills. What is removed, and
// how (read-only marks, retries), is the caller's: this only decides whose a folder is.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

#include "platform/fd.hpp"

namespace platform {

// A new empty folder "<prefix><random>" (mode 0700), held for as long as this lives. The
// lock (flock on the folder's own descriptor, released by the kernel when the process dies)
// goes with the folder when it is renamed. Moving the object moves the hold.
class OwnedFolder {
 public:
  OwnedFolder() = default;
  // Makes the folder in `parent`. Throws OsError("mkdtemp"/"open"/"flock", path).
  OwnedFolder(const std::filesystem::path& parent, std::string_view prefix);
  // Holds the folder `path` that this run has just made by other means (a tree it copied
  // there under a name of its own), as if made here. Throws OsError("open", path), and
  // OsError("flock", path) with EWOULDBLOCK when another open holds it.
  static OwnedFolder adopt(const std::filesystem::path& path);

  const std::filesystem::path& path() const noexcept { return m_path; }
  // The open that holds the lock, for a child that is to hold the folder after this process
  // (spawn_detached_holding in platform/process.hpp); -1 once released.
  int descriptor() const noexcept { return m_fd.get(); }
  // Gives the hold up; the folder stays as it is.
  void release() noexcept { m_fd.reset(); }

 private:
  OwnedFolder(std::filesystem::path path, UniqueFd fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}

  std::filesystem::path m_path;
  UniqueFd m_fd;
};

// The folder temporary folders go into: TMPDIR when it names a folder, else /tmp.
std::filesystem::path temp_root();

// Hands each folder in `parent` named "<prefix><random>" (letters or digits, as OwnedFolder
// and make_unique_folder make it) that no live run holds to `remove`, while this
// holds it, so that a run starting meanwhile cannot take it up. A link, a file, any other
// name, and a folder that cannot be opened stay. Best effort: never throws OsError, and a
// failure of `remove` (caught) leaves that folder.
void remove_abandoned_folders(const std::filesystem::path& parent, std::string_view prefix,
                              const std::function<void(const std::filesystem::path&)>& remove);

}  // namespace platform
