// The start thread's map part: the Plan Map line's groups (the freshest three in work, blocked
// in map order with ", …", names cut at 40 characters), the Fact Map line's open issues, the
// rows they leave, the deadline tests around each line, the cloud step's error state, and the
// offer for a folder in no project (first, folder, wide, markers).
#include "maps/hints/map_start.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "core/hint/hint_texts.hpp"
#include "core/start/start_texts.hpp"
#include "support/temp_folder.hpp"

namespace {

using base::json::Value;
namespace ms = maps::hints::map_start;
namespace fs = std::filesystem;

// Drops any command set earlier in the process, so the expected lines can count on the plain
// "python3 -m talvonix" phrase. The result of the lookup is dereferenced unchecked, so only a
// language that has texts may be passed.
Value texts(std::string_view language) {
  core::config::_forget_command();
  return core::start::texts_json(*core::start::texts(language));
}

// Builds a maps page around the data markers. An empty argument leaves out the markers too, not
// just the data, and the tests use that to get a map that counts as unreadable rather than as
// empty.
std::string page(std::string_view fact, std::string_view plan) {
  std::string out = "<html><script>\n";
  if (!fact.empty()) out += "F=/*FACT-MAP-DATA-START*/" + std::string(fact) + "/*FACT-MAP-DATA-END*/;\n";
  if (!plan.empty()) out += "P=/*PLAN-MAP-DATA-START*/" + std::string(plan) + "/*PLAN-MAP-DATA-END*/;\n";
  return out + "</script></html>\n";
}

class MapStart : public ::testing::Test {
 protected:
  platform_test::TempFolder folder;
  core::config::Project project;
  // Shared by the calls of one test and filled by them key by key. A test that wants to see the
  // keys of a single call must put a new object here first.
  Value row = Value::object();

  void SetUp() override {
    project.id = "web";
    project.maps_dir = (folder.path() / "maps").string();
    // Only the folder is made. Until a test calls maps(), there is no maps.html in it, which is
    // the case the row reports as "none".
    fs::create_directories(project.maps_dir);
  }
  void maps(std::string_view fact, std::string_view plan) {
    platform_test::write_text(fs::path(project.maps_dir) / "maps.html", page(fact, plan));
  }
};

// Expected counts: P1 to P5 are in work, and "Doing" of P10 is not, since the status is compared
// with its case. P6, 17, 0 and the node without an id are blocked. P9 is claimed and is found
// although its parent is blocked. Open issues are 3: "open" and {} in P6 and {} in P9; the string
// "x" and the issues object that is no array add nothing.
constexpr std::string_view PLAN = R"({"id": "root", "children": [
  {"id": "P1", "name": "one", "status": "doing", "date_touched": "2026-01-01T10:00:00Z"},
  {"id": "P2", "name": "two", "status": "doing", "date_touched": "2026-01-03T10:00:00Z"},
  {"id": "P3", "name": "three", "status": "doing"},
  {"id": "P4", "name": "four", "status": "doing", "date_touched": "2026-01-02T10:00:00Z"},
  {"id": "P5", "name": "five", "status": "doing", "date_touched": "2026-01-02T10:00:00Z"},
  {"id": "P6", "name": "   ", "status": "blocked", "issues": [{"status": "fixed"}, {"status": "open"}, {}, "x"]},
  {"id": 17, "status": "blocked"},
  {"id": 0, "status": "blocked", "issues": {"status": "open"}},
  {"status": "blocked", "children": [{"id": "P9", "name": "deep", "status": "claimed", "issues": [{}]}]},
  {"id": "P10", "status": "Doing"}
]})";

