// The review state: its record checks, the settings section, the saved-fields list, and the
// store (load, migration, canonical save, lock, transaction) over real files.
#include "maps/review/map_review.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "base/json.hpp"
#include "platform/os_error.hpp"
#include "support/temp_folder.hpp"

namespace maps::review::map_review {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

Value json(std::string_view text) { return base::json::parse(text); }

// The message a check gives on `state`, or "" when the state passes.
std::string v2_failure(std::string_view text) {
  // Parsing stays outside the try block, so a case with broken JSON fails as a test error and
  // can't pass for a message from the check.
  Value state = json(text);
  try {
    _check_v2(state);
    return "";
  } catch (const base::ValueError& error) {
    return error.what();
  }
}

// A valid state with two sources and one request frozen over source aaa.
const std::string SOURCE_AAA = R"("aaa": {"client": "claude", "session": "s1", "project": "web", "path": "/j/a",
  "pos": 100, "boundary": 10, "mark": "m", "users": 3, "chars": 40})";
// The sources and the request are edited by exact text, so changing a blank or the member order
// here breaks the patterns used in the cases.
const std::string SOURCE_BBB = R"("bbb": {"client": "codex", "session": "s2", "project": "web", "path": "/j/b",
  "pos": 50, "boundary": 0, "mark": "m", "users": 1, "chars": 5})";
// The span fits source aaa exactly: it starts at boundary 10 and ends at pos 100. Cases that move
// either number by one break that fit.
const std::string REQUEST = R"({"id": "R1", "projects": {"web": "/m/web"}, "results": {},
  "spans": {"aaa": {"start": 10, "end": 100, "users": 3, "chars": 40}}})";

// `sources` and `requests` are joined without their outer brackets. `extra` must begin with a
// comma, because it follows the `last` member directly.
std::string state_with(const std::string& sources, const std::string& requests, const std::string& extra = "") {
  return R"({"version": 2, "sources": {)" + sources + R"(}, "requests": [)" + requests + R"(], "last": [])" + extra +
         "}";
}

