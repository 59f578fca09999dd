// maps/review/map_review_scan.cpp
#include "maps/review/map_review_scan.hpp"

#include <algorithm>
#include <cerrno>

#include "base/errors.hpp"
#include "base/path_text.hpp"
#include "base/text_utf8.hpp"
#include "core/talks/codex.hpp"
#include "core/talks/text.hpp"
#include "maps/mapfile/map_paths.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace maps::review::map_review {

using base::json::Value;
using review_digest::JournalFile;

namespace {

// Whether `path` is `root` or lies below it, both already real paths, compared part by part.
bool lies_within(const std::string& path, const std::string& root) {
  const auto root_parts = base::path_text::components(root);
  const auto path_parts = base::path_text::components(path);
  // Equal lengths pass, so the root counts as lying within itself. The check also keeps std::equal
  // from running past the end of a shorter path. Comparing parts rather than characters means
  // `/a/bc` is not taken to lie below `/a/b`.
  if (root_parts.size() > path_parts.size()) return false;
  return std::equal(root_parts.begin(), root_parts.end(), path_parts.begin());
}

// Only the JSON value true counts: a missing member, a number or the text "true" gives false.
bool is_true(const Value* value) { return value != nullptr && value->is_bool() && value->as_bool(); }

void add(Value& record, std::string_view key, std::int64_t amount) {
  record.set(std::string(key), count_at(record, key) + amount);
}

bool has_text(const Value& record, std::string_view key) {
  const std::string* text = record.string_at(key);
  return text != nullptr && !text->empty();
}

// The text a failure of the journal leaves on the source.
std::string failure_text(const std::exception& error) {
  // The dynamic cast lets both handlers at the end of `scan` share this function, though only
  // system errors carry an error number to render.
  if (const auto* os_error = dynamic_cast<const platform::OsError*>(&error)) {
    return platform::python_os_error_str(*os_error);
  }
  return error.what();
}

// The payload of a Codex row, an empty object when it is missing or empty; a payload of
// another kind cannot be read as one.
Value payload_of(const Value& row) {
  const Value* payload = row.find("payload");
  if (payload == nullptr || !base::json::truthy(*payload)) return Value::object();
  // The ValueError thrown here is caught in `scan`, which reports the record as invalid at its
  // byte offset.
  if (!payload->is_object()) throw base::ValueError("payload is not an object");
  return *payload;
}

// Sub-step 6 of a record: its counts, with the Codex session and format checks on the way.
std::pair<std::int64_t, std::int64_t> counts_of(Value& source, const Value& row, std::string_view client) {
  if (client == "codex") {
    const Value* type = row.find("type");
    const bool is_type = type != nullptr && type->is_string();
    if (is_type && type->as_string() == "session_meta") {
      // When the row names any session, one of its two ids must equal the session the source was
      // registered with. With session "a", a row with id "b" and session_id "a" passes, while one
      // with id "b" alone is refused. A row without ids passes.
      const Value meta = payload_of(row);
      std::vector<const Value*> ids;
      for (const std::string_view key : {"id", "session_id"}) {
        const Value* id = meta.find(key);
        if (id != nullptr && base::json::truthy(*id)) ids.push_back(id);
      }
      const Value* session = source.find("session");
      const bool named =
          std::any_of(ids.begin(), ids.end(), [&](const Value* id) { return session != nullptr && *id == *session; });
      if (!ids.empty() && !named) throw base::ValueError("journal session does not match hook session");
    }
    const Value payload = payload_of(row);
    const std::string* payload_type = payload.string_at("type");
    if (payload_type != nullptr) {
      // Both flags stay on the source from one scan to the next and are never cleared here. `scan`
      // compares them at its end to tell a journal that holds user messages only as events from
      // one that also has message items.
      if (is_type && type->as_string() == "response_item" && *payload_type == "message") {
        source.set("canonical", true);
      }
      if (*payload_type == "user_message") source.set("legacy_speech", true);
    }
  }
  return speech(row, client);
}

}  // namespace

