/*
 * Checks the lowest layer of map reading, from the file on disk to the records in its JSON.
 * read_text judges size and kind of file, cut takes the JSON of one block out of page text, and
 * Walk goes through the records of a parsed tree. read and load both combine file and block, but
 * read answers a bad file with an absent value where load throws. An unknown block name is an
 * error for both, and nesting beyond the JSON reader's limit leaves cut as an exception.
 */
#include "maps/mapfile/mapdata.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/text_utf8.hpp"
#include "maps/map_test_files.hpp"
#include "support/temp_folder.hpp"

namespace {

using base::json::Value;
using maps_test::page;
using platform_test::TempFolder;
using platform_test::write_text;

std::string ids_of(const Value& root) {
  std::string out;
  maps::mapfile::mapdata::Walk walk(root);
  while (const Value* node = walk.next()) {
    const std::string* id = node->string_at("id");
    // A node without a string id shows as "-", so it still counts in the expected order.
    out += (id ? *id : std::string("-")) + " ";
  }
  return out;
}

TEST(MapdataCut, FindsEachBlockByItsFirstStartMarker) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> fact;  // the "id" of the object cut, or none
    std::optional<std::string> plan;
  };
  const std::string fact = R"({"id":"f"})";
  const std::string plan = R"({"id":"p"})";
  // A block runs from the first start marker to the first end marker after it, with no regard for
  // JSON strings. An end marker inside a name therefore leaves a text broken off at "a, which does
  // not parse. A second start marker stays in the cut text and spoils it the same way, and a valid
  // later block is not tried instead.
  const Case cases[] = {
      {"both", page(fact, plan), "f", "p"},
      {"plan only", page("", plan), std::nullopt, "p"},
      {"plan block first",
       "/*PLAN-MAP-DATA-START*/" + plan + "/*PLAN-MAP-DATA-END*/ /*FACT-MAP-DATA-START*/" + fact +
           "/*FACT-MAP-DATA-END*/",
       "f", "p"},
      {"end marker only before start", "/*FACT-MAP-DATA-END*/ /*FACT-MAP-DATA-START*/" + fact, std::nullopt,
       std::nullopt},
      {"second start inside the block",
       "/*FACT-MAP-DATA-START*/ /*FACT-MAP-DATA-START*/" + fact + "/*FACT-MAP-DATA-END*/", std::nullopt, std::nullopt},
      {"later blocks play no part", page(fact) + page(R"({"id":"g"})"), "f", std::nullopt},
      {"end marker inside a name",
       R"(/*FACT-MAP-DATA-START*/{"id":"f","name":"a/*FACT-MAP-DATA-END*/b"})"
       "/*FACT-MAP-DATA-END*/",
       std::nullopt, std::nullopt},
      {"empty block", page(" "), std::nullopt, std::nullopt},
      {"array", page("[1]"), std::nullopt, std::nullopt},
      {"null", page("null"), std::nullopt, std::nullopt},
      {"white space and CR LF around", page("\r\n  \t" + fact + "\r\n"), "f", std::nullopt},
      {"raw line break inside a string", page("{\"id\":\"a\r\nb\"}"), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both kinds are cut from the same text, so a missing or broken block of one kind is seen not
    // to disturb the other.
    const std::optional<Value> got_fact = maps::mapfile::mapdata::cut(c.text, "fact");
    const std::optional<Value> got_plan = maps::mapfile::mapdata::cut(c.text, "plan");
    // These must be ASSERT: the ids below are read through the optionals, which is only allowed
    // when they hold a value.
    ASSERT_EQ(got_fact.has_value(), c.fact.has_value());
    ASSERT_EQ(got_plan.has_value(), c.plan.has_value());
    if (c.fact) {
      EXPECT_EQ(*got_fact->string_at("id"), *c.fact);
    }
    if (c.plan) {
      EXPECT_EQ(*got_plan->string_at("id"), *c.plan);
    }
  }
}

