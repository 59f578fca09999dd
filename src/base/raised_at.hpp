// base/raised_at.hpp
//
// Where in the program's own code an error was raised: the file and line of the throw, kept
// by the error types that carry it, so that a report can name the place of a failure without
// its message. C++ keeps no trace of the frames an error passed through; the throw site is the
// innermost of them. Turning the file into a module name is the usage reporter's.
#pragma once
#include <source_location>

namespace base {

// A second base of an error type that records its throw site. Its constructor takes
// std::source_location::current() as a defaulted last argument of the error's own
// constructor, so the site is the throw expression's.
class RaisedAt {
 public:
  explicit RaisedAt(const std::source_location& where) noexcept : m_where(where) {}
  const std::source_location& raised_at() const noexcept { return m_where; }

 private:
  std::source_location m_where;
};

}  // namespace base
