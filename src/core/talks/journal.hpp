// core/talks/journal.hpp
//
// Reading a journal file line by line: the whole file, or its tail with or without the true
// line numbers. The chat index's resumable slices are in core/talks/slice.hpp.
// Lines end at LF, CR LF or a lone CR and nowhere else (Claude Code writes U+2028 raw inside
// its strings); every way of reading numbers them by that one rule, so a record's line number
// never depends on how its journal was read. Invalid UTF-8 bytes are dropped.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/fd.hpp"

namespace core::talks {

// Where a reader takes its lines from.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The line number of the first line this source gives.
  virtual std::int64_t skipped() const = 0;
  // The next line's text without its line end; none after the last line.
  virtual std::optional<std::string> next_line() = 0;
};

// A journal file, read forward in large pieces. Owns the open file.
class JournalStream : public LineSource {
 public:
  std::int64_t skipped() const override { return m_skipped; }
  std::optional<std::string> next_line() override;
  // The byte offset just after the last line given (its line end included when it had one).
  std::int64_t offset() const { return m_offset; }

 private:
  friend std::unique_ptr<JournalStream> open_at(const std::string& path, std::int64_t offset, std::int64_t skipped,
                                                std::optional<std::int64_t> limit);
  friend std::unique_ptr<JournalStream> open_journal(const std::string& path, std::optional<std::int64_t> tail,
                                                     bool numbered, const std::function<void()>& between);
  JournalStream() = default;
  bool fill();

  platform::UniqueFd m_fd;
  std::string m_path;
  std::string m_buffer;
  size_t m_pos = 0;
  bool m_eof = false;
  std::int64_t m_skipped = 0;
  std::int64_t m_offset = 0;
  std::optional<std::int64_t> m_limit;  // read no byte at or past this offset
  std::int64_t m_read_to = 0;           // the file offset m_buffer ends at
  std::int64_t m_size_at_open = 0;      // the file's size when it was opened
};

// Opens `path` whole (tail none), or only the lines that begin in its last `tail` bytes: a
// line that the cut splits is dropped whole. With `numbered`, a tail's first line carries its
// true line number (the line ends before it are counted), else 0; `between`, when given, is
// called between the pieces of that count, and what it throws ends the opening. Throws
// platform::OsError (EISDIR for a folder) when the file cannot be opened or read;
// std::invalid_argument for a negative tail.
std::unique_ptr<JournalStream> open_journal(const std::string& path, std::optional<std::int64_t> tail = std::nullopt,
                                            bool numbered = false, const std::function<void()>& between = {});

// Opens `path` at byte `offset`, whose line is number `skipped`; reads no byte at or past
// `limit` when one is given.
std::unique_ptr<JournalStream> open_at(const std::string& path, std::int64_t offset, std::int64_t skipped,
                                       std::optional<std::int64_t> limit = std::nullopt);

// The number of line ends (LF, CR LF and lone CR each one) in the first `size` bytes of `path`,
// read in pieces of 1 MiB; `between`, when given, is called after each piece but the last, so
// a caller with a deadline can end a long count by throwing, which passes on. Throws
// platform::OsError.
std::int64_t count_line_ends(const std::string& path, std::int64_t size, const std::function<void()>& between = {});

// The number of text lines in the first `size` bytes of `path` as a whole reading gives them:
// the line ends, plus a last line without one when its text (invalid UTF-8 dropped) is not
// empty. Throws platform::OsError (EISDIR for a folder).
std::int64_t count_text_lines(const std::string& path, std::int64_t size);

}  // namespace core::talks
