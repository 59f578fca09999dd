#include "core/search/index.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/json.hpp"
#include "base/text.hpp"
#include "core/store/sqlite_db.hpp"
#include "core/talks/archive.hpp"
#include "core/talks/claude.hpp"
#include "core/talks/codex.hpp"
#include "core/talks/readers.hpp"
#include "platform/environment.hpp"
#include "platform/faults.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/sys.hpp"
#include "support/failing_call.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using core::search::_cache_lock;
using core::search::_unavailable_roots;
using core::search::_under_root;
using core::search::cache_is_stale;
using core::search::cache_version;
using core::search::open_cache;
using core::search::refresh_cache;
using core::search::RefreshStart;
using core::store::sqlite::Connection;
using platform_test::read_text;
using platform_test::write_text;
using Strings = std::vector<std::string>;
using Params = std::vector<core::store::sqlite::Value>;

const std::string CLAUDE_KINDS = read_text(TALVONIX_SOURCE_DIR "/tests/core/data/claude_kinds.jsonl");
const std::string CODEX_KINDS = read_text(TALVONIX_SOURCE_DIR "/tests/core/data/codex_kinds.jsonl");
const std::string VERSION(core::talks::READER_VERSION);

// ---- Jobs for a process of their own ----
//
// Some cases need another process: one that loads the configuration from a HOME made for the
// case (the configuration is loaded once per process), or one that tries the writer lock from
// outside. The test binary runs itself with TALKS_INDEX_CHILD set; this environment then does
// that one job, prints its answer between markers and exits before any test runs.

Strings split(const std::string& text, char separator) {
  Strings parts;
  if (text.empty()) return parts;
  size_t at = 0;
  while (true) {
    const size_t end = text.find(separator, at);
    parts.push_back(text.substr(at, end - at));
    if (end == std::string::npos) return parts;
    at = end + 1;
  }
}

std::string child_answer(const std::string& job) {
  const std::string db = platform::get_env("TALKS_INDEX_DB").value_or("");
  if (job == "lock") return _cache_lock(db) ? "taken" : "busy";
  if (job == "unavailable") {
    std::optional<Strings> known;
    if (const auto listed = platform::get_env("TALKS_INDEX_KNOWN")) known = split(*listed, ':');
    std::string out;
    for (const auto& root : _unavailable_roots(std::nullopt, known ? &*known : nullptr, db)) out += root + "\n";
    return out;
  }
  if (job == "refresh") {
    const base::json::Value shape = refresh_cache(std::nullopt, db);
    auto conn = open_cache(db);
    return base::json::dump(shape) + " " + std::to_string(conn.query("SELECT path FROM files").size());
  }
  return "unknown job " + job;
}

class ChildJob : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto job = platform::get_env("TALKS_INDEX_CHILD");
    if (!job) return;
    std::string answer;
    try {
      answer = child_answer(*job);
    } catch (const std::exception& e) {
      answer = std::string("error: ") + e.what();
    }
    std::printf("<<<%s>>>", answer.c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
};

[[maybe_unused]] ::testing::Environment* const CHILD_JOB = ::testing::AddGlobalTestEnvironment(new ChildJob);

std::string run_child(const std::string& job, platform::Environment env) {
  env["TALKS_INDEX_CHILD"] = job;
  if (const auto path = platform::get_env("PATH")) env["PATH"] = *path;
  const auto self = platform::self_exe().string();
  const auto r = platform::run({self, "--gtest_filter=UnderRoot.*"}, "", 60'000, env);
  const size_t begin = r.out.find("<<<");
  const size_t end = r.out.rfind(">>>");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  if (begin == std::string::npos || end == std::string::npos || end < begin) {
    ADD_FAILURE() << "no answer from the child: " << r.out << r.err;
    return "";
  }
  return r.out.substr(begin + 3, end - begin - 3);
}

// ---- Looking into an index ----

std::string shown(const core::store::sqlite::Value& v) {
  if (std::holds_alternative<std::nullptr_t>(v)) return "NULL";
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  std::string hex = "x'";
  for (const unsigned char c : std::get<core::store::sqlite::Blob>(v).bytes) {
    static constexpr char HEX[] = "0123456789abcdef";
    hex += {HEX[c >> 4], HEX[c & 15]};
  }
  return hex + "'";
}

// Every row the query gives, each as its values joined by " | ".
Strings rows(const std::string& db, const std::string& sql, const Params& params = {}) {
  auto conn = Connection::open(db);
  Strings out;
  for (const auto& row : conn.query(sql, params)) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) line += (i ? " | " : "") + shown(row[i]);
    out.push_back(line);
  }
  return out;
}

void execute(const std::string& db, const std::string& sql) {
  auto conn = Connection::open(db);
  conn.execute_script(sql);
}

std::string dumped(const base::json::Value& v) { return base::json::dump(v); }

// The stored records of one journal, sorted.
Strings stored_records(const std::string& db, const std::string& path) {
  Strings out = rows(db,
                     "SELECT path, idx, ts, source, kind, role, text, low, session, call_id, exit_code, sub "
                     "FROM records WHERE path = ?",
                     {path});
  std::sort(out.begin(), out.end());
  return out;
}

