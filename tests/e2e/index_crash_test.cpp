// The index command killed with SIGKILL at many points of a first build, of a refresh after
// journals grew or one went away, and of a rebuild of a stale index (the fault points of the
// test build, platform/faults.hpp). After each kill the index must open whole and answer find
// with exactly what it held before the run or what a clean build holds (a refresh is one
// transaction and a rebuild one rename: nothing in between may show), and the next run must
// leave exactly the rows of a clean build and no side files.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/index_tables.hpp"
#include "platform/faults.hpp"
#include "platform/file_lock.hpp"
#include "support/sandbox.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using index_test::IndexTables;
using index_test::read_tables;
using support::RunOutput;
using support::Sandbox;

const fs::path SEARCH_DATA = fs::path(TALVONIX_SOURCE_DIR) / "tests/e2e/data/search";
const fs::path CORE_DATA = fs::path(TALVONIX_SOURCE_DIR) / "tests/core/data";
const std::string CLAUDE_JOURNAL = ".claude/projects/-w-kitchen/aaaa-1111.jsonl";
const std::string CODEX_JOURNAL = ".codex/sessions/2026/03/10/rollout-2026-03-10T10-00-00-bbbb.jsonl";

// What a run may leave beside the index when killed: the journal, the rebuilt index, and the
// side files of a new word index of either (`words` and words_terms).
const std::string SIDE_FILES[] = {
    "-journal",       ".rebuild",       ".rebuild-journal",       ".words",
    ".words-journal", ".rebuild.words", ".rebuild.words-journal", ".terms",
    ".terms-journal", ".rebuild.terms", ".rebuild.terms-journal",
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Five journals of both formats under one root (the search archive, the readers' journals
// of every kind and one with a NUL byte), and the index over them, in a sandbox.
// In memory: a kill is the death of a process, not of the machine, so the disk's syncs (a third
// of a second per build) would prove nothing.
struct World {
  Sandbox box{platform_test::memory_folder()};
  fs::path archive = box.root() / "archive";
  fs::path db = box.root() / "cache/talks.db";

  World() {
    fs::copy(SEARCH_DATA, archive, fs::copy_options::recursive);
    fs::copy_file(CORE_DATA / "claude_kinds.jsonl", archive / "claude_kinds.jsonl");
    fs::copy_file(CORE_DATA / "codex_kinds.jsonl", archive / "codex_kinds.jsonl");
    // A text with a NUL byte: the word index keeps its row among those it is unsure of.
    box.write(archive / "nul/-w-nul/dddd-4444.jsonl",
              R"({"type":"user","timestamp":"2026-03-12T08:00:00.000Z","sessionId":"dddd-4444",)"
              R"("message":{"role":"user","content":"before\u0000after the nul"}})"
              "\n");
    fs::create_directories(db.parent_path());
    box.set_env("TZ", "UTC0");
    box.set_env("TALKS_ROOTS", archive.string());
    box.set_env("TALKS_CACHE", db.string());
  }

  RunOutput index(const std::string& fault = {}) {
    if (!fault.empty()) box.set_env("TALVONIX_FAULT", fault);
    RunOutput r = box.run_core({"index", "--json"});
    box.unset_env("TALVONIX_FAULT");
    return r;
  }

  // A clean build of the journals as they are now, in an index of its own: its bytes.
  std::string clean_build() {
    const fs::path clean = box.root() / "clean.db";
    box.set_env("TALKS_CACHE", clean.string());
    const RunOutput built = index();
    box.set_env("TALKS_CACHE", db.string());
    EXPECT_EQ(built.exit_code, 0) << built.err;
    return read_file(clean);
  }

  // find on the index as it lies: with the writer lock held here, its own refresh is busy.
  RunOutput find_as_it_lies() const {
    platform::UniqueFd lock = platform::open_lock_file(db.string() + ".lock");
    EXPECT_TRUE(platform::try_lock(lock.get()));
    return box.run_core({"find", "tiles", "--json"});
  }

  // The index file as `bytes` (none: no index), with no journal or side file beside it.
  void put_index(const std::optional<std::string>& bytes) const {
    for (const std::string end : {"", "-journal"}) fs::remove(db.string() + end);
    for (const std::string& end : SIDE_FILES) fs::remove(db.string() + end);
    if (bytes) support::write_file(db, *bytes);
  }

  bool has_side_files() const {
    for (const std::string& end : SIDE_FILES) {
      if (fs::exists(db.string() + end)) return true;
    }
    return false;
  }
};

// What a reader meets in an index: find's whole answer, and the tables after it.
struct Seen {
  int exit_code = 0;
  std::string out, err;
  IndexTables tables;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* out) {
  *out << "exit " << s.exit_code << ", err " << ::testing::PrintToString(s.err) << ", out " << s.out.substr(0, 300)
       << ", ";
  index_test::PrintTo(s.tables, out);
}

Seen seen_in(const World& w) {
  const RunOutput found = w.find_as_it_lies();
  return {found.exit_code, found.out, found.err, read_tables(w.db.string())};
}

enum class Scene { first_build, grown, removed, rebuild, grown_often };

std::string claude_line(const std::string& text) {
  return R"({"type":"user","timestamp":"2026-03-12T08:00:00.000Z","sessionId":"aaaa-1111","message":{"role":"user","content":")" +
         text + "\"}}\n";
}

std::string codex_line(const std::string& text) {
  return R"({"timestamp":"2026-03-12T08:00:01.000Z","type":"event_msg","payload":{"type":"user_message","message":")" +
         text + "\"}}\n";
}

