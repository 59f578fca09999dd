// The map component's entry: the two question tests in English and Russian, the cleaning of
// pasted blocks and quoted spans they use, the write-request line with its project, review and
// native-map parts, the word-match door and the dispatchers by name.
#include "maps/map_prompts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "support/temp_folder.hpp"

namespace {

using base::json::Value;
namespace mp = maps::map_prompts;

struct Asked {
  std::string_view prompt;
  bool write;
  bool decision;
};

// Every example the tests must tell apart, with both answers.
TEST(MapPrompts, QuestionTestsTellRequestsAndDecisions) {
  const Asked cases[] = {
      {"", false, false},
      {"   \n\t", false, false},
      {"запиши это решение в карту", true, false},
      {"save this in the fact map", true, false},
      {"обнови план", true, false},
      {"update the plan", false, false},
      {"в карту запиши", false, false},
      {"add one two three four five map", true, false},
      {"add one two three four five six map", false, false},
      {"не надо сейчас запиши в карту", false, false},
      {"Don't write this to the map", false, false},
      {"Please don't forget to write this in the map", false, false},
      {"не буду спорить с тобой, запиши в карту", true, false},
      {"Когда закончим, запиши в карту", false, false},
      {"запиши в карту потом", false, false},
      {"add this to the map, when the tests pass", false, false},
      {"запиши это потом в карту", true, false},
      {"запиши в карту?", true, false},
      {"Можешь записать в карту?", false, false},
      {"запиши «в карту»", true, false},
      {"«запиши в карту»", false, false},
      {"<pasted_content>запиши в карту</pasted_content>", true, false},
      {"<pasted_content>we decided to drop it</pasted_content>", false, false},
      {"```\nзапиши в карту\n```", false, false},
      {"```\nwe decided to drop it\n```", false, false},
      {"Мы решили оставить индекс.", false, true},
      {"Мы решили оставить индекс?", false, false},
      {"Мы ещё не решили.", false, false},
      {"Если решили, пиши.", false, false},
      {"this is not a dead end", false, true},
      {"it didn't work", false, true},
      {"let's not do that", false, true},
      {"«мы решили»", false, false},
      {"\"we decided\" is what they said", false, false},
      {"he said « and then \"we decided\" ok", false, false},
      {"he said « and then we decided ok", false, true},
      {"Is it settled? We decided. Fine", false, true},
      {"WE DECIDED to keep it", false, true},
      {"ЗАПИШИ В КАРТУ", true, false},
  };
  for (const Asked& c : cases) {
    SCOPED_TRACE(std::string(c.prompt));
    EXPECT_EQ(mp::asks_to_write(c.prompt), c.write);
    EXPECT_EQ(mp::says_decision(c.prompt), c.decision);
  }
}

TEST(MapPrompts, OnlyATextCanBeAQuestion) {
  for (const Value& v : {Value(), Value(12), Value(true), Value::array(), Value::object()}) {
    EXPECT_FALSE(mp::asks_to_write(v));
    EXPECT_FALSE(mp::says_decision(v));
  }
  EXPECT_TRUE(mp::asks_to_write(Value("запиши в карту")));
  EXPECT_TRUE(mp::says_decision(Value("мы решили")));
}

// A lone surrogate from a JSON escape must not make the tests fail or throw.
TEST(MapPrompts, LoneSurrogateInAQuestionIsReadAround) {
  const Value prompt = base::json::parse(R"("\ud800 we decided to drop it; save it to the map")");
  EXPECT_TRUE(mp::says_decision(prompt));
  EXPECT_TRUE(mp::asks_to_write(prompt));
}

TEST(MapPrompts, PastedBlocksAreCutOut) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"a<pasted_content id=1>x</pasted_content>b", "a b"},
      {"a<pasted_content x", "a<pasted_content x"},
      {"a<pasted_content>x and the rest", "a "},
      {"a<PASTED_CONTENT>x</Pasted_Content>b", "a b"},
      {"a<pasted_content>x<pasted_content>y</pasted_content>z</pasted_content>b", "a z</pasted_content>b"},
      {"one<pasted_content>x</pasted_content>two<pasted_content>y</pasted_content>three", "one two three"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(mp::_unpasted(c.in), c.want);
  }
}

