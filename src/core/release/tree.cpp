#include "core/release/tree.hpp"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/best_effort.hpp"
#include "base/path_text.hpp"
#include "platform/clock.hpp"
#include "platform/os_error.hpp"
#include "platform/tree_ops.hpp"

namespace core::release {

namespace {

constexpr std::uint32_t WRITE_BITS = 0222;
constexpr std::uint32_t OWNER_WRITE = 0200;
constexpr std::uint32_t OWNER_RWX = 0700;
constexpr std::int64_t PAUSE_MS = 200;

// The kinds of failure that another process or a read-only mark causes, and that go away:
// access refused, an entry in use, and a folder that is not yet empty (ENOTEMPTY stands for
// the Windows error 145 of a folder whose deleted files are still pending).
bool is_retryable(int errnum) { return errnum == EACCES || errnum == EPERM || errnum == EBUSY || errnum == ENOTEMPTY; }

// Makes removing `target` possible where a permission stands in the way: the entry itself
// writable (a folder also listable) and, when the entry lies below `top`, its folder owner
// rwx. A link is never changed, and the folder above `top` lies outside the tree, so it is
// left as the person set it. Failures are ignored: only the repetition's answer counts.
void open_up(const std::string& target, const std::string& top) {
  (void)base::best_effort([&] {
    const std::uint32_t mode = platform::entry_kind(target) == platform::EntryKind::folder ? OWNER_RWX : 0600;
    (void)platform::set_mode_unless_link(target, mode);
  });
  if (target == top) return;
  (void)base::best_effort([&] {
    const std::string parent = base::path_text::dirname(target);
    (void)platform::set_mode_unless_link(parent, platform::entry_mode(parent) | OWNER_RWX);
  });
}

// The retry handler of one removal: repeats the failed step until it succeeds, the entry is
// gone, or it fails in a way that waiting does not mend or after `until_ns`. The first
// repetition comes at once, even past the deadline, so every failing entry is tried twice.
void again(const std::string& target, const std::function<void()>& repeat, const std::string& top,
           std::int64_t until_ns) {
  open_up(target, top);
  for (;;) {
    try {
      repeat();
      return;
    } catch (const platform::OsError& error) {
      if (error.errnum() == ENOENT) return;  // gone: removed by someone else, or by us
      if (!is_retryable(error.errnum()) || platform::monotonic_ns() >= until_ns) throw;
    }
    platform::sleep_ms(PAUSE_MS);
  }
}

}  // namespace

void lock(const std::string& folder) {
  for (const std::string& path : platform::non_folders_below(folder)) {
    if (platform::entry_kind(path) == platform::EntryKind::link) continue;
    (void)platform::set_mode_unless_link(path, platform::entry_mode(path) & ~WRITE_BITS);
  }
}

void unlock(const std::string& path) {
  // Gathered before anything changes, as lock's walk.
  const std::vector<std::string> targets = platform::entry_kind(path) == platform::EntryKind::folder
                                               ? platform::non_folders_below(path)
                                               : std::vector<std::string>{path};
  for (const std::string& target : targets) {
    const platform::EntryKind kind = platform::entry_kind(target);
    if (kind == platform::EntryKind::link || kind == platform::EntryKind::missing) continue;
    (void)platform::set_mode_unless_link(target, platform::entry_mode(target) | OWNER_WRITE);
  }
}

void remove_tree(const std::string& path) {
  const std::int64_t until_ns = platform::monotonic_ns() + static_cast<std::int64_t>(REMOVE_WAIT_S * 1e9);
  platform::remove_bottom_up(path, [&](const std::string& target, const std::function<void()>& repeat,
                                       const platform::OsError&) { again(target, repeat, path, until_ns); });
}

}  // namespace core::release
