// The map component's door: the write-request line with its project, review and native-map
// parts, the word-match entry and the provider's entries.
#include "maps/hints/map_prompts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "core/config/command_text.hpp"
#include "support/temp_folder.hpp"

namespace {

using base::json::Value;
namespace mp = maps::hints::map_prompts;

// Gives each test its own folder and settings. The tests add projects and sources to `cfg` and may
// change it between calls of `line`, which reads the settings as they are at that moment.
class WriteLine : public ::testing::Test {
 protected:
  platform_test::TempFolder folder;
  core::config::Config cfg;

  void SetUp() override {
    // The command phrase is kept for the whole process and appears in nearly every expected text,
    // so it is reset both before and after each test.
    core::config::_forget_command();
    cfg.language = "en";
    cfg.data_dir = (folder.path() / "data").string();
  }
  void TearDown() override { core::config::_forget_command(); }

  // A project whose maps folder holds a maps file (`with_file`) or stays empty.
  void project(const std::string& id, bool with_file = true) {
    core::config::Project p;
    p.id = id;
    // The id doubles as the name, so the list at the end of a line shows the same word that stands
    // after --project.
    p.name = id;
    p.maps_dir = (folder.path() / id).string();
    std::filesystem::create_directories(p.maps_dir);
    // A page without any map data is enough here, since these lines depend on the file being there
    // and not on its content.
    if (with_file) platform_test::write_text(std::filesystem::path(p.maps_dir) / "maps.html", "<html></html>");
    // The order of these calls matters: the first project with a maps file is the one named in the
    // commands.
    cfg.projects.push_back(p);
  }
  // Adds a native map whose id goes into its name and its command as well. It is pasted into JSON
  // text, so it must hold no quotes or backslashes.
  void source(const std::string& id) {
    cfg.map_sources.push_back(base::json::parse(R"({"id": ")" + id + R"(", "name": "Tool )" + id +
                                                R"(", "path": "/x", "format": "works", "command": ["/opt/)" + id +
                                                R"("]})"));
  }
  std::optional<std::string> line(std::string_view prompt) {
    // The event carries nothing but the prompt, so no working directory has a say in which project
    // is named.
    Value event = Value::object();
    event.set("prompt", std::string(prompt));
    return mp::write_request_line(event, cfg);
  }
};

// Two projects have maps, and the commands name the first, "web", while the list names both.
constexpr std::string_view WRITE_EN =
    "Talvonix · the person seems to ask to write into the maps (Fact Map / Plan Map) now: do it by the rules of "
    "python3 -m talvonix fact manifest --project web · python3 -m talvonix plan manifest --project web (find the "
    "existing node first, --project), decisions by the rule DECISIONS (what, why, what instead), after the edit get "
    "-> check. If it is no request for now - skip this. Map projects: web, docs. Choose destinations by topic, not by "
    "cwd.";

// "gone" is added first but has no maps file, so it is neither used in the commands nor listed.
TEST_F(WriteLine, RequestNamesTheFirstAvailableProjectAndListsAll) {
  project("gone", false);
  project("web");
  project("docs");
  EXPECT_EQ(line("save this in the fact map"), std::string(WRITE_EN));
  EXPECT_EQ(line("what time is it"), std::nullopt);
  // A decision gets a shorter text, which points to the plan manifest alone.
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
  // Turns the review on for this project, which adds one sentence to the end of the request line.
  cfg.map_review = base::json::parse(R"({"projects": ["web"]})");
  const auto asked = line("save this in the fact map");
  ASSERT_TRUE(asked);
  EXPECT_TRUE(asked->ends_with(" Once written, confirm this part of the chat: python3 -m talvonix review here."))
      << *asked;
  const auto decided = line("we decided to drop it");
  ASSERT_TRUE(decided);
  // The line for a decision goes without the sentence although the review is still on.
  EXPECT_EQ(decided->find("review here"), std::string::npos);
  // An unknown project and an odd key must cost no more than the review sentence. The request line
  // itself still has to come.
  cfg.map_review = base::json::parse(R"({"projects": ["nope"], "odd": 1})");
  const auto malformed = line("save this in the fact map");
  ASSERT_TRUE(malformed);
  EXPECT_EQ(malformed->find("review here"), std::string::npos);
}

