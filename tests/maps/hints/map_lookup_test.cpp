// The map names of the assistant's last reply, the tool words of the native maps, and the card
// lines under the hint's picks (which the rule set in force does not show, so they are pinned
// here): named one by one up to three per word, a group line beyond, task lines bounded per card
// and per pick.
#include "maps/hints/map_lookup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "core/hook/log_row.hpp"
#include "support/temp_folder.hpp"

namespace {

using base::json::Value;
namespace ml = maps::hints::map_lookup;
using Words = std::vector<std::string>;

// One reply with what is given beside it and the terms expected back. The result is compared as an
// ordered list, so the order in `want` is part of each case.
struct Reply {
  std::string text;
  // Map names the reply is held against, without regard to case. "MAIN module" is found through
  // "Main module" and comes back in the reply's spelling, while the single word "payment-flow"
  // comes back as the first name that fits it, "Payment-flow".
  Words names;
  // Words already used elsewhere, which must not be offered again. The entry "abc" blocks the
  // whole pair "ABC gateway", although it is just the first word of it.
  Words taken;
  Words want;
};

// Two sorts of terms come out of a reply. A word shaped like an identifier, such as user_id or
// foo-bar2, needs no map name; a pair of words, such as "API gateway", counts when a map name
// backs it. The identifiers come first in the result, even when the pair stands earlier in the
// reply.
TEST(MapLookup, AtlasTermsOfAReply) {
  // Tool words are the last path parts of a source's command, cut at the backslash too. The number
  // 7 in the command is no text and must be passed over without an error.
  const std::set<std::string> tools = ml::map_tools({base::json::parse(
      R"({"id": "x", "name": "X", "path": "/x", "format": "atlas", "command": ["C:\\Tools\\maptool.exe", "D:\\maps\\export_tool.cmd", 7]})")});
  // 78 letters and "_x" make a name of 80 characters, and the next one has 81. Both must come back
  // whole, and the 80-character one must not be taken for the longer name that merely begins with
  // it.
  const std::string name80 = std::string(78, 'n') + "_x";
  const std::string name81 = std::string(79, 'n') + "_x";
  // A pair may be the start of a longer name, but only up to a word's end: "api gateway beta"
  // backs "API gateway", while "api gatewayx" and "api gateway/x" do not. Several spaces inside a
  // pair shrink to one, but a line break or a comma between the words parts them. Dates, versions
  // and mixes such as 10ms or abc123 are no identifiers. A tool word such as export_tool.cmd is
  // dropped even though its shape would fit.
  const Reply cases[] = {
      {"Please look at the API gateway and config.json again",
       {"API gateway", "config.json", "Billing"},
       {},
       {"config.json", "API gateway"}},
      {"The MAIN module is slow", {"Main module"}, {}, {"MAIN module"}},
      {"new DB schema_v2 for the DB   layer", {"DB layer", "schema_v2"}, {}, {"schema_v2", "DB layer"}},
      {"The API gateway failed; the API gateway again and API layer",
       {"API gateway", "API layer"},
       {},
       {"API gateway"}},
      {"check the review API", {"review API"}, {}, {}},
      {"the API\ngateway and API, gateway and API gw", {"API gateway", "API gw"}, {}, {}},
      {"the API gateway now", {"api gateway beta"}, {}, {"API gateway"}},
      {"the API gateway now", {"api gatewayx"}, {}, {}},
      {"the API gateway now", {"api gateway/x"}, {}, {}},
      {"the ABC gateway", {"abc gateway"}, {"abc"}, {}},
      {"The x9 build broke user_id in 2024-01-15 and F12", {}, {}, {"user_id"}},
      {"deploy 1.2.3 and 10ms and abc123 and 15.01.2024 and 3-й and 12-B", {}, {}, {}},
      {"send an e-mail to foo-bar2", {}, {}, {"foo-bar2"}},
      {"run export_tool.cmd then check user_id", {}, {"user_id"}, {}},
      {"see " + name81 + " now", {name81}, {}, {name81}},
      {"see " + name80 + " now", {name80 + "x", name80}, {}, {name80}},
      {"look at the payment-flow step", {"Payment-flow", "payment-flow"}, {}, {"Payment-flow"}},
      {"the API gateway and NASA", {}, {}, {}},
      {"", {"x_y"}, {}, {}},
  };
  for (const Reply& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ml::atlas_terms(c.text, c.names, c.taken, tools), c.want);
  }
  // "maps.html" is in the set although no command names it, and the next check shows it there with
  // no sources at all.
  EXPECT_EQ(tools, (std::set<std::string>{"export_tool.cmd", "maps.html", "maptool.exe"}));
  EXPECT_EQ(ml::map_tools({}), std::set<std::string>{"maps.html"});
}

