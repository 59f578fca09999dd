// maps/review/review_digest_lines.cpp
#include "maps/review/review_digest_lines.hpp"

#include <algorithm>
#include <cstring>

#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/stamps/time_stamps.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace maps::review::review_digest {

namespace {

using base::json::Value;

// Reads a journal forward through a buffer and tells what kind of record each line is.
// read_record() returns a line whole while it is short enough and otherwise only its first bytes,
// so memory stays bounded however long a line grows. The classifiers therefore work in two ways:
// from the parsed row when there is one, and by matching text in the prefix when `row` is null.
// The text matching is a hand-written form of the patterns quoted above the helpers and does not
// parse JSON.
constexpr std::size_t CHUNK = 1 << 20;  // read size; also the piece size of an over-long line

// A fixed ASCII set, independent of the locale.
bool is_byte_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The end of `"key"\s*:\s*"value"` when it stands at `pos` of `text`.
std::optional<std::size_t> key_value_at(std::string_view text, std::size_t pos, std::string_view key,
                                        std::string_view value) {
  const std::string quoted_key = "\"" + std::string(key) + "\"";
  // The comparison is byte for byte, so a key written with escapes does not match, and a prefix
  // cut off inside the key simply fails.
  if (text.substr(pos, quoted_key.size()) != quoted_key) return std::nullopt;
  pos += quoted_key.size();
  while (pos < text.size() && is_byte_space(text[pos])) ++pos;
  if (pos >= text.size() || text[pos] != ':') return std::nullopt;
  ++pos;
  while (pos < text.size() && is_byte_space(text[pos])) ++pos;
  const std::string quoted_value = "\"" + std::string(value) + "\"";
  if (text.substr(pos, quoted_value.size()) != quoted_value) return std::nullopt;
  // The position after the closing quote, from which pair_then_pair() goes on searching.
  return pos + quoted_value.size();
}

// `^\{[^{]*"key"\s*:\s*"value"`: the line opens an object and holds the pair before any
// nested object opens.
bool leading_pair(std::string_view prefix, std::string_view key, std::string_view value) {
  if (prefix.empty() || prefix[0] != '{') return false;
  // The search stops at the second opening brace, or at the end when there is none. A brace inside
  // a string value stops it too, as in the pattern.
  const std::size_t limit = std::min(prefix.find('{', 1), prefix.size());
  const std::string quoted_key = "\"" + std::string(key) + "\"";
  // A hit that is not followed by the wanted pair is passed over: in {"x":"type","type":"user"}
  // the first "type" is a value with no colon after it, and the second one matches. No further hit
  // gives npos, which also ends the loop.
  for (std::size_t pos = prefix.find(quoted_key, 1); pos < limit; pos = prefix.find(quoted_key, pos + 1)) {
    if (key_value_at(prefix, pos, key, value)) return true;
  }
  return false;
}

// `"k1"\s*:\s*"v1"[^{}]*"k2"\s*:\s*"v2"` anywhere in `text`.
bool pair_then_pair(std::string_view text, std::string_view k1, std::string_view v1, std::string_view k2,
                    std::string_view v2) {
  const std::string first = "\"" + std::string(k1) + "\"";
  const std::string second = "\"" + std::string(k2) + "\"";
  for (std::size_t pos = text.find(first); pos != std::string_view::npos; pos = text.find(first, pos + 1)) {
    const std::optional<std::size_t> end = key_value_at(text, pos, k1, v1);
    if (!end) continue;
    // Both pairs must stand in one stretch without braces. "type":"message","id":"x","role":"user"
    // matches, while a closing brace between the two pairs rules the match out.
    const std::size_t limit = std::min(text.find_first_of("{}", *end), text.size());
    for (std::size_t at = text.find(second, *end); at < limit; at = text.find(second, at + 1)) {
      if (key_value_at(text, at, k2, v2)) return true;
    }
  }
  return false;
}

}  // namespace

JournalFile::JournalFile(const std::filesystem::path& path) : m_path(path), m_fd(platform::open_regular(path)) {}

void JournalFile::seek(std::uint64_t offset) {
  // A page chain goes back to the line where the last page stopped, which the buffer still
  // holds: reading that chunk again for every page would read the journal many times over.
  if (offset >= m_offset && offset <= m_offset + m_buffer.size()) {
    // With `m_offset` 1000 and 500 buffered bytes, offsets 1000 to 1500 are served here; 1500
    // leaves nothing unread, and the next read calls fill(). The descriptor itself stays at the
    // end of the buffered bytes, where fill() expects it.
    m_begin = static_cast<std::size_t>(offset - m_offset);
    return;
  }
  platform::seek_to(m_fd.get(), static_cast<std::int64_t>(offset), m_path);
  // The old bytes must go together with the old offset, since `m_offset` is the file position of
  // the buffer's first byte.
  m_buffer.clear();
  m_begin = 0;
  m_offset = offset;
}