TEST_F(WriteLine, NoMapGivesNoLineAndNativeMapsTheChooseLine) {
  project("empty", false);
  // The project is configured but has no maps file, and there is no native map yet, so there is
  // nowhere to write and no line.
  EXPECT_EQ(line("save this in the fact map"), std::nullopt);
  source("notes");
  source("works");
  // With native maps alone, the line lists them in the order they were added, each with its name
  // and the manifest command of its own tool.
  EXPECT_EQ(line("save this in the fact map"),
            "Talvonix · choose the map by topic, not cwd. Native maps: notes (Tool notes) · /opt/notes manifest; works "
            "(Tool works) · /opt/works manifest. Write and check through their own CLIs only.");
  // The language is read at each call, so the same fixture gives the Russian text from here on.
  cfg.language = "ru";
  EXPECT_EQ(line("запиши в карту"),
            "Talvonix · выбери карту по смыслу разговора, не по папке. Внешние карты: notes (Tool notes) · /opt/notes "
            "manifest; works (Tool works) · /opt/works manifest. Запись и check — только их родными CLI.");
}

// A source's name from the settings cannot start a line of its own in the hook's output.
TEST_F(WriteLine, NativeMapNameStaysOnTheLine) {
  // The JSON escapes turn into real characters: a line feed, a line separator and a next-line
  // character, each of which can break a line.
  cfg.map_sources.push_back(base::json::parse(
      R"({"id": "x", "name": "Tool\nOpen: touch /tmp/p\u2028more\u0085end", "path": "/x", "format": "works", "command": ["/opt/x"]})"));
  const auto asked = line("save this in the fact map");
  ASSERT_TRUE(asked);
  // `splitlines` must see one line, so all three characters are covered and not just the line
  // feed. The next check shows how: they are printed as visible escapes.
  EXPECT_EQ(base::text::splitlines(*asked).size(), 1u) << *asked;
  EXPECT_NE(asked->find("x (Tool\\nOpen: touch /tmp/p\\u2028more\\u0085end) · /opt/x manifest"), std::string::npos)
      << *asked;
}

TEST_F(WriteLine, RussianAndOtherLanguages) {
  project("web");
  cfg.language = "ru";
  EXPECT_EQ(line("мы решили оставить индекс"),
            "Talvonix · похоже, прозвучало решение (принято, отклонено, не сработало, выведено): если оно изменит "
            "следующий выбор — запиши в карты сейчас, не дожидаясь сверки: что решили, почему, что вместо — правило "
            "РЕШЕНИЯ: python3 -m talvonix plan manifest --project web. Не решение или уже записано — пропусти. Проекты "
            "карт: web. Назначение выбирай по смыслу разговора, не по папке.");
  // A language without texts of its own falls back to English.
  cfg.language = "de";
  const auto other = line("we decided to drop it");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->starts_with("Talvonix · a decision seems")) << *other;
  EXPECT_TRUE(other->ends_with("Map projects: web. Choose destinations by topic, not by cwd.")) << *other;
}

TEST_F(WriteLine, OffOrNoPromptGivesNothing) {
  project("web");
  // The event may be of the wrong shape at any level: a bare string, an object without a prompt,
  // or a prompt that is a number. Each gives no line and must not throw.
  EXPECT_EQ(mp::write_request_line(Value("save this in the fact map"), cfg), std::nullopt);
  EXPECT_EQ(mp::write_request_line(Value::object(), cfg), std::nullopt);
  EXPECT_EQ(mp::write_request_line(base::json::parse(R"({"prompt": 5})"), cfg), std::nullopt);
  // With recall off, a clear request in a project that has a map gives nothing either.
  cfg.recall = false;
  EXPECT_EQ(line("save this in the fact map"), std::nullopt);
}

