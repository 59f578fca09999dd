// core/talks_readers.hpp
//
// The journal readers: a Claude Code or Codex journal turned into chat records, lazily (the
// file is opened when the first record is asked for, and closed however the reading ends).
// A line that is not a JSON object is passed over but keeps its number.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/talks_journal.hpp"
#include "core/talks_record.hpp"

namespace core::talks {

// A lazy sequence of records.
class RecordReader {
 public:
  virtual ~RecordReader() = default;
  // The next record; none at the end. Throws platform::OsError when the journal cannot be read.
  virtual std::optional<Record> next() = 0;
};

struct ReadOptions {
  bool with_results = false;          // also the outputs of commands and tool calls
  std::optional<std::int64_t> tail;   // only the lines that begin in the last `tail` bytes
  bool numbered = false;              // with tail: the true line numbers
  Slice* journal = nullptr;           // read this slice of the chat index instead of the file
  bool with_hints = false;            // also the program's own hints the assistant recorded
};

std::unique_ptr<RecordReader> read_claude_file(const std::string& path, const ReadOptions& options = {});
std::unique_ptr<RecordReader> read_codex_file(const std::string& path, const ReadOptions& options = {});

}  // namespace core::talks