TEST_F(MapStart, PlanLineShowsTheFreshestAndTheBlocked) {
  maps(
      R"({"id": "F", "children": [{"id": "F1", "issues": [{"status": "fixed"}, {"status": "new"}]}, {"id": "F2", "issues": [{}]}]})",
      PLAN);
  // "two" has the latest date; "four" and "five" share the next one and keep their map order, so
  // "one" and the undated "three" drop out. A blank name gives way to the id ("P6"), a numeric id
  // is printed as text ("17"), and id 0 without a name becomes "?". The fourth blocked node shows
  // only as the "…".
  EXPECT_EQ(ms::maps_line(&project, texts("en"), "", row),
            "   🗺 Plan Map · plans and work · in work 5 (the freshest: \"two\", \"four\", \"five\") · blocked 4: "
            "\"P6\", \"17\", \"?\", … · waiting for acceptance 1 · open in the journal 3 -> summary: python3 -m "
            "talvonix plan today · search: python3 -m talvonix plan find \"word\"");
  EXPECT_EQ(base::json::dump(row), R"({"maps": {"doing": 5, "blocked": 4, "claimed": 1, "open": 3}})");
  // Two issues are open: the one with status "new" and the one with no status at all; "fixed" is
  // left out.
  EXPECT_EQ(
      ms::facts_line(&project, texts("ru"), "", row),
      "   🗺 Fact Map · факты · открытых проблем 2 → сводка: python3 -m talvonix fact today · поиск: python3 -m "
      "talvonix fact find \"слово\"");
  EXPECT_EQ(base::json::dump(*row.find("facts")), R"({"open": 2})");
}

TEST_F(MapStart, LongNamesAreCutAndSecretsHidden) {
  // Ten letters and forty x make 50 characters, ten over the limit, so the line must show the
  // first 40 and then "…".
  const std::string fifty = "abcdefghij" + std::string(40, 'x');
  maps("", R"({"id": "r", "children": [{"name": ")" + fifty +
               R"(", "status": "doing"}, {"name": "token sup3r-s3cret-v4lue here", "status": "blocked"}]})");
  const fs::path listed = folder.path() / "secrets.txt";
  // The secret is given to the line as a path to a file that lists it, not as a value. The node's
  // name carries the same word between two harmless ones.
  platform_test::write_text(listed, "sup3r-s3cret-v4lue\n");
  const auto line = ms::maps_line(&project, texts("ru"), listed.string(), row);
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("в работе 1 (свежие: «" + fifty.substr(0, 40) + "…»)"), std::string::npos) << *line;
  EXPECT_EQ(line->find("sup3r-s3cret-v4lue"), std::string::npos) << *line;
  // The word before the secret must survive, which shows that the name is masked in part and not
  // dropped whole.
  EXPECT_NE(line->find("стоит 1: «token "), std::string::npos) << *line;
}

// A verified node belongs to none of the printed groups. The zero counts are still printed, but
// the brackets with the freshest names and the colon after the blocked count go away.
TEST_F(MapStart, EmptyPlanHasNoNameList) {
  maps("", R"({"id": "r", "children": [{"id": "P1", "status": "verified"}]})");
  EXPECT_EQ(
      ms::maps_line(&project, texts("en"), "", row),
      "   🗺 Plan Map · plans and work · in work 0 · blocked 0 · waiting for acceptance 0 · open in the journal 0 "
      "-> summary: python3 -m talvonix plan today · search: python3 -m talvonix plan find \"word\"");
}

TEST_F(MapStart, MissingOrUnreadableMapsLeaveTheirWordInTheRow) {
  // Without a project both calls return nothing and must leave the row untouched, unlike a project
  // whose maps can't be read.
  EXPECT_EQ(ms::maps_line(nullptr, texts("en"), "", row), std::nullopt);
  EXPECT_EQ(ms::facts_line(nullptr, texts("en"), "", row), std::nullopt);
  EXPECT_TRUE(row.as_object().empty());
  EXPECT_EQ(ms::maps_line(&project, texts("en"), "", row), std::nullopt);
  EXPECT_EQ(ms::facts_line(&project, texts("en"), "", row), std::nullopt);
  EXPECT_EQ(base::json::dump(row), R"({"maps": "none", "facts": "none"})");
  // The file now exists but has no Plan Map markers, so the word changes from "none" to
  // "unreadable".
  maps(R"({"id": "F"})", "");
  EXPECT_EQ(ms::maps_line(&project, texts("en"), "", row), std::nullopt);
  EXPECT_EQ(base::json::dump(*row.find("maps")), R"("unreadable")");
  // The old file has to go first, because a symlink can't be created over an existing path. The
  // new link points nowhere, and a dangling link must count as "unreadable", not as "none".
  fs::remove(fs::path(project.maps_dir) / "maps.html");
  fs::create_symlink(folder.path() / "nowhere", fs::path(project.maps_dir) / "maps.html");
  EXPECT_EQ(ms::facts_line(&project, texts("en"), "", row), std::nullopt);
  EXPECT_EQ(base::json::dump(*row.find("facts")), R"("unreadable")");
}

