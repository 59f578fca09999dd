#include "core/search/search.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/json.hpp"
#include "base/path_text.hpp"
#include "core/config/output.hpp"
#include "core/search/failure.hpp"
#include "core/search/index.hpp"
#include "core/search/journal_ids.hpp"
#include "core/search/query.hpp"
#include "core/search/texts.hpp"
#include "core/stamps/time_stamps.hpp"
#include "core/store/sqlite_db.hpp"
#include "core/talks/archive.hpp"
#include "core/talks/archive_reader.hpp"
#include "core/talks/journal.hpp"
#include "core/talks/text.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::search {
namespace {

bool is_given(const std::optional<std::string>& value) { return value && !value->empty(); }

// The text of a column made whole, taken over from `value` where it is whole already: a word
// in 10^5 records must not copy all their stamps and paths once more.
std::string text_value(store::sqlite::Value&& value) {
  if (auto* text = std::get_if<std::string>(&value))
    return talks::is_whole(*text) ? std::move(*text) : talks::whole(*text);
  return {};
}

// The text of a column, whole already (see whole_texts); "" for any other value.
std::string taken_text(store::sqlite::Value&& value) {
  if (auto* text = std::get_if<std::string>(&value)) return std::move(*text);
  return {};
}

// The columns of the search statement that record_of takes.
constexpr size_t RECORD_COLUMNS = 11;

// Makes each text among the record's columns of `row` whole, on the thread that read it.
void whole_texts(store::sqlite::Row& row) {
  for (size_t i = 0; i < RECORD_COLUMNS && i < row.size(); ++i) {
    if (auto* text = std::get_if<std::string>(&row[i]); text && !talks::is_whole(*text)) *text = talks::whole(*text);
  }
}

std::int64_t int_value(const store::sqlite::Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  if (const auto* real = std::get_if<double>(&value)) return static_cast<std::int64_t>(*real);
  return 0;
}

// Makes `r`, a record made anew, the one of a row of the search statement, its eleven columns
// in the statement's order, its texts made whole (whole_texts); they are taken out of it.
void record_of(store::sqlite::Row& row, talks::Record& r) {
  r.ts = taken_text(std::move(row[0]));
  r.source = taken_text(std::move(row[1]));
  r.kind = taken_text(std::move(row[2]));
  r.role = taken_text(std::move(row[3]));
  r.text = taken_text(std::move(row[4]));
  r.session = taken_text(std::move(row[5]));
  r.path = taken_text(std::move(row[6]));
  r.idx = int_value(row[7]);
  r.call_id = taken_text(std::move(row[8]));
  if (const auto* code = std::get_if<std::int64_t>(&row[9])) r.exit_code = *code;
  r.sub = static_cast<int>(int_value(row[10]));
}

// The identity of the file at `path` (st_dev, st_ino); none when there is none to be had.
std::optional<std::pair<std::uint64_t, std::uint64_t>> file_id_of(const std::string& path) {
  if (path.empty()) return std::nullopt;
  try {
    const platform::FileInfo info = platform::file_info(path);
    return std::make_pair(info.device, info.inode);
  } catch (const platform::OsError&) {
    return std::nullopt;
  }
}

// The threads a search of the index may test rows on: a word in a tenth of the archive
// means reading a good part of its texts, which one thread does at a fraction of the disk's
// speed, and the lookups of a broad word's thousands of terms share out over every core.
constexpr unsigned MAX_SEARCH_THREADS = 16;

int search_threads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, MAX_SEARCH_THREADS));
}

// The journals a direct scan could not read: each is told once per process, since the
// diagnosis of an empty answer scans the archives again for every word.
std::mutex g_told_mutex;
std::set<std::string> g_told;

}  // namespace

void tell_unread(const std::string& path, const platform::OsError& error) {
  {
    std::lock_guard lock(g_told_mutex);
    if (!g_told.insert(path).second) return;
  }
  const Failure failure(error);
  config::output::print_error(warning("unread-search", {failure.class_name + ": " + failure.text}));
}

store::sqlite::Connection& IndexRead::connection() {
  if (!m_conn) {
    const auto before = file_id_of(m_path);
    store::sqlite::Connection conn = open_cache(m_path);
    conn.begin();
    m_conn.emplace(std::move(conn));
    if (before && file_id_of(m_path) == before) m_file_id = before;
  }
  return *m_conn;
}

std::vector<talks::Record> search_cached(std::string_view query, const std::string& cache_path,
                                         const SearchOptions& options) {
  IndexRead read(cache_path);
  return search_cached(query, read, options);
}