bool JournalFile::fill() {
  // Keep only the unread bytes, then read one more chunk after them.
  m_offset += m_begin;
  m_buffer.erase(0, m_begin);
  m_begin = 0;
  const std::size_t had = m_buffer.size();
  // Grown by a full chunk before the read and cut back to what arrived. This can move the buffer,
  // so views into it do not survive a fill.
  m_buffer.resize(had + CHUNK);
  const std::size_t got = platform::read_some(m_fd.get(), m_buffer.data() + had, CHUNK, m_path);
  m_buffer.resize(had + got);
  // Counts bytes taken from the file, not bytes handed out, so seeks answered from the buffer add
  // nothing.
  m_bytes_read += got;
  return got > 0;
}

// Shared loop of the reading and the skipping form. It hands `take` pieces that are valid only
// during that call, and stops after a line feed, at `limit` bytes or at the end of the file.
// `ended` is true only for the line feed, which counts as taken: "abc" and its line feed give 4.
template <typename Take>
std::size_t JournalFile::take_until_lf(std::size_t limit, bool& ended, Take take) {
  std::size_t taken = 0;
  ended = false;
  while (taken < limit) {
    if (m_begin == m_buffer.size() && !fill()) break;
    const std::size_t room = std::min(m_buffer.size() - m_begin, limit - taken);
    const char* start = m_buffer.data() + m_begin;
    const void* lf = std::memchr(start, '\n', room);
    const std::size_t size = lf ? static_cast<const char*>(lf) - start + 1 : room;
    take(std::string_view(start, size));
    m_begin += size;
    taken += size;
    if (lf) {
      ended = true;
      break;
    }
  }
  return taken;
}

// Appends to `out` without clearing it; the caller tells a complete line by its last byte.
std::size_t JournalFile::read_until_lf(std::string& out, std::size_t limit) {
  bool ended = false;
  return take_until_lf(limit, ended, [&](std::string_view piece) { out.append(piece); });
}

bool JournalFile::skip_until_lf(std::size_t limit) {
  bool ended = false;
  take_until_lf(limit, ended, [](std::string_view) {});
  return ended;
}

// A result below `size` means that the file ended first.
std::size_t JournalFile::read_bytes(std::string& out, std::size_t size) {
  std::size_t taken = 0;
  while (taken < size) {
    if (m_begin == m_buffer.size() && !fill()) break;
    const std::size_t piece = std::min(m_buffer.size() - m_begin, size - taken);
    out.append(m_buffer, m_begin, piece);
    m_begin += piece;
    taken += piece;
  }
  return taken;
}

// Asked of the open descriptor, so it is the length at this moment of the file being read, even if
// the path has since come to lead elsewhere.
std::uint64_t JournalFile::size() const { return platform::file_info(m_fd.get(), m_path).size_bytes; }

LineRead read_record(JournalFile& f) {
  LineRead out;
  std::string bytes;
  // One byte more than LINE_BYTES is requested, so that a result above LINE_BYTES shows the line
  // to be too long to keep.
  f.read_until_lf(bytes, LINE_BYTES + 1);
  out.prefix = bytes.substr(0, PREFIX);
  const bool ends = !bytes.empty() && bytes.back() == '\n';
  if (bytes.size() <= LINE_BYTES) {
    // Without a line feed the record is still incomplete, and `whole` tells the caller so although
    // the bytes are returned.
    out.whole = ends;
    out.line = std::move(bytes);
    return out;
  }
  // The line feed was the last byte allowed, so nothing is left to skip. `line` stays empty and
  // only the prefix describes the record.
  if (ends) {
    out.whole = true;
    return out;
  }
  bytes.clear();
  bytes.shrink_to_fit();  // an over-long line is never held beyond this point
  for (;;) {
    const std::uint64_t before = f.tell();
    if (f.skip_until_lf(CHUNK)) {
      out.whole = true;
      return out;
    }
    // skip_until_lf() gives false both after a full chunk and at the end of the file; only an
    // unmoved position tells them apart.
    if (f.tell() == before) return out;  // end of the file
  }
}

