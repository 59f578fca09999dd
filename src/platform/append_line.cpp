#include "platform/append_line.hpp"

#include "platform/sys.hpp"

#include <string>

namespace platform {

void append_line(const std::filesystem::path& path, std::string_view line, Access access) {
  const unsigned mode = access == Access::owner_only ? 0600 : 0666;
  const UniqueFd fd = open_fd(path, O_WRONLY | O_APPEND | O_CREAT, mode);
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole += '\n';
  // One write call for the whole line: O_APPEND makes the seek-to-end and the write one step.
  // write_all only loops in the rare short write (disk full), where the line is cut anyway.
  write_all(fd.get(), whole, path);
}

}  // namespace platform