// A clock that moves by `step` nanoseconds at every reading.
std::int64_t g_now = 0;
// Set by each test before it calls run(). With 0 the time stands still, so only the deadline
// passed in decides what is late.
std::int64_t g_step = 0;
// Adds the step before returning, so with a step of 1 the first reading is 1 and the second 2.
std::int64_t fake_clock() { return g_now += g_step; }

class MapContext : public MapStart {
 protected:
  core::config::Config cfg;
  platform::Environment env;
  std::vector<std::string> secrets{""};
  Value text = texts("en");

  // Sets the clock back to 0, so a deadline means the same in every run of a test: with a step of
  // 0, 10 is never reached and -1 has already passed. The row is not reset here, and neither is
  // the step.
  core::hook::hint_features::StartContext run(const core::config::Project* p, const std::string& where,
                                              std::string_view source, std::int64_t deadline) {
    g_now = 0;
    return ms::context({.text = text,
                        .cfg = cfg,
                        .env = env,
                        .folder = where,
                        .project = p,
                        .source = source,
                        .row = row,
                        .secrets = secrets,
                        .clock = &fake_clock,
                        .deadline_ns = deadline});
  }
};

TEST_F(MapContext, FactLineFirstThenPlanThenDecisions) {
  maps(R"({"id": "F", "children": [{"id": "F1", "issues": [{}]}]})", PLAN);
  g_step = 0;
  const auto got = run(&project, folder.path().string(), "startup", 10);
  ASSERT_EQ(got.map_lines.size(), 3u);
  EXPECT_TRUE(got.map_lines[0].starts_with("   🗺 Fact Map")) << got.map_lines[0];
  EXPECT_TRUE(got.map_lines[1].starts_with("   🗺 Plan Map")) << got.map_lines[1];
  EXPECT_TRUE(got.map_lines[2].starts_with("   ✍ decisions")) << got.map_lines[2];
  EXPECT_FALSE(got.free);
  EXPECT_EQ(got.offer, std::nullopt);
  // The failed cloud step leaves its error in the row and takes none of the three lines away.
  EXPECT_EQ(base::json::dump(*row.find("cloud")), R"({"state": "error", "error": "ImportError"})");
  EXPECT_EQ(row.find("offer"), nullptr);
}

// A Plan Map that can't be read costs only its own line; the reminder still follows the Fact Map
// line.
TEST_F(MapContext, OnlyTheFactMapGivesItsLineAndTheReminder) {
  maps(R"({"id": "F"})", "");
  g_step = 0;
  const auto got = run(&project, folder.path().string(), "startup", 10);
  ASSERT_EQ(got.map_lines.size(), 2u);
  EXPECT_TRUE(got.map_lines[0].starts_with("   🗺 Fact Map"));
  EXPECT_EQ(base::json::dump(*row.find("maps")), R"("unreadable")");
}

TEST_F(MapContext, DeadlineLeavesLinesOutAsSlow) {
  maps(R"({"id": "F"})", PLAN);
  g_step = 0;
  auto got = run(&project, folder.path().string(), "startup", -1);
  EXPECT_TRUE(got.map_lines.empty());
  EXPECT_EQ(base::json::dump(row), R"({"maps": "slow", "facts": "slow", "cloud": "slow"})");
  // The deadline passes while the Plan Map line is rendered: both are slow, the counts gone.
  row = Value::object();
  // The first reading, 1, only equals the deadline; the next one, 2, is past it. A line that was
  // already counted must then be dropped, and its counts in the row replaced by "slow".
  g_step = 1;
  got = run(&project, folder.path().string(), "startup", 1);
  EXPECT_TRUE(got.map_lines.empty());
  EXPECT_EQ(base::json::dump(row), R"({"maps": "slow", "facts": "slow", "cloud": "slow"})");
  // No project: no map keys unless late, no cloud key.
  row = Value::object();
  g_step = 0;
  got = run(nullptr, folder.path().string(), "compact", 10);
  EXPECT_TRUE(got.map_lines.empty());
  EXPECT_TRUE(row.as_object().empty());
  // The row is still empty from the run before. Being late marks both maps even without a project,
  // while the cloud key stays out.
  got = run(nullptr, folder.path().string(), "compact", -1);
  EXPECT_EQ(base::json::dump(row), R"({"maps": "slow", "facts": "slow"})");
}