bool is_compaction(std::string_view client, std::string_view prefix, const base::json::Value* row) {
  // A parsed row decides alone, and the prefix is then ignored.
  if (row) {
    const std::string* type = row->string_at("type");
    if (client == "claude") {
      const std::string* subtype = row->string_at("subtype");
      return type && *type == "system" && subtype && *subtype == "compact_boundary";
    }
    return type && *type == "compacted";
  }
  // For Claude the prefix is tested for the subtype only, while a parsed row must also have the
  // type "system".
  return client == "claude" ? leading_pair(prefix, "subtype", "compact_boundary")
                            : leading_pair(prefix, "type", "compacted");
}

std::optional<std::int64_t> stamp_ms(std::string_view prefix, const base::json::Value* row) {
  if (row) {
    const std::string* value = row->string_at("timestamp");
    if (!value) return std::nullopt;
    return core::stamps::zulu_unix_ms(*value);
  }
  // `^\{[^{]*?"timestamp"\s*:\s*"([^"]{1,40})"`: the key before the first nested object, the
  // value anywhere after it.
  if (prefix.empty() || prefix[0] != '{') return std::nullopt;
  const std::size_t limit = std::min(prefix.find('{', 1), prefix.size());
  constexpr std::string_view KEY = "\"timestamp\"";
  // Only the key has to come before the nested object. A hit without a colon, an opening quote or
  // a value of 1 to 40 bytes is passed over, and the search goes on.
  for (std::size_t pos = prefix.find(KEY, 1); pos < limit; pos = prefix.find(KEY, pos + 1)) {
    std::size_t at = pos + KEY.size();
    while (at < prefix.size() && is_byte_space(prefix[at])) ++at;
    if (at >= prefix.size() || prefix[at] != ':') continue;
    ++at;
    while (at < prefix.size() && is_byte_space(prefix[at])) ++at;
    if (at >= prefix.size() || prefix[at] != '"') continue;
    const std::size_t close = prefix.find('"', at + 1);
    // A missing closing quote means that the prefix was cut off inside the value.
    if (close == std::string_view::npos || close == at + 1 || close - at - 1 > 40) continue;
    const std::string_view value = prefix.substr(at + 1, close - at - 1);
    // Decoded as ASCII with replacement: a byte above 0x7F can never pass the form.
    if (std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7f; })) {
      return std::nullopt;
    }
    // The first value of the right shape settles the result, even when it turns out to be no valid
    // time.
    return core::stamps::zulu_unix_ms(value);
  }
  return std::nullopt;
}

bool maybe_speech(std::string_view client, std::string_view prefix) {
  if (client != "claude") {
    // The keys may come in either order, and pair_then_pair() checks just one.
    return pair_then_pair(prefix, "type", "message", "role", "user") ||
           pair_then_pair(prefix, "role", "user", "type", "message");
  }
  if (!leading_pair(prefix, "type", "user")) return false;
  // Found anywhere in the prefix, even inside the message's own text, this rejects the line.
  if (prefix.find("tool_result") != std::string_view::npos) return false;
  if (prefix.find("\"toolUseResult\"") != std::string_view::npos) return false;
  // Blanks are removed so that a flag matches with or without a space after its colon; other white
  // space stays.
  std::string packed(prefix);
  std::erase(packed, ' ');
  for (std::string_view flag : {"\"isMeta\":true", "\"isSidechain\":true", "\"isCompactSummary\":true"}) {
    if (packed.find(flag) != std::string::npos) return false;
  }
  return true;
}

std::optional<base::json::Value> _row(std::string_view line) {
  // json.loads of bytes reads a UTF-8 byte order mark as the encoding's, not as text.
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  // Checked before parsing, so a line that is not UTF-8 gives none, just as malformed JSON or a
  // value that is no object does.
  if (!base::text::is_valid_utf8(line)) return std::nullopt;
  try {
    Value value = base::json::parse(line);
    if (!value.is_object()) return std::nullopt;
    return value;
  } catch (const base::json::Error&) {
    return std::nullopt;
  }
}

// Turns a tool's output of whatever shape into text. In an array only the items with a `text`
// string count: {"text":"a"}, {"type":"image"}, {"text":"b"} give a and b on two lines. Other
// values, such as numbers and objects, are written out as JSON.
std::string output_text(const base::json::Value* out) {
  if (!out || out->is_null()) return "";
  if (out->is_string()) return out->as_string();
  if (out->is_array()) {
    std::vector<std::string> texts;
    for (const Value& item : out->as_array()) {
      if (const std::string* text = item.string_at("text")) texts.push_back(*text);
    }
    return base::text::join(texts, "\n");
  }
  base::json::DumpOptions options;
  // Characters outside ASCII stay as they are instead of becoming escapes, which would lengthen
  // the text.
  options.ensure_ascii = false;
  return base::json::dump(*out, options);
}

}  // namespace maps::review::review_digest
