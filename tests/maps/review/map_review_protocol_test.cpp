// The review's observation of hooks in one process over real files: which chats it follows
// (the scope), where a resumed chat starts, when a compaction opens a request and what the
// request keeps of the tool's notes.
#include "maps/review/map_review_protocol.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "maps/review/map_review.hpp"
#include "platform/sys.hpp"
#include "support/chat_journals.hpp"
#include "support/failing_call.hpp"
#include "support/temp_folder.hpp"

namespace maps::review::map_review {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using platform_test::write_text;

const std::string COMPACT = R"({"type":"system","subtype":"compact_boundary"})"
                            "\n";
const std::string Q = journal_lines::claude_user("c", "/w", "we pick postgres");

struct Hooks {
  platform_test::TempFolder box;
  core::config::Config cfg;
  fs::path archive;
  explicit Hooks(const std::string& scope = "all") {
    archive = box / "claude";
    fs::create_directories(archive);
    archive = fs::canonical(archive);
    cfg.archives = {{"claude", archive.string()}};
    cfg.data_dir = (box / "data").string();
    for (const char* id : {"web", "api"}) {
      core::config::Project project;
      project.id = id;
      project.root = (box / id).string();
      project.maps_dir = (box / id / "maps").string();
      fs::create_directories(project.maps_dir);
      write_text(box / id / "maps" / "maps.html", "<html></html>");
      cfg.projects.push_back(project);
    }
    cfg.map_review = base::json::parse(R"({"projects": ["web", "api"], "min_messages": 2, "scope": ")" + scope + "\"}");
  }
  std::vector<std::string> hook(const std::string& session, const std::string& cwd, Phase phase = Phase::recall,
                                const std::string& source = "startup", const Points& points = {}) {
    Value event = Value::object();
    event.set("session_id", session);
    event.set("transcript_path", (archive / (session + ".jsonl")).string());
    event.set("cwd", cwd);
    event.set("source", source);
    return observe(cfg, event, "claude", phase, points);
  }
  Value state() { return load(cfg); }
};

TEST(MapReviewObserve, TheScopeDecidesWhichChatsAreFollowedAndForWhichProjects) {
  Hooks all;
  write_text(all.archive / "c.jsonl", Q + Q + COMPACT);
  EXPECT_EQ(all.hook("c", "/nowhere").size(), 1u);
  const Value shared = all.state();
  const Value& request = shared.find("requests")->as_array()[0];
  EXPECT_EQ(request.find("projects")->size(), 2u);

  Hooks one("project");
  write_text(one.archive / "c.jsonl", Q + Q + COMPACT);
  EXPECT_TRUE(one.hook("c", "/nowhere").empty());
  EXPECT_EQ(one.state().find("sources")->size(), 0u);
  EXPECT_FALSE(fs::exists(one.box / "data" / "map_review" / "state2.json"));  // nothing saved
  EXPECT_EQ(one.hook("c", (one.box / "api" / "src").string()).size(), 1u);
  const Value state = one.state();
  EXPECT_EQ(*state.find("sources")->as_object().value_at(0).string_at("project"), "api");
  const Value& projects = *state.find("requests")->as_array()[0].find("projects");
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_NE(projects.find("api"), nullptr);
}