namespace {

// A compaction record at `at`: the cut with the counts before it, and its time.
void note_cut(Value& source, JournalFile& f, std::uint64_t at, std::optional<std::int64_t> ms) {
  // The counts are copied as they stand, so the caller must note the cut before adding those of
  // the compaction record itself. With 5 users and 900 chars counted before a record at byte 4000,
  // the cut holds at 4000, users 5 and chars 900, and `since_cut` starts again from 0. `marker`
  // moves the file position.
  Value cut = Value::object();
  cut.set("at", static_cast<std::int64_t>(at));
  cut.set("users", count_at(source, "users"));
  cut.set("chars", count_at(source, "chars"));
  cut.set("mark", marker(f, at));
  source.set("cut", std::move(cut));
  source.set("last_marker", static_cast<std::int64_t>(at));
  source.set("since_cut", 0);
  stamp(source, ms);
}

}  // namespace

// Walks the configured projects rather than the wanted list, so the result follows the
// configuration's order and a repeated id changes nothing. When `projects` is missing or not a
// list, the result is empty, and `observe` then does nothing.
Value eligible(const core::config::Config& cfg, const Value& opts) {
  Value out = Value::object();
  const Value* wanted = opts.find("projects");
  for (const auto& project : cfg.projects) {
    bool is_wanted = false;
    if (wanted != nullptr && wanted->is_array()) {
      for (const Value& id : wanted->as_array()) {
        if (id.is_string() && id.as_string() == project.id) is_wanted = true;
      }
    }
    if (!is_wanted) continue;
    const std::filesystem::path file = mapfile::map_paths::MapPaths(project.maps_dir).file;
    try {
      if (platform::file_kind(file) != platform::FileKind::regular) continue;
      out.set(project.id, platform::real_path(file).string());
    } catch (const platform::OsError&) {
      continue;  // a maps file we may not look at is no maps file to review
    }
  }
  return out;
}

// A Codex journal may lie in either of two archives, and other clients have one. Both sides are
// resolved before they are compared, so the answer concerns the place a path really leads to. An
// unset or empty archive root admits nothing.
bool permitted_path(const core::config::Config& cfg, const std::string& path, std::string_view client) {
  std::vector<std::string_view> names = {client};
  if (client == "codex") names.push_back("codex_archived");
  for (const std::string_view name : names) {
    const std::optional<std::string> root = cfg.archive(name);
    if (!root || root->empty()) continue;
    try {
      const std::string real = platform::resolve_path(path).string();
      const std::string real_root = platform::resolve_path(*root).string();
      if (lies_within(real, real_root)) return true;
    } catch (const platform::OsError&) {
      return false;  // the current folder is gone: nothing relative can be placed
    }
  }
  return false;
}

// Digests up to 256 bytes that end just before `pos`: for 1000 these are bytes 744 to 999, for 100
// bytes 0 to 99. Stored beside a position, it lets a later opening notice that the journal was cut
// or rewritten there. It moves the file position, which callers have to allow for.
std::string marker(JournalFile& f, std::uint64_t pos) {
  const std::uint64_t from = pos > 256 ? pos - 256 : 0;
  f.seek(from);
  std::string bytes;
  f.read_bytes(bytes, static_cast<std::size_t>(pos - from));
  return digest(bytes);
}

