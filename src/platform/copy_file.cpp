/*
 * Copies single files and whole trees, and makes folders with random names. copy_tree calls itself
 * for subfolders, hands regular files to copy_file and remakes links from their text. Targets
 * start with owner-only modes and get the source's bits once filled; a thrown error leaves what
 * was made so far.
 */
#include "platform/copy_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/entry_status.hpp"
#include "platform/environment.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/member_write.hpp"
#include "platform/os_error.hpp"
#include "platform/owned_folder.hpp"
#include "platform/sys.hpp"

namespace platform {

void copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  UniqueFd source = open_read(from);
  struct stat info {};
  // Taken before the first read, which may move the access time, and from the descriptor, so it
  // describes the very file being read.
  if (sys::fstat(source.get(), &info) != 0) throw OsError("fstat", from, errno);
  UniqueFd target = open_fd(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  constexpr std::size_t BLOCK = 1 << 20;
  std::string buffer(BLOCK, '\0');
  for (;;) {
    const std::size_t got = read_some(source.get(), buffer.data(), buffer.size(), from);
    if (got == 0) break;
    write_all(target.get(), std::string_view(buffer.data(), got), to);
  }
  // The mask drops the file type: 0100644 gives 0644. The times are set after the last write,
  // which would change the modification time again.
  if (sys::fchmod(target.get(), info.st_mode & 07777) != 0) throw OsError("fchmod", to, errno);
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (sys::futimens(target.get(), times) != 0) throw OsError("futimens", to, errno);
}

void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
  const FileInfo top = file_info(from, Links::no_follow);
  if (top.kind != FileKind::folder) throw OsError("copy", from, ENOTDIR);
  // Owner-only while it is filled: nobody else sees a half-made tree as it grows.
  if (sys::mkdir(to.c_str(), 0700) != 0) throw OsError("mkdir", to, errno);
  const DirListing listing = list_folder(from, Links::no_follow);
  if (listing.error) throw *listing.error;
  for (const DirEntry& entry : listing.entries) {
    const std::filesystem::path source = from / entry.name;
    const std::filesystem::path target = to / entry.name;
    switch (entry_status(source).type) {
      case EntryType::folder: copy_tree(source, target); break;
      // Unqualified, the call would be ambiguous: the path arguments also bring in
      // std::filesystem::copy_file.
      case EntryType::regular: platform::copy_file(source, target); break;
      case EntryType::link: make_symlink(link_target(source), target.string()); break;
      case EntryType::special: throw OsError("copy", source, ENOTSUP);
    }
  }
  // Done last, because a source mode such as 0555 would bar an ordinary user from adding the
  // entries.
  if (sys::chmod(to.c_str(), top.mode & 07777) != 0) throw OsError("chmod", to, errno);
}

std::filesystem::path make_temp_folder(std::string_view prefix) { return make_unique_folder(temp_root(), prefix); }

std::filesystem::path make_unique_folder(const std::filesystem::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp overwrites the six X in place, so pattern holds the real path on return.
  if (::mkdtemp(pattern.data()) == nullptr) throw OsError("mkdtemp", pattern, errno);
  return pattern;
}

}  // namespace platform
