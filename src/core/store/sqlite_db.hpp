// core/store/sqlite_db.hpp
//
// A thin owner of libsqlite3 connections and statements that behaves like Python's sqlite3
// module wherever our callers rely on it: the busy time-out given at open, the implicit BEGIN
// before a data-changing statement, executescript committing first, commit without a
// transaction doing nothing, close rolling back what was not committed, and errors carrying
// SQLite's own message with Python's exception class name. Every outside value is bound as a
// parameter; nothing here pastes text into SQL. SQLite's file I/O goes through the platform
// layer's call table (core/store/sqlite_io.hpp).
// The chat index built on it lives in core/search/index.hpp.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/kind_name.hpp"

struct sqlite3;
struct sqlite3_mutex;
struct sqlite3_stmt;

namespace core::store::sqlite {

// A failed SQLite call. what() is SQLite's message as Python shows it ("database is locked",
// "file is not a database", "no such table: x").
class Error : public std::runtime_error, public base::KindName {
 public:
  Error(int code, const std::string& message);
  // The extended result code (SQLITE_BUSY, SQLITE_IOERR_READ, ...).
  int code() const noexcept { return m_code; }
  // The name of the sqlite3 exception class Python raises for this code: "OperationalError",
  // "DatabaseError", "IntegrityError", "DataError", "InterfaceError", "InternalError" or
  // "MemoryError".
  std::string python_name() const override;
  // True for the codes Python reports as OperationalError (busy, locked, read-only, cannot
  // open, I/O, full, a plain SQL error such as a missing table, ...).
  bool is_operational() const noexcept;
  // True when the file itself is bad: a damaged database image (SQLITE_CORRUPT) or a file
  // that is not a database at all (SQLITE_NOTADB). Decided by the code, not by the class
  // name: a constraint failure shares "DatabaseError" as a base in Python, yet says nothing
  // about the file.
  bool is_bad_file() const noexcept;

 private:
  int m_code;
};

struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

// One SQL value. TEXT is held as UTF-8 in std::string; a BLOB as Blob.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;
using Row = std::vector<Value>;
// A column read as a number only: its INTEGER or REAL value, or std::monostate for any other
// (NULL, TEXT, BLOB).
using Number = std::variant<std::monostate, std::int64_t, double>;

class Connection;

// What the last connection of a database in write-ahead-log mode does with the log when it
// closes. `checkpoints`: SQLite's default, it copies the log into the database and removes it,
// syncing both. `leaves_log`: it leaves the log as it stands, for another connection (or the
// next one to open) to take; its close then makes no sync.
enum class AtClose { checkpoints, leaves_log };

// Who calls a connection (and its statements). `any_thread`: calls may come from several
// threads at once, and SQLite keeps them apart by taking the connection's mutex in every call
// (a step, a column read). `one_thread`: only one thread ever calls it, so it is opened
// without that mutex (SQLITE_OPEN_NOMUTEX); a call from a second thread meanwhile would
// corrupt the connection.
enum class Callers { any_thread, one_thread };

// A prepared statement. Move-only; finalized when destroyed. It works on the database it was
// prepared on, also after its Connection object is moved. It must not outlive the
// connection's close (the connection then stays open for SQLite until it is finalized).
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds parameter `one_based` (1 for the first "?"). Throws Error.
  void bind(int one_based, const Value& value);
  void bind_all(const std::vector<Value>& values);
  // Binds `text` as TEXT without copying it, for rows written by the million: the bytes must
  // stay unchanged until the statement has run with them. Throws Error.
  void bind_text_ref(int one_based, std::string_view text);
  // Runs to the next row: true when a row is ready, false when the statement is done. Before
  // the first step of an INSERT, UPDATE, DELETE or REPLACE outside a transaction, a BEGIN is
  // issued first, as Python's sqlite3 does. Throws Error.
  bool step();
  // Column `zero_based` of the current row.
  Value column(int zero_based) const;
  // The same column's TEXT without a copy, valid until the next step() or reset(); none when
  // the value is not TEXT.
  std::optional<std::string_view> text_at(int zero_based) const;
  // The same column as a Number, without the copy of a text or blob that column() makes.
  Number number_at(int zero_based) const;
  int column_count() const;
  // Makes the statement ready to run again; bindings stay.
  void reset();