// Opens the source's journal only after its path is found to be inside an archive, then proves it
// is still the file scanned before, and hands it over positioned at `pos`. A refusal is a
// ReviewError; other failures to open pass through as OsError.
std::unique_ptr<JournalFile> source_file(const core::config::Config& cfg, const Value& source) {
  const std::string* registered = source.string_at("path");
  std::string path = registered != nullptr ? *registered : std::string();
  // Aliases are tried only when the registered path is missing, and the first regular file among
  // them wins. The source keeps its registered path, so the search is repeated at each opening. If
  // none fits, the registered path goes on and the opening reports the failure.
  if (platform::file_kind(path) == platform::FileKind::missing) {
    for (const std::string& alias : cfg.journal_aliases(path)) {
      if (platform::file_kind(alias) == platform::FileKind::regular) {
        path = alias;
        break;
      }
    }
  }
  const std::string* client = source.string_at("client");
  // Checked after the alias is chosen, so that an alias has to lie inside the archives too.
  if (!permitted_path(cfg, path, client != nullptr ? *client : std::string_view())) {
    throw ReviewError(std::string(OUTSIDE_ARCHIVES));
  }
  std::unique_ptr<JournalFile> f;
  try {
    f = std::make_unique<JournalFile>(path);
  } catch (const platform::OsError& error) {
    // The opening refuses a FIFO, socket or device before any wait for a writer.
    if (error.errnum() == EINVAL) throw ReviewError("source is not a regular file");
    throw;
  }
  const std::int64_t pos = count_at(source, "pos");
  const std::string* mark = source.string_at("mark");
  // The size is compared first, so `marker` is not asked for bytes beyond the end of a shortened
  // file. A source without a mark is refused as well, because its position cannot be confirmed.
  if (static_cast<std::int64_t>(f->size()) < pos || mark == nullptr ||
      marker(*f, static_cast<std::uint64_t>(pos)) != *mark) {
    throw ReviewError("journal truncated/replaced at byte " + std::to_string(pos));
  }
  if (has_text(source, "head")) {
    // The size comes from the state: one outside what a scan records is no head of ours, and
    // must not decide how much is read or allocated.
    const Value* size = source.find("head_size");
    if (size == nullptr || !size->fits_int64() || size->as_int64() < 0 || size->as_int64() > HEAD_BYTES) {
      throw ReviewError("journal header changed");
    }
    f->seek(0);
    std::string first;
    f->read_bytes(first, static_cast<std::size_t>(size->as_int64()));
    if (digest(first) != *source.string_at("head")) throw ReviewError("journal header changed");
  }
  // The checks above moved the file position; `scan` reads on from here.
  f->seek(static_cast<std::uint64_t>(pos));
  return f;
}

// Gives nothing when the journal still matches the source and, if a span is given, the span's end.
// The flag is true when the journal is gone or no longer the same, and false when it merely cannot
// be used now, as when it lies outside the archives or access is denied.
std::optional<JournalTrouble> journal_trouble(const core::config::Config& cfg, const Value& source, const Value* span) {
  try {
    const std::unique_ptr<JournalFile> f = source_file(cfg, source);
    const std::string* mark = span != nullptr ? span->string_at("mark") : nullptr;
    const std::int64_t end = span != nullptr ? count_at(*span, "end") : 0;
    // The span's end is checked separately because it may lie before `pos`, as it does for a span
    // that ends at a cut; `source_file` has confirmed only `pos` and the head.
    if (mark != nullptr && marker(*f, static_cast<std::uint64_t>(end)) != *mark) {
      return JournalTrouble{true, "journal truncated/replaced at byte " + std::to_string(end)};
    }
    return std::nullopt;
  } catch (const ReviewError& error) {
    return JournalTrouble{error.what() != OUTSIDE_ARCHIVES, error.what()};
  } catch (const platform::OsError& error) {
    const bool is_gone = error.errnum() == ENOENT || error.errnum() == ENOTDIR || error.errnum() == EISDIR;
    return JournalTrouble{is_gone, platform::python_os_error_str(error)};
  }
}