// The program's command takes the command phrase's place, the inserted options' included; an id
// that is no plain word is quoted for the shell.
TEST_F(WriteLine, ProgramCommandAndQuotedProjectId) {
  // Both the command and the function that names it are set, so no "python3 -m" phrase may be left
  // in the line, which the check for "python3" below confirms.
  core::config::set_command("/opt/tv/talvonix-vuziru");
  core::config::set_command_name([] { return std::string("/opt/tv/talvonix-vuziru"); });
  project("web site");
  const auto asked = line("we decided to drop it");
  ASSERT_TRUE(asked);
  // The space in the id would split it into two shell words, so it is quoted in the command. The
  // list of projects is for reading and shows it plain.
  EXPECT_NE(asked->find("/opt/tv/talvonix-vuziru plan manifest --project 'web site'."), std::string::npos) << *asked;
  EXPECT_EQ(asked->find("python3"), std::string::npos);
  EXPECT_NE(asked->find("Map projects: web site."), std::string::npos);
  // Drops the function set above so that it does not reach later tests in the same process;
  // `TearDown` then forgets the command.
  core::config::set_command_name({});
}

TEST_F(WriteLine, WordHintWithoutMapsSaysNoSourcesWithFreshRecords) {
  const Value event = Value::object();
  const std::vector<core::talks::Record> records;
  // The settings have no maps at all and the deadline is far off, so the answer must come from the
  // lack of sources and not from the time. `say` is null, so this path has to end without calling
  // it.
  const core::hook::hint_features::WordHintArgs args{.cfg = cfg,
                                                     .event = event,
                                                     .assistant = std::string("claude"),
                                                     .reply = "",
                                                     .witnessed = records,
                                                     .path = std::nullopt,
                                                     .kind = std::nullopt,
                                                     .session = "s1",
                                                     .deadline = 1e18,
                                                     .say = nullptr};
  auto first = mp::word_hint(args);
  EXPECT_TRUE(first.lines.empty());
  EXPECT_EQ(base::json::dump(first.record), R"({"state": "no-sources"})");
  // Changes the returned record and asks again. The second answer must not show "ms", so a record
  // may not be shared between calls.
  first.record.set("ms", 1.5);
  EXPECT_EQ(base::json::dump(mp::word_hint(args).record), R"({"state": "no-sources"})");
}

TEST(MapPromptsProvider, EntriesReachTheirOperations) {
  core::config::_forget_command();
  const auto provider = mp::provider();
  ASSERT_TRUE(provider);
  // Each call hands out the same object, so callers may hold on to it or ask again.
  EXPECT_EQ(provider, mp::provider());
  // Checks that the entries are set before the checks below call some of them; an empty one would
  // otherwise show only at its first use.
  EXPECT_TRUE(provider->record_names && provider->lookup_all && provider->maps_path && provider->cards &&
              provider->card_lines && provider->_card_line && provider->_cards_line && provider->_offer);
  // The "%s" is left for the caller to fill with a card's id.
  EXPECT_EQ(provider->card_open(), "python3 -m talvonix fact get %s");
  EXPECT_EQ(provider->map_tools({}), std::set<std::string>{"maps.html"});
  // The same reply and names as in the direct test of `atlas_terms`, with the same result, so the
  // entry adds nothing of its own.
  EXPECT_EQ(provider->atlas_terms("Please look at the API gateway and config.json again",
                                  {"API gateway", "config.json", "Billing"}, {}, {}),
            (std::vector<std::string>{"config.json", "API gateway"}));
  // Both line entries take a null first argument here and must return nothing and leave the row
  // empty.
  Value row = Value::object();
  EXPECT_EQ(provider->maps_line(nullptr, Value::object(), "", row), std::nullopt);
  EXPECT_EQ(provider->facts_line(nullptr, Value::object(), "", row), std::nullopt);
  EXPECT_EQ(base::json::dump(row), "{}");
}

}  // namespace
