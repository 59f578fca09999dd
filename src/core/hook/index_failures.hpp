// core/hook/index_failures.hpp
//
// The three failures a reader of the chat index tells apart besides running out of time
// (core/index/reader.hpp throws them): they stand below the hint so that the one table of
// failure names (core/hook/failure_names.hpp) can name them for every room.
#pragma once

#include <exception>

namespace core::hook {

// There is no chat index to read: no regular file at the path, a file that cannot be opened,
// or no table that a query needs.
class Missing : public std::exception {
 public:
  const char* what() const noexcept override { return "Missing"; }
};

// The file is not a database, or the database is damaged.
class Broken : public std::exception {
 public:
  const char* what() const noexcept override { return "Broken"; }
};

// Another connection kept the index locked for longer than the busy time-out.
class Busy : public std::exception {
 public:
  const char* what() const noexcept override { return "Busy"; }
};

}  // namespace core::hook
