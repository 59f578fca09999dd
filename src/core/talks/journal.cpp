#include "core/talks/journal.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/text_utf8.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::talks {
namespace {

constexpr size_t PIECE_BYTES = 1 << 20;
// The piece asked for once what the file held at opening has been read: enough for the lines
// written since, small enough that seeing the end of a small journal costs little.
constexpr size_t PROBE_BYTES = 1 << 14;

platform::UniqueFd open_file(const std::string& path, std::int64_t* size_bytes = nullptr) {
  // open_regular refuses a folder (which open() takes on Linux), and a FIFO or device that
  // would hang or never end the read.
  platform::UniqueFd fd = platform::open_regular(path);
  const platform::FileInfo info = platform::file_info(fd.get(), path);
  if (size_bytes) *size_bytes = static_cast<std::int64_t>(info.size_bytes);
  return fd;
}

}  // namespace

bool JournalStream::fill() {
  if (m_eof) return false;
  if (m_pos > 0) {
    m_buffer.erase(0, m_pos);
    m_pos = 0;
  }
  // Most journals are far smaller than a piece, and zero-filling a whole piece for each of them
  // costs more than reading them: ask for what is left of the size seen at opening, at least a
  // probe's worth, since the file may have grown.
  size_t want = PIECE_BYTES;
  if (m_read_to >= m_size_at_open) {
    want = PROBE_BYTES;
  } else if (m_size_at_open - m_read_to < static_cast<std::int64_t>(PIECE_BYTES)) {
    want = std::max(PROBE_BYTES, static_cast<size_t>(m_size_at_open - m_read_to));
  }
  if (m_limit) {
    const std::int64_t left = *m_limit - m_read_to;
    if (left <= 0) {
      m_eof = true;
      return false;
    }
    want = std::min<size_t>(want, static_cast<size_t>(left));
  }
  const size_t old = m_buffer.size();
  m_buffer.resize(old + want);
  const size_t got = platform::read_some(m_fd.get(), m_buffer.data() + old, want, m_path);
  m_buffer.resize(old + got);
  m_read_to += static_cast<std::int64_t>(got);
  if (got == 0) m_eof = true;
  return got > 0;
}

std::optional<std::string> JournalStream::next_line() {
  size_t scan_from = m_pos;
  while (true) {
    const char* begin = m_buffer.data() + scan_from;
    const size_t n = m_buffer.size() - scan_from;
    // The first LF, then the first CR before it: two memchr passes beat one loop over bytes.
    size_t at = std::string::npos;
    const void* lf = std::memchr(begin, '\n', n);
    const size_t lf_at = lf ? static_cast<size_t>(static_cast<const char*>(lf) - begin) : n;
    const void* cr = std::memchr(begin, '\r', lf_at);
    if (cr) {
      at = scan_from + static_cast<size_t>(static_cast<const char*>(cr) - begin);
    } else if (lf) {
      at = scan_from + lf_at;
    }
    if (at != std::string::npos) {
      size_t end_len = 1;
      if (m_buffer[at] == '\r') {
        if (at + 1 >= m_buffer.size() && !m_eof) {
          // A CR at the end of what was read may be the first half of CR LF.
          const size_t keep = at - m_pos;
          fill();
          scan_from = m_pos + keep;
          continue;
        }
        if (at + 1 < m_buffer.size() && m_buffer[at + 1] == '\n') end_len = 2;
      }
      std::string line =
          base::text::decode_utf8(std::string_view(m_buffer).substr(m_pos, at - m_pos), base::text::Errors::ignore);
      m_offset += static_cast<std::int64_t>(at + end_len - m_pos);
      m_pos = at + end_len;
      return line;
    }
    const size_t scanned = m_buffer.size() - m_pos;
    if (fill()) {
      scan_from = m_pos + scanned;
      continue;
    }
    if (m_pos < m_buffer.size()) {
      std::string line = base::text::decode_utf8(std::string_view(m_buffer).substr(m_pos), base::text::Errors::ignore);
      m_offset += static_cast<std::int64_t>(m_buffer.size() - m_pos);
      m_pos = m_buffer.size();
      // A last line of nothing but invalid bytes decodes to no text, and text that ends
      // after a line end has no further line.
      if (line.empty()) return std::nullopt;
      return line;
    }
    return std::nullopt;
  }
}

