// One entry of the platform call table made to fail from its N-th call on, as a full disk
// fails every write after a point, for the lifetime of a guard. It also counts the calls, so a
// test can first count them and then try each N in turn.
#pragma once
#include <cerrno>
#include <type_traits>

#include "platform/sys.hpp"

namespace support {

template <auto& entry>
class FailingCall {
  using Pointer = std::remove_reference_t<decltype(entry)>;

  template <typename>
  struct Fake;
  template <typename R, typename... Args>
  struct Fake<R (*)(Args...)> {
    static R call(Args... args) {
      ++s_calls;
      if (s_from > 0 && s_calls >= s_from) {
        errno = s_errnum;
        return R(-1);
      }
      return s_real(args...);
    }
  };

 public:
  // `from` 0 only counts; else call `from` (1 for the first) and every later one fail with
  // `errnum` without being made.
  FailingCall(int from, int errnum) {
    s_real = entry;
    s_calls = 0;
    s_from = from;
    s_errnum = errnum;
    entry = &Fake<Pointer>::call;
  }
  ~FailingCall() { entry = s_real; }
  FailingCall(const FailingCall&) = delete;
  FailingCall& operator=(const FailingCall&) = delete;

  int calls() const { return s_calls; }
  bool has_failed() const { return s_from > 0 && s_calls >= s_from; }

 private:
  inline static Pointer s_real = nullptr;
  inline static int s_calls = 0;
  inline static int s_from = 0;
  inline static int s_errnum = 0;
};

}  // namespace support