// Builds the index the scene starts from, then changes the journals (or the index) the way the
// scene says. The run to be killed then has this to do.
void set_scene(World& w, Scene scene) {
  if (scene == Scene::first_build) return;
  const RunOutput built = w.index();
  ASSERT_EQ(built.exit_code, 0) << built.err;
  switch (scene) {
    case Scene::grown:
      support::append_file(w.archive / CLAUDE_JOURNAL,
                           claude_line("Now the mosaic tiles") + claude_line("And the border tiles"));
      support::append_file(w.archive / CODEX_JOURNAL, codex_line("Are the tiles pods still ready?"));
      support::append_file(w.archive / "claude_kinds.jsonl", claude_line("kinds grew by a line"));
      break;
    case Scene::removed: fs::remove(w.archive / "codex_kinds.jsonl"); break;
    case Scene::rebuild: {
      support::append_file(w.archive / CLAUDE_JOURNAL, claude_line("Now the mosaic tiles"));
      // Built by readers of another version: the run rebuilds it beside it and swaps it in.
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(w.db.c_str(), &db), SQLITE_OK);
      EXPECT_EQ(
          sqlite3_exec(db, "UPDATE meta SET value = 'earlier' WHERE key = 'reader_version'", nullptr, nullptr, nullptr),
          SQLITE_OK);
      sqlite3_close(db);
      break;
    }
    case Scene::grown_often:
      // Each refresh adds a small segment to both tables of the word index; with the one the
      // build left, the run to be killed makes the four that it merges.
      for (const char* const text : {"The quokka tiles", "The wombat tiles"}) {
        support::append_file(w.archive / CLAUDE_JOURNAL, claude_line(text));
        const RunOutput grown = w.index();
        ASSERT_EQ(grown.exit_code, 0) << grown.err;
      }
      support::append_file(w.archive / CLAUDE_JOURNAL, claude_line("The numbat tiles"));
      break;
    case Scene::first_build: break;
  }
}

// How the hits of a point are tried: every N, split over shards that run as tests of their own;
// or N = 1, 2, 4, 8, ... for a point whose hits all come before anything reaches the disk.
enum class Step { every, doubling };

struct KillCase {
  Scene scene;
  std::string point;
  Step step = Step::every;
  int shard = 0;
  int shards = 1;
};

const char* const SCENE_NAMES[] = {"FirstBuild", "Grown", "Removed", "Rebuild", "GrownOften"};

void PrintTo(const KillCase& c, std::ostream* out) {
  *out << SCENE_NAMES[static_cast<int>(c.scene)] << " " << c.point << " " << c.shard + 1 << "/" << c.shards;
}

std::vector<KillCase> kill_cases() {
  struct Point {
    std::string name;
    Step step;
    int shards;
  };
  // Every write, sync and removal of a file counts (SQLite's through the call table), so the
  // kills land between any two steps of the commits, including the schema's own.
  const std::vector<Point> io = {{"pwrite", Step::every, 4}, {"fdatasync", Step::every, 2}, {"unlink", Step::every, 1}};
  const std::vector<Point> fill = {{"index.record", Step::doubling, 1},
                                   {"index.journal", Step::every, 1},
                                   {"index.commit", Step::every, 1},
                                   {"index.committed", Step::every, 1}};
  // A word index made anew (a first build, a rebuild) is merged in its side files at the end.
  const Point merged = {"index.words_merged", Step::every, 1};
  const std::vector<std::pair<Scene, std::vector<Point>>> scenes = {
      {Scene::first_build, {merged}},
      {Scene::grown, {}},
      {Scene::removed,
       {{"index.removed", Step::every, 1}, {"index.commit", Step::every, 1}, {"index.committed", Step::every, 1}}},
      {Scene::rebuild,
       {{"rename", Step::every, 1}, {"rebuild.rename", Step::every, 1}, {"rebuild.renamed", Step::every, 1}, merged}},
      // A refresh that wrote to the word index merges some of its small segments at the end.
      {Scene::grown_often, {{"index.words_tidied", Step::every, 1}}},
  };
  std::vector<KillCase> cases;
  for (const auto& [scene, own] : scenes) {
    std::vector<Point> points = io;
    if (scene != Scene::removed) points.insert(points.end(), fill.begin(), fill.end());
    points.insert(points.end(), own.begin(), own.end());
    for (const auto& p : points) {
      for (int shard = 0; shard < p.shards; ++shard) cases.push_back({scene, p.name, p.step, shard, p.shards});
    }
  }
  return cases;
}