TEST(MapPrompts, QuotedSpansAreHandedToPut) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"a «b» c", "a [«b»] c"},
      {"say \" then «x» end", "say \" then [«x»] end"},
      {"«a \"b\" c» d", "[«a \"b\" c»] d"},
      {"“q” and `c` and \"s\"", "[“q”] and [`c`] and [\"s\"]"},
      {"```x```", "[``][`x`][``]"},
      {"it's «open", "it's «open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(mp::_unquoted(c.in, [](std::string_view span) { return "[" + std::string(span) + "]"; }), c.want);
  }
}

class WriteLine : public ::testing::Test {
 protected:
  platform_test::TempFolder folder;
  core::config::Config cfg;

  void SetUp() override {
    core::config::_forget_command();
    cfg.language = "en";
    cfg.data_dir = (folder.path() / "data").string();
  }
  void TearDown() override { core::config::_forget_command(); }

  // A project whose maps folder holds a maps file (`with_file`) or stays empty.
  void project(const std::string& id, bool with_file = true) {
    core::config::Project p;
    p.id = id;
    p.name = id;
    p.maps_dir = (folder.path() / id).string();
    std::filesystem::create_directories(p.maps_dir);
    if (with_file) platform_test::write_text(std::filesystem::path(p.maps_dir) / "maps.html", "<html></html>");
    cfg.projects.push_back(p);
  }
  void source(const std::string& id) {
    cfg.map_sources.push_back(base::json::parse(R"({"id": ")" + id + R"(", "name": "Tool )" + id +
                                                R"(", "path": "/x", "format": "works", "command": ["/opt/)" + id +
                                                R"("]})"));
  }
  std::optional<std::string> line(std::string_view prompt) {
    Value event = Value::object();
    event.set("prompt", std::string(prompt));
    return mp::write_request_line(event, cfg);
  }
};

constexpr std::string_view WRITE_EN =
    "Talvonix · the person seems to ask to write into the maps (Fact Map / Plan Map) now: do it by the rules of "
    "python3 -m talvonix fact manifest --project web · python3 -m talvonix plan manifest --project web (find the "
    "existing node first, --project), decisions by the rule DECISIONS (what, why, what instead), after the edit get "
    "-> check. If it is no request for now - skip this. Map projects: web, docs. Choose destinations by topic, not by "
    "cwd.";

TEST_F(WriteLine, RequestNamesTheFirstAvailableProjectAndListsAll) {
  project("gone", false);
  project("web");
  project("docs");
  EXPECT_EQ(line("save this in the fact map"), std::string(WRITE_EN));
  EXPECT_EQ(line("what time is it"), std::nullopt);
  EXPECT_EQ(line("we decided to drop it"),
            "Talvonix · a decision seems to be said (accepted, rejected, did not work, retired): if it changes the "
            "next choice, write it into the maps now, not at the review: what was decided, why, what instead - the "
            "rule DECISIONS: python3 -m talvonix plan manifest --project web. No decision or already written - skip "
            "this. Map projects: web, docs. Choose destinations by topic, not by cwd.");
  // A question that does both gets the write text.
  EXPECT_EQ(line("we decided: save this in the fact map"), std::string(WRITE_EN));
}

TEST_F(WriteLine, ReviewSentenceOnlyForARequestWithTheReviewOn) {
  project("web");
  cfg.map_review = base::json::parse(R"({"projects": ["web"]})");
  const auto asked = line("save this in the fact map");
  ASSERT_TRUE(asked);
  EXPECT_TRUE(asked->ends_with(" Once written, confirm this part of the chat: python3 -m talvonix review here."))
      << *asked;
  const auto decided = line("we decided to drop it");
  ASSERT_TRUE(decided);
  EXPECT_EQ(decided->find("review here"), std::string::npos);
  cfg.map_review = base::json::parse(R"({"projects": ["nope"], "odd": 1})");
  const auto malformed = line("save this in the fact map");
  ASSERT_TRUE(malformed);
  EXPECT_EQ(malformed->find("review here"), std::string::npos);
}

TEST_F(WriteLine, NoMapGivesNoLineAndNativeMapsTheChooseLine) {
  project("empty", false);
  EXPECT_EQ(line("save this in the fact map"), std::nullopt);
  source("notes");
  source("works");
  EXPECT_EQ(line("save this in the fact map"),
            "Talvonix · choose the map by topic, not cwd. Native maps: notes (Tool notes) · /opt/notes manifest; works "
            "(Tool works) · /opt/works manifest. Write and check through their own CLIs only.");
  cfg.language = "ru";
  EXPECT_EQ(line("запиши в карту"),
            "Talvonix · выбери карту по смыслу разговора, не по папке. Внешние карты: notes (Tool notes) · /opt/notes "
            "manifest; works (Tool works) · /opt/works manifest. Запись и check — только их родными CLI.");
}

