#include "core/talks/slice.hpp"

#include <algorithm>
#include <cstring>

#include "base/text_utf8.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::talks {
namespace {

constexpr std::size_t PIECE_BYTES = 1 << 20;

// The logical lines of one physical line's decoded text, without their line ends. A text that
// does not end with a line end (a partial line) gives its rest as a last line when not empty.
void split_logical(const std::string& text, std::vector<std::string>& out) {
  out.clear();
  // Nearly every journal line holds no CR: then it is one logical line ending at its LF.
  if (std::memchr(text.data(), '\r', text.size()) == nullptr) {
    if (text.empty()) return;
    out.push_back(text.back() == '\n' ? text.substr(0, text.size() - 1) : text);
    return;
  }
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') continue;
    out.push_back(text.substr(begin, i - begin));
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    begin = i + 1;
  }
  if (begin < text.size()) out.push_back(text.substr(begin));
}

}  // namespace

// ---- SeenKeys ----

bool SeenKeys::try_emplace(const SpeechKey& key, std::int64_t line) {
  if (!m_known.try_emplace(key, m_entries.size()).second) return false;
  m_entries.emplace_back(key, line);
  return true;
}

void SeenKeys::set(const SpeechKey& key, std::int64_t line) {
  if (const auto it = m_known.find(key); it != m_known.end()) {
    m_entries[it->second].second = line;
  } else {
    try_emplace(key, line);
  }
}

// ---- Slice ----

Slice::Slice(std::string path, std::int64_t offset, std::int64_t first, std::string meta_in, SeenKeys seen_in,
             std::optional<Sha256State> hasher, std::optional<std::int64_t> limit)
    : meta(std::move(meta_in)),
      seen(std::move(seen_in)),
      m_path(std::move(path)),
      m_offset(offset),
      m_skipped(first),
      m_limit(limit),
      m_hasher(hasher ? std::move(*hasher) : Sha256State()),
      m_whole_end(offset),
      m_whole_next(first),
      m_pos(offset),
      m_idx(first) {}

void Slice::open() {
  // open_regular refuses a folder (which open() takes on Linux), and a FIFO or device that
  // would hang or never end the read.
  platform::UniqueFd fd = platform::open_regular(m_path);
  platform::seek_to(fd.get(), m_pos, m_path);
  m_fd = std::move(fd);
  m_read_to = m_pos;
  m_buffer.clear();
  m_buffer_pos = 0;
  m_is_at_end = false;
}

void Slice::close() noexcept { m_fd.reset(); }

bool Slice::read_physical_line(std::string& bytes, bool& is_whole) {
  std::size_t scan_from = m_buffer_pos;
  while (true) {
    const char* begin = m_buffer.data() + scan_from;
    if (const void* lf = std::memchr(begin, '\n', m_buffer.size() - scan_from)) {
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - m_buffer.data()) + 1;
      bytes.assign(m_buffer, m_buffer_pos, end - m_buffer_pos);
      m_buffer_pos = end;
      is_whole = true;
      return true;
    }
    const std::size_t scanned = m_buffer.size() - m_buffer_pos;
    if (!m_is_at_end) {
      if (m_buffer_pos > 0) {
        m_buffer.erase(0, m_buffer_pos);
        m_buffer_pos = 0;
      }
      std::size_t want = PIECE_BYTES;
      if (m_limit) want = static_cast<std::size_t>(std::clamp<std::int64_t>(*m_limit - m_read_to, 0, PIECE_BYTES));
      std::size_t got = 0;
      if (want > 0) {
        const std::size_t old = m_buffer.size();
        m_buffer.resize(old + want);
        got = platform::read_some(m_fd.get(), m_buffer.data() + old, want, m_path);
        m_buffer.resize(old + got);
        m_read_to += static_cast<std::int64_t>(got);
      }
      if (got == 0) m_is_at_end = true;
      scan_from = m_buffer_pos + scanned;
      continue;
    }
    if (m_buffer_pos == m_buffer.size()) return false;
    bytes.assign(m_buffer, m_buffer_pos, std::string::npos);
    m_buffer_pos = m_buffer.size();
    is_whole = false;
    return true;
  }
}

void Slice::finish_physical_line() {
  m_pos += m_line_bytes;
  if (m_line_is_whole) {
    m_whole_end = m_pos;
    m_whole_next = m_idx;
  }
  m_has_line = false;
}