// Only the head of a long reply is read.
TEST(MapLookup, AtlasTermsReadTheHeadOnly) {
  // The word stands behind 30000 spaces, so it lies past the part that is read. The cases pin that
  // such a bound exists, not where it lies.
  const std::string text = std::string(30000, ' ') + "user_id";
  EXPECT_TRUE(ml::atlas_terms(text, {}).empty());
  // The same length with the word in front still gives the word, so a long reply is cut and not
  // refused.
  EXPECT_EQ(ml::atlas_terms("user_id " + std::string(30000, ' '), {}), Words{"user_id"});
}

// Builds a card through JSON text, so `id` and `name` must hold no quotes or backslashes, and
// `undone` must itself be a JSON array. The review key is set only when a state is given, which
// lets a test have cards without it.
Value card(const std::string& id, const std::string& name, int work = 0, int open = 0, std::string_view undone = "[]",
           std::string_view review = {}) {
  Value c = base::json::parse(R"({"id": ")" + id + R"(", "name": ")" + name + R"(", "work": )" + std::to_string(work) +
                              R"(, "open": )" + std::to_string(open) + R"(, "undone": )" + std::string(undone) + "}");
  if (!review.empty()) c.set("review", std::string(review));
  return c;
}

// Stands in for the caller's way of showing map text. The angle brackets make visible in the
// expected lines which parts went through it.
std::string shown(std::string_view s) { return "<" + std::string(s) + ">"; }

TEST(MapLookupCards, CardLineWithWorkReviewAndTasks) {
  // The expected lines spell out "python3 -m talvonix", so a command set earlier in the same
  // process has to be forgotten first.
  core::config::_forget_command();
  // Eight entries of which four count as tasks: P1 and P2 get lines of their own and the rest
  // becomes "2 more". That fits P4 and P5, with P0, F3, the entry without an id and P01 left out.
  const char* five = R"([{"id": "P1", "name": "one", "status": "doing"}, {"id": "P2", "name": "", "status": "blocked"},
      {"id": "P0", "name": "zero"}, {"id": "F3", "name": "fact"}, {"name": "no id"}, {"id": "P01"},
      {"id": "P4", "name": "four", "status": "deferred"}, {"id": "P5", "name": "five", "status": "plan"}])";
  // A review state of "stale" adds both the state and the command that deals with it. Of the task
  // states, "blocked" is printed and "doing" is not, and an empty name is shown as a question
  // mark.
  EXPECT_EQ(ml::_card_line("en", card("F1", "deploy", 3, 1, five, "stale"), shown),
            (Words{"      map: \"<deploy>\" - tasks: 3, unfinished: 1 · python3 -m talvonix fact get F1 · fact review: "
                   "stale · python3 -m talvonix fact review F1",
                   "         unfinished: P1 \"<one>\" · python3 -m talvonix plan get P1",
                   "         unfinished: P2 \"<?>\" (blocked) · python3 -m talvonix plan get P2 · 2 more"}));
  // With no work the task counts are dropped, and a state of "reviewed" adds nothing, so just the
  // name and the command to open the card remain.
  EXPECT_EQ(ml::_card_line("ru", card("F1", "deploy", 0, 0, "[]", "reviewed"), shown),
            Words{"      карта: «<deploy>» · python3 -m talvonix fact get F1"});
  // The state word itself stays untranslated in the Russian line.
  EXPECT_EQ(ml::_card_line("ru", card("F2", "x", 0, 0, "[]", "invalid"), shown),
            Words{"      карта: «<x>» · python3 -m talvonix fact get F2 · сверка фактов: invalid · python3 -m talvonix "
                  "fact review F2"});
  // The last argument bounds the task lines of this card. Zero leaves the card's own line alone,
  // without even a count of the rest.
  EXPECT_EQ(ml::_card_line("en", card("F1", "d", 1, 1, five), shown, 0).size(), 1u);
  // A card that has no more than an id throws instead of giving half a line, so a caller must be
  // ready for an exception.
  EXPECT_THROW(ml::_card_line("en", base::json::parse(R"({"id": "F1"})"), shown), std::exception);
}