// The rows a whole direct reading of the journal gives, sorted, in the same form.
Strings read_directly(const std::string& path) {
  const std::string fmt = core::talks::detect_format(path);
  auto reader = fmt == "codex" ? core::talks::read_codex_file(path, {.with_results = true})
                               : core::talks::read_claude_file(path, {.with_results = true});
  Strings out;
  while (auto r = reader->next()) {
    const std::string kind = r->kind == "speech" && r->origin == "summary" ? "retelling" : r->kind;
    out.push_back(r->path + " | " + std::to_string(r->idx) + " | " + r->ts + " | " + r->source + " | " + kind + " | " +
                  r->role + " | " + r->text + " | " + base::text::lower(r->text) + " | " + r->session + " | " +
                  r->call_id + " | " + (r->exit_code ? std::to_string(*r->exit_code) : "NULL") + " | " +
                  std::to_string(r->sub));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Everything the index holds about one journal but its modification time.
struct JournalState {
  Strings records, files, resume;
  bool operator==(const JournalState&) const = default;
};

JournalState state_of(const std::string& db, const std::string& path) {
  return {stored_records(db, path),
          rows(db, "SELECT path, size, fmt, records, lines FROM files WHERE path = ?", {path}),
          rows(db, "SELECT * FROM resume WHERE path = ?", {path})};
}

// An archive root and an index beside it.
struct Archive {
  platform_test::TempFolder dir;
  std::string root = (dir / "archive").string();
  std::string cache = (dir / "cache" / "talks.db").string();

  Archive() { fs::create_directories(root); }
  explicit Archive(const fs::path& parent) : dir(parent) { fs::create_directories(root); }

  std::string write(const std::string& name, std::string_view bytes) const {
    const fs::path p = fs::path(name).is_absolute() ? fs::path(name) : fs::path(root) / name;
    fs::create_directories(p.parent_path());
    write_text(p, bytes);
    return p.string();
  }
  void append(const std::string& path, std::string_view bytes) const {
    write_text(path, read_text(path) + std::string(bytes));
  }

  std::string refresh(const Strings& roots = {}, std::optional<std::int64_t> max_bytes = std::nullopt) const {
    return dumped(refresh_cache(roots.empty() ? Strings{root} : roots, cache, true, 5.0, max_bytes));
  }
  Strings query(const std::string& sql, const Params& params = {}) const { return rows(cache, sql, params); }
  std::string updated(int reparsed, int removed, const Strings& unavailable = {}) const {
    std::string list;
    for (const auto& u : unavailable) list += (list.empty() ? "\"" : ", \"") + u + "\"";
    return "{\"reparsed\": " + std::to_string(reparsed) + ", \"removed\": " + std::to_string(removed) +
           ", \"unavailable_roots\": [" + list + "]}";
  }
};

// The first `count` lines of a journal's text.
std::string first_lines(const std::string& text, int count) {
  size_t at = 0;
  for (int i = 0; i < count; ++i) at = text.find('\n', at) + 1;
  return text.substr(0, at);
}

// The rows of lines `first` on.
Strings from_line(const Strings& records, std::int64_t first) {
  Strings out;
  for (const auto& r : records) {
    const size_t at = r.find(" | ") + 3;
    if (std::stoll(r.substr(at, r.find(" | ", at) - at)) >= first) out.push_back(r);
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Permissions do not stop root, so refusals come from the open call itself.
int (*g_real_open)(const char*, int, mode_t) = nullptr;
int refusing_open(const char* path, int flags, mode_t mode) {
  if (ends_with(path, "/locked.jsonl") || ends_with(path, "/locked")) {
    errno = EACCES;
    return -1;
  }
  return g_real_open(path, flags, mode);
}

// ---- The store ----

TEST(OpenCache, CreatesTheFolderTablesIndexesAndVersion) {
  platform_test::TempFolder dir;
  const std::string db = (dir / "a" / "b" / "talks.db").string();
  { auto conn = open_cache(db); }
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a" / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_EQ(rows(db, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid"),
            (Strings{"table | meta", "table | files", "table | records", "index | records_path", "table | resume",
                     "index | records_ts", "index | records_speech"}));
  // Column order is part of the format: writers insert whole rows by position.
  const struct {
    std::string table;
    std::string columns;
  } tables[] = {
      {"meta", "key value"},
      {"files", "path mtime size fmt records lines"},
      {"records", "path idx ts source kind role text low session call_id exit_code sub"},
      {"resume", "path offset idx fmt meta mark seen"},
  };
  for (const auto& t : tables) {
    std::string names;
    for (const auto& name : rows(db, "SELECT name FROM pragma_table_info(?) ORDER BY cid", {t.table})) {
      names += (names.empty() ? "" : " ") + name;
    }
    EXPECT_EQ(names, t.columns) << t.table;
  }
  EXPECT_EQ(rows(db, "SELECT sql FROM sqlite_master WHERE name = 'records_speech'"),
            Strings{"CREATE INDEX records_speech ON records(kind, low, path, idx, sub, ts, session) "
                    "WHERE kind IN ('speech', 'edit')"});
  EXPECT_EQ(rows(db, "SELECT * FROM meta"), Strings{"reader_version | " + VERSION});
  EXPECT_EQ(rows(db, "PRAGMA journal_mode"), Strings{"delete"});
  EXPECT_FALSE(cache_is_stale(db));

  auto conn = open_cache(db);
  EXPECT_EQ(core::search::_columns(conn, "files"),
            (std::set<std::string>{"path", "mtime", "size", "fmt", "records", "lines"}));
  EXPECT_EQ(cache_version(conn), VERSION);
}

TEST(OpenCache, AnOldFileWithRecordsButNoVersionIsStale) {
  platform_test::TempFolder dir;
  for (const bool has_records : {true, false}) {
    SCOPED_TRACE(has_records);
    const std::string db = (dir / (has_records ? "full.db" : "empty.db")).string();
    {
      auto conn = Connection::open(db);
      conn.execute_script(core::search::SCHEMA);
      EXPECT_EQ(cache_version(conn), "");  // no row: the empty text
      if (has_records) conn.execute("INSERT INTO records (path, idx) VALUES ('/j', 0)");
      conn.commit();
    }
    EXPECT_EQ(cache_is_stale(db), has_records);
    EXPECT_EQ(rows(db, "SELECT value FROM meta WHERE key = 'reader_version'"), Strings{has_records ? "" : VERSION});
  }
}

TEST(OpenCache, MakesAgainWhateverAnIndexLacksAndLeavesAWholeOneAsItIs) {
  platform_test::TempFolder dir;
  const std::string fresh = (dir / "fresh.db").string();
  { auto conn = open_cache(fresh); }
  const std::string SHAPE = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name";
  const Strings whole = rows(fresh, SHAPE);
  const Strings version = rows(fresh, "SELECT * FROM meta");

  // Every object a fresh open made, taken away in turn, then its version row, then nothing.
  Strings changes;
  for (const std::string& object :
       rows(fresh, "SELECT 'DROP ' || type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'")) {
    changes.push_back(object + ";");
  }
  ASSERT_EQ(changes.size(), 7u);
  changes.push_back("DELETE FROM meta;");
  changes.push_back("");
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(changes[i]);
    const std::string db = (dir / ("case" + std::to_string(i) + ".db")).string();
    { auto conn = open_cache(db); }
    if (!changes[i].empty()) execute(db, changes[i]);
    {
      auto conn = open_cache(db, 2.5);
      EXPECT_FALSE(conn.in_transaction());
      EXPECT_EQ(conn.query("PRAGMA busy_timeout").at(0).at(0), core::store::sqlite::Value(std::int64_t{2500}));
      // No lock of the open is left behind: another connection writes at once.
      auto other = Connection::open(db, 0.0);
      other.execute("INSERT INTO files (path) VALUES ('/j')");
      other.rollback();
    }
    EXPECT_EQ(rows(db, SHAPE), whole);
    EXPECT_EQ(rows(db, "SELECT * FROM meta"), version);
  }
}

TEST(OpenCache, SpeechIndexLeavesOutSubWhereTheTableHasNone) {
  platform_test::TempFolder dir;
  const std::string db = (dir / "old.db").string();
  execute(db,
          "CREATE TABLE records (path TEXT, idx INTEGER, ts TEXT, source TEXT, kind TEXT, role TEXT,"
          " text TEXT, low TEXT, session TEXT, call_id TEXT, exit_code INTEGER);");
  { auto conn = open_cache(db); }
  EXPECT_EQ(rows(db, "SELECT sql FROM sqlite_master WHERE name = 'records_speech'"),
            Strings{"CREATE INDEX records_speech ON records(kind, low, path, idx, ts, session) "
                    "WHERE kind IN ('speech', 'edit')"});
}

TEST(OpenCache, SpeechIndexWaitsOnlyBrieflyForAnotherWriter) {
  platform_test::TempFolder dir;
  const std::string db = (dir / "talks.db").string();
  { auto conn = open_cache(db); }
  execute(db, "DROP INDEX records_speech;");
  auto writer = Connection::open(db);
  writer.execute("INSERT INTO records (path, idx) VALUES ('/j', 0)");  // holds the write lock

  const auto start = std::chrono::steady_clock::now();
  auto conn = open_cache(db, 2.5);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 0.18);
  EXPECT_LT(waited, 2.0);  // not the connection's own 2.5 s
  EXPECT_TRUE(conn.query("SELECT 1 FROM sqlite_master WHERE name = 'records_speech'").empty());
  EXPECT_EQ(conn.query("PRAGMA busy_timeout").at(0).at(0), core::store::sqlite::Value(std::int64_t{2500}));

  writer.rollback();
  { auto again = open_cache(db); }  // free now: this open makes it
  EXPECT_EQ(rows(db, "SELECT count(*) FROM sqlite_master WHERE name = 'records_speech'"), Strings{"1"});
}