// Replaces the first `from` in `text` with `to`.
std::string edited(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // A pattern that isn't found fails the test. Otherwise the case would quietly check the unedited
  // state.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Counters must be JSON integers: true and 3.0 are refused just like -1. A required member that is
// absent is reported by name, while a member with a bad value gives the general shape message.
TEST(MapReviewChecks, SourcesRetiredMarksAndTopLevel) {
  const std::string shape = "invalid state shape";
  const std::string base_sources = SOURCE_AAA + ", " + SOURCE_BBB;
  // `want` is the full message, or "" for a state that must pass.
  struct Case {
    std::string name, state, want;
  };
  // A cut has exactly four members and lies within its source: at 5 is below boundary 10, and 4
  // users exceed the source's 3. A retired mark needs pos above 0, and since it keeps no counts
  // its cut may only hold zeros. `touched` -5 is refused in a source but accepted in a mark. If a
  // mark names its client, it must also have a path, and its name must fit that client.
  const Case cases[] = {
      {"valid", state_with(base_sources, REQUEST), ""},
      {"pos true", state_with(edited(SOURCE_AAA, "\"pos\": 100", "\"pos\": true"), ""), shape},
      {"pos 3.0", state_with(edited(SOURCE_AAA, "\"pos\": 100", "\"pos\": 3.0"), ""), shape},
      {"pos -1", state_with(edited(SOURCE_AAA, "\"pos\": 100", "\"pos\": -1"), ""), shape},
      {"no pos", state_with(edited(SOURCE_AAA, "\"pos\": 100,", ""), ""), "missing member 'pos'"},
      {"boundary past pos", state_with(edited(SOURCE_AAA, "\"boundary\": 10", "\"boundary\": 101"), ""), shape},
      {"source touched -5", state_with(edited(SOURCE_AAA, "\"mark\"", "\"touched\": -5, \"mark\""), ""), shape},
      {"error_kind other", state_with(edited(SOURCE_AAA, "\"mark\"", "\"error_kind\": \"x\", \"mark\""), ""), shape},
      {"error_kind null", state_with(edited(SOURCE_AAA, "\"mark\"", "\"error_kind\": null, \"mark\""), ""), ""},
      {"await -1", state_with(edited(SOURCE_AAA, "\"mark\"", "\"await_cut\": -1, \"mark\""), ""), ""},
      {"await 5000", state_with(edited(SOURCE_AAA, "\"mark\"", "\"await_cut\": 5000, \"mark\""), ""), ""},
      {"await -2", state_with(edited(SOURCE_AAA, "\"mark\"", "\"await_cut\": -2, \"mark\""), ""), shape},
      {"await null", state_with(edited(SOURCE_AAA, "\"mark\"", "\"await_cut\": null, \"mark\""), ""), shape},
      {"await text", state_with(edited(SOURCE_AAA, "\"mark\"", "\"await_cut\": \"5\", \"mark\""), ""), shape},
      {"cut ok",
       state_with(edited(SOURCE_AAA, "\"mark\"", R"("cut": {"at": 50, "users": 1, "chars": 2, "mark": "x"}, "mark")"),
                  ""),
       ""},
      {"cut below boundary",
       state_with(edited(SOURCE_AAA, "\"mark\"", R"("cut": {"at": 5, "users": 1, "chars": 2, "mark": "x"}, "mark")"),
                  ""),
       shape},
      {"cut users above",
       state_with(edited(SOURCE_AAA, "\"mark\"", R"("cut": {"at": 50, "users": 4, "chars": 2, "mark": "x"}, "mark")"),
                  ""),
       shape},
      {"cut fifth member",
       state_with(
           edited(SOURCE_AAA, "\"mark\"", R"("cut": {"at": 50, "users": 1, "chars": 2, "mark": "x", "y": 1}, "mark")"),
           ""),
       shape},
      {"retired ok",
       state_with(
           "", "",
           R"(, "retired": {"claude:s": {"mark": "m", "pos": 5, "boundary": 0, "line": 1, "seen": 0, "touched": -5}})"),
       ""},
      {"retired pos 0",
       state_with("", "", R"(, "retired": {"x": {"mark": "m", "pos": 0, "boundary": 0, "line": 1, "seen": 0}})"),
       shape},
      {"retired cut users",
       state_with(
           "", "",
           R"(, "retired": {"x": {"mark": "m", "pos": 5, "boundary": 0, "line": 1, "seen": 0, "cut": {"at": 1, "users": 1, "chars": 0, "mark": "c"}}})"),
       shape},
      {"retired cut zero",
       state_with(
           "", "",
           R"(, "retired": {"x": {"mark": "m", "pos": 5, "boundary": 0, "line": 1, "seen": 0, "cut": {"at": 1, "users": 0, "chars": 0, "mark": "c"}}})"),
       ""},
      {"retired wrong name",
       state_with(
           "", "",
           R"(, "retired": {"claude:s": {"mark": "m", "pos": 5, "boundary": 0, "line": 1, "seen": 0, "client": "codex", "path": "p", "session": "s", "project": "w"}})"),
       shape},
      {"retired client only",
       state_with(
           "", "",
           R"(, "retired": {"x": {"mark": "m", "pos": 5, "boundary": 0, "line": 1, "seen": 0, "client": "claude"}})"),
       "missing member 'path'"},
      {"retired null", state_with("", "", R"(, "retired": null)"), shape},
      {"lost -1", state_with("", "", R"(, "lost": -1)"), shape},
      {"lost true", state_with("", "", R"(, "lost": true)"), shape},
      {"sweep 5", state_with("", "", R"(, "sweep": 5)"), shape},
      {"crowded list", state_with("", "", R"(, "crowded": [])"), shape},
      {"version 2.0", edited(state_with("", ""), "\"version\": 2", "\"version\": 2.0"), shape},
      {"version true", edited(state_with("", ""), "\"version\": 2", "\"version\": true"), shape},
      {"version text", edited(state_with("", ""), "\"version\": 2", "\"version\": \"2\""), shape},
      {"no requests", edited(state_with("", ""), "\"requests\": [], ", ""), "missing member 'requests'"},
      {"top list", "[]", shape},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(v2_failure(c.state), c.want);
  }
}

TEST(MapReviewChecks, RequestsAndTheirSpans) {
  const std::string shape = "invalid state shape";
  const std::string sources = SOURCE_AAA + ", " + SOURCE_BBB;
  // Only the request varies. Both sources are present in each case, so a failure comes from the
  // request or from how it fits them.
  struct Case {
    std::string name, request, want;
  };
  // A result must belong to one of the request's projects, and `done` may only name a source the
  // request spans. An optional member that is present must have its proper type, so null for
  // `shown` or `missed` fails. An empty reader tool passes while an empty chat doesn't, and a
  // claim may end at -1 but not at true. Progress needs two numbers for each source. A text as
  // span start fails in the comparison itself and so gives its own message.
  const Case cases[] = {
      {"empty projects", edited(REQUEST, R"({"web": "/m/web"})", "{}"), shape},
      {"empty spans", edited(REQUEST, R"({"aaa": {"start": 10, "end": 100, "users": 3, "chars": 40}})", "{}"), shape},
      {"result of another project",
       edited(REQUEST, R"("results": {})", R"("results": {"app": {"outcome": "saved", "ack": "a"}})"), shape},
      {"result ok", edited(REQUEST, R"("results": {})", R"("results": {"web": {"outcome": "no_change", "ack": "a"}})"),
       ""},
      {"shown null", edited(REQUEST, R"("results")", R"("shown": null, "results")"), shape},
      {"shown number", edited(REQUEST, R"("results")", R"("shown": ["a", 1], "results")"), shape},
      {"missed null", edited(REQUEST, R"("results")", R"("missed": null, "results")"), shape},
      {"reader empty chat", edited(REQUEST, R"("results")", R"("reader": {"chat": "", "tool": "x"}, "results")"),
       shape},
      {"reader empty tool", edited(REQUEST, R"("results")", R"("reader": {"chat": "c", "tool": ""}, "results")"), ""},
      {"claim until -1", edited(REQUEST, R"("results")", R"("claim": {"token": "t", "until": -1}, "results")"), ""},
      {"claim until true", edited(REQUEST, R"("results")", R"("claim": {"token": "t", "until": true}, "results")"),
       shape},
      {"progress ok",
       edited(REQUEST, R"("results")",
              R"("progress": {"at": {"aaa": [5, 0]}, "done": ["aaa"], "token": "t"}, "results")"),
       ""},
      {"progress short",
       edited(REQUEST, R"("results")", R"("progress": {"at": {"aaa": [5]}, "done": [], "token": "t"}, "results")"),
       shape},
      {"progress done unknown",
       edited(REQUEST, R"("results")", R"("progress": {"at": {}, "done": ["zzz"], "token": "t"}, "results")"), shape},
      {"span start not boundary", edited(REQUEST, "\"start\": 10", "\"start\": 11"), shape},
      {"span end past pos", edited(REQUEST, "\"end\": 100", "\"end\": 101"), shape},
      {"span start text", edited(REQUEST, "\"start\": 10", "\"start\": \"10\""),
       "a value that cannot be compared with a number"},
      {"span of no source", edited(REQUEST, "\"aaa\": {\"start\"", "\"ccc\": {\"start\""), shape},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(v2_failure(state_with(sources, c.request)), c.want);
  }
  EXPECT_EQ(v2_failure(state_with(sources, REQUEST + ", " + REQUEST)), shape);  // one source, two requests
}

TEST(MapReviewChecks, CountLimits) {
  // Joins n items with commas. The item function is a plain pointer, so only lambdas without
  // captures can be passed.
  const auto many = [](std::size_t n, const std::string& (*item)(std::size_t)) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + item(i);
    return out;
  };
  // Static, so the lambdas below can use it without capturing it. Each call overwrites the text,
  // which works because many() appends an item before asking for the next one.
  static std::string buffer;
  // The index goes into the key, so n calls make n distinct members. Users and chars are left out,
  // and the state with 128 such sources still passes.
  const auto source = [](std::size_t i) -> const std::string& {
    buffer =
        "\"s" + std::to_string(i) +
        R"(": {"client": "claude", "session": "s", "project": "p", "path": "/j", "pos": 1, "boundary": 0, "mark": "m"})";
    return buffer;
  };
  const auto mark = [](std::size_t i) -> const std::string& {
    buffer = "\"r" + std::to_string(i) + R"(": {"mark": "m", "pos": 1, "boundary": 0, "line": 0, "seen": 0})";
    return buffer;
  };
  // Receipts are list elements, not members, so they may all carry the same id.
  const auto receipt = [](std::size_t) -> const std::string& {
    buffer = R"({"id": "R", "results": {}})";
    return buffer;
  };
  // Each limit is tried at its last allowed size and one above: 128 sources, 512 marks, 16
  // receipts.
  EXPECT_EQ(v2_failure(state_with(many(128, source), "")), "");
  EXPECT_EQ(v2_failure(state_with(many(129, source), "")), "invalid state shape");
  EXPECT_EQ(v2_failure(state_with("", "", ", \"retired\": {" + many(512, mark) + "}")), "");
  EXPECT_EQ(v2_failure(state_with("", "", ", \"retired\": {" + many(513, mark) + "}")), "invalid state shape");
  const std::string base = state_with("", "");
  EXPECT_EQ(v2_failure(edited(base, "\"last\": []", "\"last\": [" + many(16, receipt) + "]")), "");
  EXPECT_EQ(v2_failure(edited(base, "\"last\": []", "\"last\": [" + many(17, receipt) + "]")), "invalid state shape");
}

