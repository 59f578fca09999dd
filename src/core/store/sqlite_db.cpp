#include "core/store/sqlite_db.hpp"

#include <sqlite3.h>

#include <mutex>
#include <utility>

#include "core/store/sqlite_io.hpp"

namespace core::store::sqlite {
namespace {

[[noreturn]] void throw_from(sqlite3* db, int code) {
  // The extended code, so callers can tell SQLITE_IOERR_READ from a plain SQLITE_IOERR; the
  // message is the connection's, as Python's sqlite3 builds its exceptions from it.
  const int extended = db ? sqlite3_extended_errcode(db) : code;
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  // errmsg can lag behind a code that came straight from an API call (sqlite3_bind_*,
  // SQLITE_MISUSE); only trust it when the codes agree.
  if ((extended & 0xff) != (code & 0xff)) throw Error(code, sqlite3_errstr(code));
  throw Error(extended, message ? message : sqlite3_errstr(code));
}

// Settles SQLite's process-wide settings, before anything starts it. It counts the memory it
// holds by default, under one lock that every allocation of every connection then takes: the
// threads of a shared search spent much of their time waiting there. Nothing here asks for
// that count. Once per process; a SQLite already started keeps what it has.
void configure() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

bool starts_with_word(std::string_view sql, std::string_view word) {
  if (sql.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = sql[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

Error::Error(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}

std::string Error::python_name() const {
  // The grouping of Python's sqlite3 module (get_exception_class), by the primary code.
  switch (m_code & 0xff) {
    case SQLITE_INTERNAL:
    case SQLITE_NOTFOUND: return "InternalError";
    case SQLITE_NOMEM: return "MemoryError";
    case SQLITE_ERROR:
    case SQLITE_PERM:
    case SQLITE_ABORT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_EMPTY:
    case SQLITE_SCHEMA: return "OperationalError";
    case SQLITE_CORRUPT: return "DatabaseError";
    case SQLITE_TOOBIG: return "DataError";
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH: return "IntegrityError";
    case SQLITE_MISUSE:
    case SQLITE_RANGE: return "InterfaceError";
    default: return "DatabaseError";
  }
}

bool Error::is_operational() const noexcept { return python_name() == "OperationalError"; }

bool Error::is_bad_file() const noexcept {
  const int primary = m_code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

HeldMutex::HeldMutex(const Connection& conn) : m_mutex(sqlite3_db_mutex(conn.raw())) { sqlite3_mutex_enter(m_mutex); }

HeldMutex::~HeldMutex() { sqlite3_mutex_leave(m_mutex); }

bool is_threadsafe() { return sqlite3_threadsafe() != 0; }

bool is_dml(std::string_view sql) {
  // Python skips white space and both comment forms before it looks at the first word.
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\f' || c == '\n' || c == '\r') {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      const size_t end = sql.find('\n', i);
      if (end == std::string_view::npos) return false;
      i = end + 1;
    } else if (sql.substr(i, 2) == "/*") {
      const size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 2;
    } else {
      break;
    }
  }
  const std::string_view rest = sql.substr(i);
  for (const std::string_view word : {"insert", "update", "delete", "replace"}) {
    if (starts_with_word(rest, word)) return true;
  }
  return false;
}

// ---- Statement ----

namespace {

// BEGIN on `db` unless a transaction is open there. A statement reaches its database through
// its own handle, never through the Connection object, which may have been moved.
void begin_on(sqlite3* db) {
  if (!sqlite3_get_autocommit(db)) return;
  const int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw_from(db, rc);
}

}  // namespace

Statement::Statement(sqlite3_stmt* statement, bool is_dml) : m_statement(statement), m_is_dml(is_dml) {}

Statement::Statement(Statement&& other) noexcept
    : m_statement(std::exchange(other.m_statement, nullptr)),
      m_is_dml(other.m_is_dml),
      m_is_started(other.m_is_started) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (m_statement) sqlite3_finalize(m_statement);
    m_statement = std::exchange(other.m_statement, nullptr);
    m_is_dml = other.m_is_dml;
    m_is_started = other.m_is_started;
  }
  return *this;
}

Statement::~Statement() {
  if (m_statement) sqlite3_finalize(m_statement);
}

void Statement::bind(int one_based, const Value& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::nullptr_t>(value)) {
    rc = sqlite3_bind_null(m_statement, one_based);
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    rc = sqlite3_bind_int64(m_statement, one_based, *i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(m_statement, one_based, *d);
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    rc = sqlite3_bind_text64(m_statement, one_based, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else {
    const std::string& bytes = std::get<Blob>(value).bytes;
    // A null pointer would bind NULL; an empty blob must stay a zero-length BLOB.
    rc = bytes.empty() ? sqlite3_bind_zeroblob(m_statement, one_based, 0)
                       : sqlite3_bind_blob64(m_statement, one_based, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) throw_from(sqlite3_db_handle(m_statement), rc);
}

void Statement::bind_text_ref(int one_based, std::string_view text) {
  // A null pointer would bind NULL; an empty text must stay ''.
  const char* bytes = text.data() ? text.data() : "";
  const int rc = sqlite3_bind_text64(m_statement, one_based, bytes, text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) throw_from(sqlite3_db_handle(m_statement), rc);
}

void Statement::bind_all(const std::vector<Value>& values) {
  for (size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
}

bool Statement::step() {
  if (!m_is_started) {
    if (m_is_dml) begin_on(sqlite3_db_handle(m_statement));
    m_is_started = true;
  }
  const int rc = sqlite3_step(m_statement);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The legacy code from step is only a hint; reset gives the specific one and keeps errmsg.
  const int code = sqlite3_reset(m_statement);
  m_is_started = false;
  throw_from(sqlite3_db_handle(m_statement), code != SQLITE_OK ? code : rc);
}

Value Statement::column(int zero_based) const {
  switch (sqlite3_column_type(m_statement, zero_based)) {
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(m_statement, zero_based));
    case SQLITE_FLOAT: return sqlite3_column_double(m_statement, zero_based);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, zero_based));
      return std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(m_statement, zero_based)));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_statement, zero_based));
      const int size = sqlite3_column_bytes(m_statement, zero_based);
      return Blob{bytes ? std::string(bytes, static_cast<size_t>(size)) : std::string()};
    }
    default: return nullptr;
  }
}