 private:
  friend class Connection;
  Statement(sqlite3_stmt* statement, bool is_dml);

  sqlite3_stmt* m_statement = nullptr;
  bool m_is_dml = false;
  bool m_is_started = false;
};

class Connection {
 public:
  // Opens (creating when missing) the database at `path`, waiting up to `timeout_seconds` for
  // another connection's lock before a statement fails with "database is locked", for
  // `callers`. Throws Error ("unable to open database file").
  static Connection open(const std::string& path, double timeout_seconds = 5.0, Callers callers = Callers::any_thread);
  // Opens the database that the URI file name `uri` ("file:///...", bytes percent-encoded)
  // names, read-only: SQLite never creates, writes or journals it. Waits up to
  // `timeout_seconds` for another connection's lock as open() does. Throws Error ("unable to
  // open database file").
  static Connection open_read_only(const std::string& uri, double timeout_seconds);

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Commits a pending transaction, then runs every statement of `sql` in order (Python's
  // executescript). Throws Error; statements before the failing one stay done.
  void execute_script(std::string_view sql);
  // One statement, prepared. Throws Error for SQL that does not compile.
  Statement prepare(std::string_view sql);
  // Runs one statement to its end with `params` bound, rows discarded; the implicit BEGIN
  // rule of Statement::step applies. Throws Error.
  void execute(std::string_view sql, const std::vector<Value>& params = {});
  // Runs one statement with each of `rows` bound in turn (Python's executemany).
  void execute_many(std::string_view sql, const std::vector<std::vector<Value>>& rows);
  // Runs one statement and gives all its rows.
  std::vector<Row> query(std::string_view sql, const std::vector<Value>& params = {});

  // BEGIN when no transaction is open (the BEGIN that a data-changing statement would issue,
  // taken early, e.g. so that savepoints nest inside it). Throws Error.
  void begin();
  // COMMIT when a transaction is open, else nothing. Throws Error (the transaction then stays
  // open, as SQLite leaves it).
  void commit();
  // ROLLBACK when a transaction is open, else nothing. Throws Error.
  void rollback();
  bool in_transaction() const;
  // The rowid of the last row this connection inserted (not counting rows that triggers
  // insert once their trigger has ended), 0 before any.
  std::int64_t last_insert_rowid() const;
  // From now on SQLite calls `should_stop` after about every `instructions` virtual-machine
  // instructions of any statement; when it answers true the statement fails with Error
  // "interrupted" (SQLITE_INTERRUPT). `should_stop` must not throw: it runs inside SQLite.
  void set_progress(int instructions, std::function<bool()> should_stop);
  // What this connection does with the write-ahead log when it is the last one to close.
  // Throws Error.
  void set_at_close(AtClose at_close);
  // Closes the connection; what was not committed is rolled back. Idempotent.
  void close() noexcept;
  bool is_open() const noexcept { return m_db != nullptr; }
  sqlite3* raw() const noexcept { return m_db; }

 private:
  // Opens `name` with sqlite3_open_v2's `flags`; the rest of open and open_read_only.
  static Connection open_with(const std::string& name, int flags, double timeout_seconds);
  [[noreturn]] void fail(int code) const;

  sqlite3* m_db = nullptr;
  // Held apart from the connection so that its address, which SQLite keeps, survives a move.
  std::unique_ptr<std::function<bool()>> m_should_stop;
};

// Holds the mutex of a connection (sqlite3_db_mutex) while it lives, so that a long read of
// many rows on one thread finds it already its own at each call: SQLite takes and gives back
// that mutex in every step and every column read, a fifth of a read of thousands of short
// rows. Another thread's call on the connection waits meanwhile. Nothing is held where
// SQLite has no mutexes.
class HeldMutex {
 public:
  explicit HeldMutex(const Connection& conn);
  ~HeldMutex();
  HeldMutex(const HeldMutex&) = delete;
  HeldMutex& operator=(const HeldMutex&) = delete;

 private:
  sqlite3_mutex* m_mutex;
};

// Whether the SQLite linked in lets connections of their own be used on several threads at
// once (it was built with its mutexes).
bool is_threadsafe();

// Whether `sql`, after leading white space and comments, begins with INSERT, UPDATE, DELETE
// or REPLACE (any case): the statements before which Python opens a transaction.
bool is_dml(std::string_view sql);

}  // namespace core::store::sqlite
