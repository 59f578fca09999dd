/*
 * Copies either kind of error into strings that outlive the caught exception.
 */
#include "core/search/failure.hpp"

namespace core::search {

Failure::Failure(const store::sqlite::Error& error)
    : class_name(error.python_name()), text(error.what()), is_bad_database(error.is_bad_file()) {}

// Leaves is_bad_database at false, so _build_again returns no advice.
Failure::Failure(const platform::OsError& error)
    : class_name(error.python_name()), text(platform::python_os_error_str(error)) {}

}  // namespace core::search