std::optional<std::string_view> Statement::text_at(int zero_based) const {
  if (sqlite3_column_type(m_statement, zero_based) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, zero_based));
  return std::string_view(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(m_statement, zero_based)));
}

Number Statement::number_at(int zero_based) const {
  switch (sqlite3_column_type(m_statement, zero_based)) {
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(m_statement, zero_based));
    case SQLITE_FLOAT: return sqlite3_column_double(m_statement, zero_based);
    default: return std::monostate();
  }
}

int Statement::column_count() const { return sqlite3_column_count(m_statement); }

void Statement::reset() {
  sqlite3_reset(m_statement);
  m_is_started = false;
}

// ---- Connection ----

Connection Connection::open_with(const std::string& name, int flags, double timeout_seconds) {
  configure();
  route_io();
  Connection connection;
  const int rc = sqlite3_open_v2(name.c_str(), &connection.m_db, flags, nullptr);
  if (rc != SQLITE_OK) {
    const Error error(connection.m_db ? sqlite3_extended_errcode(connection.m_db) : rc,
                      connection.m_db ? sqlite3_errmsg(connection.m_db) : sqlite3_errstr(rc));
    connection.close();
    throw error;
  }
  sqlite3_extended_result_codes(connection.m_db, 1);
  // Python's connect(timeout=...) becomes sqlite3_busy_timeout in whole milliseconds.
  sqlite3_busy_timeout(connection.m_db, static_cast<int>(timeout_seconds * 1000.0));
  return connection;
}

