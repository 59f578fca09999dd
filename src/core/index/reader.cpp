#include "core/index/reader.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/text.hpp"
#include "core/search/ids.hpp"
#include "core/search/index.hpp"
#include "core/search/words.hpp"
#include "core/talks/record.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::index {
namespace {

// SQLite calls the progress handler after this many virtual-machine instructions.
constexpr int PROGRESS_INSTRUCTIONS = 1000;
// The busy time-out's bounds, in seconds.
constexpr double WAIT_MIN = 0.05;
constexpr double WAIT_MAX = 0.3;

// Whether the current chat could never see the record: what a candidate and the history
// check both require. Parameters: the chat id, then the compaction stamp.
constexpr const char* PAST = "(session IS NULL OR session != ? OR ts < ?)";
constexpr const char* SPEECH = "kind IN ('speech', 'edit')";

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string text_or_empty(const store::sqlite::Value& value) {
  const auto* text = std::get_if<std::string>(&value);
  return text ? *text : std::string();
}

// The text of `value`, moved out of it: a fetch may hold many long texts at once.
std::string take_text(store::sqlite::Value& value) {
  auto* text = std::get_if<std::string>(&value);
  return text ? std::move(*text) : std::string();
}

std::int64_t integer_or_zero(const store::sqlite::Value& value) {
  const auto* number = std::get_if<std::int64_t>(&value);
  return number ? *number : 0;
}

bool is_regular_file(const std::string& path) {
  try {
    return platform::file_kind(path) == platform::FileKind::regular;
  } catch (const platform::OsError&) {
    return false;  // a folder on the way we may not search: nothing to read either
  }
}

}  // namespace

std::string _index_path(const config::Config& cfg, const std::optional<std::string>& cache) {
  if (cache && !cache->empty()) return *cache;
  return (std::filesystem::path(cfg.data_dir) / "cache" / "talks.db").string();
}

std::exception_ptr _told(const store::sqlite::Error& error) {
  const std::string message = base::text::lower(error.what());
  if (contains(message, "interrupt")) return std::make_exception_ptr(hook::OutOfTime());
  if (contains(message, "locked") || contains(message, "busy")) return std::make_exception_ptr(hook::Busy());
  if (contains(message, "not a database") || contains(message, "malformed")) {
    return std::make_exception_ptr(hook::Broken());
  }
  if (contains(message, "no such table") || contains(message, "unable to open")) {
    return std::make_exception_ptr(hook::Missing());
  }
  return std::make_exception_ptr(error);
}

std::string _file_uri(const std::string& path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool is_kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                         byte == '_' || byte == '.' || byte == '-' || byte == '~' || byte == '/';
    if (is_kept) {
      uri += c;
    } else {
      uri += '%';
      uri += HEX[byte >> 4];
      uri += HEX[byte & 0xf];
    }
  }
  return uri;
}

Index::Index(const std::string& cache, hook::Clock clock, double deadline, std::optional<double> longest_wait)
    : m_clock(std::move(clock)), m_deadline(deadline) {
  hook::_in_time(m_clock, m_deadline);
  if (!is_regular_file(cache)) throw hook::Missing();
  double wait = std::max(WAIT_MIN, std::min(WAIT_MAX, m_deadline - m_clock()));
  if (longest_wait) wait = std::min(wait, *longest_wait);
  const std::string uri = _file_uri(platform::absolute_path(cache).string()) + "?mode=ro";
  try {
    m_conn = store::sqlite::Connection::open_read_only(uri, wait);
  } catch (const store::sqlite::Error& error) {
    std::rethrow_exception(_told(error));
  }
  // The handler runs inside SQLite, where nothing may be thrown: what the clock throws is
  // kept, the statement aborted, and the kept error raised in the statement's place.
  m_conn.set_progress(PROGRESS_INSTRUCTIONS, [this]() {
    try {
      return m_clock() > m_deadline;
    } catch (...) {
      m_clock_error = std::current_exception();
      return true;
    }
  });
}

Index::~Index() { close(); }

void Index::close() noexcept {
  m_low.reset();
  m_conn.close();
}

void Index::fail(const store::sqlite::Error& error) {
  if (m_clock_error) std::rethrow_exception(std::exchange(m_clock_error, nullptr));
  std::rethrow_exception(_told(error));
}

std::vector<store::sqlite::Row> Index::ask(const std::string& sql, const std::vector<store::sqlite::Value>& args) {
  try {
    return m_conn.query(sql, args);
  } catch (const store::sqlite::Error& error) {
    fail(error);
  }
}

const std::string& Index::sub_column() {
  if (!m_sub) {
    try {
      m_sub = search::_columns(m_conn, "records").contains("sub") ? "sub" : "0";
    } catch (const store::sqlite::Error& error) {
      fail(error);
    }
  }
  return *m_sub;
}

std::string Index::state() {
  ask("BEGIN");
  const auto rows = ask("SELECT value FROM meta WHERE key = 'reader_version'");
  const bool is_current = !rows.empty() && text_or_empty(rows.front().front()) == talks::READER_VERSION;
  return is_current ? "ok" : "stale";
}