TEST(CacheLock, OneHolderAtATimeAcrossOpensAndProcesses) {
  Archive a;
  fs::create_directories(fs::path(a.cache).parent_path());
  auto first = _cache_lock(a.cache);
  ASSERT_TRUE(first.has_value());
  // Open-file-description locks exclude a second open in the same process as they exclude
  // another process.
  EXPECT_FALSE(_cache_lock(a.cache).has_value());
  EXPECT_EQ(run_child("lock", {{"TALKS_INDEX_DB", a.cache}}), "busy");
  // A second refresh answers at once and touches nothing.
  EXPECT_EQ(a.refresh(), R"({"reparsed": 0, "removed": 0, "busy": true})");
  EXPECT_FALSE(fs::exists(a.cache));

  first.reset();  // closing the file gives the lock up
  EXPECT_EQ(run_child("lock", {{"TALKS_INDEX_DB", a.cache}}), "taken");
  EXPECT_TRUE(_cache_lock(a.cache).has_value());
  EXPECT_EQ(read_text(a.cache + ".lock"), "");  // never written
}

TEST(UnderRoot, ByWholeComponents) {
  const struct {
    std::string_view path, root;
    bool want;
  } cases[] = {
      {"/chats/old/2025/x.jsonl", "/chats/old", true},
      {"/chats/old", "/chats/old", true},
      {"/chats//old/./2025/x.jsonl", "/chats/old", true},
      {"/a/bc", "/a/b", false},
      {"/Chats/Old/x.jsonl", "/chats/old", false},  // Linux names differ in case
      {"chats/old/x.jsonl", "/chats/old", false},   // relative and absolute: not comparable
      {"/chats/old/x.jsonl", "chats/old", false},
      {"chats/old/x.jsonl", "chats/old", true},
      {"/anything", "/", true},
      {"/chats/old/x.jsonl", "/chats/old/", false},  // the root's text must be the common path
      {"/chats/old/x.jsonl", "//chats/old", false},
      {"/chats/old/x.jsonl", "/chats/./old", false},
      {"chats/old/x.jsonl", "./chats", false},
      {"/chats", "/chats/old", false},  // a path above the root
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " under " + std::string(c.root));
    EXPECT_EQ(_under_root(std::string(c.path), std::string(c.root)), c.want);
  }
}

TEST(UnavailableRoots, GivenRootsThatAreNoFoldersInTheirOrder) {
  platform_test::TempFolder dir;
  fs::create_directories(dir / "here");
  write_text(dir / "file", "x");
  const Strings roots = {(dir / "missing").string(), (dir / "here").string(), (dir / "file").string(),
                         (dir / "here" / "gone").string()};
  const Strings none;
  EXPECT_EQ(_unavailable_roots(roots, &none), (Strings{roots[0], roots[2], roots[3]}));
}

