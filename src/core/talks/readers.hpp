// core/talks/readers.hpp
//
// What the two journal readers share: the lazy sequence of records they give, the options of a
// reading, and the line reading under both. A reader turns a Claude Code or Codex journal into
// chat records lazily (the file is opened when the first record is asked for, and closed however
// the reading ends); a line that is not a JSON object is passed over but keeps its number. Memory
// stays bounded by one line, whatever the journal's size, plus what a reading must remember.
// The readers themselves are in core/talks/claude.hpp and core/talks/codex.hpp; telling the two
// formats apart is core/talks/archive.hpp's job; the value judgements both readers share live
// in core/talks/text.hpp.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_value.hpp"
#include "core/talks/journal.hpp"
#include "core/talks/record.hpp"
#include "core/talks/slice.hpp"

namespace core::talks {

// A lazy sequence of records.
class RecordReader {
 public:
  virtual ~RecordReader() = default;
  // The next record; none at the end. Throws platform::OsError when the journal cannot be read;
  // the file is closed first, and the reading is over.
  virtual std::optional<Record> next() = 0;
};

struct ReadOptions {
  bool with_results = false;                        // also the outputs of commands and tool calls
  std::optional<std::int64_t> tail = std::nullopt;  // only the lines that begin in the last `tail` bytes
  bool numbered = false;                            // with tail: the true line numbers
  std::function<void()> counting;                   // with numbered: called between pieces of the
                                                    // count before the tail; what it throws passes on
  Slice* journal = nullptr;                         // read this slice of the chat index instead of the file
  bool with_hints = false;                          // also the program's own hints the assistant recorded
};

// One reading's lines: the journal opened (or the slice entered) at the first request and left
// exactly once: when the lines run out, when reading fails, or when the reading is dropped.
// Lines are numbered from the source's `skipped`, one per line whatever it holds.
class JournalLines {
 public:
  JournalLines(std::string path, const ReadOptions& options)
      : m_path(std::move(path)),
        m_tail(options.tail),
        m_is_numbered(options.numbered),
        m_counting(options.counting),
        m_slice(options.journal) {}
  ~JournalLines() { leave(); }
  JournalLines(const JournalLines&) = delete;
  JournalLines& operator=(const JournalLines&) = delete;

  // The next line, with its number in `number`; none once the lines have run out (the source
  // is then left). An error leaves the source and passes on.
  std::optional<std::string> next(std::int64_t& number) {
    if (m_is_over) return std::nullopt;
    try {
      if (!m_is_entered) enter();
      std::optional<std::string> line = m_slice ? m_slice->next_line() : m_stream->next_line();
      if (!line) {
        leave();
        return std::nullopt;
      }
      number = m_next_number++;
      return line;
    } catch (...) {
      leave();
      throw;
    }
  }

  // Leaves the source now (at most once); later calls to next() give none.
  void leave() noexcept {
    if (m_is_entered && !m_is_over) {
      if (m_slice) {
        m_slice->close();
      } else {
        m_stream.reset();
      }
    }
    m_is_over = true;
  }

 private:
  void enter() {
    m_is_entered = true;
    if (m_slice) {
      m_slice->open();
      m_next_number = m_slice->skipped();
    } else {
      m_stream = open_journal(m_path, m_tail, m_is_numbered, m_counting);
      m_next_number = m_stream->skipped();
    }
  }

  std::string m_path;
  std::optional<std::int64_t> m_tail;
  bool m_is_numbered;
  std::function<void()> m_counting;
  Slice* m_slice;
  std::unique_ptr<JournalStream> m_stream;
  bool m_is_entered = false;
  bool m_is_over = false;
  std::int64_t m_next_number = 0;
};

}  // namespace core::talks
