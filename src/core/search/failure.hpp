// core/search/failure.hpp
//
// A failure of the chat index or of a journal as the search commands tell it: the short name
// of the Python exception class the program always named for it ("OperationalError",
// "DatabaseError", "PermissionError", ...), its message, and whether the database file itself
// is bad (the one case where rebuilding the index is advised), as SQLite's result code says.
#pragma once
#include <string>

#include "core/store/sqlite_db.hpp"
#include "platform/os_error.hpp"

namespace core::search {

struct Failure {
  std::string class_name;
  std::string text;
  // SQLite said the file itself is bad (a damaged image, a file that is no database); a
  // constraint, a misuse or a busy file is not, and rebuilding would mend none of them.
  bool is_bad_database = false;

  explicit Failure(const store::sqlite::Error& error);
  explicit Failure(const platform::OsError& error);  // text as Python's str(OSError)
};

}  // namespace core::search