TEST_F(WriteLine, RussianAndOtherLanguages) {
  project("web");
  cfg.language = "ru";
  EXPECT_EQ(line("мы решили оставить индекс"),
            "Talvonix · похоже, прозвучало решение (принято, отклонено, не сработало, выведено): если оно изменит "
            "следующий выбор — запиши в карты сейчас, не дожидаясь сверки: что решили, почему, что вместо — правило "
            "РЕШЕНИЯ: python3 -m talvonix plan manifest --project web. Не решение или уже записано — пропусти. Проекты "
            "карт: web. Назначение выбирай по смыслу разговора, не по папке.");
  cfg.language = "de";
  const auto other = line("we decided to drop it");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->starts_with("Talvonix · a decision seems")) << *other;
  EXPECT_TRUE(other->ends_with("Map projects: web. Choose destinations by topic, not by cwd.")) << *other;
}

TEST_F(WriteLine, OffOrNoPromptGivesNothing) {
  project("web");
  EXPECT_EQ(mp::write_request_line(Value("save this in the fact map"), cfg), std::nullopt);
  EXPECT_EQ(mp::write_request_line(Value::object(), cfg), std::nullopt);
  EXPECT_EQ(mp::write_request_line(base::json::parse(R"({"prompt": 5})"), cfg), std::nullopt);
  cfg.recall = false;
  EXPECT_EQ(line("save this in the fact map"), std::nullopt);
}

// The program's command takes the command phrase's place, the inserted options' included; an id
// that is no plain word is quoted for the shell.
TEST_F(WriteLine, ProgramCommandAndQuotedProjectId) {
  core::config::set_command("/opt/tv/talvonix-vuziru");
  core::config::set_command_name([] { return std::string("/opt/tv/talvonix-vuziru"); });
  project("web site");
  const auto asked = line("we decided to drop it");
  ASSERT_TRUE(asked);
  EXPECT_NE(asked->find("/opt/tv/talvonix-vuziru plan manifest --project 'web site'."), std::string::npos) << *asked;
  EXPECT_EQ(asked->find("python3"), std::string::npos);
  EXPECT_NE(asked->find("Map projects: web site."), std::string::npos);
  core::config::set_command_name({});
}

TEST_F(WriteLine, WordHintWithoutMapsSaysNoSourcesWithFreshRecords) {
  const Value event = Value::object();
  const std::vector<core::talks::Record> records;
  const core::hint::hint_features::WordHintArgs args{cfg, event, std::string("claude"), "", records, std::nullopt,
                                                     std::nullopt, "s1", 1e18, nullptr};
  auto first = mp::word_hint(args);
  EXPECT_TRUE(first.lines.empty());
  EXPECT_EQ(base::json::dump(first.record), R"({"state": "no-sources"})");
  first.record.set("ms", 1.5);
  EXPECT_EQ(base::json::dump(mp::word_hint(args).record), R"({"state": "no-sources"})");
}

TEST(MapPromptsDispatch, NamesReachTheirOperationsAndOthersFail) {
  core::config::_forget_command();
  EXPECT_EQ(mp::map_call("card_open", {}), Value("python3 -m talvonix fact get %s"));
  EXPECT_EQ(base::json::dump(mp::map_call("map_tools", {Value()})), R"(["maps.html"])");
  EXPECT_EQ(base::json::dump(mp::map_call(
                "atlas_terms", {Value("Please look at the API gateway and config.json again"),
                                base::json::parse(R"(["API gateway", "config.json", "Billing"])"), Value::array(),
                                Value::array()})),
            R"(["config.json", "API gateway"])");
  EXPECT_THROW(mp::map_call("no_such", {}), std::invalid_argument);
  EXPECT_THROW(mp::start_call("no_such", {}), std::invalid_argument);
  EXPECT_TRUE(mp::start_call("maps_line", {Value(), Value::object(), Value(""), Value::object()}).is_null());
  const auto provider = mp::provider();
  ASSERT_TRUE(provider);
  EXPECT_EQ(provider, mp::provider());
  EXPECT_TRUE(provider->record_names && provider->lookup_all && provider->maps_path && provider->cards &&
              provider->card_lines);
}

}  // namespace