TEST_F(MapContext, OfferForAFolderInNoProject) {
  env["HOME"] = (folder.path() / "home").string();
  // The name only begins with a common folder's name and goes on with a suffix, yet the folder
  // must count as wide.
  fs::create_directories(folder.path() / "home" / "Documents - Work");
  fs::create_directories(folder.path() / "home" / "code" / ".git");
  fs::create_directories(folder.path() / "home" / "bare");
  fs::create_directories(folder.path() / "home" / "linked");
  // The link's target doesn't exist. The marker must be seen by its entry in the folder, without
  // following the link, so this folder still gets an offer.
  fs::create_symlink(folder.path() / "gone", folder.path() / "home" / "linked" / "package.json");
  platform_test::write_text(folder.path() / "home" / "Documents - Work" / "README.md", "x");
  const std::string code = (folder.path() / "home" / "code").string();
  g_step = 0;

  // The settings hold no project yet, which selects the "first" text; once cfg.projects is filled
  // below, the same folder gets the "folder" text with the ids in settings order.
  auto got = run(nullptr, code, "startup", 10);
  EXPECT_EQ(got.offer,
            "🧠 Talvonix · Zez: no project has maps yet. If the person works on a project in this folder, offer to "
            "make its maps - by their word, never on your own: python3 -m talvonix init --project ID (ID - a short "
            "Latin name; the folder becomes the project). Details: python3 -m talvonix init --help");
  EXPECT_EQ(base::json::dump(*row.find("offer")), R"("first")");

  core::config::Project a, b;
  a.id = "web";
  b.id = "docs";
  cfg.projects = {a, b};
  row = Value::object();
  got = run(nullptr, code, "startup", 10);
  EXPECT_EQ(got.offer,
            "🧠 Talvonix · this folder is in no project of Talvonix (projects: web, docs). If the person works on a "
            "project here, offer to make its maps - by their word, never on your own: python3 -m talvonix init "
            "--project ID. Details: python3 -m talvonix init --help");
  EXPECT_EQ(base::json::dump(*row.find("offer")), R"("folder")");

  struct Case {
    std::string where;
    std::string_view source;
    const core::config::Project* project;
    bool offered;
    std::string_view offer_key;  // "" : no key
  };
  // A source of "compact", a known project or a folder without a marker ends with neither an offer
  // nor a key. A wide folder gets no offer either, but leaves "wide" in the row, so the two
  // refusals can be told apart.
  const Case cases[] = {
      {code, "compact", nullptr, false, ""},
      {code, "startup", &a, false, ""},
      {(folder.path() / "home" / "bare").string(), "startup", nullptr, false, ""},
      {(folder.path() / "home" / "linked").string(), "startup", nullptr, true, "folder"},
      {(folder.path() / "home" / "Documents - Work").string(), "startup", nullptr, false, "wide"},
      {(folder.path() / "home").string(), "startup", nullptr, false, "wide"},
      {"/", "startup", nullptr, false, "wide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    row = Value::object();
    got = run(c.project, c.where, c.source, 10);
    EXPECT_EQ(got.offer.has_value(), c.offered);
    const Value* key = row.find("offer");
    EXPECT_EQ(key ? key->as_string() : "", c.offer_key);
  }
}

TEST(MapStartWide, CommonFolders) {
  struct Case {
    std::string_view folder;
    bool wide;
  };
  // With /home/me as the home folder, the home itself, the folders above it and its common direct
  // children are wide. Spaces around a child's name and a suffix after it don't matter. A folder
  // inside Documents, a sibling of the home and a path elsewhere are not wide.
  const Case cases[] = {
      {"/", true},
      {"/home", true},
      {"/home/me", true},
      {"/home/me/Desktop", true},
      {"/home/me/ Google Drive - Team ", true},
      {"/home/me/code", false},
      {"/home/me/Documents/x", false},
      {"/srv/app", false},
      {"/home/other", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder));
    EXPECT_EQ(ms::wide(std::string(c.folder), "/home/me"), c.wide);
  }
}

}  // namespace