namespace {

// search_cached inside `read`, with `beside` given to query_words (see WordQuery::beside).
std::vector<talks::Record> search_index(std::string_view query, IndexRead& read, const SearchOptions& options,
                                        std::function<void(store::sqlite::Connection&)> beside) {
  auto [musts, nots] = parse_query(query);
  if (musts.empty()) return {};
  WordQuery words;
  words.question.musts = std::move(musts);
  words.question.nots = std::move(nots);
  std::vector<std::string>& conditions = words.question.conditions;
  std::vector<store::sqlite::Value>& params = words.question.params;
  if (is_given(options.kind)) {
    conditions.emplace_back("kind = ?");
    params.emplace_back(*options.kind);
  }
  if (!options.with_results) conditions.emplace_back("kind != 'result'");
  if (is_given(options.since)) {
    conditions.emplace_back("ts >= ?");
    params.emplace_back(utc_bound(*options.since));
  }
  if (is_given(options.until)) {
    conditions.emplace_back("ts < ?");
    params.emplace_back(utc_bound(*options.until, NextDay::yes));
  }
  if (is_given(options.source)) {
    conditions.emplace_back("source = ?");
    params.emplace_back(*options.source);
  }
  if (is_given(options.exclude_session)) {
    conditions.emplace_back("(session IS NULL OR session != ? OR ts < ?)");
    params.emplace_back(*options.exclude_session);
    params.emplace_back(options.keep_before.value_or(""));
  }

  std::vector<store::sqlite::Row> rows;
  {
    store::sqlite::Connection& conn = read.connection();
    const std::string sub = _columns(conn, "records").count("sub") ? "sub" : "0";
    // Without the texts and with their rows wanted, only the columns before `text` are read
    // (and rowid, the twelfth): those after it mostly lie past the text on its overflow pages.
    if (!options.with_texts && options.rows) {
      words.question.columns = "ts, source, kind, role, '', '', path, idx, '', NULL, 0, rowid";
    } else {
      words.question.columns = std::string("ts, source, kind, role, ") + (options.with_texts ? "text" : "''") +
                               ", session, path, idx, call_id, exit_code, " + sub;
    }
    words.question.order = Order::newest_first;
    words.question.limit = options.limit.value_or(0);
    words.threads = search_threads();
    words.file = read.path();
    words.file_id = read.file_id();
    words.beside = std::move(beside);
    words.each_row = whole_texts;
    rows = query_words(conn, words);
  }
  std::vector<talks::Record> found;
  found.reserve(rows.size());
  if (options.rows) options.rows->clear();
  for (store::sqlite::Row& row : rows) {
    // Made in its place: a record is nine strings, which a push of a made one would move again.
    record_of(row, found.emplace_back());
    if (options.rows) options.rows->push_back(row.size() > 11 ? int_value(row[11]) : 0);
    // Each row goes once made into its record: for a word in 10^5 records the rows and the
    // records never all stand in memory side by side.
    store::sqlite::Row().swap(row);
  }
  return found;
}

}  // namespace

std::vector<talks::Record> search_cached(std::string_view query, IndexRead& read, const SearchOptions& options) {
  return search_index(query, read, options, {});
}

void fill_texts(std::vector<talks::Record>& records, IndexRead& read) {
  if (records.empty()) return;
  store::sqlite::Connection& conn = read.connection();
  const bool has_sub = _columns(conn, "records").count("sub") != 0;
  store::sqlite::Statement select =
      conn.prepare(has_sub ? "SELECT text FROM records WHERE path = ? AND idx = ? AND sub = ? ORDER BY rowid LIMIT 1"
                           : "SELECT text FROM records WHERE path = ? AND idx = ? ORDER BY rowid LIMIT 1");
  for (talks::Record& rec : records) {
    select.bind(1, rec.path);
    select.bind(2, rec.idx);
    if (has_sub) select.bind(3, static_cast<std::int64_t>(rec.sub));
    if (select.step()) rec.text = text_value(select.column(0));
    select.reset();
  }
}

void fill_texts(std::vector<talks::Record>& records, const std::vector<std::int64_t>& rows, IndexRead& read,
                const std::function<void(std::size_t)>& filled) {
  if (records.empty()) return;
  store::sqlite::Connection& conn = read.connection();
  const std::string sub = _columns(conn, "records").count("sub") ? "sub" : "0";
  store::sqlite::Statement select =
      conn.prepare("SELECT text, session, call_id, exit_code, " + sub + " FROM records WHERE rowid = ?");
  for (size_t i = 0; i < records.size() && i < rows.size(); ++i) {
    talks::Record& rec = records[i];
    select.bind(1, rows[i]);
    if (select.step()) {
      rec.text = text_value(select.column(0));
      rec.session = text_value(select.column(1));
      rec.call_id = text_value(select.column(2));
      const store::sqlite::Value code = select.column(3);
      if (const auto* number = std::get_if<std::int64_t>(&code)) rec.exit_code = *number;
      rec.sub = static_cast<int>(int_value(select.column(4)));
    }
    select.reset();
    if (filled) filled(i + 1);
  }
}

Coverage coverage(const std::string& cache_path) {
  store::sqlite::Connection conn = open_cache(cache_path);
  Coverage answer;
  if (_columns(conn, "files").count("fmt")) {
    const auto rows = conn.query("SELECT count(*), coalesce(sum(lines), 0) FROM files WHERE fmt = 'unknown'");
    answer.unknown_files = int_value(rows.at(0).at(0));
    answer.unknown_lines = int_value(rows.at(0).at(1));
  }
  return answer;
}