TEST(MapLookupCards, GroupLineSeeksTheWordWhenACommandMayNameIt) {
  core::config::_forget_command();
  // Two of the four cards have open tasks, F1 with one and F3 with two. The line counts cards, so
  // it says 2 and not 3.
  const Value found =
      Value(base::json::Array{card("F1", "a", 1, 1), card("F2", "b"), card("F3", "c", 2, 2), card("F4", "d")});
  struct Case {
    std::optional<std::string> word;
    std::string_view want;
  };
  // The word goes into a shell command between double quotes, so one that has a space, a quote or
  // a leading dash, or is 81 characters long, gives way to the plain placeholder "word". An absent
  // word does the same.
  const Case cases[] = {
      {std::string("deploy-script"),
       "      map: 4 cards, 2 with unfinished tasks · python3 -m talvonix fact find \"deploy-script\""},
      {std::string("two words"),
       "      map: 4 cards, 2 with unfinished tasks · python3 -m talvonix fact find \"word\""},
      {std::string("say\"x"), "      map: 4 cards, 2 with unfinished tasks · python3 -m talvonix fact find \"word\""},
      {std::string(81, 'w'), "      map: 4 cards, 2 with unfinished tasks · python3 -m talvonix fact find \"word\""},
      {std::string("-flag"), "      map: 4 cards, 2 with unfinished tasks · python3 -m talvonix fact find \"word\""},
      {std::nullopt, "      map: 4 cards, 2 with unfinished tasks · python3 -m talvonix fact find \"word\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word.value_or("(none)"));
    EXPECT_EQ(ml::_cards_line("en", found, c.word), c.want);
  }
  // With no open task on any card, the part about unfinished tasks is left out altogether.
  EXPECT_EQ(ml::_cards_line("ru", Value(base::json::Array{card("F1", "a")}), std::string("x")),
            "      карта: карточек 1 · python3 -m talvonix fact find \"x\"");
}

TEST(MapLookupCards, CardLinesNameEachCardOnceWithinTheirBounds) {
  core::config::_forget_command();
  // Five valid tasks for each of the first three cards, more than one card may show, so both the
  // bound per card and the bound per pick come into play.
  const char* five = R"([{"id": "P1", "name": "a"}, {"id": "P2", "name": "b"}, {"id": "P3", "name": "c"},
      {"id": "P4", "name": "d"}, {"id": "P5", "name": "e"}])";
  // Maps each word to the cards found for it. "absent" is asked for below without a key here and
  // must simply add nothing.
  Value on_map = Value::object();
  on_map.set("three", Value(base::json::Array{card("F1", "one", 5, 5, five), card("F2", "two", 5, 5, five),
                                              card("F3", "three", 5, 5, five)}));
  on_map.set("four", Value(base::json::Array{card("F4", "a"), card("F5", "b"), card("F6", "c"), card("F7", "d")}));
  // F1 was already reached through "three", so this word has just F8 left to name.
  on_map.set("again", Value(base::json::Array{card("F1", "one"), card("F8", "eight")}));
  // Shared by the calls below: the first fills it with the cards it names, and the second relies
  // on that, so their order matters.
  std::set<std::string> named;
  const auto first = ml::_card_lines("en", {"three", "four", "again", "absent"}, on_map, named, shown);
  // Three cards named: two task lines under each of the first two (the second's with the rest
  // counted), none under the third; the four-card word as one group line; F1 not again.
  ASSERT_EQ(first.lines.size(), 1u + 2 + 1 + 2 + 1 + 1 + 1);
  // Two of the five tasks are shown, which leaves three for the count at the end of the last task
  // line.
  EXPECT_TRUE(first.lines[2].ends_with("plan get P2 · 3 more")) << first.lines[2];
  EXPECT_TRUE(first.lines[5].ends_with("plan get P2 · 3 more")) << first.lines[5];
  // The third card follows directly after the second card's tasks. Four task lines are used up by
  // then, so its own five tasks get neither a line nor a count.
  EXPECT_TRUE(first.lines[6].starts_with("      map: \"<three>\"")) << first.lines[6];
  // Four cards are one more than may be named singly, so the word gets a single line with a
  // command to search for it.
  EXPECT_EQ(first.lines[7], "      map: 4 cards · python3 -m talvonix fact find \"four\"");
  EXPECT_TRUE(first.lines[8].starts_with("      map: \"<eight>\"")) << first.lines[8];
  // The cards behind the group line, F4 to F7, are not among the ids, since no line names them.
  EXPECT_EQ(first.ids, (Words{"F1", "F2", "F3", "F8"}));
  EXPECT_EQ(first.count, 4);
  // A later pick of the same question names none of them again.
  const auto second = ml::_card_lines("en", {"three", "again"}, on_map, named, shown);
  // F1, F2, F3 and F8 are all in the shared set by now, so both words come up empty and the count
  // stays at zero.
  EXPECT_TRUE(second.lines.empty());
  EXPECT_EQ(second.count, 0);
  EXPECT_TRUE(ml::_card_lines("en", {}, on_map, named, shown).lines.empty());
}

