#include "platform/unique_temp.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/os_error.hpp"
#include "platform/sys.hpp"

namespace platform {

namespace {

// Random enough to make collisions rare between processes and threads; O_EXCL settles the
// rare one. Not a secret: the mode, not the name, keeps others out.
std::string random_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  struct timespec now {};
  (void)sys::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                    (static_cast<std::uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  // splitmix64 finaliser, so neighbouring inputs give unrelated names
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out += ALPHABET[x % 37];
    x /= 37;
  }
  return out;
}

}  // namespace

UniqueFd create_unique_temp(const std::filesystem::path& folder, std::string_view stem, unsigned mode,
                            std::filesystem::path& made) {
  return create_unique_temp(folder, stem, ".tmp", mode, made);
}

UniqueFd create_unique_temp(const std::filesystem::path& folder, std::string_view stem, std::string_view suffix,
                            unsigned mode, std::filesystem::path& made) {
  for (int attempt = 0;; ++attempt) {
    made = folder / std::string(stem).append(random_suffix()).append(suffix);
    try {
      return open_fd(made, O_WRONLY | O_CREAT | O_EXCL, mode);
    } catch (const OsError& e) {
      if (e.errnum() != EEXIST || attempt >= 100) throw;
    }
  }
}

}  // namespace platform
