// base/kind_name.hpp
//
// The name an error type carries for its kind: the class name Python gives it ("ApiError",
// "Shape", "URLError", "FileNotFoundError", ...), as the outputs that tell only the kind of a
// failure show it. A type of a high room names itself this way, so that the one table of
// failure names (core/hook/failure_names.hpp) can name it without knowing the type. Which of
// its outputs shows the name, and under what other name, stays that table's.
#pragma once
#include <string>

namespace base {

// A second base of an error type whose kind has a name of its own. A type derived from a
// named one inherits its name unless it gives its own.
class KindName {
 public:
  KindName() = default;
  KindName(const KindName&) = default;
  KindName& operator=(const KindName&) = default;
  virtual ~KindName() = default;

  // The class name Python gives the kind of this error. Throws nothing but std::bad_alloc.
  virtual std::string python_name() const = 0;
};

}  // namespace base