std::string case_name(const ::testing::TestParamInfo<KillCase>& info) {
  std::string name = std::string(SCENE_NAMES[static_cast<int>(info.param.scene)]) + "_";
  for (const char c : info.param.point) name += c == '.' ? '_' : c;
  if (info.param.shards > 1) {
    // One append at a time: GCC 12 warns falsely (-Wrestrict) about "_" + std::string here.
    name += '_';
    name += std::to_string(info.param.shard + 1);
    name += "of";
    name += std::to_string(info.param.shards);
  }
  return name;
}

class IndexKilled : public ::testing::TestWithParam<KillCase> {};

TEST_P(IndexKilled, LeavesTheIndexWholeAndTheNextRunConverges) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  const KillCase& c = GetParam();
  World w;
  set_scene(w, c.scene);
  const std::optional<std::string> start =
      fs::exists(w.db) ? std::optional<std::string>(read_file(w.db)) : std::nullopt;

  // What a reader meets in the index the run starts from, and in a clean build.
  const std::string clean = w.clean_build();
  w.put_index(start);
  const Seen before = seen_in(w);
  w.put_index(clean);
  const Seen after = seen_in(w);
  ASSERT_NE(before, after);

  int kills = 0;
  for (std::int64_t n = c.shard + 1;; n = c.step == Step::doubling ? n * 2 : n + c.shards) {
    SCOPED_TRACE(c.point + ":" + std::to_string(n));
    w.put_index(start);
    const RunOutput killed = w.index(c.point + ":" + std::to_string(n));
    if (killed.exit_code >= 0) {
      // Fewer hits than n: the run went through.
      EXPECT_EQ(killed.exit_code, 0) << killed.err;
      break;
    }
    ASSERT_EQ(killed.exit_code, -SIGKILL) << killed.err;  // a signal ends it as -N
    ++kills;

    const Seen now = seen_in(w);
    EXPECT_TRUE(now == before || now == after) << ::testing::PrintToString(now);

    const RunOutput next = w.index();
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(next.out.find("\"busy\""), std::string::npos) << next.out;
    EXPECT_EQ(read_tables(w.db.string()), after.tables);
    EXPECT_FALSE(w.has_side_files());
    if (::testing::Test::HasFailure()) break;  // one kill's report is enough to go on
  }
  if (c.shard == 0) {
    EXPECT_GT(kills, 0) << c.point << " was never hit";
  }
  RecordProperty("kills", kills);
  std::printf("%s: %d kills\n", case_name({c, 0}).c_str(), kills);
}

INSTANTIATE_TEST_SUITE_P(Points, IndexKilled, ::testing::ValuesIn(kill_cases()), case_name);

// A full disk or a failing sync (failing from that call on, as a full disk does) is reported
// with the not-built line and exit 1, and the index stays as it was for readers and the next run.
TEST(IndexFailing, AFullDiskOrAFailedSyncIsReportedAndLeavesTheIndexAsItWas) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  struct Case {
    Scene scene;
    std::string fault, message;
  };
  const Case cases[] = {
      {Scene::grown, "pwrite:1:ENOSPC", "database or disk is full"},
      {Scene::grown, "pwrite:20:ENOSPC", "database or disk is full"},
      {Scene::grown, "fdatasync:1:EIO", "disk I/O error"},
      {Scene::rebuild, "pwrite:1:ENOSPC", "database or disk is full"},
      {Scene::rebuild, "fdatasync:5:EIO", "disk I/O error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    World w;
    set_scene(w, c.scene);
    w.clean_build();
    const IndexTables clean = read_tables((w.box.root() / "clean.db").string());
    const Seen before = seen_in(w);
    const RunOutput failed = w.index(c.fault);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "talvonix: the index was not built (OperationalError): " + c.message + "\n");
    EXPECT_EQ(seen_in(w), before);
    const RunOutput next = w.index();
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(read_tables(w.db.string()), clean);
    EXPECT_FALSE(w.has_side_files());
  }
}

// A side file of a new word index, left by a run killed after its commit, goes with the next
// refresh, also one that finds nothing to write (no later run may make a word index anew).
TEST(IndexKilledAfterCommit, TheNextRefreshRemovesTheWordIndexSideFiles) {
  World w;
  ASSERT_EQ(w.index().exit_code, 0);
  const IndexTables built = read_tables(w.db.string());
  for (const std::string& end : SIDE_FILES) {
    if (end.find(".words") != std::string::npos || end.find(".terms") != std::string::npos) {
      support::write_file(w.db.string() + end, "left by a killed run");
    }
  }
  const RunOutput next = w.index();
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(next.out.rfind("{\"reparsed\": 0, \"removed\": 0", 0), 0u) << next.out;
  EXPECT_FALSE(w.has_side_files());
  EXPECT_EQ(read_tables(w.db.string()), built);
}

}  // namespace
