#include "platform/append_line.hpp"

#include <cerrno>
#include <string>

#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/sys.hpp"

namespace platform {
namespace {

// Whether the open file is empty or ends in "\n".
bool ends_whole(int fd, const std::filesystem::path& path) {
  const std::uint64_t size = file_info(fd, path).size_bytes;
  if (size == 0) return true;
  char last = 0;
  for (;;) {
    const ssize_t got = sys::pread(fd, &last, 1, static_cast<off_t>(size - 1));
    if (got >= 0) return got == 0 || last == '\n';  // 0: cut shorter meanwhile; nothing to mend
    if (errno != EINTR) throw OsError("pread", path, errno);
  }
}

}  // namespace

void append_line(const std::filesystem::path& path, std::string_view line, Access access, CutLine cut_line) {
  const unsigned mode = access == Access::owner_only ? 0600 : 0666;
  // To mend a cut line the last byte must be read, so that open reads too; writes still all
  // go to the end.
  const int flags = (cut_line == CutLine::end_first ? O_RDWR : O_WRONLY) | O_APPEND | O_CREAT;
  const UniqueFd fd = open_fd(path, flags, mode);
  // A row another writer is copying in shows a size that ends inside it, so the look at the
  // last byte and the write are one step among the writers that mend: without that, a cut
  // line seen in passing put an empty line after the other row. The lock goes with the close.
  if (cut_line == CutLine::end_first) lock_handed_over(fd.get());
  std::string whole;
  whole.reserve(line.size() + 2);
  if (cut_line == CutLine::end_first && !ends_whole(fd.get(), path)) whole += '\n';
  whole.append(line);
  whole += '\n';
  // One write call for the whole line: O_APPEND makes the seek-to-end and the write one step.
  // write_all only loops in the rare short write (disk full), where the line is cut anyway.
  write_all(fd.get(), whole, path);
}

}  // namespace platform
