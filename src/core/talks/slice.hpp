// core/talks/slice.hpp
//
// Resumable reading of a growing journal by the chat index: the slice (the journal from a byte
// offset on, handed to a reader in place of the file), the resume point where the next pass
// must start so that nothing is lost or read half, the resume mark that proves the bytes
// before that point are still the same, and the packed speech keys (and apply_patch call keys)
// a Codex reading carries from one pass to the next. The index stores these in its `resume` table
// (core/search/index.hpp); the readers take a slice through ReadOptions::journal.
//
// A physical line is the bytes up to and including an LF (or the bytes after the last LF);
// only the last one can be partial. Its text (UTF-8, invalid bytes dropped) holds one logical
// line per LF, CR LF or lone CR, so lines are numbered exactly as a whole reading numbers them.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/digest.hpp"
#include "platform/fd.hpp"

namespace core::talks {

// A running SHA-256 digest that can be copied, so a reading can keep the state it had
// before a partial line; hex_digest() gives the 64 lower-case hex digits of the bytes so far
// and leaves the state running.
class Sha256State : public base::digest::Hasher {
 public:
  Sha256State() : Hasher(base::digest::Algorithm::sha256) {}  // the state of no bytes
};

using SpeechKey = std::array<std::uint8_t, 16>;

// The Codex reader's seen speech keys, each with the logical line where it was first seen,
// kept in the order they were first seen (the order in which they are packed).
class SeenKeys {
 public:
  using Entry = std::pair<SpeechKey, std::int64_t>;
  // Adds `key` seen on `line`; false (and nothing changes) when it is known already.
  bool try_emplace(const SpeechKey& key, std::int64_t line);
  // Sets the line of `key`: a known key keeps its place and takes the new line.
  void set(const SpeechKey& key, std::int64_t line);
  bool contains(const SpeechKey& key) const { return m_known.contains(key); }
  std::size_t size() const noexcept { return m_entries.size(); }
  bool empty() const noexcept { return m_entries.empty(); }
  std::vector<Entry>::const_iterator begin() const noexcept { return m_entries.begin(); }
  std::vector<Entry>::const_iterator end() const noexcept { return m_entries.end(); }
  bool operator==(const SeenKeys& other) const { return m_entries == other.m_entries; }

 private:
  std::vector<Entry> m_entries;
  std::map<SpeechKey, std::size_t> m_known;  // key -> its place in m_entries
};

// A point in a journal: a byte offset at the start of a physical line, and the number of the
// logical line that begins there.
struct ResumePoint {
  std::int64_t offset = 0;
  std::int64_t line = 0;
  bool operator==(const ResumePoint&) const = default;
};

// One reading of one journal from byte `offset` (the start of a physical line, whose first
// logical line is number `first`). `hasher` covers the journal's first `offset` bytes (none:
// a fresh state, right only for offset 0); `limit`, when given, is the journal's size taken
// before reading: no byte at or past it is read, so a line still being written then waits
// for the next pass. Used by exactly one reader pass, then asked for _stop and mark.
class Slice {
 public:
  Slice(std::string path, std::int64_t offset = 0, std::int64_t first = 0, std::string meta = {}, SeenKeys seen = {},
        std::optional<Sha256State> hasher = std::nullopt, std::optional<std::int64_t> limit = std::nullopt);

  // Entering and leaving: opens the journal and moves to `offset`; closes it. Throws
  // platform::OsError (EISDIR for a folder) when it cannot be opened.
  void open();
  void close() noexcept;

  // The next logical line's text without its line end; none after the last. Opens the
  // journal first when needed. Throws platform::OsError when reading fails.
  std::optional<std::string> next_line();

  const std::string& path() const noexcept { return m_path; }
  std::int64_t offset() const noexcept { return m_offset; }
  // The number of the first line read (the logical lines before `offset`).
  std::int64_t skipped() const noexcept { return m_skipped; }
  // Just after the last whole physical line read (`offset` until one is), and the number of
  // the logical line that follows it (`skipped` until one is).
  std::int64_t whole_end() const noexcept { return m_whole_end; }
  std::int64_t whole_next() const noexcept { return m_whole_next; }
  // For a logical line read: (offset of its physical line, number of that physical line's
  // first logical line); none for a line not read.
  std::optional<ResumePoint> start_of(std::int64_t line) const;
  const Sha256State& hasher() const noexcept { return m_hasher; }

  // The resume mark of byte offset `stop`: from the running digest when `stop` is whole_end,
  // else from the file read again. Throws platform::OsError in that second case.
  std::string mark(std::int64_t stop) const;

  // What the readers keep here between and after passes.
  std::string meta;                                             // the Codex chat id, "" when none
  SeenKeys seen;                                                // the Codex speech and patch keys
  std::vector<std::int64_t> waiting;                            // Claude edits still without result,
                                                                // and queued requests not told again
  std::vector<std::pair<std::int64_t, std::int64_t>> answered;  // (edit line, its result's line)

 private:
  bool read_physical_line(std::string& bytes, bool& is_whole);
  void finish_physical_line();

  std::string m_path;
  std::int64_t m_offset;
  std::int64_t m_skipped;
  std::optional<std::int64_t> m_limit;
  Sha256State m_hasher;
  std::optional<Sha256State> m_whole_hash;
  std::int64_t m_whole_end;
  std::int64_t m_whole_next;
  // starts of lines m_skipped, m_skipped + 1, ... in order
  std::vector<std::int64_t> m_start_offsets;
  std::vector<std::int64_t> m_start_firsts;

  platform::UniqueFd m_fd;
  std::string m_buffer;  // bytes read from the file and not yet taken
  std::size_t m_buffer_pos = 0;
  std::int64_t m_read_to = 0;  // the file offset the buffer ends at
  bool m_is_at_end = false;
  // The physical line being handed out.
  std::vector<std::string> m_pending;  // its logical lines not yet handed out, last first
  bool m_has_line = false;
  bool m_line_is_whole = false;
  std::int64_t m_line_bytes = 0;
  std::int64_t m_line_first = 0;  // number of its first logical line
  std::int64_t m_pos = 0;         // offset of the physical line being handed out
  std::int64_t m_idx = 0;         // number of the next logical line
};

// The resume point of a finished reading: after the last whole line, moved back to the first
// edit still waiting for its result, to an answered edit whose result lies at or after the
// point, and to the start of a physical line.
ResumePoint _stop(const Slice& journal);

// A SHA-256 state over the first `end` bytes of `path` (all of it when it is shorter), read in
// pieces of 1 MiB. Throws platform::OsError.
Sha256State _hash_prefix(const std::string& path, std::int64_t end);

// "end:hexdigest" for offset `end` and the digest of `hasher`.
std::string _marked(std::int64_t end, const Sha256State& hasher);

// The keys of `seen` first seen on a line below `before`, packed in map order: 16 key bytes
// and the line as 4 bytes big-endian each.
std::string _seen_bytes(const SeenKeys& seen, std::int64_t before);

// The keys packed in `data`; bytes that do not fill a whole 20-byte entry are ignored.
SeenKeys _seen_dict(std::string_view data);

}  // namespace core::talks