std::optional<std::string> last_compaction_ts(const std::string& path, std::optional<std::int64_t> tail) {
  std::optional<std::string> found;
  try {
    const auto stream = talks::open_journal(path, tail);
    while (const auto line = stream->next_line()) {
      // A plain text test first: only the few lines that can be summaries are parsed.
      if (line->find("isCompactSummary") == std::string::npos) continue;
      const auto object = talks::object_line(*line);
      if (!object) continue;
      const std::string* stamp = object->string_at("timestamp");
      if (stamp == nullptr || stamp->empty()) continue;
      if (!base::json::truthy(object->find("isCompactSummary"))) continue;
      if (!found || *stamp > *found) found = *stamp;
    }
  } catch (const platform::OsError&) {
    return std::nullopt;
  }
  return found;
}

std::optional<std::string> compaction_of(const std::string& session,
                                         const std::optional<std::vector<std::string>>& roots) {
  const std::string name = session + ".jsonl";
  for (const auto& path : talks::archive_files(roots)) {
    if (base::path_text::basename(path) == name) return last_compaction_ts(path);
  }
  return std::nullopt;
}

std::vector<talks::Record> search(std::string_view word, const SearchOptions& options) {
  if (options.journals) options.journals->reset();
  if (options.journal_ids) options.journal_ids->clear();
  if (options.cache) {
    Refreshed own_refresh;
    Refreshed& refreshed = options.refreshed ? *options.refreshed : own_refresh;
    if (!refreshed.is_done) {
      try {
        const base::json::Value result =
            refresh_cache(options.roots, *options.cache, true, 5.0, std::nullopt, options.refresh_start);
        refreshed.is_current = !result.find("busy") && !result.find("stale") && !result.find("deferred");
      } catch (const platform::OsError& e) {
        refreshed.notice = T("not-updated", {{"error", Failure(e).class_name}});
      } catch (const store::sqlite::Error& e) {
        refreshed.notice = T("not-updated", {{"error", Failure(e).class_name}});
      }
      refreshed.is_done = true;
    }
    if (refreshed.notice) config::output::print_error(*refreshed.notice);
    const bool is_current = refreshed.is_current;
    std::optional<IndexRead> own;
    IndexRead& read = options.read ? *options.read : own.emplace(*options.cache);
    // The journals and their ids come in the same read as the findings, so that all of them are
    // of one state: on a thread of the word query's own beside its work when that is shared
    // among threads, after it otherwise.
    const bool wants_journals = options.journals && is_current;
    std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> journals;  // paths, ids
    const auto read_journals = [&journals](store::sqlite::Connection& on) {
      std::vector<std::string> paths;
      std::vector<std::string> ids;
      for (KnownId& journal : indexed_journals(on)) {
        paths.push_back(std::move(journal.path));
        ids.push_back(std::move(journal.id));
      }
      journals.emplace(std::move(paths), std::move(ids));
    };
    std::vector<talks::Record> found = search_index(
        word, read, options, wants_journals ? read_journals : std::function<void(store::sqlite::Connection&)>());
    if (wants_journals) {
      if (!journals) read_journals(read.connection());
      *options.journals = std::move(journals->first);
      if (options.journal_ids) *options.journal_ids = std::move(journals->second);
    }
    return found;
  }

  const auto [musts, nots] = parse_query(word);
  if (musts.empty()) return {};
  std::vector<talks::Record> found;
  const std::vector<std::string> journals = talks::archive_files(options.roots);
  if (options.journals) *options.journals = journals;
  for (const auto& path : journals) {
    try {
      const auto reader = talks::read_archive_file(path, options.with_results);
      while (auto rec = reader->next()) {
        if (is_given(options.kind) && rec->kind != *options.kind) continue;
        if (is_given(options.since) && local_date(rec->ts) < *options.since) continue;
        if (is_given(options.until) && local_date(rec->ts) > *options.until) continue;
        if (is_given(options.source) && rec->source != *options.source) continue;
        if (is_given(options.exclude_session) && rec->session == *options.exclude_session &&
            !(is_given(options.keep_before) && rec->ts < *options.keep_before)) {
          continue;
        }
        if (!matches(rec->text, musts, nots)) continue;
        found.push_back(std::move(*rec));
      }
    } catch (const platform::OsError& e) {
      // A journal that vanished or lost its rights after the listing: what it gave stays,
      // the rest of the archive is still read.
      tell_unread(path, e);
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const talks::Record& a, const talks::Record& b) { return a.ts > b.ts; });
  if (options.limit && *options.limit != 0) {
    const std::int64_t n = *options.limit;
    const std::int64_t size = static_cast<std::int64_t>(found.size());
    // Python's list[:n]: a negative n keeps all but the last -n.
    const std::int64_t keep = n >= 0 ? std::min(n, size) : std::max<std::int64_t>(0, size + n);
    found.resize(static_cast<size_t>(keep));
  }
  return found;
}

}  // namespace core::search
