#include "core/search/failure.hpp"

#include <string_view>

namespace core::talks {
namespace {

// Python's sqlite3.DatabaseError and the classes below it, OperationalError aside; the
// InterfaceError of a misused binding and a MemoryError are not faults of the file.
bool is_database_fault(std::string_view name) {
  for (const std::string_view bad :
       {"DatabaseError", "IntegrityError", "DataError", "InternalError", "ProgrammingError", "NotSupportedError"}) {
    if (name == bad) return true;
  }
  return false;
}

}  // namespace

Failure::Failure(const sqlite::Error& error)
    : class_name(error.python_name()), text(error.what()), is_bad_database(is_database_fault(class_name)) {}

Failure::Failure(const platform::OsError& error)
    : class_name(platform::python_exception_name(error.errnum())), text(platform::python_os_error_str(error)) {}

}  // namespace core::talks