TEST(MapLookupCards, CardsReadTheMapsFileOnceInTime) {
  platform_test::TempFolder folder;
  core::config::Config cfg;
  core::config::Project p;
  p.id = "web";
  p.root = (folder.path() / "proj").string();
  p.maps_dir = (folder.path() / "maps").string();
  cfg.projects.push_back(p);
  std::filesystem::create_directories(*p.root);
  std::filesystem::create_directories(p.maps_dir);
  Value event = Value::object();
  // The project is found through the working directory in the event, so this must be the root the
  // project was given.
  event.set("cwd", *p.root);
  // "deploy" stands in both picks, yet the result holds one entry per word.
  const Value picked = base::json::parse(R"([{"words": ["deploy"]}, {"words": ["gateway", "deploy"]}])");
  // The clock reads this variable at the time of the call, so a test moves time by assigning to
  // it.
  double now = 0;
  // One row serves the first calls in turn. That it is still empty after them shows that a call
  // which reads no file logs nothing.
  core::hook::LogRow row;
  const auto ask = [&](core::hook::Cards rule, double deadline) {
    return ml::_cards({.event = event,
                       .cfg = cfg,
                       .picked = picked,
                       .clock = [&] { return now; },
                       .deadline = deadline,
                       .cards_rule = rule,
                       .row = row});
  };
  // No maps file: nothing, the row untouched.
  EXPECT_EQ(ask(core::hook::Cards::independent, 1), Value::object());
  EXPECT_TRUE(row.copy().as_object().empty());
  // The maps folder exists at this point, but a folder without its maps.html gives no path.
  EXPECT_EQ(ml::_maps_path(event, cfg), std::nullopt);
  // The map data is the JSON between the two markers. The single node's name holds both picked
  // words, so one card has to answer for both.
  platform_test::write_text(std::filesystem::path(p.maps_dir) / "maps.html",
                            "/*FACT-MAP-DATA-START*/{\"id\":\"r\",\"children\":[{\"id\":\"F1\",\"name\":\"deploy "
                            "gateway\"}]}/*FACT-MAP-DATA-END*/");
  EXPECT_EQ(ml::_maps_path(event, cfg), (std::filesystem::path(p.maps_dir) / "maps.html").string());
  // The rule to ignore cards wins even though the file is there and the time has not run out.
  EXPECT_EQ(ask(core::hook::Cards::ignore, 1), Value::object());
  EXPECT_TRUE(row.copy().as_object().empty());
  now = 1;  // equal to the deadline: still read
  const Value found = ask(core::hook::Cards::independent, 1);
  // The comparison is made on the dumped text, so the order of the keys is pinned as well.
  EXPECT_EQ(base::json::dump(row.copy()), R"({"stage": "map", "map": "ok"})");
  ASSERT_TRUE(found.find("deploy") && found.find("gateway"));
  EXPECT_EQ(found.find("deploy")->as_array().front().find("id")->as_string(), "F1");
  // At time 2 the deadline of 1 has passed. The row says "late" and has no stage, unlike the row
  // of a call that got as far as reading.
  core::hook::LogRow late;
  EXPECT_EQ(ml::_cards({.event = event,
                        .cfg = cfg,
                        .picked = picked,
                        .clock = [] { return 2.0; },
                        .deadline = 1,
                        .cards_rule = core::hook::Cards::independent,
                        .row = late}),
            Value::object());
  EXPECT_EQ(base::json::dump(late.copy()), R"({"map": "late"})");
  // A pick that is a number cannot be read for its words. The failure stays inside: the caller
  // gets an empty object and the row says "error" next to the stage it happened in.
  core::hook::LogRow broken;
  EXPECT_EQ(ml::_cards({.event = event,
                        .cfg = cfg,
                        .picked = base::json::parse("[5]"),
                        .clock = [] { return 0.0; },
                        .deadline = 1,
                        .cards_rule = core::hook::Cards::independent,
                        .row = broken}),
            Value::object());
  EXPECT_EQ(base::json::dump(broken.copy()), R"({"stage": "map", "map": "error"})");
}

}  // namespace