TEST(MapdataCut, NestingTooDeepReachesTheCallerAndUnknownKindsAreErrors) {
  // 499 levels make 1 + 2 * 499 = 999 levels of nesting, just under the limit of 1000, while 500
  // make 1001.
  EXPECT_TRUE(maps::mapfile::mapdata::cut(page(maps_test::deep_tree(499)), "fact"));
  // Caught by hand because the error itself is needed: too_deep() has to recognise it among other
  // parse errors.
  try {
    (void)maps::mapfile::mapdata::cut(page(maps_test::deep_tree(500)), "fact");
    FAIL() << "no error";
  } catch (const base::json::ParseError& error) {
    EXPECT_TRUE(maps::mapfile::mapdata::too_deep(error));
  }
  EXPECT_THROW((void)maps::mapfile::mapdata::cut(page("{}"), "facts"), std::out_of_range);
}

TEST(MapdataWalk, PreOrderOverObjectChildrenOnly) {
  // Only objects that stand directly in a children list are visited. Text, numbers and null are
  // passed over, a list inside the list is not opened, and children that is itself an object is
  // ignored.
  const Value root = base::json::parse(R"({"id":"r","children":[
      {"id":"a","children":[{"id":"a1"},{"id":"a2","children":[{"id":"a21"}]}]},
      "text", 7, null,
      {"id":"b","children":{"id":"hidden"}},
      {"id":"c","children":[[{"id":"in a list"}]]}]})");
  EXPECT_EQ(ids_of(root), "r a a1 a2 a21 b c ");
  EXPECT_EQ(ids_of(base::json::parse(R"({"children":"none"})")), "- ");
  EXPECT_THROW(maps::mapfile::mapdata::Walk(Value(1)), base::json::TypeError);
}

TEST(MapdataWalk, StopsEarlyAndHandlesTheDeepestTreeTheReaderTakes) {
  const Value deep = base::json::parse(maps_test::deep_tree(499));  // 999 levels of nesting
  maps::mapfile::mapdata::Walk walk(deep);
  std::size_t count = 0;
  while (walk.next()) ++count;
  // The root and its 499 descendants; the arrays between them are no nodes.
  EXPECT_EQ(count, 500u);
  maps::mapfile::mapdata::Walk first(deep);
  // The walk gives the address of the caller's own value and not of a copy, so the tree must
  // outlive the nodes taken from it.
  EXPECT_EQ(first.next(), &deep);
}

TEST(MapdataRead, AbsentOnEveryFailureOfTheFile) {
  TempFolder dir;
  const std::string good = page(R"({"id":"f"})", R"({"id":"p"})");
  write_text(dir / "good.html", good);
  write_text(dir / "crlf.html", page("{\r\n\"id\": \"f\"\r\n}"));
  // A lone 0xE9 byte at the end is not valid UTF-8, so the whole file is refused although its
  // block is intact.
  write_text(dir / "latin1.html", page(R"({"id":"f"})") + "\xe9");
  std::filesystem::create_directory(dir / "folder.html");
  EXPECT_EQ(*maps::mapfile::mapdata::read(dir / "good.html", "plan")->string_at("id"), "p");
  EXPECT_EQ(*maps::mapfile::mapdata::read(dir / "crlf.html", "fact")->string_at("id"), "f");
  EXPECT_FALSE(maps::mapfile::mapdata::read(dir / "latin1.html", "fact"));
  EXPECT_FALSE(maps::mapfile::mapdata::read(dir / "missing.html", "fact"));
  EXPECT_FALSE(maps::mapfile::mapdata::read(dir / "folder.html", "fact"));
  // A wrong block name is a mistake of the caller and is not hidden as an absent value, even by
  // read().
  EXPECT_THROW((void)maps::mapfile::mapdata::read(dir / "good.html", "other"), std::out_of_range);

  const maps::mapfile::mapdata::Loaded loaded = maps::mapfile::mapdata::load(dir / "good.html", "fact");
  EXPECT_EQ(loaded.text, good);
  // start and end are offsets into text that enclose just the JSON, without the markers.
  EXPECT_EQ(loaded.text.substr(loaded.start, loaded.end - loaded.start), R"({"id":"f"})");
  write_text(dir / "array.html", page("[]"));
  // load() tells its failures apart by type: Shape for a block that is no object, DecodeError for
  // bad bytes.
  EXPECT_THROW(maps::mapfile::mapdata::load(dir / "array.html", "fact"), maps::mapfile::mapdata::Shape);
  EXPECT_THROW(maps::mapfile::mapdata::load(dir / "latin1.html", "fact"), base::text::DecodeError);
  EXPECT_THROW(maps::mapfile::mapdata::load(dir / "good.html", "other"), std::out_of_range);
}