TEST(UnavailableRoots, TheDefaultArchivedCodexFolderCountsOnlyWhenItHoldsJournals) {
  platform_test::TempFolder dir;
  const std::string home = (dir / "home").string();
  fs::create_directories(dir / "home/.claude/projects");
  fs::create_directories(dir / "home/.codex/sessions");
  const std::string archived = home + "/.codex/archived_sessions";
  const std::string indexed = (dir / "talks.db").string();
  {
    auto conn = open_cache(indexed);
    conn.execute("INSERT INTO files (path) VALUES (?)", {archived + "/2026/01/02/rollout.jsonl"});
    conn.commit();
  }
  const std::string elsewhere = (dir / "other.db").string();
  {
    auto conn = open_cache(elsewhere);
    conn.execute("INSERT INTO files (path) VALUES (?)", {home + "/.codex/sessions/x.jsonl"});
    conn.commit();
  }
  const std::string junk = (dir / "junk.db").string();
  write_text(junk, std::string(4096, 'j'));

  const struct {
    std::string_view name;
    platform::Environment env;
    std::string want;
  } cases[] = {
      {"nothing indexed from it", {{"TALKS_INDEX_KNOWN", ""}}, ""},
      {"a journal known under it", {{"TALKS_INDEX_KNOWN", "/x.jsonl:" + archived + "/y.jsonl"}}, archived + "\n"},
      {"the index holds one under it", {{"TALKS_INDEX_DB", indexed}}, archived + "\n"},
      {"the index holds none under it", {{"TALKS_INDEX_DB", elsewhere}}, ""},
      {"the index cannot be read", {{"TALKS_INDEX_DB", junk}}, archived + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Environment env = c.env;
    env["HOME"] = home;
    EXPECT_EQ(run_child("unavailable", env), c.want);
  }

  // Named in the configuration file, the folder is an archive like any other.
  const std::string named_home = (dir / "named").string();
  fs::create_directories(dir / "named/.claude/projects");
  fs::create_directories(dir / "named/.codex/sessions");
  const std::string chosen = (dir / "chosen-archive").string();
  fs::create_directories(dir / "named/.talvonix");
  write_text(dir / "named/.talvonix/config.json",
             "{\"version\": 1, \"archives\": {\"codex_archived\": \"" + chosen + "\"}}");
  EXPECT_EQ(run_child("unavailable", {{"HOME", named_home}, {"TALKS_INDEX_KNOWN", ""}}), chosen + "\n");
}

// With the configured roots, the default archived-Codex folder, once gone, keeps the rows of
// the journals indexed from it, and counts as unreachable only while there are any.
TEST(RefreshCache, TheDefaultArchivedCodexFolderGoneKeepsTheJournalsFromIt) {
  platform_test::TempFolder dir;
  const std::string home = (dir / "home").string();
  fs::create_directories(dir / "home/.claude/projects/p");
  fs::create_directories(dir / "home/.codex/sessions");
  const fs::path archived = dir / "home/.codex/archived_sessions";
  fs::create_directories(archived / "2026/01/02");
  write_text(dir / "home/.claude/projects/p/a.jsonl", CLAUDE_KINDS);
  write_text(archived / "2026/01/02/rollout.jsonl", CODEX_KINDS);
  const std::string db = (dir / "talks.db").string();
  const platform::Environment env = {{"HOME", home}, {"TALKS_INDEX_DB", db}};

  EXPECT_EQ(run_child("refresh", env), R"({"reparsed": 2, "removed": 0, "unavailable_roots": []} 2)");
  fs::remove_all(archived);
  EXPECT_EQ(run_child("refresh", env),
            R"({"reparsed": 0, "removed": 0, "unavailable_roots": [")" + archived.string() + R"("]} 2)");
  const std::string other_db = (dir / "other.db").string();
  EXPECT_EQ(run_child("refresh", {{"HOME", home}, {"TALKS_INDEX_DB", other_db}}),
            R"({"reparsed": 1, "removed": 0, "unavailable_roots": []} 1)");
}

// ---- Refreshing ----

// Journal texts as the assistants write them, and with other line ends: numbering must not
// depend on how a journal is read.
std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

std::string with_lone_crs(const std::string& text) {
  // Three of every four line ends become a lone CR: physical lines of several logical lines.
  std::string out;
  int seen = 0;
  for (const char c : text) out += c == '\n' && ++seen % 4 != 0 ? '\r' : c;
  return out;
}

TEST(RefreshCache, ResumingAfterGrowthGivesWhatAFullBuildGives) {
  const struct {
    std::string_view name;
    std::string text;
  } journals[] = {
      {"claude", CLAUDE_KINDS},
      {"claude crlf", with_crlf(CLAUDE_KINDS)},
      {"claude lone cr", with_lone_crs(CLAUDE_KINDS)},
      {"codex", CODEX_KINDS},
      {"codex crlf", with_crlf(CODEX_KINDS)},
  };
  for (const auto& j : journals) {
    SCOPED_TRACE(j.name);
    Archive a;
    const std::string path = a.write("p/j.jsonl", j.text);
    EXPECT_EQ(a.refresh(), a.updated(1, 0));
    const JournalState full = state_of(a.cache, path);
    // The index holds exactly what a direct reading gives, line numbers included.
    ASSERT_EQ(full.records, read_directly(path));
    ASSERT_EQ(full.resume.size(), 1u);

    // Cut at every line start, inside some lines, and just before some line ends (a whole
    // record without its LF: stored now, read again once the line is complete).
    std::vector<size_t> cuts;
    int line = 0;
    for (size_t i = 0; i < j.text.size(); ++i) {
      if (j.text[i] != '\n' && j.text[i] != '\r') continue;
      if (j.text[i] == '\r' && i + 1 < j.text.size() && j.text[i + 1] == '\n') continue;
      cuts.push_back(i + 1);
      if (++line % 4 == 0) cuts.insert(cuts.end(), {i + 1 + 7, i});
    }
    for (const size_t cut : cuts) {
      SCOPED_TRACE(cut);
      a.write(path, j.text.substr(0, std::min(cut, j.text.size())));
      EXPECT_EQ(a.refresh(), a.updated(1, 0));
      a.write(path, j.text);
      EXPECT_EQ(a.refresh(), a.updated(1, 0));
      EXPECT_EQ(state_of(a.cache, path), full);
    }
  }
}

TEST(RefreshCache, AGrownJournalIsReadFromItsResumePointOnly) {
  Archive a;
  const std::string path = a.write("j.jsonl", first_lines(CLAUDE_KINDS, 12));
  a.refresh();
  const Strings resume = a.query("SELECT offset, idx FROM resume");
  ASSERT_EQ(resume, Strings{std::to_string(first_lines(CLAUDE_KINDS, 12).size()) + " | 12"});
  // Mark the rows before the point: a pass that reads from the point leaves them alone.
  execute(a.cache, "UPDATE records SET text = 'kept' WHERE idx < 12;");
  const Strings kept = a.query("SELECT idx, sub, kind FROM records WHERE text = 'kept' ORDER BY 1, 2, 3");
  ASSERT_FALSE(kept.empty());
  a.append(path, CLAUDE_KINDS.substr(first_lines(CLAUDE_KINDS, 12).size()));
  EXPECT_EQ(a.refresh(), a.updated(1, 0));
  EXPECT_EQ(a.query("SELECT idx, sub, kind FROM records WHERE text = 'kept' ORDER BY 1, 2, 3"), kept);
  EXPECT_EQ(from_line(stored_records(a.cache, path), 12), from_line(read_directly(path), 12));

  // A beginning that changed, or a journal now shorter than the point: read whole.
  for (const std::string& rewritten :
       {"{\"type\":\"x\"}\n" + CLAUDE_KINDS.substr(CLAUDE_KINDS.find('\n') + 1), first_lines(CLAUDE_KINDS, 3)}) {
    SCOPED_TRACE(rewritten.size());
    a.refresh();
    execute(a.cache, "UPDATE records SET text = 'kept';");
    a.write(path, rewritten);
    EXPECT_EQ(a.refresh(), a.updated(1, 0));
    EXPECT_EQ(stored_records(a.cache, path), read_directly(path));
    a.write(path, CLAUDE_KINDS);
  }
}

TEST(RefreshCache, AnEditWaitingForItsResultIsReadAgainWithIt) {
  Archive a;
  // Lines 3 and 4 are edits whose results come on lines 6 and 7.
  const std::string path = a.write("j.jsonl", first_lines(CLAUDE_KINDS, 6));
  a.refresh();
  EXPECT_EQ(a.query("SELECT idx FROM resume"), Strings{"3"});
  EXPECT_EQ(a.query("SELECT idx, kind FROM records WHERE kind = 'edit' ORDER BY idx"),
            (Strings{"3 | edit", "4 | edit"}));  // in the index meanwhile
  a.write(path, CLAUDE_KINDS);
  a.refresh();
  EXPECT_EQ(stored_records(a.cache, path), read_directly(path));

  // An edit waiting on the first line leaves no resume point: the next change reads it whole.
  const std::string alone = a.write(
      "alone.jsonl", CLAUDE_KINDS.substr(first_lines(CLAUDE_KINDS, 3).size(),
                                         first_lines(CLAUDE_KINDS, 4).size() - first_lines(CLAUDE_KINDS, 3).size()));
  a.refresh();
  EXPECT_EQ(a.query("SELECT count(*) FROM resume WHERE path = ?", {alone}), Strings{"0"});
  EXPECT_EQ(a.query("SELECT fmt, records, lines FROM files WHERE path = ?", {alone}), Strings{"claude | 1 | NULL"});
}

TEST(RefreshCache, AnUnchangedJournalIsNotRead) {
  Archive a;
  const std::string path = a.write("j.jsonl", CLAUDE_KINDS);
  a.refresh();
  EXPECT_EQ(a.refresh(), a.updated(0, 0));
  // Same size and time, other bytes: still not read.
  const auto when = fs::last_write_time(path);
  std::string other = CLAUDE_KINDS;
  other.replace(other.find("Hello"), 5, "Howdy");
  write_text(path, other);
  fs::last_write_time(path, when);
  EXPECT_EQ(a.refresh(), a.updated(0, 0));
  EXPECT_EQ(a.query("SELECT count(*) FROM records WHERE text LIKE '%Howdy%'"), Strings{"0"});
}

// The rows of `files` come in the order they were written, which a journal that changed
// leaves (its row is written anew at the end): each row must still meet its own journal.
TEST(RefreshCache, RowsOutOfTheWalksOrderMeetTheirOwnJournals) {
  Archive a;
  Strings paths;
  for (const char* name : {"a.jsonl", "b.jsonl", "c.jsonl", "d.jsonl", "e.jsonl"}) {
    paths.push_back(a.write(name, first_lines(CLAUDE_KINDS, 3)));
  }
  EXPECT_EQ(a.refresh(), a.updated(5, 0));
  a.append(paths[1], "{}\n");
  a.append(paths[3], "{}\n");
  EXPECT_EQ(a.refresh(), a.updated(2, 0));
  EXPECT_EQ(a.query("SELECT path FROM files ORDER BY rowid"),
            (Strings{paths[0], paths[2], paths[4], paths[1], paths[3]}));
  EXPECT_EQ(a.refresh(), a.updated(0, 0));

  fs::remove(paths[2]);
  a.append(paths[4], "{}\n");
  const std::string added = a.write("aa.jsonl", first_lines(CLAUDE_KINDS, 3));
  EXPECT_EQ(a.refresh(), a.updated(2, 1));
  EXPECT_EQ(a.query("SELECT path FROM files ORDER BY path"), (Strings{paths[0], added, paths[1], paths[3], paths[4]}));
  EXPECT_EQ(a.refresh(), a.updated(0, 0));
}

// Other programs write `files` too: each row meets its journal by its path alone, wherever
// it lies among rows of gone journals and rows keyed by no text (no journal of ours), and a
// time or size that is not the journal's number makes the journal changed. A row keyed by no
// text, or by a path outside the roots walked, stays.
TEST(RefreshCache, RowsOfFilesOthersWroteMeetTheirJournalsByPath) {
  struct Case {
    std::string name;
    std::string sql;  // run on the index of a.jsonl, b.jsonl and c.jsonl (rowids 1, 2, 3)
    int reparsed;
    int removed;
    Strings paths_after;  // of `files`, by rowid; "a", "b", "c" stand for the journals' paths
  };
  const Case cases[] = {
      {"as written", "", 0, 0, {"a", "b", "c"}},
      {"a size that is no whole number", "UPDATE files SET size = size + 0.5 WHERE path = :b", 1, 0, {"a", "c", "b"}},
      {"a time stored as a text", "UPDATE files SET mtime = 'at ' || mtime WHERE path = :b", 1, 0, {"a", "c", "b"}},
      {"rows keyed by no text, and one outside the roots",
       "DELETE FROM files WHERE path IN (:b, :c); INSERT INTO files (path) VALUES (NULL), (x'6a'), ('elsewhere');",
       2,
       0,
       {"a", "NULL", "j", "elsewhere", "b", "c"}},
      {"a gone journal and a row keyed by no text between the others",
       "UPDATE files SET rowid = rowid * 10;"
       "INSERT INTO files (rowid, path, mtime, size) SELECT 15, :gone, mtime, size FROM files WHERE path = :a;"
       "INSERT INTO files (rowid, path) VALUES (25, NULL);",
       0,
       1,
       {"a", "b", "NULL", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Archive a;
    const std::pair<std::string, std::string> names[] = {
        {":a", a.write("a.jsonl", first_lines(CLAUDE_KINDS, 3))},
        {":b", a.write("b.jsonl", first_lines(CLAUDE_KINDS, 3))},
        {":c", a.write("c.jsonl", first_lines(CLAUDE_KINDS, 3))},
        {":gone", (fs::path(a.root) / "gone.jsonl").string()},
    };
    ASSERT_EQ(a.refresh(), a.updated(3, 0));
    std::string sql = c.sql;
    for (const auto& [mark, path] : names) {
      for (size_t at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at)) {
        if (std::isalpha(static_cast<unsigned char>(sql[at + mark.size()])) != 0) {
          at += mark.size();  // the start of a longer mark
          continue;
        }
        sql.replace(at, mark.size(), "'" + path + "'");
      }
    }
    if (!sql.empty()) execute(a.cache, sql);
    EXPECT_EQ(a.refresh(), a.updated(c.reparsed, c.removed));
    Strings want;
    for (const std::string& p : c.paths_after) {
      want.push_back(p == "a" ? names[0].second : p == "b" ? names[1].second : p == "c" ? names[2].second : p);
    }
    EXPECT_EQ(a.query("SELECT coalesce(CAST(path AS TEXT), 'NULL') FROM files ORDER BY rowid"), want);
    EXPECT_EQ(a.refresh(), a.updated(0, 0));
  }
}

TEST(RefreshCache, JournalsWithoutRecordsKeepTheirLineCount) {
  Archive a;
  const std::string unknown = a.write("u.jsonl", "{\"x\": 1}\n{\"y\": 2}\r\nlast");
  const std::string empty = a.write("e.jsonl", "not json\r\nnor this\n");
  a.refresh();
  EXPECT_EQ(a.query("SELECT path, fmt, records, lines FROM files ORDER BY path"),
            (Strings{empty + " | claude | 0 | 2", unknown + " | unknown | 0 | 3"}));
  EXPECT_EQ(a.query("SELECT count(*) FROM records"), Strings{"0"});
  EXPECT_EQ(a.query("SELECT path FROM resume"), Strings{empty});  // unknown journals never resume
}

TEST(RefreshCache, DefersWhenTheChangedBytesExceedTheBudget) {
  Archive a;
  const std::string j1 = a.write("1.jsonl", first_lines(CODEX_KINDS, 5));
  const std::string j2 = a.write("2.jsonl", first_lines(CLAUDE_KINDS, 5));
  const std::string j3 = a.write("3.jsonl", first_lines(CLAUDE_KINDS, 2));
  a.refresh();
  a.append(j1, first_lines(CODEX_KINDS, 1));
  a.append(j2, "{}\n");
  fs::remove(j3);
  // Whole sizes count, also for journals that would only be read from their resume point.
  const std::int64_t pending = static_cast<std::int64_t>(fs::file_size(j1) + fs::file_size(j2));
  EXPECT_EQ(a.refresh({}, pending - 1), "{\"reparsed\": 0, \"removed\": 0, \"deferred\": true, \"pending_bytes\": " +
                                            std::to_string(pending) + ", \"unavailable_roots\": []}");
  EXPECT_EQ(a.query("SELECT count(*) FROM files WHERE path = ?", {j3}), Strings{"1"});  // not removed either
  EXPECT_EQ(a.refresh({}, pending), a.updated(2, 1));
}

TEST(RefreshCache, RemovesVanishedJournalsOnlyUnderRootsThatWereWalked) {
  Archive a;
  const std::string r1 = a.root;
  const std::string r2 = (a.dir / "second").string();
  const std::string gone = a.write(r1 + "/gone.jsonl", first_lines(CLAUDE_KINDS, 3));
  const std::string hidden = a.write(r1 + "/locked/h.jsonl", first_lines(CLAUDE_KINDS, 3));
  const std::string far = a.write(r2 + "/far.jsonl", first_lines(CLAUDE_KINDS, 3));
  EXPECT_EQ(a.refresh({r1, r2}), a.updated(3, 0));

  // A narrower refresh leaves the journals of the other root alone.
  EXPECT_EQ(a.refresh({r1}), a.updated(0, 0));
  EXPECT_EQ(a.query("SELECT count(*) FROM files WHERE path = ?", {far}), Strings{"1"});

  // Gone under a walked root: its rows go from all three tables. Under a root that is
  // missing, or a folder that cannot be listed, they stay.
  fs::remove(gone);
  fs::remove_all(r2);
  g_real_open = platform::sys::open;
  {
    platform::sys::Override refuse(platform::sys::open, refusing_open);
    EXPECT_EQ(a.refresh({r1, r2}), a.updated(0, 1, {r2, r1 + "/locked"}));
  }
  for (const std::string table : {"records", "files", "resume"}) {
    EXPECT_EQ(a.query("SELECT count(*) FROM " + table + " WHERE path = ?", {gone}), Strings{"0"}) << table;
    EXPECT_NE(a.query("SELECT count(*) FROM " + table + " WHERE path = ?", {hidden}), Strings{"0"}) << table;
    EXPECT_NE(a.query("SELECT count(*) FROM " + table + " WHERE path = ?", {far}), Strings{"0"}) << table;
  }
  EXPECT_EQ(a.refresh({r1}), a.updated(0, 0));
}

// ---- The refresh's first steps taken early ----

// A refresh given the lock and the walk a RefreshStart took meets every journal made, grown or
// removed before the start, and gives the lock up when it ends.
TEST(RefreshStart, ARefreshWithItMeetsEveryChangeMadeBeforeIt) {
  struct Case {
    std::string name;
    std::function<void(const Archive&, const std::string& kept)> change;
    int reparsed, removed;
    Strings journals;  // below the root, as `files` should hold them after
  };
  const std::vector<Case> cases = {
      {"nothing", [](const Archive&, const std::string&) {}, 0, 0, {"gone.jsonl", "kept.jsonl"}},
      {"made",
       [](const Archive& a, const std::string&) { a.write("sub/new.jsonl", first_lines(CLAUDE_KINDS, 3)); },
       1,
       0,
       {"gone.jsonl", "kept.jsonl", "sub/new.jsonl"}},
      {"grown",
       [](const Archive& a, const std::string& kept) { a.append(kept, first_lines(CLAUDE_KINDS, 3)); },
       1,
       0,
       {"gone.jsonl", "kept.jsonl"}},
      {"removed",
       [](const Archive& a, const std::string&) { fs::remove(a.root + "/gone.jsonl"); },
       0,
       1,
       {"kept.jsonl"}},
  };
  for (const Case& c : cases) {
    Archive a;
    const std::string kept = a.write("kept.jsonl", first_lines(CLAUDE_KINDS, 3));
    a.write("gone.jsonl", first_lines(CLAUDE_KINDS, 2));
    ASSERT_EQ(a.refresh(), a.updated(2, 0)) << c.name;
    c.change(a, kept);

    RefreshStart start(Strings{a.root}, a.cache);
    EXPECT_TRUE(start.has_lock()) << c.name;
    EXPECT_FALSE(_cache_lock(a.cache).has_value()) << c.name;
    EXPECT_EQ(dumped(refresh_cache(Strings{a.root}, a.cache, true, 5.0, std::nullopt, &start)),
              a.updated(c.reparsed, c.removed))
        << c.name;
    EXPECT_FALSE(start.has_lock()) << c.name;
    EXPECT_TRUE(_cache_lock(a.cache).has_value()) << c.name;
    Strings want;
    for (const std::string& name : c.journals) want.push_back(a.root + "/" + name);
    EXPECT_EQ(a.query("SELECT path FROM files ORDER BY path"), want) << c.name;
    EXPECT_EQ(stored_records(a.cache, kept), read_directly(kept)) << c.name;
  }
}

// The start holds the writer lock against other runs until a refresh takes it or the start
// ends; a start for other roots or another index is let go, and the refresh takes its own.
TEST(RefreshStart, HoldsTheLockUntilTakenOrGoneAndIsLetGoForAnotherRefresh) {
  Archive a;
  a.write("j.jsonl", first_lines(CLAUDE_KINDS, 3));
  const std::string other_root = (a.dir / "other").string();
  Archive b;
  b.write("k.jsonl", first_lines(CLAUDE_KINDS, 3));
  {
    RefreshStart start(Strings{a.root}, a.cache);
    ASSERT_TRUE(start.has_lock());
    EXPECT_EQ(run_child("lock", {{"TALKS_INDEX_DB", a.cache}}), "busy");
    EXPECT_EQ(a.refresh(), R"({"reparsed": 0, "removed": 0, "busy": true})");
  }
  EXPECT_EQ(run_child("lock", {{"TALKS_INDEX_DB", a.cache}}), "taken");

  struct Case {
    std::string name;
    Strings roots;
    std::string cache;
    std::string answer;
  };
  fs::create_directories(other_root);
  const std::vector<Case> cases = {
      {"other roots", {other_root}, a.cache, a.updated(0, 0)},
      {"another index", {b.root}, b.cache, b.updated(1, 0)},
  };
  for (const Case& c : cases) {
    RefreshStart start(Strings{a.root}, a.cache);
    ASSERT_TRUE(start.has_lock()) << c.name;
    EXPECT_EQ(dumped(refresh_cache(c.roots, c.cache, true, 5.0, std::nullopt, &start)), c.answer) << c.name;
    EXPECT_FALSE(start.has_lock()) << c.name;
    EXPECT_EQ(run_child("lock", {{"TALKS_INDEX_DB", a.cache}}), "taken") << c.name;
  }
}

// A start that could not take the lock (another run holds it) or could not even try (no
// folder for the index) leaves the refresh its own steps: it then answers busy, refreshes, or
// fails as it does without a start.
TEST(RefreshStart, UntakenStepsAreTheRefreshsOwn) {
  Archive a;
  a.write("j.jsonl", first_lines(CLAUDE_KINDS, 3));
  fs::create_directories(fs::path(a.cache).parent_path());
  {
    auto held = _cache_lock(a.cache);
    ASSERT_TRUE(held.has_value());
    RefreshStart start(Strings{a.root}, a.cache);
    EXPECT_FALSE(start.has_lock());
    EXPECT_EQ(dumped(refresh_cache(Strings{a.root}, a.cache, true, 5.0, std::nullopt, &start)),
              R"({"reparsed": 0, "removed": 0, "busy": true})");
    held.reset();
    EXPECT_EQ(dumped(refresh_cache(Strings{a.root}, a.cache, true, 5.0, std::nullopt, &start)), a.updated(1, 0));
  }

  write_text(a.dir / "file", "");
  const std::string unreachable = (a.dir / "file" / "talks.db").string();
  RefreshStart start(Strings{a.root}, unreachable);
  EXPECT_FALSE(start.has_lock());
  const auto failure = [&](RefreshStart* given) {
    try {
      refresh_cache(Strings{a.root}, unreachable, true, 5.0, std::nullopt, given);
    } catch (const platform::OsError& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(failure(&start), failure(nullptr));
  EXPECT_NE(failure(nullptr), "no failure");
}

TEST(RefreshCache, GivenRootsAreMadeAbsolute) {
  Archive a;
  a.write("sub/j.jsonl", first_lines(CLAUDE_KINDS, 3));
  const fs::path before = fs::current_path();
  fs::current_path(a.dir.path());
  const std::string result = dumped(refresh_cache(Strings{"archive/./sub/"}, a.cache));
  fs::current_path(before);
  EXPECT_EQ(result, a.updated(1, 0));
  EXPECT_EQ(a.query("SELECT path FROM files"), Strings{a.root + "/sub/j.jsonl"});
}

TEST(RefreshCache, AJournalThatCannotBeReadIsSkippedKeptAndTriedAgain) {
  Archive a;
  const std::string open = a.write("open.jsonl", first_lines(CLAUDE_KINDS, 3));
  const std::string locked = a.write("locked.jsonl", first_lines(CLAUDE_KINDS, 3));
  a.refresh();
  const JournalState before = state_of(a.cache, locked);
  const Strings before_time = a.query("SELECT mtime FROM files WHERE path = ?", {locked});
  a.append(open, first_lines(CLAUDE_KINDS, 3));
  a.append(locked, first_lines(CLAUDE_KINDS, 3));
  const std::string fresh = a.write("new/locked.jsonl", first_lines(CLAUDE_KINDS, 3));

  g_real_open = platform::sys::open;
  {
    platform::sys::Override refuse(platform::sys::open, refusing_open);
    EXPECT_EQ(a.refresh(), "{\"reparsed\": 1, \"removed\": 0, \"unavailable_roots\": [], \"unreadable\": [\"" + locked +
                               "\", \"" + fresh + "\"]}");
  }
  EXPECT_EQ(state_of(a.cache, locked), before);
  EXPECT_EQ(a.query("SELECT mtime FROM files WHERE path = ?", {locked}), before_time);
  EXPECT_EQ(a.query("SELECT count(*) FROM files WHERE path = ?", {fresh}), Strings{"0"});
  EXPECT_EQ(stored_records(a.cache, open), read_directly(open));

  EXPECT_EQ(a.refresh(), a.updated(2, 0));
  EXPECT_EQ(stored_records(a.cache, locked), read_directly(locked));
}

TEST(RefreshCache, AFailedCommitIsReportedAndLeavesTheIndexAsItWas) {
  Archive a;
  const std::string path = a.write("j.jsonl", first_lines(CLAUDE_KINDS, 3));
  a.refresh();
  const JournalState before = state_of(a.cache, path);
  a.append(path, first_lines(CLAUDE_KINDS, 3));
  {
    auto reader = Connection::open(a.cache);
    reader.execute("BEGIN");
    reader.query("SELECT count(*) FROM records");  // a read that keeps its lock
    try {
      refresh_cache(Strings{a.root}, a.cache, true, 0.2);
      ADD_FAILURE() << "no error";
    } catch (const core::store::sqlite::Error& e) {
      EXPECT_EQ(e.python_name(), "OperationalError");
      EXPECT_EQ(std::string(e.what()), "database is locked");
    }
  }
  EXPECT_EQ(state_of(a.cache, path), before);
  EXPECT_EQ(a.refresh(), a.updated(1, 0));
}

// Every row of every table in rowid order, the rowid with it: two indexes give the same lines
// exactly when they hold the same rows, written in the same order.
Strings every_row(const std::string& db) {
  Strings out;
  for (const std::string table : {"meta", "files", "records", "resume"}) {
    for (const auto& row : rows(db, "SELECT rowid, * FROM " + table + " ORDER BY rowid"))
      out.push_back(table + ": " + row);
  }
  return out;
}

// A Claude Code journal of `count` user lines from line number `from` on.
std::string numbered_claude_lines(int from, int count) {
  std::string out;
  for (int i = from; i < from + count; ++i) {
    out +=
        R"({"type":"user","timestamp":"2026-03-12T08:00:00.000Z","sessionId":"big","message":{"role":"user","content":"Line )" +
        std::to_string(i) + R"( of the Mosaic ЖУРНАЛ, with Tiles and GROUT to make the line a little longer"}})" + "\n";
  }
  return out;
}

