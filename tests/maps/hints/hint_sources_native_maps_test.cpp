/*
 * Checks maps that are kept by a tool of their own, in three stages: the catalog of the tool's
 * commands, the extraction of the one JSON block between the format's markers, and the lookup that
 * turns its records into hint lines, receipts and a log. source() builds the description that all
 * three take, and atlas() wraps a JSON tree in a page with markers. NativeLookup's run() reads the
 * harness m anew at each call, so terms, clock step and remembered receipts set in a test last
 * until that test changes them.
 */
#include "maps/hints/hint_sources_native_maps.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "maps/map_test_files.hpp"
#include "maps/mapfile/cards.hpp"
#include "support/temp_folder.hpp"

namespace {

using base::json::Value;
namespace hs = maps::hints::hint_sources;

// The command has two words and the first contains a blank, so the expected commands prove the
// quoting: '/opt/my tools/atlas' gets quotes, /opt/atlas.py stays bare.
Value source(const std::string& path, const std::string& format = "atlas") {
  Value out = base::json::parse(
      R"({"id":"atlas","name":"Atlas","format":"","command":["/opt/my tools/atlas","/opt/atlas.py"]})");
  out.set("path", path);
  out.set("format", format);
  return out;
}

// The text in front of the block looks like JSON on purpose: a reader that took the first brace of
// the page instead of the markers would fail these tests. The tag chooses the markers, so "WORKS"
// gives a page of the other format.
std::string atlas(std::string_view tree, std::string_view tag = "ATLAS") {
  return "<html>{\"looks\": \"like json\"}<script>/*" + std::string(tag) + "-DATA-START*/" + std::string(tree) + "/*" +
         std::string(tag) + "-DATA-END*/</script></html>";
}

TEST(NativeCatalog, CommandsOfTheMapsOwnTool) {
  Value works = source("/maps/works.html", "works");
  works.set("id", "works");
  works.set("command", base::json::parse(R"(["/usr/bin/works"])"));
  // The kind comes from the format, atlas for "fact" and works for "plan". The second entry still
  // has the name "Atlas", because the test changes only its id, command, path and format.
  EXPECT_EQ(
      base::json::dump(hs::native_catalog({source("/maps/a.html"), works})),
      R"([{"id": "atlas", "name": "Atlas", "path": "/maps/a.html", "kind": "fact", "commands": {)"
      R"("find": "'/opt/my tools/atlas' /opt/atlas.py find", "get": "'/opt/my tools/atlas' /opt/atlas.py get", )"
      R"("manifest": "'/opt/my tools/atlas' /opt/atlas.py manifest", "check": "'/opt/my tools/atlas' /opt/atlas.py check"}}, )"
      R"({"id": "works", "name": "Atlas", "path": "/maps/works.html", "kind": "plan", "commands": {)"
      R"("find": "/usr/bin/works find", "get": "/usr/bin/works get", "manifest": "/usr/bin/works manifest", )"
      R"("check": "/usr/bin/works check"}}])");
  EXPECT_EQ(base::json::dump(hs::native_catalog({})), "[]");
}

TEST(NativeData, OneBlockBetweenTheMarkersOfTheFormat) {
  struct Case {
    const char* name;
    std::string text;
    std::string format;
    const char* error;  // nullptr: the root's "id" is "r"
  };
  // Each marker of the format must occur exactly once in the page. An end marker inside a name is
  // therefore an error too, although it stands within a JSON string. With one of each in the wrong
  // order the message is a longer one. In "empty" the markers are right, so the error is the
  // parser's, and its position counts from the start of the block, not of the page.
  const Case cases[] = {
      {"atlas", atlas(R"({"id":"r"})"), "atlas", nullptr},
      {"works", atlas(R"( {"id":"r"} )", "WORKS"), "works", nullptr},
      {"other format's markers", atlas(R"({"id":"r"})", "WORKS"), "atlas", "map markers"},
      {"start twice", "/*ATLAS-DATA-START*/" + atlas("{}"), "atlas", "map markers"},
      {"no end", "/*ATLAS-DATA-START*/{}", "atlas", "map markers"},
      {"end marker inside a name", atlas(R"({"name":"a/*ATLAS-DATA-END*/"})"), "atlas", "map markers"},
      {"end before start", "/*ATLAS-DATA-END*/ /*ATLAS-DATA-START*/{}", "atlas",
       "map markers: the end stands before the start"},
      {"array", atlas("[1]"), "atlas", "map root"},
      {"empty", atlas(""), "atlas", "Expecting value: line 1 column 1 (char 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.error) {
      EXPECT_EQ(*hs::_native_data(c.text, source("x", c.format)).string_at("id"), "r");
      continue;
    }
    try {
      (void)hs::_native_data(c.text, source("x", c.format));
      // Reached only when the call returns; without it a page that is wrongly accepted would pass
      // this loop unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const base::ValueError& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
  EXPECT_THROW((void)hs::_native_data(atlas(maps_test::deep_tree(500)), source("x")), base::json::ParseError);
}

// Two records are named "deploy two", the second of them below a record whose name is a number:
// such a record has no usable name itself, but its children are still walked. The other records
// carry the word in the name, in desc or in detail, to try more than one field.
const char* const TREE = R"({"name":"Atlas root","children":[
  {"name":"deploy one","status":"verified"},
  {"name":"deploy two"},
  {"name":"notes","detail":"deploy"},
  {"name":"keys","desc":"deploy"},
  {"name":"Ship it!","desc":"the deploy"},
  {"name":"deploy\ttab"},
  {"name":5,"children":[{"name":"deploy two"}]},
  {"name":"deploy secret"}]})";

