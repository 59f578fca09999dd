// core/hint/journal.cpp
#include "core/hint/journal.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/json_reader.hpp"
#include "base/text_utf8.hpp"
#include "core/hint/own_text.hpp"
#include "core/hint/question_terms.hpp"
#include "core/hint/record_keys.hpp"
#include "core/hint/reply_names.hpp"
#include "core/talks/archive.hpp"
#include "core/talks/claude.hpp"
#include "core/talks/codex.hpp"
#include "core/talks/readers.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::hint {

const base::regex::Regex _UUID(base::regex::ON_FIRST_USE, "([0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12})\\.jsonl\\Z");

namespace {

// The compaction scan reads the file in pieces of this size.
constexpr std::size_t SCAN_PIECE = 1 << 20;

JournalRead missing() {
  JournalRead out;
  out.journal = "missing";
  return out;
}

bool is_witnessed(std::string_view kind) {
  return std::find(WITNESSED.begin(), WITNESSED.end(), kind) != WITNESSED.end();
}

// The session id that a Codex journal's file name ends in; "" when it ends otherwise.
std::string uuid_of_name(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  const std::string name = _readable(cut == std::string_view::npos ? path : path.substr(cut + 1));
  const base::regex::Subject subject(name);
  const auto m = _UUID.search(subject);
  return m ? std::string(*m->group(1)) : std::string();
}

// Whether the line, which holds the marker bytes, is a compaction record; its time stamp in
// `stamp` when it is.
bool is_compaction(std::string_view line, bool is_claude, std::string& stamp) {
  base::json::Value object;
  try {
    object = base::json::parse(base::text::decode_utf8(line, base::text::Errors::ignore));
  } catch (const base::json::Error&) {
    return false;
  }
  if (!object.is_object()) return false;
  const std::string* timestamp = object.string_at("timestamp");
  if (is_claude) {
    const base::json::Value* summary = object.find("isCompactSummary");
    if (!base::json::truthy(summary)) return false;
  } else {
    const std::string* type = object.string_at("type");
    if (type == nullptr || *type != "compacted") return false;
  }
  if (timestamp == nullptr) return false;  // a stamp that is no text is no moment
  stamp = *timestamp;
  return true;
}

}  // namespace

JournalRead _journal(const std::optional<std::string>& path) {
  if (!path || path->empty()) return {};
  // The file calls would cut the path at a NUL and read another file; no file has such a name.
  if (path->find('\0') != std::string::npos) return missing();
  try {
    const platform::FileKind file = platform::file_kind(*path);
    // Claude Code writes a new chat's journal only after the hook of its first question has
    // run, so a journal not there yet is the ordinary start of a chat, nothing to note.
    if (file == platform::FileKind::missing) return {};
    if (file != platform::FileKind::regular) return missing();
    const std::int64_t size = static_cast<std::int64_t>(platform::file_info(*path).size_bytes);
    const std::string kind = talks::detect_format(*path, TAIL);
    if (kind == "unknown") {
      JournalRead out;
      out.journal = kind;
      out.kind = kind;
      return out;
    }
    talks::ReadOptions options;
    options.with_results = true;
    options.tail = TAIL;
    options.with_hints = true;
    const std::unique_ptr<talks::RecordReader> reader =
        kind == "codex" ? talks::read_codex_file(*path, options) : talks::read_claude_file(*path, options);
    std::vector<talks::Record> records;
    while (auto record = reader->next()) records.push_back(std::move(*record));

    JournalRead out;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      if (!it->session.empty()) {
        out.named = it->session;
        break;
      }
    }
    if (out.named.empty() && kind == "codex") out.named = uuid_of_name(*path);
    out.journal = size > TAIL && _reply_cut(records) ? "cut" : kind;
    out.kind = kind;
    out.reply = last_reply(records);
    out.before = asked_before(records);
    for (auto& record : records) {
      if (is_witnessed(record.kind)) out.witnessed.push_back(std::move(record));
    }
    return out;
  } catch (const platform::OsError&) {
    return missing();
  }
}

bool _reply_cut(const std::vector<talks::Record>& records) {
  bool is_reply_seen = false;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->kind != "speech") continue;
    if (it->role == "assistant") {
      is_reply_seen = true;
    } else if (it->role == "user" && is_reply_seen) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> _compacted(const std::string& path, std::string_view kind) {
  const bool is_claude = kind == "claude";
  const std::string_view marker = is_claude ? "isCompactSummary" : "compacted";
  if (path.find('\0') != std::string::npos) return std::nullopt;  // as in _journal
  std::optional<std::string> found;
  std::optional<Moment> latest;
  // Every line of the window that holds the marker: the stamp kept is the one of the latest
  // moment, the earlier line of equal ones.
  const auto take = [&](std::string_view line) {
    if (line.find(marker) == std::string_view::npos) return;
    std::string stamp;
    if (!is_compaction(line, is_claude, stamp)) return;
    const auto moment = _moment(stamp);
    if (!moment) return;
    if (!latest || *moment > *latest) {
      latest = moment;
      found = std::move(stamp);
    }
  };
  try {
    const platform::UniqueFd fd = platform::open_regular(path);
    const std::int64_t size = static_cast<std::int64_t>(platform::file_info(fd.get(), path).size_bytes);
    const std::int64_t start = std::max<std::int64_t>(0, size - SCAN);
    platform::seek_to(fd.get(), std::max<std::int64_t>(0, start - 1), path);
    // The window holds the lines that begin at or after `start`: from the byte before it, the
    // text up to the first line feed belongs to a line that began earlier (or is the line feed
    // that ends the line before `start`).
    bool is_in_line_before = start > 0;
    std::string pending;
    std::string piece(SCAN_PIECE, '\0');
    for (;;) {
      const std::size_t got = platform::read_some(fd.get(), piece.data(), piece.size(), path);
      if (got == 0) break;
      std::string_view rest(piece.data(), got);
      while (!rest.empty()) {
        const std::size_t feed = rest.find('\n');
        if (feed == std::string_view::npos) {
          if (!is_in_line_before) pending.append(rest);
          break;
        }
        if (is_in_line_before) {
          is_in_line_before = false;
        } else if (pending.empty()) {
          take(rest.substr(0, feed));
        } else {
          pending.append(rest.substr(0, feed));
          take(pending);
          pending.clear();
        }
        rest.remove_prefix(feed + 1);
      }
    }
    if (!is_in_line_before && !pending.empty()) take(pending);
  } catch (const platform::OsError&) {
    return std::nullopt;
  }
  return found;
}

}  // namespace core::hint