// Journals read on many threads give the writer the same work as one thread reading them in
// turn: the same rows in the same order, the same results, the same journals taken back.
TEST(RefreshCache, ReadingOnManyThreadsStoresWhatOneThreadStores) {
  Archive a;
  const std::string big = a.write("p/big.jsonl", numbered_claude_lines(0, 2000));  // passes in several pieces
  const std::string claude = a.write("p/claude.jsonl", CLAUDE_KINDS);
  const std::string codex = a.write("q/codex.jsonl", CODEX_KINDS);
  a.write("q/codex crlf.jsonl", with_crlf(CODEX_KINDS));
  a.write("q/unknown.jsonl", "{\"x\": 1}\nlast");
  a.write("q/empty.jsonl", "not json\n");
  const std::string gone = a.write("r/gone.jsonl", first_lines(CLAUDE_KINDS, 5));
  a.write("r/locked.jsonl", first_lines(CLAUDE_KINDS, 5));
  for (int i = 0; i < 24; ++i)
    a.write("s/" + std::to_string(i) + ".jsonl", first_lines(i % 2 ? CLAUDE_KINDS : CODEX_KINDS, i % 9));

  struct Build {
    int threads;
    std::string cache;
    Strings results;
  };
  std::vector<Build> builds;
  for (const int threads : {1, 3, 16})
    builds.push_back({threads, (a.dir / ("t" + std::to_string(threads) + ".db")).string(), {}});
  const auto refresh_all = [&] {
    g_real_open = platform::sys::open;
    platform::sys::Override refuse(platform::sys::open, refusing_open);
    for (auto& b : builds) {
      core::search::set_reading_threads(b.threads);
      b.results.push_back(dumped(refresh_cache(Strings{a.root}, b.cache)));
    }
    core::search::set_reading_threads(0);
  };

  refresh_all();
  // Grown, rewritten, gone: read from resume points, read whole, removed.
  a.append(big, numbered_claude_lines(2000, 500));
  a.append(codex, first_lines(CODEX_KINDS, 4));
  a.write(claude, first_lines(CLAUDE_KINDS, 7));
  fs::remove(gone);
  refresh_all();

  const Strings one = every_row(builds[0].cache);
  ASSERT_GT(one.size(), 2500u);
  EXPECT_EQ(builds[0].results[1], "{\"reparsed\": 3, \"removed\": 1, \"unavailable_roots\": [], \"unreadable\": [\"" +
                                      a.root + "/r/locked.jsonl\"]}");
  for (const auto& b : builds) {
    SCOPED_TRACE(b.threads);
    EXPECT_EQ(b.results, builds[0].results);
    EXPECT_TRUE(every_row(b.cache) == one);  // (the rows are too many to print)
  }
  EXPECT_EQ(stored_records(builds[2].cache, big), read_directly(big));
}