class NativeLookup : public ::testing::Test {
 protected:
  // Masks exactly one whole name and returns the others unchanged, so a masked record can be told
  // from the rest.
  void SetUp() override {
    m.shown = [](std::string_view w) { return w == "deploy secret" ? std::string("deploy ***") : std::string(w); };
  }
  // Writes to the same path each time, so a second call in a test replaces the map of the first.
  std::filesystem::path write(const std::string& text) {
    platform_test::write_text(m_dir / "atlas.html", text);
    return m_dir / "atlas.html";
  }
  hs::MapLookup run(const Value& src) { return hs::lookup_native(src, m.args(), m.deadline); }

  platform_test::TempFolder m_dir;
  maps_test::Harness m;
};

TEST_F(NativeLookup, LinesReceiptsAndLog) {
  const Value src = source(write(atlas(TREE)).string());
  const hs::MapLookup found = run(src);
  // A name that two records share gets a find command, where the unique "deploy one" gets a get:
  // the name alone would not say which of the two is meant. The lines account for six matches,
  // three shown and three more, while the log's "matched" of 7 also counts one that no line speaks
  // of.
  EXPECT_EQ(found.lines, (std::vector<std::string>{
                             "🧠 Talvonix · Fact Map · facts · Atlas:",
                             "   atlas · deploy two · '/opt/my tools/atlas' /opt/atlas.py find 'deploy two'",
                             "   atlas · deploy two · '/opt/my tools/atlas' /opt/atlas.py find 'deploy two'",
                             "   atlas · deploy one · '/opt/my tools/atlas' /opt/atlas.py get 'deploy one'",
                             "   3 more matches · to see them: '/opt/my tools/atlas' /opt/atlas.py find deploy"}));
  EXPECT_EQ(base::json::dump(found.log),
            R"({"fact": {"state": "ok", "matched": 7, "shown": ["deploy two", "deploy two", "deploy one"], )"
            R"("seen": [], "echo": [], "native": true}})");
  // The verified record sorts after its equals, the masked one is left out unlogged, and two
  // records named alike get keys of their own, the first the plain one.
  ASSERT_GE(found.receipts.size(), 3u);
  EXPECT_EQ(found.receipts[0].first.find('#'), std::string::npos);
  EXPECT_EQ(found.receipts[1].first, found.receipts[0].first + "#2");

  // With these receipts remembered the same question is silent, down to the line about more
  // matches, and it hands out no new receipts.
  m.remember(found.receipts);
  EXPECT_TRUE(run(src).lines.empty());
  EXPECT_TRUE(run(src).receipts.empty());
}

TEST_F(NativeLookup, ShellSignsLateWalksAndUnreadableFiles) {
  const Value src =
      source(write(atlas(R"({"children":[{"name":"Ship it!","desc":"the deploy"},{"name":"50% $x","desc":"deploy"}]})"))
                 .string());
  m.terms = {"deploy"};
  // Neither name may stand in a shell command because of its signs, so the command searches for
  // the term that matched instead.
  EXPECT_EQ(run(src).lines,
            (std::vector<std::string>{"🧠 Talvonix · Fact Map · facts · Atlas:",
                                      "   atlas · Ship it! · '/opt/my tools/atlas' /opt/atlas.py find deploy",
                                      "   atlas · 50% $x · '/opt/my tools/atlas' /opt/atlas.py find deploy"}));
  // Now the term has a shell sign as well. Nothing is left to build a command from, and the line
  // says so instead of offering one that a shell would change.
  m.terms = {"$x"};
  EXPECT_EQ(run(src).lines.back(),
            "   atlas · 50% $x · no command: the name has shell signs, search it with the map's own CLI");

  m.terms = {"deploy"};
  m.step = 11;  // the deadline is gone by the first record
  EXPECT_EQ(base::json::dump(run(src).log),
            R"({"fact": {"state": "late", "matched": 0, "shown": [], "seen": [], "echo": [], "native": true}})");
  // Time stands still again; with the step of 11 the files below could come out "late" before
  // their own state is seen.
  m.step = 0;

  platform_test::TempFolder dir;
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. The
  // lookup must find out that this is no regular file without waiting on it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::string big = atlas("{}");
  big.resize(maps::mapfile::cards::MAP_MAX + 1, ' ');
  platform_test::write_text(dir / "big.html", big);
  platform_test::write_text(dir / "works.html", atlas("{}", "WORKS"));
  struct Case {
    std::filesystem::path path;
    const char* state;
  };
  // /dev/zero has no end, so reading until the end of the file would never finish. The last file
  // is sound in itself but has the markers of the works format, while source() declares atlas by
  // default.
  const Case cases[] = {{dir / "fifo", "bad"},
                        {"/dev/zero", "bad"},
                        {dir / "missing", "bad"},
                        {dir / "big.html", "big"},
                        {dir / "works.html", "bad"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(*run(source(c.path.string())).log.find("fact")->string_at("state"), c.state);
    // The state alone would not show a lookup that waits or reads for long before it gives up, so
    // the time is bounded too.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  }
}

}  // namespace
