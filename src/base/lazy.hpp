// base/lazy.hpp
//
// A constant made on its first use instead of while the program's static objects are made.
// Every process builds every static object at its start, the shortest hook among them, so a
// table that costs to build and that only some commands read is kept in a Lazy. A Lazy is
// constant-initialised (declare it constinit), so the static objects of other files may read
// it whatever the order in which the files' objects are made.
#pragma once

#include <mutex>
#include <optional>

namespace base {

template <class T>
class Lazy {
 public:
  using Make = T (*)();
  constexpr explicit Lazy(Make make) : m_make(make) {}
  Lazy(const Lazy&) = delete;
  Lazy& operator=(const Lazy&) = delete;

  // The value, made by the first call of any thread (the others wait for it) and read-only
  // afterwards. When making it throws, the exception passes to the caller and the next call
  // makes it again.
  const T& get() const {
    std::call_once(m_once, [this] { m_value.emplace(m_make()); });
    return *m_value;
  }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }

 private:
  Make m_make;
  mutable std::once_flag m_once;
  mutable std::optional<T> m_value;
};

}  // namespace base