TEST(MapdataReadText, SizeLimitIsExactAndABigFileIsNeverOpened) {
  TempFolder dir;
  const std::string head = page(R"({"id":"f"})");
  // The page must be shorter than 4096 bytes, or the unsigned subtraction would wrap around.
  std::string exact = head + std::string(4096 - head.size(), ' ');
  write_text(dir / "exact.html", exact);
  write_text(dir / "over.html", exact + " ");
  EXPECT_EQ(maps::mapfile::mapdata::read_text(dir / "exact.html", 4096).state, maps::mapfile::mapdata::FileState::ok);
  // Unreadable for anyone but root: "big" proves the size was judged before any open.
  ASSERT_EQ(::chmod((dir / "over.html").c_str(), 0), 0);
  EXPECT_EQ(maps::mapfile::mapdata::read_text(dir / "over.html", 4096).state, maps::mapfile::mapdata::FileState::big);
  // Root can open a file whatever its mode, so the check that an unreadable file is "bad" would
  // fail there.
  if (!platform_test::is_root()) {
    EXPECT_EQ(maps::mapfile::mapdata::read_text(dir / "exact.html", 4095).state,
              maps::mapfile::mapdata::FileState::big);
    // Now the size is within the limit, so the file does get opened, and the refusal gives "bad"
    // instead of "big".
    ASSERT_EQ(::chmod((dir / "exact.html").c_str(), 0), 0);
    EXPECT_EQ(maps::mapfile::mapdata::read_text(dir / "exact.html", 4096).state,
              maps::mapfile::mapdata::FileState::bad);
  }
}

TEST(MapdataReadText, FifoAndDeviceAreBadAtOnce) {
  TempFolder dir;
  // Nothing writes to this FIFO, so a plain blocking open for reading would wait forever, and
  // /dev/zero would never reach an end. Both have to be refused without such a wait.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const std::filesystem::path& path : {dir / "fifo", std::filesystem::path("/dev/zero")}) {
    SCOPED_TRACE(path);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(maps::mapfile::mapdata::read_text(path).state, maps::mapfile::mapdata::FileState::bad);
    EXPECT_FALSE(maps::mapfile::mapdata::read(path, "fact"));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  }
}

TEST(MapdataWho, TakesTheFirstNonBlankVariable) {
  // A variable of only spaces counts as unset, so the choice falls to t1, which also comes before
  // c1.
  const platform::Environment env = {
      {"TALVONIX_CHAT", "  "}, {"CODEX_THREAD_ID", "t1"}, {"CLAUDE_CODE_SESSION_ID", "c1"}};
  EXPECT_EQ(maps::mapfile::mapdata::who(env), (maps::mapfile::mapdata::Who{"t1", "codex"}));
  // The value is trimmed: " c2 " is returned as "c2".
  EXPECT_EQ(maps::mapfile::mapdata::who({{"CLAUDE_CODE_SESSION_ID", " c2 "}}),
            (maps::mapfile::mapdata::Who{"c2", "claude"}));
  EXPECT_EQ(maps::mapfile::mapdata::who({}), (maps::mapfile::mapdata::Who{"", ""}));
}

}  // namespace
