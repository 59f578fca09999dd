/*
 * Runs lookup_all and record_names over small map files in a temporary folder and compares whole
 * output lines and JSON logs. The fixture's project() and native() both write a map and register
 * it in the harness m, so the order of those calls is also the order of the expected lines and log
 * entries. A test that needs other terms, another language or another clock sets them on m before
 * m.args() hands them to the lookup. The clock is the harness's own, so lack of time is played out
 * with numbers rather than by waiting.
 */
#include "maps/hints/hint_sources_lookup_all.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/config/command_text.hpp"
#include "maps/map_test_files.hpp"
#include "maps/mapfile/cards.hpp"
#include "support/temp_folder.hpp"

namespace {

using base::json::Value;
namespace hs = maps::hints::hint_sources;

class LookupAll : public ::testing::Test {
 protected:
  // Runs before each test here: the expected lines spell the command out as "python3 -m talvonix",
  // so a command kept from an earlier test would break them.
  void SetUp() override { core::config::_forget_command(); }

  // A project `id` whose maps folder holds `text` (none: no maps file).
  void project(const std::string& id, const std::optional<std::string>& text) {
    // The folder is made and the project registered even without text, so a missing maps.html can
    // be told from a project that was never listed.
    const std::filesystem::path dir = m_dir / id;
    std::filesystem::create_directories(dir);
    if (text) platform_test::write_text(dir / "maps.html", *text);
    m.projects.push_back({id, id, std::nullopt, dir.string()});
  }
  // Writes <id>.html next to the project folders and registers it under the name "<id> map", which
  // is what a heading shows ("works map:"). The text must bring the data markers of its format
  // along; nothing is wrapped around it here.
  void native(const std::string& id, const std::string& format, const std::string& text) {
    platform_test::write_text(m_dir / (id + ".html"), text);
    Value src = Value::object();
    src.set("id", id);
    src.set("name", id + " map");
    src.set("path", (m_dir / (id + ".html")).string());
    src.set("format", format);
    src.set("command", base::json::parse(R"(["/usr/bin/tool"])"));
    m.sources.push_back(src);
  }