std::optional<std::string> Slice::next_line() {
  if (!m_fd.is_open() && !m_is_at_end) open();
  std::string bytes;
  while (true) {
    if (!m_pending.empty()) {
      std::string text = std::move(m_pending.back());
      m_pending.pop_back();
      m_start_offsets.push_back(m_pos);
      m_start_firsts.push_back(m_line_first);
      ++m_idx;
      return text;
    }
    // The reader asks for the line after this physical line's last: only now does the
    // physical line count as read.
    if (m_has_line) finish_physical_line();
    bool is_whole = false;
    if (!read_physical_line(bytes, is_whole)) return std::nullopt;
    // A partial line may still be completed on disk; the mark of the point before it needs
    // the digest as it stands without it.
    if (!is_whole) m_whole_hash = m_hasher;
    m_hasher.update(bytes);
    m_has_line = true;
    m_line_is_whole = is_whole;
    m_line_bytes = static_cast<std::int64_t>(bytes.size());
    m_line_first = m_idx;
    split_logical(base::text::decode_utf8(bytes, base::text::Errors::ignore), m_pending);
    std::reverse(m_pending.begin(), m_pending.end());
  }
}

std::optional<ResumePoint> Slice::start_of(std::int64_t line) const {
  if (line < m_skipped || line - m_skipped >= static_cast<std::int64_t>(m_start_offsets.size())) return std::nullopt;
  const auto at = static_cast<std::size_t>(line - m_skipped);
  return ResumePoint{m_start_offsets[at], m_start_firsts[at]};
}

std::string Slice::mark(std::int64_t stop) const {
  if (stop == m_whole_end) return _marked(stop, m_whole_hash ? *m_whole_hash : m_hasher);
  return _marked(stop, _hash_prefix(m_path, stop));
}

// ---- Resume points and marks ----

ResumePoint _stop(const Slice& journal) {
  const std::int64_t whole_next = journal.whole_next();
  std::int64_t line =
      journal.waiting.empty() ? whole_next : *std::min_element(journal.waiting.begin(), journal.waiting.end());
  bool moved = true;
  while (moved) {
    moved = false;
    // An edit and its result must be read in one pass.
    for (const auto& [edit, answer] : journal.answered) {
      if (edit < line && line <= answer) {
        line = edit;
        moved = true;
      }
    }
    // A point inside a physical line goes back to the line's start.
    if (line < whole_next) {
      if (const auto start = journal.start_of(line); start && start->line != line) {
        line = start->line;
        moved = true;
      }
    }
  }
  if (line >= whole_next) return {journal.whole_end(), whole_next};
  if (const auto start = journal.start_of(line)) return {start->offset, line};
  return {journal.offset(), journal.skipped()};  // a line before this reading: read it all again
}

Sha256State _hash_prefix(const std::string& path, std::int64_t end) {
  Sha256State state;
  const platform::UniqueFd fd = platform::open_regular(path);
  std::string piece(std::min<std::int64_t>(std::max<std::int64_t>(end, 0), PIECE_BYTES), '\0');
  std::int64_t done = 0;
  while (done < end) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(end - done, PIECE_BYTES));
    const std::size_t got = platform::read_some(fd.get(), piece.data(), want, path);
    if (got == 0) break;  // shorter than `end`: the digest of what is there
    state.update(std::string_view(piece.data(), got));
    done += static_cast<std::int64_t>(got);
  }
  return state;
}

std::string _marked(std::int64_t end, const Sha256State& hasher) {
  return std::to_string(end) + ":" + hasher.hex_digest();
}

std::string _seen_bytes(const SeenKeys& seen, std::int64_t before) {
  std::string out;
  for (const auto& [key, line] : seen) {
    if (line >= before) continue;
    out.append(reinterpret_cast<const char*>(key.data()), key.size());
    const auto value = static_cast<std::uint32_t>(line);
    for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
  return out;
}

SeenKeys _seen_dict(std::string_view data) {
  SeenKeys seen;
  for (std::size_t i = 0; i + 20 <= data.size(); i += 20) {
    SpeechKey key;
    std::memcpy(key.data(), data.data() + i, key.size());
    std::uint32_t line = 0;
    for (std::size_t j = 16; j < 20; ++j) line = (line << 8) | static_cast<std::uint8_t>(data[i + j]);
    seen.set(key, line);  // as a dict built from the pairs: a repeated key takes the later line
  }
  return seen;
}

}  // namespace core::talks
