// core/hook/failure_names.hpp
//
// The one table from a caught failure to the name written for its kind: Python's class names,
// as the hint log, the word-match diagnostics and the usage reports have always shown them
// ("ConfigError", "PermissionError", "OperationalError", "KeyError", "ApiError", ...). It knows
// the error types of every layer up to the hint: the platform's OsError, base's value, text,
// JSON and time-out errors, the configuration, the SQLite binding and the chat index. A kind of
// an area above is named by the name its type carries (base/kind_name.hpp: the map client's
// ApiError, the map file's Shape, a failed HTTP exchange), or by deriving it from one of these
// (the word-match search's budget is a base::TimeoutError). Writing the name into a log row or
// a diagnostic is the caller's.
#pragma once

#include <exception>
#include <string>

namespace core::hook {

// What the word-match hint does with a failure of a kind: answers it itself (state "error" or
// "budget" with the failure's name) or lets it pass to its caller.
enum class WordHook { answers, passes };

// One row of the table.
struct FailureName {
  // The class name Python gives the failure: the platform's kind of an OsError
  // ("FileNotFoundError", "OSError", ...), "OperationalError" or the class of a SQLite failure,
  // "TimeoutError", "KeyError", "TypeError", "ValueError", "UnicodeDecodeError", ...; empty
  // for a kind the table does not know.
  std::string python;
  // The name the hint's log row writes under "error": the same, but "DatabaseError" for every
  // SQLite failure, "ValueError" for every JSON failure and "RuntimeError" for the kinds the
  // hint does not tell apart (the text, key and time-out errors, and every kind unknown here).
  std::string hint_log;
  WordHook word_hook;  // passes for the configuration, the chat index, memory and unknown kinds
  // The name the failure's type carries for itself (base::KindName: "ApiError", "Shape",
  // "ReviewError", "URLError", "BadStatusLine", ...), else `python`; empty for a kind known
  // neither way. What the usage reports record.
  std::string own;
};

// The row of the kind of `failure` (which must hold an exception). Throws nothing but
// std::bad_alloc.
FailureName failure_name(const std::exception_ptr& failure);

}  // namespace core::hook