Connection Connection::open(const std::string& path, double timeout_seconds, Callers callers) {
  const int threads = callers == Callers::one_thread ? SQLITE_OPEN_NOMUTEX : 0;
  return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | threads, timeout_seconds);
}

Connection Connection::open_read_only(const std::string& uri, double timeout_seconds) {
  return open_with(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, timeout_seconds);
}

Connection::Connection(Connection&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_should_stop(std::move(other.m_should_stop)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    m_db = std::exchange(other.m_db, nullptr);
    m_should_stop = std::move(other.m_should_stop);
  }
  return *this;
}

void Connection::set_progress(int instructions, std::function<bool()> should_stop) {
  auto held = std::make_unique<std::function<bool()>>(std::move(should_stop));
  sqlite3_progress_handler(
      m_db, instructions, [](void* data) -> int { return (*static_cast<std::function<bool()>*>(data))() ? 1 : 0; },
      held.get());
  m_should_stop = std::move(held);
}

void Connection::set_at_close(AtClose at_close) {
  const int rc = sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, at_close == AtClose::leaves_log ? 1 : 0,
                                   static_cast<int*>(nullptr));
  if (rc != SQLITE_OK) fail(rc);
}

Connection::~Connection() { close(); }

void Connection::fail(int code) const { throw_from(m_db, code); }

void Connection::begin() { begin_on(m_db); }

void Connection::execute_script(std::string_view sql) {
  commit();
  const char* at = sql.data();
  const char* end = sql.data() + sql.size();
  while (at < end) {
    sqlite3_stmt* raw_statement = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, at, static_cast<int>(end - at), &raw_statement, &tail);
    if (rc != SQLITE_OK) fail(rc);
    at = tail;
    if (!raw_statement) continue;  // white space or a comment
    Statement statement(raw_statement, false);
    while (statement.step()) {
    }
  }
}

Statement Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw_statement = nullptr;
  const int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &raw_statement, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  if (!raw_statement) throw Error(SQLITE_MISUSE, "no statement in the SQL text");
  return Statement(raw_statement, is_dml(sql));
}

void Connection::execute(std::string_view sql, const std::vector<Value>& params) {
  Statement statement = prepare(sql);
  statement.bind_all(params);
  while (statement.step()) {
  }
}

void Connection::execute_many(std::string_view sql, const std::vector<std::vector<Value>>& rows) {
  Statement statement = prepare(sql);
  for (const auto& row : rows) {
    statement.bind_all(row);
    while (statement.step()) {
    }
    statement.reset();
  }
}

std::vector<Row> Connection::query(std::string_view sql, const std::vector<Value>& params) {
  Statement statement = prepare(sql);
  statement.bind_all(params);
  std::vector<Row> rows;
  while (statement.step()) {
    Row row;
    const int count = statement.column_count();
    row.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) row.push_back(statement.column(i));
    rows.push_back(std::move(row));
  }
  return rows;
}

void Connection::commit() {
  if (!in_transaction()) return;
  const int rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc);
}

void Connection::rollback() {
  if (!in_transaction()) return;
  const int rc = sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc);
}

bool Connection::in_transaction() const { return m_db && !sqlite3_get_autocommit(m_db); }

std::int64_t Connection::last_insert_rowid() const { return m_db ? sqlite3_last_insert_rowid(m_db) : 0; }

void Connection::close() noexcept {
  if (!m_db) return;
  // close_v2 keeps a connection with unfinalized statements alive as a "zombie", and its
  // transaction with it; roll back first so nothing uncommitted outlives the close.
  if (!sqlite3_get_autocommit(m_db)) (void)sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  // A zombie left by close_v2 may still run a statement; it must not call a handler that is
  // about to be freed.
  sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
  sqlite3_close_v2(m_db);
  m_db = nullptr;
  m_should_stop.reset();
}

}  // namespace core::store::sqlite
