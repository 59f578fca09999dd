#include "platform/faults.hpp"

#ifdef TALVONIX_FAULTS

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform::faults {
namespace {

struct Target {
  std::string name;      // empty: no fault asked for
  std::int64_t at = 0;   // the hit that triggers it, from 1
  int errnum = 0;        // 0: kill; else fail the call with it from hit `at` on
  bool is_stop = false;  // stop at hit `at` instead of killing
};

[[noreturn]] void refuse(const char* value) {
  std::fprintf(stderr, "TALVONIX_FAULT=%s: expected name:N or name:N:ERRNO (N from 1)\n", value);
  std::abort();
}

int errno_named(std::string_view name) {
  struct Named {
    std::string_view name;
    int errnum;
  };
  static constexpr Named NAMES[] = {
      {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EDQUOT", EDQUOT}, {"EROFS", EROFS}, {"EACCES", EACCES}};
  for (const auto& n : NAMES) {
    if (n.name == name) return n.errnum;
  }
  return 0;
}

Target parse(const char* value) {
  Target target;
  if (value == nullptr || *value == '\0') return target;
  const std::string_view text(value);
  const size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) refuse(value);
  const size_t second = text.find(':', colon + 1);
  const std::string_view count =
      text.substr(colon + 1, second == std::string_view::npos ? std::string_view::npos : second - colon - 1);
  const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), target.at);
  if (error != std::errc() || end != count.data() + count.size() || target.at < 1) refuse(value);
  if (second != std::string_view::npos) {
    const std::string_view action = text.substr(second + 1);
    target.is_stop = action == "STOP";
    target.errnum = errno_named(action);
    if (target.errnum == 0 && !target.is_stop) refuse(value);
  }
  target.name = text.substr(0, colon);
  return target;
}

const Target& target() {
  static const Target parsed = parse(std::getenv("TALVONIX_FAULT"));
  return parsed;
}

std::atomic<std::int64_t> g_hits{0};

// Stops the process until SIGCONT, straight through the kernel as die() does.
void stop() { ::kill(::getpid(), SIGSTOP); }

[[noreturn]] void die() {
  // Straight to the kernel, not through the call table: a test may have swapped `kill`.
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();  // another thread may run on until the signal lands
}

// The number of this hit of the target, 0 when `name` is not the target.
std::int64_t count(std::string_view name) {
  const Target& t = target();
  if (t.name.empty() || name != t.name) return 0;
  return ++g_hits;
}

}  // namespace

void point(std::string_view name) {
  const std::int64_t hit = count(name);
  if (hit == 0 || hit != target().at) return;
  if (target().is_stop) {
    stop();
    return;
  }
  die();
}

int call(std::string_view name) {
  const std::int64_t hit = count(name);
  if (hit == 0 || hit < target().at) return 0;
  if (target().errnum != 0) return target().errnum;
  if (hit != target().at) return 0;
  if (target().is_stop) {
    stop();
    return 0;
  }
  die();
}

}  // namespace platform::faults

#endif  // TALVONIX_FAULTS
