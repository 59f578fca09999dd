#include "platform/storage_calls.hpp"

#include <cerrno>

#include "platform/sys.hpp"

namespace platform {
namespace {

// The engine passes 64-bit offsets whatever it calls the function (pread or pread64).
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits wide");

// Each looks its entry up when it runs, so an override made later still applies.
int open_call(const char* path, int flags, int mode) { return sys::open(path, flags, static_cast<mode_t>(mode)); }
int close_call(int fd) { return sys::close(fd); }
ssize_t read_call(int fd, void* buffer, size_t size) { return sys::read(fd, buffer, size); }
ssize_t pread_call(int fd, void* buffer, size_t size, off_t offset) { return sys::pread(fd, buffer, size, offset); }
ssize_t write_call(int fd, const void* buffer, size_t size) { return sys::write(fd, buffer, size); }
ssize_t pwrite_call(int fd, const void* buffer, size_t size, off_t offset) {
  return sys::pwrite(fd, buffer, size, offset);
}
int ftruncate_call(int fd, off_t size) { return sys::ftruncate(fd, size); }
int unlink_call(const char* path) { return sys::unlink(path); }

template <typename Fn>
void (*erased(Fn* function))() {
  return reinterpret_cast<void (*)()>(function);
}

const StorageCall CALLS[] = {
    {"open", erased(open_call)},     {"close", erased(close_call)},     {"read", erased(read_call)},
    {"pread", erased(pread_call)},   {"pread64", erased(pread_call)},   {"write", erased(write_call)},
    {"pwrite", erased(pwrite_call)}, {"pwrite64", erased(pwrite_call)}, {"ftruncate", erased(ftruncate_call)},
    {"unlink", erased(unlink_call)},
};

}  // namespace

std::span<const StorageCall> storage_calls() { return CALLS; }

int sync_file_data(int fd) {
  if (sys::fdatasync(fd) == 0) return 0;
  return errno != 0 ? errno : EIO;  // a failure must never read as success
}

}  // namespace platform