// Another connection's write lock, held for a moment, is waited for as the time-out allows;
// it once failed the refresh at once with "database is locked".
TEST(RefreshCache, WaitsForAnotherWritersLockInsteadOfFailingAtOnce) {
  Archive a;
  const std::string path = a.write("j.jsonl", first_lines(CLAUDE_KINDS, 3));
  a.refresh();
  a.append(path, first_lines(CLAUDE_KINDS, 3));
  auto writer = Connection::open(a.cache);
  writer.execute("BEGIN IMMEDIATE");
  std::thread release([&writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    writer.commit();
  });
  std::string result;
  try {
    result = dumped(refresh_cache(Strings{a.root}, a.cache, true, 5.0));
  } catch (const core::store::sqlite::Error& e) {
    result = e.what();
  }
  release.join();
  EXPECT_EQ(result, a.updated(1, 0));
}

// A refresh that finds no journal changed writes nothing: the index file keeps every byte (a
// transaction that changed a page would have bumped its change counter), no rollback journal
// is left, and another connection's write lock does not stop it, even without any wait for
// locks. Unless the word index has work of its own: rows it has not taken in, or no word
// index at all.
TEST(RefreshCache, NothingChangedWritesNothingUnlessTheWordIndexLagsBehind) {
  struct Case {
    std::string name;
    std::string sql;  // run on the index before the refresh
    bool is_written;
    std::string word;  // found through the word index afterwards
  };
  const Case cases[] = {
      {"nothing to do", "", false, "hello"},
      {"a row written by another program",
       "INSERT INTO records (path, idx, text, low) VALUES ('elsewhere', 0, 'Zebra crossing', 'zebra crossing')", true,
       "zebra"},
      {"no word index",
       "DROP TRIGGER words_pending_insert; DROP TABLE words; DROP TABLE words_terms; DROP TABLE words_pending;", true,
       "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Archive a;
    a.write("p/j.jsonl", CLAUDE_KINDS);
    a.write("q/k.jsonl", first_lines(CLAUDE_KINDS, 3));
    ASSERT_EQ(a.refresh(), a.updated(2, 0));
    if (!c.sql.empty()) execute(a.cache, c.sql);
    const std::string before = read_text(a.cache);
    if (!c.is_written) {
      auto writer = Connection::open(a.cache);
      writer.execute("BEGIN IMMEDIATE");
      EXPECT_EQ(dumped(refresh_cache(Strings{a.root}, a.cache, true, 0.0)), a.updated(0, 0));
      writer.rollback();
      EXPECT_EQ(read_text(a.cache), before);
      EXPECT_FALSE(fs::exists(a.cache + "-journal"));
      continue;
    }
    EXPECT_EQ(a.refresh(), a.updated(0, 0));
    EXPECT_NE(read_text(a.cache), before);
    EXPECT_EQ(a.query("SELECT count(*) FROM words_pending"), Strings{"0"});
    const Strings found = a.query("SELECT count(*) FROM words WHERE words MATCH ?", {c.word});
    EXPECT_NE(found, Strings{"0"});
    EXPECT_EQ(found, a.query("SELECT count(*) FROM records WHERE low LIKE ?", {"%" + c.word + "%"}));
  }
}

TEST(RefreshCache, AStaleIndexIsRebuiltBesideItAndSwappedIn) {
  Archive a;
  const std::string path = a.write("j.jsonl", CODEX_KINDS);
  a.refresh();
  execute(a.cache, "UPDATE meta SET value = 'old'; UPDATE records SET text = 'old';");
  // Leftovers of a rebuild that did not finish are cleared first.
  write_text(a.cache + ".rebuild", "not a database");
  write_text(a.cache + ".rebuild-journal", "junk");
  auto reader = Connection::open(a.cache);
  EXPECT_EQ(a.refresh(), "{\"reparsed\": 1, \"removed\": 0, \"unavailable_roots\": [], \"rebuilt\": true}");
  EXPECT_EQ(a.query("SELECT value FROM meta"), Strings{VERSION});
  EXPECT_EQ(stored_records(a.cache, path), read_directly(path));
  EXPECT_FALSE(fs::exists(a.cache + ".rebuild"));
  EXPECT_FALSE(fs::exists(a.cache + ".rebuild-journal"));
  // A reader that had the old file open goes on reading it.
  EXPECT_EQ(reader.query("SELECT value FROM meta").at(0).at(0), core::store::sqlite::Value(std::string("old")));
  EXPECT_EQ(a.refresh(), a.updated(0, 0));
}

TEST(RefreshCache, AStaleIndexStaysWhileARootIsMissingOrRebuildingIsNotAllowed) {
  Archive a;
  const std::string path = a.write("j.jsonl", first_lines(CLAUDE_KINDS, 3));
  const std::string missing = (a.dir / "unplugged").string();
  a.refresh();
  execute(a.cache, "UPDATE meta SET value = 'old';");
  const JournalState before = state_of(a.cache, path);
  EXPECT_EQ(a.refresh({a.root, missing}),
            "{\"reparsed\": 0, \"removed\": 0, \"stale\": true, \"unavailable_roots\": [\"" + missing + "\"]}");
  EXPECT_EQ(dumped(refresh_cache(Strings{a.root}, a.cache, false)),
            R"({"reparsed": 0, "removed": 0, "stale": true, "unavailable_roots": []})");
  EXPECT_EQ(state_of(a.cache, path), before);
  EXPECT_EQ(a.query("SELECT value FROM meta"), Strings{"old"});
}

int (*g_real_rename)(const char*, const char*) = nullptr;
int refusing_rename(const char*, const char*) {
  errno = EACCES;
  return -1;
}

TEST(RefreshCache, ARebuildThatCannotBeSwappedInIsAnError) {
  // Linux lets a file that readers keep open be replaced, so a failed rename is a real fault,
  // not a reader to wait for.
  Archive a;
  a.write("j.jsonl", first_lines(CLAUDE_KINDS, 3));
  a.refresh();
  execute(a.cache, "UPDATE meta SET value = 'old';");
  g_real_rename = platform::sys::rename;
  {
    platform::sys::Override refuse(platform::sys::rename, refusing_rename);
    try {
      a.refresh();
      ADD_FAILURE() << "no error";
    } catch (const platform::OsError& e) {
      EXPECT_EQ(e.call(), "rename");
      EXPECT_EQ(e.errnum(), EACCES);
    }
  }
  EXPECT_EQ(a.query("SELECT value FROM meta"), Strings{"old"});
  EXPECT_TRUE(fs::exists(a.cache + ".rebuild"));  // left for the next rebuild to clear
  EXPECT_EQ(a.refresh(), "{\"reparsed\": 1, \"removed\": 0, \"unavailable_roots\": [], \"rebuilt\": true}");
}

// ---- A full disk and a failing sync ----

// Every row of the four tables, sorted.
Strings whole_index(const std::string& db) {
  Strings out;
  for (const std::string table : {"meta", "files", "records", "resume"}) {
    for (const auto& row : rows(db, "SELECT * FROM " + table)) out.push_back(table + ": " + row);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The refresh that `setup` leaves to do, with the table entry failing with `errnum` from its
// N-th call on, for each N until the refresh needs fewer calls: each failed refresh must throw
// SQLite's error and leave the index exactly as it was; the next refresh must give what a clean
// build gives. Gives the number of failed refreshes.
template <auto& entry>
int fail_refresh_from_each_call(const std::function<void(Archive&)>& setup, int errnum, const std::string& message) {
  Archive a(platform_test::memory_folder());  // many syncs, none of them under test
  a.write("grows.jsonl", first_lines(CLAUDE_KINDS, 12));
  a.write("codex.jsonl", first_lines(CODEX_KINDS, 12));
  a.write("goes.jsonl", first_lines(CLAUDE_KINDS, 4));
  a.refresh();
  setup(a);
  const std::string start = read_text(a.cache);
  const Strings before = whole_index(a.cache);
  const std::string clean_cache = (a.dir / "clean.db").string();
  refresh_cache(Strings{a.root}, clean_cache);
  const Strings clean = whole_index(clean_cache);
  EXPECT_NE(before, clean);

  int failures = 0;
  for (int from = 1;; ++from) {
    SCOPED_TRACE(from);
    fs::remove(a.cache + "-journal");
    write_text(a.cache, start);
    bool has_failed = false;
    try {
      support::FailingCall<entry> failing(from, errnum);
      refresh_cache(Strings{a.root}, a.cache);
      has_failed = failing.has_failed();
      if (!has_failed) {
        EXPECT_EQ(whole_index(a.cache), clean);
        return failures;
      }
      ADD_FAILURE() << "a failed call went unreported";
    } catch (const core::store::sqlite::Error& e) {
      EXPECT_EQ(e.python_name(), "OperationalError");
      EXPECT_EQ(std::string(e.what()), message);
    }
    ++failures;
    // Whatever the failure left on disk (a journal the rollback could not play back, a side
    // file), the next reader sees the index as it was.
    EXPECT_EQ(whole_index(a.cache), before);
    a.refresh();
    EXPECT_EQ(whole_index(a.cache), clean);
    if (::testing::Test::HasFailure()) return failures;
  }
}

void grow_and_remove(Archive& a) {
  a.append(a.root + "/grows.jsonl", CLAUDE_KINDS.substr(first_lines(CLAUDE_KINDS, 12).size()));
  a.write("new.jsonl", first_lines(CODEX_KINDS, 8));
  fs::remove(a.root + "/goes.jsonl");
}

void make_stale(Archive& a) {
  grow_and_remove(a);
  execute(a.cache, "UPDATE meta SET value = 'old';");
}

TEST(RefreshCache, AFullDiskDuringARefreshLeavesTheIndexAsItWas) {
  EXPECT_GT(fail_refresh_from_each_call<platform::sys::pwrite>(grow_and_remove, ENOSPC, "database or disk is full"), 5);
}

TEST(RefreshCache, AFullDiskDuringARebuildLeavesTheStaleIndexAsItWas) {
  // The rebuild writes its side file only; the stale index is not touched until the rename.
  EXPECT_GT(fail_refresh_from_each_call<platform::sys::pwrite>(make_stale, ENOSPC, "database or disk is full"), 5);
}

// SQLite syncs outside its replaceable calls; only the test build routes its syncs.
TEST(RefreshCache, AFailedSyncDuringARefreshLeavesTheIndexAsItWas) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  EXPECT_GE(fail_refresh_from_each_call<platform::sys::fdatasync>(grow_and_remove, EIO, "disk I/O error"), 2);
}

TEST(RefreshCache, AFailedSyncDuringARebuildLeavesTheStaleIndexAsItWas) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  EXPECT_GE(fail_refresh_from_each_call<platform::sys::fdatasync>(make_stale, EIO, "disk I/O error"), 2);
}

}  // namespace