  platform_test::TempFolder m_dir;
  maps_test::Harness m;
};

// One fact and one plan that both carry the word deploy. Neither has a status, so the fact's line
// shows "?" and the plan's line shows "plan".
const std::string WEB = maps_test::page(R"({"children":[{"id":"F12","name":"deploy script"}]})",
                                        R"({"children":[{"id":"P1","name":"deploy soon"}]})");

TEST_F(LookupAll, JoinsTheMapsAndTheirLogs) {
  project("empty", std::nullopt);  // no maps file: takes no part
  // The roots are arrays instead of objects, so this project is "bad" in both logs and adds no
  // lines.
  project("broken", maps_test::page("[]", "[]"));
  project("web", WEB);
  // The record has no id, so its line and its log entry go by the name. A map of the works format
  // counts as plans: it appears under "plan" and not under "fact".
  native("works", "works", "/*WORKS-DATA-START*/{\"children\":[{\"name\":\"deploy works\"}]}/*WORKS-DATA-END*/");
  const core::hook::hint_features::Lookup found = hs::lookup_all(m.args());
  EXPECT_EQ(found.lines,
            (std::vector<std::string>{
                "🧠 Talvonix · Fact Map · facts · web:",
                "   web:F12 \"deploy script\" · status: ? · python3 -m talvonix fact get F12 --project web",
                "🧠 Talvonix · Plan Map · plans and work · web:",
                "   web:P1 \"deploy soon\" · status: plan · python3 -m talvonix plan get P1 --project web",
                "🧠 Talvonix · Plan Map · plans and work · works map:",
                "   works · deploy works · /usr/bin/tool get 'deploy works'"}));
  // One bad project makes the state of the whole kind "bad", while the matches of the others still
  // add up: for plans, one from web and one from works give 2. Shown records carry the id of their
  // project or source in front, since the log now covers several maps.
  EXPECT_EQ(
      base::json::dump(found.sources),
      R"({"fact": {"state": "bad", "matched": 1, "shown": ["web:F12"], "seen": [], "echo": [], )"
      R"("projects": {"broken": "bad", "web": "ok"}}, )"
      R"("plan": {"state": "bad", "matched": 2, "shown": ["web:P1", "works:deploy works"], "seen": [], "echo": [], )"
      R"("projects": {"broken": "bad", "web": "ok", "works": "ok"}, "native": ["works"]}})");
  // One receipt for each of the three records shown: F12, P1 and the works record.
  EXPECT_EQ(found.receipts.size(), 3u);
}

TEST_F(LookupAll, NothingToSearch) {
  project("empty", std::nullopt);
  const core::hook::hint_features::Lookup found = hs::lookup_all(m.args());
  EXPECT_TRUE(found.lines.empty());
  EXPECT_TRUE(found.receipts.empty());
  // "none" means that no map took part, which differs from "bad", where a file was there but could
  // not be used. Without a native map the "native" key is absent too.
  EXPECT_EQ(base::json::dump(found.sources),
            R"({"fact": {"state": "none", "matched": 0, "shown": [], "seen": [], "echo": [], "projects": {}}, )"
            R"("plan": {"state": "none", "matched": 0, "shown": [], "seen": [], "echo": [], "projects": {}}})");
}

TEST_F(LookupAll, MapsTheDeadlineLeftUnreadAreNamed) {
  for (const char* id : {"a", "b", "c", "d"}) project(id, WEB);
  native("atlas", "atlas", "/*ATLAS-DATA-START*/{}/*ATLAS-DATA-END*/");
  m.deadline = 0;  // gone at the first reading
  // Only deploy reaches the suggested commands; $HOME would be expanded by a shell and is left
  // out.
  m.terms = {"$HOME", "deploy"};
  m.language = "ru";
  const core::hook::hint_features::Lookup found = hs::lookup_all(m.args());
  // The six commands cover a, b and c, with one line for facts and one for plans. The closing
  // count is of maps, not of commands: d and atlas make 2, though d alone would need two lines.
  EXPECT_EQ(
      found.lines,
      (std::vector<std::string>{
          "🧠 Talvonix · не успел прочитать карты за время подсказки; поиск по ним:",
          "   a · python3 -m talvonix fact find deploy --project a",
          "   a · python3 -m talvonix plan find deploy --project a",
          "   b · python3 -m talvonix fact find deploy --project b",
          "   b · python3 -m talvonix plan find deploy --project b",
          "   c · python3 -m talvonix fact find deploy --project c",
          "   c · python3 -m talvonix plan find deploy --project c", "   и ещё 2 карт"}));
  EXPECT_EQ(*found.sources.find("fact")->string_at("state"), "late");
  EXPECT_EQ(base::json::dump(*found.sources.find("plan")->find("projects")),
            R"({"a": "late", "b": "late", "c": "late", "d": "late", "atlas": "late"})");

  m.terms = {"50%"};  // no word a command may carry: no unread section
  EXPECT_TRUE(hs::lookup_all(m.args()).lines.empty());
}

TEST_F(LookupAll, EachMapGetsItsShareOfTheTimeLeft) {
  for (const char* id : {"a", "b", "c"}) project(id, WEB);
  m.deadline = 0.3;
  m.step = 0.001;
  // Every reading of the clock costs 1 ms: the first map gets about 0.1 s, and none of the
  // three runs out of time.
  const core::hook::hint_features::Lookup found = hs::lookup_all(m.args());
  EXPECT_EQ(base::json::dump(*found.sources.find("fact")->find("projects")), R"({"a": "ok", "b": "ok", "c": "ok"})");
  // The three maps together must also leave part of the 0.3 s unused.
  EXPECT_LT(m.now, m.deadline);
}

TEST_F(LookupAll, RecordNamesOfEveryMap) {
  // Deploy and deploy are both kept, so names that differ in case are two names. The name with a
  // tab, the empty one and the number are dropped.
  project("a", maps_test::page(
                   R"({"name":"Deploy","children":[{"name":"deploy"},{"name":"tab\there"},{"name":""},{"name":5}]})",
                   R"({"children":[{"name":"plan one"}]})"));
  project("missing", std::nullopt);
  // A tree nested this deep cannot be parsed, and here that costs the whole file: the good name in
  // its Plan Map is missing from the result as well.
  project("deep", maps_test::page(maps_test::deep_tree(500), R"({"name":"lost with its file"})"));
  // Deploy was already met in project a and is not listed twice.
  project("b", maps_test::page(R"({"name":"Deploy"})"));
  // The byte e9 before the closing quote is not valid UTF-8, so this map gives no name.
  native("latin", "atlas", "/*ATLAS-DATA-START*/{\"name\":\"caf\xe9\"}/*ATLAS-DATA-END*/");
  native("works", "works", "/*WORKS-DATA-START*/{\"children\":[{\"name\":\"works item\"}]}/*WORKS-DATA-END*/");
  const auto clock = [] { return 0.0; };
  EXPECT_EQ(hs::record_names(m.projects, m.sources, clock, 1.0),
            (std::vector<std::string>{"Deploy", "deploy", "plan one", "works item"}));
  // The clock stands at 0, so a deadline of -1 has passed before the first map and no name comes
  // back.
  EXPECT_TRUE(hs::record_names(m.projects, m.sources, clock, -1.0).empty());

  // A file of exactly the limit is read, one a byte larger is skipped.
  std::vector<core::config::Project> sized;
  for (const char* name : {"exact", "over"}) {
    std::string text = maps_test::page(std::string(R"({"name":")") + name + "\"}");
    // The padding goes after the page, so the two files differ in size and in the name that tells
    // which one was read.
    text.resize(maps::mapfile::cards::MAP_MAX + (name == std::string("over") ? 1 : 0), ' ');
    std::filesystem::create_directories(m_dir / name);
    platform_test::write_text(m_dir / name / "maps.html", text);
    sized.push_back({name, name, std::nullopt, (m_dir / name).string()});
  }
  EXPECT_EQ(hs::record_names(sized, {}, clock, 1.0), (std::vector<std::string>{"exact"}));
}

}  // namespace