// Gives the user messages (0 or 1) and the text length that one row adds. A user's "hello" gives
// {1, 5}, an assistant's {0, 5}, and a row that is no speech {0, 0}.
std::pair<std::int64_t, std::int64_t> speech(const Value& row, std::string_view client) {
  if (client == "codex") {
    const std::string* type = row.string_at("type");
    const Value* payload = row.object_at("payload");
    // Event rows give nothing here, even those with a user message; `counts_of` only flags them.
    if (type == nullptr || *type != "response_item" || payload == nullptr) return {0, 0};
    const std::string* payload_type = payload->string_at("type");
    if (payload_type == nullptr || *payload_type != "message") return {0, 0};
    const std::string text = core::talks::plain_text_codex(payload->find("content"));
    const std::string* role = payload->string_at("role");
    if (role == nullptr || (*role != "user" && *role != "assistant") || core::talks::is_service_text(text)) {
      return {0, 0};
    }
    return {*role == "user" ? 1 : 0, static_cast<std::int64_t>(base::text::length(text))};
  }
  // These rows leave before the message is looked at, so one without a message object is not
  // refused as malformed.
  if (is_true(row.find("isCompactSummary")) || is_true(row.find("isSidechain")) || is_true(row.find("isMeta"))) {
    return {0, 0};
  }
  if (const Value* origin = row.object_at("origin")) {
    const Value* kind = origin->find("kind");
    // A missing or null kind is taken as human; any other value than "human" makes the row count
    // nothing.
    if (kind != nullptr && !kind->is_null() && !(kind->is_string() && kind->as_string() == "human")) return {0, 0};
  }
  const std::string* type = row.string_at("type");
  if (type == nullptr || (*type != "user" && *type != "assistant")) return {0, 0};
  const Value* message = row.object_at("message");
  if (message == nullptr) throw ReviewError("malformed message");
  const Value* content = message->find("content");
  const std::string text = core::talks::plain_text(content);
  bool has_image = false;
  if (content != nullptr && content->is_array()) {
    for (const Value& block : content->as_array()) {
      const std::string* block_type = block.string_at("type");
      if (block_type != nullptr && *block_type == "image") has_image = true;
    }
  }
  // An image alone makes a user message of length 0. A user row with neither text nor image is not
  // counted as a message.
  const std::int64_t users = *type == "user" && (!text.empty() || has_image) ? 1 : 0;
  return {users, static_cast<std::int64_t>(base::text::length(text))};
}

// Sets the three error members together, so that no old kind or offset outlives its message.
// Without a text it clears the error.
void trouble(Value& source, const std::optional<std::string>& text, std::string_view kind, std::int64_t at) {
  const bool is_set = text && !text->empty();
  source.set("error", text ? Value(*text) : Value());
  source.set("error_kind", is_set ? Value(kind) : Value());
  source.set("error_at", is_set ? at : 0);
}

void stamp(Value& source, std::optional<std::int64_t> ms) {
  if (ms) {
    source.set("marker_ms", *ms);
  } else {
    // Erased rather than left, since a time from an earlier cut would otherwise pass for that of
    // the new one.
    source.as_object().erase("marker_ms");
  }
}

