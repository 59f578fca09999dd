// core/start/head.cpp
#include "core/start/head.hpp"

#include <algorithm>
#include <utility>

#include "base/json_reader.hpp"
#include "base/text_utf8.hpp"
#include "core/hint/hint_state.hpp"
#include "core/hint/own_text.hpp"
#include "core/talks/text.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::start {

namespace {

using base::json::Value;

// What one read of the file takes: FIRST_CHUNK first, then as much as was taken so far, up to
// CHUNK. Most heads end within the first line or two, and the start reads thousands of them:
// a whole CHUNK each would be mostly filled and copied for nothing.
constexpr std::size_t FIRST_CHUNK = 16'384;
constexpr std::size_t CHUNK = 65'536;
constexpr std::string_view BOM = "\xEF\xBB\xBF";
// The start of the reader's message for a value nested deeper than it allows.
constexpr std::string_view TOO_DEEP = "maximum recursion depth exceeded";

// The head's reads, as a binary file's readline(limit) gives them: the bytes up to and
// including the next line feed, never more than what is left of HEAD. No more than HEAD bytes
// are ever taken from the file.
class HeadReads {
 public:
  explicit HeadReads(const std::string& path) : m_path(path), m_fd(platform::open_regular(path)) {}

  // The next read; none when it is empty (end of the file, or all of HEAD read). Throws
  // platform::OsError when the file cannot be read.
  std::optional<std::string> next() {
    const std::size_t left = static_cast<std::size_t>(HEAD - m_given);
    if (left == 0) return std::nullopt;
    for (;;) {
      const std::size_t held = m_buffer.size() - m_pos;
      const std::size_t feed = m_buffer.find('\n', m_pos);
      std::size_t take = 0;
      if (feed != std::string::npos && feed - m_pos + 1 <= left) {
        take = feed - m_pos + 1;
      } else if (held >= left) {
        take = left;
      } else if (m_is_at_end) {
        take = held;
      } else {
        fill();
        continue;
      }
      if (take == 0) return std::nullopt;
      std::string bytes = m_buffer.substr(m_pos, take);
      m_pos += take;
      m_given += static_cast<std::int64_t>(take);
      return bytes;
    }
  }

 private:
  void fill() {
    m_buffer.erase(0, m_pos);
    m_pos = 0;
    const std::size_t chunk = std::clamp(static_cast<std::size_t>(m_taken), FIRST_CHUNK, CHUNK);
    const std::size_t room = std::min<std::size_t>(chunk, static_cast<std::size_t>(HEAD - m_taken));
    if (room == 0) {
      m_is_at_end = true;
      return;
    }
    const std::size_t old = m_buffer.size();
    m_buffer.resize(old + room);
    const std::size_t got = platform::read_some(m_fd.get(), m_buffer.data() + old, room, m_path);
    m_buffer.resize(old + got);
    m_taken += static_cast<std::int64_t>(got);
    if (got == 0) m_is_at_end = true;
  }

  std::string m_path;
  platform::UniqueFd m_fd;
  std::string m_buffer;
  std::size_t m_pos = 0;
  std::int64_t m_given = 0;  // bytes handed out as reads
  std::int64_t m_taken = 0;  // bytes read from the file
  bool m_is_at_end = false;
};

// A journal line nested more deeply than the reader allows; the journal is passed over.
class TooDeep {};

// The JSON object a read holds; none when it is not UTF-8, not JSON or not an object. As the
// bytes form of json.loads does, a leading UTF-8 byte order mark is dropped. Throws TooDeep.
std::optional<Value> object_of(std::string_view bytes) {
  if (bytes.starts_with(BOM)) bytes.remove_prefix(BOM.size());
  if (!base::text::is_valid_utf8(bytes)) return std::nullopt;
  try {
    Value value = base::json::parse(bytes);
    if (value.is_object()) return value;
  } catch (const base::json::ParseError& e) {
    if (e.msg().starts_with(TOO_DEEP)) throw TooDeep();
  } catch (const base::json::Error&) {
    // not JSON
  }
  return std::nullopt;
}

void add_name(std::vector<std::string>& chats, const Value* chat) {
  if (auto name = _name(chat)) {
    if (std::find(chats.begin(), chats.end(), *name) == chats.end()) chats.push_back(std::move(*name));
  }
}

// A Codex source that still means a person: missing, null or a text other than "exec".
bool is_attended_source(const Value* source) {
  if (source == nullptr || source->is_null()) return true;
  return source->is_string() && source->as_string() != "exec";
}

}  // namespace

std::optional<std::string> _name(const Value* chat) {
  if (chat == nullptr || !chat->is_string() || chat->as_string().empty()) return std::nullopt;
  return hint::_safe(chat->as_string());
}

std::optional<JournalHead> about(const std::string& path) {
  std::optional<JournalHead> head;
  std::vector<std::string> chats;
  try {
    HeadReads reads(path);
    for (std::size_t n = 0; n < LINES; ++n) {
      const auto bytes = reads.next();
      if (!bytes) break;
      const auto line = object_of(*bytes);
      if (!line) continue;
      const Value* meta = line->find("payload");
      const Value* type = line->find("type");
      if (!head && type != nullptr && type->is_string() && type->as_string() == "session_meta" && meta != nullptr &&
          meta->is_object()) {
        const std::string_view cwd = talks::as_text(meta->find("cwd"));
        if (cwd.empty()) return std::nullopt;
        add_name(chats, meta->find("id"));
        add_name(chats, meta->find("session_id"));
        const Value* originator = meta->find("originator");
        const bool is_exec =
            originator != nullptr && originator->is_string() && originator->as_string() == "codex_exec";
        return JournalHead{"codex", std::string(cwd), std::move(chats),
                           is_attended_source(meta->find("source")) && !is_exec};
      }
      if (meta != nullptr) continue;
      add_name(chats, line->find("sessionId"));
      if (!head) {
        const std::string_view cwd = talks::as_text(line->find("cwd"));
        if (!cwd.empty()) {
          const Value* entrypoint = line->find("entrypoint");
          const bool is_sdk =
              entrypoint != nullptr && entrypoint->is_string() && entrypoint->as_string().starts_with("sdk");
          head = JournalHead{
              "claude", std::string(cwd), {}, !talks::is_exactly_true(line->find("isSidechain")) && !is_sdk};
        }
      }
      if (head && !chats.empty()) break;
    }
  } catch (const platform::OsError&) {
    // Unreadable or gone: what was found so far stands.
  } catch (const TooDeep&) {
    return std::nullopt;
  }
  if (head) head->chats = std::move(chats);
  return head;
}

std::string _unwrapped(std::string_view text) {
  const auto tags = hint::wrappers(text);
  if (tags.empty()) return std::string(text);
  // The tags come in text order, so one walk turns their code point positions into bytes.
  std::size_t code_points = 0;
  std::size_t byte = 0;
  const auto byte_at = [&](std::size_t position) {
    while (code_points < position && byte < text.size()) {
      byte += base::text::code_point_at(text, byte).size_bytes;
      ++code_points;
    }
    return byte;
  };
  std::string out;
  std::size_t past = 0;
  for (const auto& tag : tags) {
    const std::size_t start = byte_at(tag.start);
    out.append(text.substr(past, start - past));
    out += ' ';
    past = byte_at(tag.end);
  }
  out.append(text.substr(past));
  return out;
}

}  // namespace core::start
