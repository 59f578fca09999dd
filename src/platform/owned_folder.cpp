#include "platform/owned_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/copy_file.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/sys.hpp"

namespace platform {
namespace {

// Our name: the prefix and a random part (mkdtemp's six characters, or more from earlier
// builds), letters and digits only.
bool is_folder_name(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size())) {
    const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!fits) return false;
  }
  return true;
}

// True when the lock was taken; false when another open holds it.
bool try_hold(int fd, const std::filesystem::path& path) {
  for (;;) {
    if (sys::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    throw OsError("flock", path, errno);
  }
}

bool is_same(int fd, const std::filesystem::path& path) {
  struct stat opened {};
  struct stat named {};
  return sys::fstat(fd, &opened) == 0 && sys::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

}  // namespace

OwnedFolder::OwnedFolder(const std::filesystem::path& parent, std::string_view prefix) {
  for (int attempt = 0;; ++attempt) {
    m_path = make_unique_folder(parent, prefix);
    UniqueFd fd = open_fd(m_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    // Between mkdtemp and the lock a sweep may take the new folder for abandoned: it holds the
    // lock while it removes it, and the folder is gone or another one afterwards. Only a
    // folder that is still ours once locked is used; else a new one is made.
    if (try_hold(fd.get(), m_path) && is_same(fd.get(), m_path)) {
      m_fd = std::move(fd);
      return;
    }
    if (attempt >= 100) throw OsError("flock", m_path, EAGAIN);
  }
}

OwnedFolder OwnedFolder::adopt(const std::filesystem::path& path) {
  UniqueFd fd = open_fd(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!try_hold(fd.get(), path)) throw OsError("flock", path, EWOULDBLOCK);
  return OwnedFolder(path, std::move(fd));
}

std::filesystem::path temp_root() {
  const std::optional<std::string> tmpdir = get_env("TMPDIR");
  return tmpdir && !tmpdir->empty() && is_folder(*tmpdir) ? std::filesystem::path(*tmpdir) : "/tmp";
}

void remove_abandoned_folders(const std::filesystem::path& parent, std::string_view prefix,
                              const std::function<void(const std::filesystem::path&)>& remove) {
  const DirListing listing = list_folder(parent, Links::no_follow);
  for (const DirEntry& entry : listing.entries) {
    if (entry.kind != FileKind::folder || !is_folder_name(entry.name, prefix)) continue;
    const std::filesystem::path path = parent / entry.name;
    try {
      const UniqueFd fd = open_fd(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (!try_hold(fd.get(), path) || !is_same(fd.get(), path)) continue;
      remove(path);
    } catch (const std::exception&) {
      // a folder that cannot be looked at or removed stays; the run goes on either way
    }
  }
}

}  // namespace platform