std::unique_ptr<JournalStream> open_at(const std::string& path, std::int64_t offset, std::int64_t skipped,
                                       std::optional<std::int64_t> limit) {
  std::unique_ptr<JournalStream> stream(new JournalStream());
  stream->m_path = path;
  stream->m_fd = open_file(path, &stream->m_size_at_open);
  platform::seek_to(stream->m_fd.get(), offset, path);
  stream->m_offset = offset;
  stream->m_read_to = offset;
  stream->m_skipped = skipped;
  stream->m_limit = limit;
  return stream;
}

std::int64_t count_line_ends(const std::string& path, std::int64_t size, const std::function<void()>& between) {
  const platform::UniqueFd fd = open_file(path);
  std::string piece(static_cast<size_t>(std::clamp<std::int64_t>(size, 0, PIECE_BYTES)), '\0');
  std::int64_t count = 0;
  std::int64_t left = size;
  bool after_cr = false;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<std::int64_t>(left, PIECE_BYTES));
    const size_t got = platform::read_some(fd.get(), piece.data(), want, path);
    if (got == 0) break;  // the file shrank
    const char* const begin = piece.data();
    const char* const end = begin + got;
    // A gigabyte counted a byte at a time takes seconds; memchr takes a fraction of that. Every
    // LF and every CR is a line end, except the LF of a CR LF pair, whose CR is already one.
    if (after_cr && *begin == '\n') --count;
    for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr; ++at) {
      ++count;
    }
    for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, '\r', end - at))) != nullptr; ++at) {
      ++count;
      if (at + 1 < end && at[1] == '\n') --count;
    }
    after_cr = end[-1] == '\r';
    left -= static_cast<std::int64_t>(got);
    if (left > 0 && between) between();
  }
  return count;
}

std::int64_t count_text_lines(const std::string& path, std::int64_t size) {
  const platform::UniqueFd fd = open_file(path);
  std::string piece(static_cast<size_t>(std::clamp<std::int64_t>(size, 0, PIECE_BYTES)), '\0');
  std::int64_t count = 0;
  std::int64_t left = size;
  bool after_cr = false;
  // Whether the text since the last line end is not empty. While it is, `window` keeps its
  // last bytes: a well-formed sequence is at most four bytes long, so it shows up there
  // whole, and a lead byte is never a continuation byte, so nothing there is falsely whole.
  bool has_text = false;
  std::string window;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<std::int64_t>(left, PIECE_BYTES));
    const size_t got = platform::read_some(fd.get(), piece.data(), want, path);
    if (got == 0) break;  // the file shrank
    for (size_t i = 0; i < got; ++i) {
      const auto c = static_cast<unsigned char>(piece[i]);
      if (c == '\n' || c == '\r') {
        if (c == '\r' || !after_cr) ++count;
        after_cr = c == '\r';
        has_text = false;
        window.clear();
        continue;
      }
      after_cr = false;
      if (has_text) continue;
      if (c < 0x80) {
        has_text = true;
        continue;
      }
      window.push_back(static_cast<char>(c));
      if (!base::text::decode_utf8(window, base::text::Errors::ignore).empty()) {
        has_text = true;
      } else if (window.size() > 3) {
        window.erase(0, window.size() - 3);
      }
    }
    left -= static_cast<std::int64_t>(got);
  }
  return count + (has_text ? 1 : 0);
}

std::unique_ptr<JournalStream> open_journal(const std::string& path, std::optional<std::int64_t> tail, bool numbered,
                                            const std::function<void()>& between) {
  if (!tail) return open_at(path, 0, 0);
  if (*tail < 0) throw std::invalid_argument("a journal's tail cannot be negative");
  const std::int64_t size = static_cast<std::int64_t>(platform::file_info(path).size_bytes);
  const std::int64_t start = std::max<std::int64_t>(0, size - *tail);
  if (start == 0) return open_at(path, 0, 0);
  // Read from the byte before the cut: a line that begins exactly at the cut survives, one
  // that the cut splits is dropped whole.
  auto stream = open_at(path, start - 1, 0);
  (void)stream->next_line();
  if (numbered) stream->m_skipped = count_line_ends(path, stream->offset(), between);
  return stream;
}

}  // namespace core::talks