TEST(MapReviewSettings, SectionsAndTheirErrors) {
  // Only web and app are configured, so a section that names nope is refused.
  core::config::Config cfg;
  for (const char* id : {"web", "app"}) {
    core::config::Project project;
    project.id = id;
    cfg.projects.push_back(project);
  }
  struct Case {
    std::string section, want;  // want: the settings' JSON, "off", or the error
  };
  // The cases with two mistakes fix the order of the tests: scope is reported before messages, and
  // messages before idle_minutes. An empty project list means off, but only after the thresholds
  // have passed, so messages 0 still fails there. Zero is allowed for chars and not for messages.
  const Case cases[] = {
      {"null", "off"},
      {"false", "off"},
      {"true", "map_review: expected projects and optional min_messages/idle_minutes"},
      {"[]", "map_review: expected projects and optional min_messages/idle_minutes"},
      {R"({"projects": ["web"], "mesages": 1})",
       "map_review: expected projects and optional min_messages/idle_minutes"},
      {"{}", "map_review.projects: unique configured project IDs required"},
      {R"({"projects": "web"})", "map_review.projects: unique configured project IDs required"},
      {R"({"projects": ["web", "web"]})", "map_review.projects: unique configured project IDs required"},
      {R"({"projects": ["nope"]})", "map_review.projects: unique configured project IDs required"},
      {R"({"projects": []})", "off"},
      {R"({"projects": [], "messages": 0})", "map_review.messages: invalid threshold"},
      {R"({"projects": ["web"], "scope": "Project", "messages": 0})", "map_review.scope: all or project required"},
      {R"({"projects": ["web"], "messages": 0, "idle_minutes": 0})", "map_review.messages: invalid threshold"},
      {R"({"projects": ["web"], "chars": 30.0})", "map_review.chars: invalid threshold"},
      {R"({"projects": ["web"], "idle_minutes": true})", "map_review.idle_minutes: invalid threshold"},
      {R"({"projects": ["web"]})",
       R"({"projects": ["web"], "messages": 10, "chars": 24000, "min_messages": 1, "repeat_messages": 10, "idle_minutes": 30, "scope": "all"})"},
      {R"({"scope": "project", "chars": 0, "projects": ["app", "web"], "messages": 1000000000})",
       R"({"projects": ["app", "web"], "messages": 1000000000, "chars": 0, "min_messages": 1, "repeat_messages": 10, "idle_minutes": 30, "scope": "project"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    cfg.map_review = json(c.section);
    std::string got;
    try {
      const auto result = settings(cfg);
      // Unlike encoded(), dump keeps the member order. The comparison therefore also shows that
      // the result has one fixed order whatever the order in the section.
      got = result ? base::json::dump(*result) : "off";
    } catch (const ReviewError& error) {
      got = error.what();
      // Errors in the settings carry no hint, in contrast to those of saved_shape below.
      EXPECT_FALSE(error.hint().has_value());
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(MapReviewSavedShape, FirstFailingTestWins) {
  // Both texts are empty for records that must be accepted.
  struct Case {
    std::string records, message, hint;
  };
  const std::string three = "Put expected node values inside fields; use exactly these three keys.";
  // The tests run in the order list, not empty, exact keys, map, id, fields. A blank id counts as
  // nonempty, so the record with id " " and a list as fields gets as far as the fields test. Later
  // records are checked too: the empty id in a second record is found after a good first one. Two
  // equal records are accepted.
  const Case cases[] = {
      {R"({"nodes": []})", "saved: expected a JSON list, got object",
       "Use a list of {map, id, fields}, without a nodes wrapper."},
      {"null", "saved: expected a JSON list, got null", "Use a list of {map, id, fields}, without a nodes wrapper."},
      {"[]", "saved: the list is empty",
       "Use --no-change REASON if nothing needs saving; otherwise list the saved fields."},
      {R"(["x"])", "record needs map, id, fields", three},
      {R"([{"map": "plan", "id": "P1", "fields": {"a": 1}, "value": 2}])", "record needs map, id, fields", three},
      {R"([{"map": "Plan", "id": "P1", "fields": {"a": 1}}])", "saved: map must be fact or plan",
       "Use the map containing the saved node."},
      {R"([{"map": ["plan"], "id": "P1", "fields": {"a": 1}}])", "saved: map must be fact or plan",
       "Use the map containing the saved node."},
      {R"([{"map": "fact", "id": 2, "fields": {"a": 1}}])", "saved: id must be a nonempty string",
       "Read the node's existing F/P number; do not create a replacement."},
      {R"([{"map": "fact", "id": "F1", "fields": {"a": 1}}, {"map": "fact", "id": "", "fields": {"a": 1}}])",
       "saved: id must be a nonempty string", "Read the node's existing F/P number; do not create a replacement."},
      {R"([{"map": "fact", "id": " ", "fields": []}])", "nonempty fields required",
       "fields is an object of saved field names and their expected values."},
      {R"([{"map": "fact", "id": " ", "fields": {"a": 1}}, {"map": "fact", "id": " ", "fields": {"a": 1}}])", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records);
    try {
      saved_shape(json(c.records));
      // Reached only when nothing was thrown, so it fails each case that expects a message.
      EXPECT_EQ(c.message, "");
    } catch (const ReviewError& error) {
      EXPECT_EQ(error.what(), c.message);
      // A missing hint turns into "?", which equals none of the expected hints, so it can't go
      // unnoticed.
      EXPECT_EQ(error.hint().value_or("?"), c.hint);
      // An assertion rather than an expectation, because the next line dereferences the example.
      // The same example comes with each of these errors.
      ASSERT_TRUE(error.example().has_value());
      EXPECT_EQ(base::json::dump(*error.example()),
                R"([{"map": "plan", "id": "P2", "fields": {"status": "deferred"}}])");
    }
  }
}

// ---- The store over real files ----

class MapReviewStore : public ::testing::Test {
 protected:
  platform_test::TempFolder folder;
  core::config::Config cfg;
  // Where the store keeps its files, below data_dir. The constructor only computes the path, so a
  // test can see whether the store itself made the folder.
  fs::path review;

  MapReviewStore() {
    cfg.data_dir = folder.path().string();
    review = folder.path() / "map_review";
  }
  // Binary mode keeps the bytes exactly as given, which the tests on size, encoding and the BOM
  // depend on. An existing file is replaced.
  void put(std::string_view name, std::string_view bytes) {
    fs::create_directories(review);
    std::ofstream(review / name, std::ios::binary) << bytes;
  }
  // A missing file reads as "", the same as an empty one. Tests that need the difference ask
  // fs::exists.
  std::string read(std::string_view name) {
    std::ifstream in(review / name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // Only a ReviewError becomes text. Any other exception leaves the helper and fails the test.
  std::string load_failure() {
    try {
      (void)load(cfg);
      return "";
    } catch (const ReviewError& error) {
      return error.what();
    }
  }
};

// Adds the store's fixed wording around a cause, so the cases list only what differs.
std::string damaged_text(const std::string& cause) {
  return "damaged review state: " + cause + "; restore the state backup, do not silently reset";
}

TEST_F(MapReviewStore, LoadsEmptyWithoutCreatingAnything) {
  // Without any file the result is a complete empty state, and merely loading it must not create
  // the folder.
  EXPECT_EQ(encoded(load(cfg)), R"({"last":[],"requests":[],"retired":{},"sources":{},"version":2})");
  EXPECT_FALSE(fs::exists(review));
}

TEST_F(MapReviewStore, DamagedStatesAreReportedNeverReplaced) {
  struct Case {
    std::string name, bytes, cause;
  };
  // The closing brace is left off so that blanks can go in before it. With STATE_BYTES - size - 1
  // blanks plus the brace, the file is exactly STATE_BYTES long; one more blank makes it too
  // large.
  const std::string padded = std::string(R"({"version": 2, "sources": {}, "requests": [], "last": [])");
  const Case cases[] = {
      {"exactly the limit", padded + std::string(STATE_BYTES - padded.size() - 1, ' ') + "}", ""},
      {"one byte over", padded + std::string(STATE_BYTES - padded.size(), ' ') + "}", "too large"},
      {"empty file", "", "Expecting value: line 1 column 1 (char 0)"},
      {"a list", "[]", "invalid state shape"},
      {"a text", "\"x\"", "invalid state shape"},
      {"no requests", R"({"version": 2, "sources": {}, "last": []})", "missing member 'requests'"},
      {"not UTF-8", "{\"version\": 2, \"x\": \"\xff\"}", "undecodable text"},
      {"behind a BOM", "\xEF\xBB\xBF" + padded + "}", ""},
  };
  // A valid version 1 file lies next to the damaged one throughout. Each expected error thus also
  // shows that load does not fall back to the older file.
  put("state.json", R"({"version": 1, "sources": {}, "request": null, "last": null})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("state2.json", c.bytes);
    EXPECT_EQ(load_failure(), c.cause.empty() ? "" : damaged_text(c.cause));
    // Loading leaves the file's bytes as they were, whether it accepted or refused them.
    EXPECT_EQ(read("state2.json"), c.bytes);
  }
  put("state2.json", "[]");
  // A transaction on a damaged state fails as well, and its empty block doesn't cause the file to
  // be overwritten.
  EXPECT_THROW(transaction(cfg, [](Value&) {}), ReviewError);
  EXPECT_EQ(read("state2.json"), "[]");
}

TEST_F(MapReviewStore, MigratesVersionOneInMemoryAndSavesCanonicalBytes) {
  // The old form holds one request and one last result directly, where version 2 has lists. It
  // also carries members that version 2 no longer keeps.
  const std::string legacy = R"({"version": 1, "intro": 1, "told": 2, "lost": 0,
    "sources": {"aaa": {"client": "claude", "session": "s1", "project": "web", "path": "/j/\u00e9",
                        "pos": 100, "boundary": 10, "mark": "m", "users": 3, "chars": 40}},
    "request": {"id": "R1", "projects": {"web": "/m"}, "results": {}, "told_users": 2, "contexts": [],
                "claim": {"token": "t", "until": 5}, "spans": {"aaa": {"start": 10, "end": 100, "users": 3, "chars": 40}}},
    "last": {"id": "R0", "results": {"web": {"outcome": "saved", "ack": "a"}}}})";
  put("state.json", legacy);
  // The request and the last result each become the only element of a list. The request gains kind
  // "legacy" and an empty `shown`, and its claim is cleared. The top-level `intro` and `told` go,
  // as do the request's `told_users` and `contexts`, while `lost` stays.
  const std::string want =
      R"({"last":[{"id":"R0","results":{"web":{"ack":"a","outcome":"saved"}}}],"lost":0,)"
      R"("requests":[{"claim":null,"id":"R1","kind":"legacy","projects":{"web":"/m"},"results":{},"shown":[],)"
      R"("spans":{"aaa":{"chars":40,"end":100,"start":10,"users":3}}}],"retired":{},)"
      R"("sources":{"aaa":{"boundary":10,"chars":40,"client":"claude","mark":"m","path":"/j/\u00e9","pos":100,)"
      R"("project":"web","session":"s1","users":3}},"version":2})";
  EXPECT_EQ(encoded(load(cfg)), want);
  EXPECT_FALSE(fs::exists(review / "state2.json"));
  // Even a block that changes nothing saves, which is what puts the migrated state on disk. The
  // version 1 file stays as it was.
  transaction(cfg, [](Value&) {});
  EXPECT_EQ(read("state2.json"), want);
  EXPECT_EQ(read("state.json"), legacy);
  struct stat st {};
  ASSERT_EQ(::stat((review / "state2.json").c_str(), &st), 0);
  // The state file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  put("state.json", R"({"version": 1, "sources": {}, "request": null, "last": null})");
  // While state2.json exists it is the file that gets loaded, so it has to go before state.json is
  // read again. Null for the request and the last result gives empty lists.
  fs::remove(review / "state2.json");
  EXPECT_EQ(encoded(load(cfg)), R"({"last":[],"requests":[],"retired":{},"sources":{},"version":2})");
  // The older file must say version 1. A 2 in it is reported as damage, not migrated.
  put("state.json", R"({"version": 2, "sources": {}, "request": null, "last": null})");
  EXPECT_EQ(load_failure(), damaged_text("invalid state shape"));
}

TEST(MapReviewEncoding, SortedEscapedAndWithoutBlanks) {
  // Keys are sorted and text is reduced to ASCII. U+1F600 lies beyond four hex digits, so it
  // becomes a surrogate pair: 0xF600 remains after subtracting 0x10000, its upper ten bits 0x3D
  // give d83d and its lower ten bits 0x200 give de00.
  EXPECT_EQ(encoded(json("{\"b\": [1, true, null, \"\\n\\\"\"], \"a\": \"\u00e9\U0001F600\"}")),
            "{\"a\":\"\\u00e9\\ud83d\\ude00\",\"b\":[1,true,null,\"\\n\\\"\"]}");
  // The well-known SHA-256 test value for "abc", in lower-case hex.
  EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(MapReviewStore, TransactionSavesOnlyWhatItsBlockFinished) {
  // No source aaa exists, and the state is still saved: the checks don't tie `active` to the table
  // of sources.
  transaction(cfg, [](Value& state) { state.set("active", "aaa"); });
  const std::string saved = read("state2.json");
  EXPECT_EQ(saved, R"({"active":"aaa","last":[],"requests":[],"retired":{},"sources":{},"version":2})");
  struct stat st {};
  ASSERT_EQ(::stat(review.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // the transaction made the folder
  ASSERT_EQ(::stat((review / ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A failing block, an encoding past the limit and a change that breaks the state: nothing
  // is written and the lock is free again.
  EXPECT_THROW(transaction(cfg,
                           [](Value& state) {
                             // The change is made before the throw, so the test shows that it is
                             // discarded and not merely never made.
                             state.set("active", "bbb");
                             throw std::runtime_error("block failed");
                           }),
               std::runtime_error);
  try {
    // The padding alone is as long as the limit, so the rest of the encoded state takes it over.
    transaction(cfg, [](Value& state) { state.set("pad", std::string(STATE_BYTES, 'x')); });
    ADD_FAILURE() << "no limit error";
  } catch (const ReviewError& error) {
    EXPECT_STREQ(error.what(), "review state limit reached; no cursor was advanced");
  }
  try {
    // The block itself succeeds. The refusal comes from the state checks, which run on the result
    // before anything is written.
    transaction(cfg, [](Value& state) { state.set("lost", -1); });
    ADD_FAILURE() << "a broken state was saved";
  } catch (const ReviewError& error) {
    EXPECT_STREQ(error.what(), "review state change refused: invalid state shape; nothing was saved");
  }
  // After three failures the file still has the bytes of the first transaction.
  EXPECT_EQ(read("state2.json"), saved);
  std::vector<std::string> names;
  // Listing the folder shows that no temporary file stays behind. The lock file does remain
  // between transactions.
  for (const auto& entry : fs::directory_iterator(review)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".lock", "state2.json"}));
}

TEST_F(MapReviewStore, NestedTransactionIsBusy) {
  try {
    // The outer transaction holds the lock while its block runs, so the inner one is refused even
    // within the same process. Its error leaves the outer block too, and therefore the outer
    // transaction saves nothing either.
    transaction(cfg, [&](Value&) { transaction(cfg, [](Value&) {}); });
    ADD_FAILURE() << "the inner transaction ran";
  } catch (const ReviewError& error) {
    EXPECT_EQ(std::string(error.what()), "busy: " + (review / ".lock").string() + "; retry later");
  }
  EXPECT_FALSE(fs::exists(review / "state2.json"));
  transaction(cfg, [](Value&) {});  // the lock was given back
  EXPECT_TRUE(fs::exists(review / "state2.json"));
}

TEST_F(MapReviewStore, LockFileThatIsALinkIsRefused) {
  fs::create_directories(review);
  // The link's target doesn't exist. Following the link while creating the lock would make a file
  // outside the review folder, which the last expectation rules out.
  fs::create_symlink(folder.path() / "elsewhere", review / ".lock");
  EXPECT_THROW(transaction(cfg, [](Value&) {}), platform::OsError);
  EXPECT_FALSE(fs::exists(folder.path() / "elsewhere"));
}

// Random sequences of the state's own kinds of change, each inside a transaction: every saved
// file passes every load check, whatever the order.
TEST_F(MapReviewStore, RandomChangesAlwaysLeaveALoadableState) {
  // The fixed seed and the plain remainders below give the same sequence on each run, so a failing
  // round can be repeated.
  std::mt19937 random(20);
  for (int round = 0; round < 150; ++round) {
    const int what = static_cast<int>(random() % 5);
    // With only six keys the rounds keep meeting the same sources, so changes build on one
    // another.
    const std::string key = "k" + std::to_string(random() % 6);
    try {
      // The branches need both their number and a fitting state. If the state doesn't fit, the
      // block changes nothing and the unchanged state is saved.
      transaction(cfg, [&](Value& state) {
        Value& sources = *state.find("sources");
        Value& requests = *state.find("requests");
        if (what == 0 && !sources.find(key)) {
          sources.set(
              key,
              json(
                  R"({"client": "codex", "session": "s", "project": "web", "path": "/j", "pos": 0, "boundary": 0, "mark": "m", "users": 0, "chars": 0})"));
        } else if (what == 1 && sources.find(key)) {
          Value& source = *sources.find(key);
          // The cursor may move on while a request spans the source, because a span only has to
          // end at or before pos.
          source.set("pos", source.find("pos")->as_int64() + 7);
          source.set("users", source.find("users")->as_int64() + 1);
        } else if (what == 2 && sources.find(key) && requests.size() < MAX_REQUESTS) {
          // A source may be frozen by one request at a time; a second span over it would fail the
          // load checks.
          for (const Value& r : requests.as_array()) {
            if (r.find("spans")->find(key)) return;
          }
          const Value& source = *sources.find(key);
          Value span = Value::object();
          // The span freezes the source as it is now, from its boundary to its cursor. After a
          // single advance by 7 from an untouched source that is 0 to 7 with one user.
          span.set("start", *source.find("boundary"));
          span.set("end", *source.find("pos"));
          span.set("users", *source.find("users"));
          span.set("chars", 0);
          Value request = json(R"({"id": "R", "projects": {"web": "/m"}, "results": {}, "spans": {}})");
          request.find("spans")->set(key, std::move(span));
          requests.push_back(std::move(request));
        } else if (what == 3 && requests.size() > 0) {
          // Copied before the erase, because the receipt still needs the id afterwards.
          Value finished = requests.as_array().front();
          requests.as_array().erase(requests.as_array().begin());
          Value& last = *state.find("last");
          Value receipt = Value::object();
          receipt.set("id", *finished.find("id"));
          receipt.set("results", Value::object());
          last.push_back(std::move(receipt));
          // The oldest receipt is dropped once the list exceeds MAX_LAST, since a longer list
          // would be refused on saving.
          if (last.size() > MAX_LAST) last.as_array().erase(last.as_array().begin());
        } else if (what == 4 && sources.find(key)) {
          // While a request spans the source its boundary must stay put, because the span's start
          // has to equal it.
          for (const Value& r : requests.as_array()) {
            if (r.find("spans")->find(key)) return;
          }
          Value& source = *sources.find(key);
          // Everything up to the cursor now counts as reviewed, so the count of unread users
          // starts again at 0.
          source.set("boundary", *source.find("pos"));
          source.set("users", 0);
        }
      });
    } catch (const ReviewError& error) {
      // Each change here is meant to be valid, so any refusal by the transaction is a failure of
      // its own.
      ADD_FAILURE() << error.what();
    }
    // Reads the file back from disk after each round and stops at the first state that doesn't
    // load, since later rounds would only repeat the error.
    ASSERT_EQ(load_failure(), "") << "round " << round;
  }
}

}  // namespace
}  // namespace maps::review::map_review
