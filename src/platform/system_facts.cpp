// platform/system_facts.cpp
#include "platform/system_facts.hpp"

#include <cerrno>

#include "platform/os_error.hpp"
#include "platform/sys.hpp"

namespace platform {

SystemNames system_names() {
  struct utsname names {};
  if (sys::uname(&names) != 0) throw OsError("uname", errno);
  // The result's strings copy these texts out of the local struct.
  return {names.sysname, names.release, names.machine};
}

std::uint64_t free_bytes(const std::filesystem::path& folder) {
  struct statvfs volume {};
  int result = 0;
  // Only a call interrupted by a signal is repeated.
  do {
    result = sys::statvfs(folder.c_str(), &volume);
  } while (result != 0 && errno == EINTR);
  if (result != 0) throw OsError("statvfs", folder, errno);
  // Widened before multiplying: 2,000,000 blocks of 4096 bytes give 8,192,000,000, more than 32
  // bits hold.
  return static_cast<std::uint64_t>(volume.f_bavail) * static_cast<std::uint64_t>(volume.f_frsize);
}

}  // namespace platform