search::WordQuery Index::candidate_query(const std::vector<std::string>& terms, const std::string& session,
                                         const std::string& compact, const std::string& first) {
  search::WordQuery query;
  // Exactly the columns of records_speech (every index holds the rowid too), so SQLite can
  // answer from that index alone.
  query.question.columns = (first.empty() ? "" : first + ", ") + "path, idx, " + sub_column() + ", ts, session, low";
  for (const auto& term : terms) query.question.musts.push_back(base::text::lower(term));
  query.question.joined = search::Joined::any;
  query.question.conditions = {SPEECH, PAST};
  query.question.params = {session, compact};
  query.question.order = search::Order::none;
  return query;
}

std::vector<Row> Index::fetch(const std::vector<std::string>& terms, const std::string& session,
                              const std::string& compact) {
  const search::WordQuery query = candidate_query(terms, session, compact);
  std::vector<store::sqlite::Row> found;
  try {
    found = search::query_words(m_conn, query);
  } catch (const store::sqlite::Error& error) {
    fail(error);
  }
  std::vector<Row> rows;
  rows.reserve(found.size());
  for (auto& row : found) {
    rows.push_back(Row{take_text(row.at(0)), integer_or_zero(row.at(1)), integer_or_zero(row.at(2)),
                       take_text(row.at(3)), take_text(row.at(4)), take_text(row.at(5))});
    row = store::sqlite::Row();  // its texts now live in `rows`
  }
  return rows;
}

void Index::each(const std::vector<std::string>& terms, const std::string& session, const std::string& compact,
                 const std::function<void(std::int64_t rowid, const RowView& row)>& visit) {
  const search::WordQuery query = candidate_query(terms, session, compact, "rowid");
  std::optional<store::sqlite::Statement> statement;
  try {
    statement = search::prepare_words(m_conn, query);
    if (!statement) return;
    // The texts are read in place: a very wide term has its rows by the hundred thousand.
    const auto text_at = [&statement](int column) { return statement->text_at(column).value_or(std::string_view()); };
    while (statement->step()) {
      visit(integer_or_zero(statement->column(0)),
            RowView{text_at(1), integer_or_zero(statement->column(2)), integer_or_zero(statement->column(3)),
                    text_at(4), text_at(5), text_at(6)});
    }
  } catch (const store::sqlite::Error& error) {
    fail(error);
  }
}

std::string Index::low(std::int64_t rowid) {
  try {
    if (!m_low) m_low = m_conn.prepare(std::string("SELECT low FROM records WHERE rowid = ? AND ") + SPEECH);
    m_low->bind(1, rowid);
    std::string text = m_low->step() ? text_or_empty(m_low->column(0)) : std::string();
    m_low->reset();
    return text;
  } catch (const store::sqlite::Error& error) {
    if (m_low) m_low->reset();
    fail(error);
  }
}

std::map<RecordKey, std::string> Index::texts(const std::vector<Row>& rows, std::map<RecordKey, Origin>* origins) {
  const std::string sql = "SELECT text, source, kind, role FROM records WHERE path = ? AND idx = ? AND COALESCE(" +
                          sub_column() + ", 0) = ? AND " + SPEECH + " LIMIT 1";
  std::map<RecordKey, std::string> result;
  for (const auto& row : rows) {
    const auto found = ask(sql, {row.path, row.idx, row.sub});
    RecordKey key{row.path, row.idx, row.sub};
    if (found.empty()) {
      result[key] = "";
      if (origins) (*origins)[key] = Origin{};
      continue;
    }
    const auto& record = found.front();
    result[key] = text_or_empty(record.at(0));
    if (origins) {
      (*origins)[key] = Origin{text_or_empty(record.at(1)), text_or_empty(record.at(2)), text_or_empty(record.at(3))};
    }
  }
  return result;
}

bool Index::history(const std::string& session, const std::string& compact) {
  const std::string sql = std::string("SELECT 1 FROM records WHERE ") + SPEECH + " AND " + PAST + " LIMIT 1";
  return !ask(sql, {session, compact}).empty();
}

std::optional<std::vector<search::KnownId>> Index::journal_ids() {
  try {
    return search::read_journal_ids(m_conn);
  } catch (const store::sqlite::Error& error) {
    fail(error);
  }
}

std::set<std::string> Index::clashes() {
  // Every journal's short id passes through here at every question, so the ids are read as
  // views, only their short part is kept, and the short ids seen go to a hash set.
  std::unordered_set<std::string> once;
  std::set<std::string> twice;
  std::size_t n = 0;
  const auto count = [&](std::string id) {
    if (!once.insert(id).second) twice.insert(std::move(id));
  };
  bool has_ids = false;
  try {
    has_ids = search::each_journal_id(m_conn, [&](std::string_view path, std::string_view id) {
      if (id.empty() && ++n % 256 == 0) hook::_in_time(m_clock, m_deadline);  // worked out one by one
      count(id.empty() ? search::path_id(std::string(path)) : std::string(id.substr(0, talks::ID_SHORT)));
    });
  } catch (const store::sqlite::Error& error) {
    fail(error);
  }
  if (has_ids) return twice;
  for (const auto& row : ask("SELECT path FROM files")) {
    if (++n % 256 == 0) hook::_in_time(m_clock, m_deadline);  // one row per journal of the archive
    count(search::path_id(text_or_empty(row.at(0))));
  }
  return twice;
}

std::vector<Row> fetch(const std::string& cache, const std::vector<std::string>& terms, const std::string& session,
                       const std::string& compact, hook::Clock clock, double deadline) {
  Index index(cache, std::move(clock), deadline);
  return index.fetch(terms, session, compact);  // the destructor closes it, also on a throw
}

}  // namespace core::index