TEST(MapReviewObserve, ACompactionOpensOneRequestOnlyWithEnoughMessages) {
  struct Case {
    std::string name, journal;
    std::size_t lines;
  };
  const Case cases[] = {
      {"too few messages before it", Q + COMPACT, 0},
      {"enough", Q + Q + COMPACT, 1},
      {"no compaction", Q + Q + Q, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hooks h;
    write_text(h.archive / "c.jsonl", c.journal);
    EXPECT_EQ(h.hook("c", "/w").size(), c.lines);
    EXPECT_TRUE(h.hook("c", "/w").empty());  // told once
    EXPECT_EQ(h.state().find("requests")->size(), c.lines);
  }
}

// An observation runs inside the hook's limit: it saves the state without waiting on the disk,
// and the state it saved is whole for the next load.
TEST(MapReviewObserve, AnObservationSavesWithoutASync) {
  Hooks h;
  write_text(h.archive / "c.jsonl", Q + Q + COMPACT);
  support::FailingCall<platform::sys::fsync> syncs(0, 0);
  EXPECT_EQ(h.hook("c", "/w").size(), 1u);
  EXPECT_EQ(syncs.calls(), 0);
  EXPECT_EQ(h.state().find("requests")->size(), 1u);
}

TEST(MapReviewObserve, AResumedChatStartsAtItsEnd) {
  Hooks h;
  write_text(h.archive / "c.jsonl", Q + Q + COMPACT);
  EXPECT_TRUE(h.hook("c", "/w", Phase::start, "resume").empty());
  Value state = h.state();
  const Value& source = state.find("sources")->as_object().value_at(0);
  EXPECT_EQ(source.int_at("pos"), static_cast<std::int64_t>((Q + Q + COMPACT).size()));
  EXPECT_EQ(source.int_at("users"), 0);
  EXPECT_EQ(*state.string_at("active"), state.find("sources")->as_object().key_at(0));
}

TEST(MapReviewObserve, NotesOfTheToolAreKeptOnlyAsAListOfTexts) {
  struct Case {
    std::string name;
    Value notes;
    Value kept;
  };
  const Case cases[] = {
      {"a list of texts", base::json::parse(R"(["a", "b"])"), base::json::parse(R"(["a", "b"])")},
      {"a text", Value("a"), Value()},
      {"a list with a number", base::json::parse(R"(["a", 1])"), Value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hooks h;
    write_text(h.archive / "c.jsonl", Q + Q + COMPACT);
    Points points;
    points.opened_notes = [&](const std::string&) { return std::optional<Value>(c.notes); };
    EXPECT_EQ(h.hook("c", "/w", Phase::recall, "startup", points).size(), 1u);
    const Value state = h.state();  // it loads: the state was saved whole
    EXPECT_EQ(*state.find("requests")->as_array()[0].find("notes")->find("web"), c.kept);
  }
}

// With the table of sources full of chats that still wait for their review, every further
// chat is refused; each is told so once, even when refused chats take turns at their hooks
// (the state's `crowded` holds only the latest refusal), and the told chats kept are bounded.
TEST(MapReviewObserve, EachChatThatFindsNoRoomIsToldOnce) {
  Hooks h;
  write_text(h.archive / "c0.jsonl", Q);
  ASSERT_TRUE(h.hook("c0", "/w").empty());
  transaction(h.cfg, [&](Value& state) {
    Value& sources = *state.find("sources");
    const Value first = sources.as_object().value_at(0);
    for (std::size_t i = 1; i < MAX_SOURCES; ++i) {
      Value source = first;
      source.set("session", "c" + std::to_string(i));
      source.set("seen", static_cast<std::int64_t>(i + 1));
      char key[13];
      std::snprintf(key, sizeof key, "%012zx", i + 1);
      sources.set(key, std::move(source));
    }
  });
  const auto told = [&](const std::string& chat) {
    write_text(h.archive / (chat + ".jsonl"), Q);
    const auto lines = h.hook(chat, "/w");
    EXPECT_LE(lines.size(), 1u);
    return !lines.empty() && lines[0] == crowded_line();
  };
  EXPECT_TRUE(told("a"));
  EXPECT_TRUE(told("b"));
  for (int turn = 0; turn < 3; ++turn) {
    SCOPED_TRACE(turn);
    EXPECT_FALSE(told("a"));
    EXPECT_FALSE(told("b"));
  }
  // Past the bound the oldest told chats are let go, and such a chat hears it once more.
  for (std::size_t i = 0; i < MAX_CROWDED_TOLD; ++i) EXPECT_TRUE(told("x" + std::to_string(i)));
  const Value state = h.state();
  EXPECT_EQ(state.find("crowded_told")->size(), MAX_CROWDED_TOLD);
  EXPECT_EQ(state.find("sources")->size(), MAX_SOURCES);
  EXPECT_TRUE(told("a"));
  EXPECT_FALSE(told("a"));
}

TEST(MapReviewObserve, OffWithoutASectionAndBusyUnderAnotherTransaction) {
  Hooks h;
  write_text(h.archive / "c.jsonl", Q + Q + COMPACT);
  core::config::Config off = h.cfg;
  off.map_review = Value();
  Value event = Value::object();
  EXPECT_TRUE(observe(off, event, "claude", Phase::recall).empty());
  transaction(h.cfg, [&](Value&) { EXPECT_THROW(h.hook("c", "/w"), ReviewError); });
}

}  // namespace
}  // namespace maps::review::map_review
