// base/lazy.hpp
//
// A constant made on its first use instead of while the program's static objects are made.
// Every process builds every static object at its start, the shortest hook among them, so a
// table that costs to build and that only some commands read is kept in a Lazy. A Lazy is
// constant-initialised (declare it constinit), so the static objects of other files may read
// it whatever the order in which the files' objects are made.
//
// The value, once made, is never destroyed: the process ends without taking it apart. The
// vocabulary tables of the hint are thousands of strings, and freeing them one by one at exit
// was as much work as a short hook's own answer; the memory goes with the process anyway.
#pragma once

#include <memory>
#include <mutex>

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
    std::call_once(m_once, [this] { std::construct_at(&m_slot.value, m_make()); });
    return m_slot.value;
  }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }

 private:
  // Room for the value that ends without destroying it.
  union Slot {
    constexpr Slot() : none() {}
    ~Slot() {}
    char none;
    T value;
  };

  Make m_make;
  mutable std::once_flag m_once;
  mutable Slot m_slot;
};

}  // namespace base
