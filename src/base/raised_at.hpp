// base/raised_at.hpp
//
// Where in the program's own code an error was raised: the file and line of the throw, kept
// by the error types that carry it, so that a report can name the place of a failure without
// its message. C++ keeps no trace of the frames an error passed through; the throw site is the
// innermost of them. Turning the file into a module name is the usage reporter's.
#pragma once

namespace base {

// A file and line of the program's source. current() as a defaulted argument takes the place
// of the call that leaves it out (through the compilers' __builtin_FILE and __builtin_LINE,
// which every compiler we build with has, where std::source_location is missing from some).
class SourcePlace {
 public:
  static constexpr SourcePlace current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) noexcept {
    return SourcePlace(file, line);
  }
  constexpr const char* file_name() const noexcept { return m_file; }
  constexpr unsigned line() const noexcept { return m_line; }

 private:
  constexpr SourcePlace(const char* file, unsigned line) noexcept : m_file(file), m_line(line) {}
  const char* m_file;
  unsigned m_line;
};

// A second base of an error type that records its throw site. Its constructor takes
// SourcePlace::current() as a defaulted last argument of the error's own constructor, so the
// site is the throw expression's.
class RaisedAt {
 public:
  explicit RaisedAt(const SourcePlace& where) noexcept : m_where(where) {}
  const SourcePlace& raised_at() const noexcept { return m_where; }

 private:
  SourcePlace m_where;
};

}  // namespace base