// Reads whole records from `pos` until the end, the budget or the deadline, moving the source
// forward record by record. System errors and ValueErrors are written on the source instead of
// thrown, so one bad journal does not stop the scan of the others, and progress made before the
// failure stays.
void scan(const core::config::Config& cfg, Value& source, std::size_t budget, std::optional<std::int64_t> deadline_ns) {
  const std::string client = source.string_at("client") != nullptr ? *source.string_at("client") : std::string();
  try {
    const std::unique_ptr<JournalFile> f = source_file(cfg, source);
    // The size is taken once; bytes appended during the scan wait for the next one.
    const std::uint64_t end = f->size();
    const std::uint64_t pos = static_cast<std::uint64_t>(count_at(source, "pos"));
    if (!has_text(source, "head") && end > 0) {
      f->seek(0);
      std::string first;
      f->read_until_lf(first, static_cast<std::size_t>(HEAD_BYTES));
      // The head is recorded only when the first line is complete within HEAD_BYTES. Otherwise it
      // stays unset and the next scan tries again.
      if (!first.empty() && first.back() == '\n') {
        source.set("head", digest(first));
        source.set("head_size", static_cast<std::int64_t>(first.size()));
      }
      f->seek(pos);
    }
    const std::uint64_t start = pos;
    // The budget is tested between records, so the last one may overrun it: with a budget of 1000
    // and records of 600 bytes, two are read and the scan stops at 1200.
    while (f->tell() < end && f->tell() - start < budget) {
      if (deadline_ns && platform::monotonic_ns() >= *deadline_ns) break;
      const std::uint64_t at = f->tell();
      const review_digest::LineRead record = review_digest::read_record(*f);
      if (!record.whole) {
        // `pos` stays at the start of the unfinished record, so the next scan reads it again from
        // there. Returning at once keeps this message from being replaced by those after the loop.
        trouble(source, "incomplete journal tail at byte " + std::to_string(at) + "; retry when flushed", "pending",
                static_cast<std::int64_t>(at));
        return;
      }
      const std::uint64_t after = f->tell();
      if (!record.line) {
        // Too long to hold: its first bytes alone say what it was.
        if (review_digest::is_compaction(client, record.prefix)) {
          note_cut(source, *f, at, review_digest::stamp_ms(record.prefix));
        } else if (review_digest::maybe_speech(client, record.prefix)) {
          // The text was not kept and cannot be measured, so the record adds one user message and
          // no characters.
          add(source, "users", 1);
          add(source, "since_cut", 1);
        }
        add(source, "oversized", 1);
        source.set("pos", static_cast<std::int64_t>(after));
        add(source, "line", 1);
        source.set("mark", marker(*f, after));
        continue;
      }
      std::optional<Value> row;
      std::pair<std::int64_t, std::int64_t> counts;
      try {
        // A record nested past the reader's depth is no object here: one invalid record of
        // this source, like any other unreadable line.
        row = review_digest::_row(*record.line);
        if (!row) throw base::ValueError("not a JSON object");
        counts = counts_of(source, *row, client);
      } catch (const base::ValueError&) {
        // Thrown before `pos` moves, so the record is neither counted nor skipped, and the next
        // scan meets it again.
        throw ReviewError("invalid journal record at byte " + std::to_string(at));
      } catch (const base::json::Error&) {
        throw ReviewError("invalid journal record at byte " + std::to_string(at));
      }
      // The cut comes before the counts are added: its totals leave this record out, while
      // `since_cut` restarts and then includes it.
      if (review_digest::is_compaction(client, record.prefix, &*row)) {
        note_cut(source, *f, at, review_digest::stamp_ms(record.prefix, &*row));
        f->seek(after);
      }
      add(source, "users", counts.first);
      add(source, "chars", counts.second);
      if (counts.first > 0) add(source, "since_cut", counts.first);
      // `pos` and `mark` have to move together, because `source_file` checks one against the other
      // at the next opening and would report a replaced journal if they differed.
      source.set("pos", static_cast<std::int64_t>(after));
      add(source, "line", 1);
      source.set("mark", marker(*f, after));
    }
    // Reached when the budget or the deadline ended the loop early. A scan that got to the end
    // clears any earlier error instead.
    if (static_cast<std::uint64_t>(count_at(source, "pos")) < end) {
      trouble(source, std::string("unread journal bytes; run review open again"), "pending", count_at(source, "pos"));
    } else {
      trouble(source, std::nullopt);
    }
    // Tested last, so it overrides both outcomes above: `speech` counts nothing from event rows,
    // and the totals of such a journal would miss its messages.
    if (is_true(source.find("legacy_speech")) && !is_true(source.find("canonical"))) {
      trouble(source, std::string("unsupported event-only Codex journal; canonical response_item/message required"));
    }
  } catch (const platform::OsError& error) {
    trouble(source, failure_text(error));
  } catch (const base::ValueError& error) {
    trouble(source, failure_text(error));
  }
}

}  // namespace maps::review::map_review
