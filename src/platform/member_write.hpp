// platform/member_write.hpp
//
// Making new entries where nothing may be written through a link: a file created exclusively
// and filled as a stream (for the members of an unpacked archive), a symbolic link, and the
// write of a fixed text to a temporary name followed by its move over the real one. Which
// names are acceptable, and where, is the caller's (core/release/kept_bundle.hpp). Looking at
// existing entries lives in platform/tree_ops.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fd.hpp"

namespace platform {

// A file that did not exist before: created with O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW and mode
// 0600 (less the umask), so neither an existing file nor a link at the path is ever written
// through (EEXIST). An unclosed file stays as far as it was written; its owner removes it.
class NewFile {
 public:
  // Throws OsError("open", path).
  explicit NewFile(std::string path);

  // Appends all of `bytes`. Throws OsError("write", path).
  void write(std::string_view bytes);
  // Gives the open file the permission bits `mode` (07777), whatever the umask, by its
  // descriptor, so the change cannot land on another entry. Throws OsError("fchmod", path).
  void set_mode(std::uint32_t mode);
  // Forces what was written to the disk (fsync). Throws OsError("fsync", path).
  void sync();
  // Closes the file, reporting a failure. Throws OsError("close", path).
  void close();

  const std::string& path() const noexcept { return m_path; }

 private:
  std::string m_path;
  UniqueFd m_fd;
};

// Creates a symbolic link at `path` holding `target` exactly as given. Nothing may be at `path`
// yet (EEXIST). Throws OsError("symlink", path).
void make_symlink(const std::string& target, const std::string& path);

// Writes `bytes` into the file `temp` (created with mode 0666 less the umask, or emptied when it
// is a file already; a link at `temp` is refused, ELOOP, rather than written through), syncs
// and closes it, renames it over `target` in one step (a link at `target` is replaced, not
// followed) and syncs the folder. Throws OsError("open"/"write"/"fsync"/"close"/"rename", ...);
// `temp` may then stay behind.
void write_and_move(const std::string& temp, const std::string& target, std::string_view bytes);

}  // namespace platform
