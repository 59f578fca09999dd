// maps/review/review_digest_lines.hpp
//
// Single lines of a Claude Code or Codex chat journal as the map review reads them: one line
// read under a hard size limit with its first bytes, byte tests on those first bytes (a
// compaction, a possible message of the person, the time stamp) that need no parse and so
// also serve lines too long to hold, the parse of a line on request, and the text of a tool
// output in any of its shapes. Also the constants of the review pages. The outcomes of
// commands live in maps/review/review_digest_outcomes.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "platform/fd.hpp"

namespace maps::review::review_digest {

inline constexpr std::size_t ITEMS = 60;
inline constexpr std::size_t COMMAND_MAX = 400;
inline constexpr std::size_t ASSISTANT_MAX = 2000;
inline constexpr std::size_t HUMAN_PART = 20000;
inline constexpr std::size_t PAGE_BYTES = 524288;
inline constexpr std::size_t TURN_BYTES = ASSISTANT_MAX * 6 + 200;
inline constexpr std::size_t UNKNOWN_BYTES = 500;
inline constexpr std::size_t GROUP_NAME = 60;
inline constexpr std::size_t LINE_BYTES = 16777216;
inline constexpr std::size_t READ_BUDGET = 2097152;
inline constexpr std::size_t PREFIX = 4096;

inline constexpr std::string_view OK = "ok";
inline constexpr std::string_view ERROR = "error";
inline constexpr std::string_view UNKNOWN = "unknown";
inline constexpr std::string_view NO_CODE = "no-exit-code";

inline constexpr std::array<std::string_view, 3> ENVELOPE_KEYS = {"chunk_id", "wall_time_seconds", "session_id"};

// A journal open for reading bytes, with a position that seek() moves; reads are buffered.
class JournalFile {
 public:
  // Throws platform::OsError("open", path).
  explicit JournalFile(const std::filesystem::path& path);

  std::uint64_t tell() const noexcept { return m_offset + m_begin; }
  // Throws platform::OsError("lseek", path).
  void seek(std::uint64_t offset);

  // Appends to `out` the bytes up to and including the next line feed, at most `limit`;
  // gives how many were appended (0 at the end of the file). Throws platform::OsError.
  std::size_t read_until_lf(std::string& out, std::size_t limit);
  // The same without keeping the bytes; gives whether a line feed ended them.
  bool skip_until_lf(std::size_t limit);
  // Appends to `out` the next `size` bytes, fewer at the end of the file; gives how many.
  // Throws platform::OsError.
  std::size_t read_bytes(std::string& out, std::size_t size);
  // The size of the open file now, in bytes. Throws platform::OsError("fstat", path).
  std::uint64_t size() const;

  // Bytes read from the file so far, seeks included, for the figures of the benchmarks.
  std::uint64_t bytes_read() const noexcept { return m_bytes_read; }

 private:
  bool fill();
  template <typename Take>
  std::size_t take_until_lf(std::size_t limit, bool& ended, Take take);

  std::filesystem::path m_path;
  platform::UniqueFd m_fd;
  std::string m_buffer;
  std::size_t m_begin = 0;     // the next unread byte in m_buffer
  std::uint64_t m_offset = 0;  // file offset of m_buffer[0]
  std::uint64_t m_bytes_read = 0;
};

// One journal line read under LINE_BYTES.
struct LineRead {
  std::optional<std::string> line;  // with its line feed; none for a line over LINE_BYTES
  std::string prefix;               // its first PREFIX bytes
  bool whole = false;               // a line feed ended it (else the file did)
};

// Reads the line at the file's position and leaves the position after it; the rest of an
// over-long line is read in pieces of at most 1 MiB and dropped. Throws platform::OsError.
LineRead read_record(JournalFile& f);

// Whether the line marks a compaction: "claude" asks for a system record of subtype
// "compact_boundary" (from the bytes: the subtype alone, before the first nested object), any
// other client for type "compacted". With `row` the parsed line is asked instead of `prefix`.
bool is_compaction(std::string_view client, std::string_view prefix, const base::json::Value* row = nullptr);

// The line's "timestamp" in whole milliseconds since 1970 (UTC), none unless it is written
// YYYY-MM-DDTHH:MM:SS[.fraction]Z with a year of 1..9999 and a month of 1..12 and lies at or
// after 1970. From `row` when given, else from the first "timestamp" before the first nested
// object of `prefix`.
std::optional<std::int64_t> stamp_ms(std::string_view prefix, const base::json::Value* row = nullptr);

// Whether a line, judged by its first bytes only, may be a message of the person.
bool maybe_speech(std::string_view client, std::string_view prefix);

// The line's JSON object; none for another value, bytes that are not UTF-8 or not JSON.
std::optional<base::json::Value> _row(std::string_view line);

// The text of a tool output: a text itself, an array's text blocks joined by line feeds, ""
// for none or null, any other value's JSON text (non-ASCII kept).
std::string output_text(const base::json::Value* out);

}  // namespace maps::review::review_digest
