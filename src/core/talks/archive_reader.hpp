// core/talks/archive_reader.hpp
//
// Any journal read with the reader its format names. It lives apart from core/talks/archive.hpp
// because it is the one part that needs the journal readers linked in: a static library only
// pulls in the objects a program uses, so code that merely lists or sorts journals does not drag
// the readers along.
#pragma once
#include <memory>
#include <string>

#include "core/talks/readers.hpp"

namespace core::talks {

// The records of `path`, read by the reader its format names (none for "unknown"). Lazy:
// nothing is opened before the first next(), which first tells the format and then opens the
// reader's own stream. The reader's errors reach the caller.
std::unique_ptr<RecordReader> read_archive_file(const std::string& path, bool with_results = false);

}  // namespace core::talks
