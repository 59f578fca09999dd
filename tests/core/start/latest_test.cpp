// The candidates for the chat the start thread tells about: the journal list of both
// assistants, the walk that yields the journals of the same project or folder held with a
// person, the current chat's own journal left out, under the deadline; and the time shown for
// the chosen chat.
#include "core/start/latest.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/talks_env.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using core::hook::LogRow;
using core::hook::OutOfTime;
using core::start::_own_file;
using core::start::_spoken_at;
using core::start::Candidate;
using core::start::CHATS;
using core::start::ChatTail;
using core::start::journals;
using core::start::latest;
using core::start::Stamped;
using core::start::Told;
using platform_test::TempFolder;
using platform_test::write_text;

void set_mtime(const fs::path& path, std::int64_t seconds, long nanos = 0) {
  const struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string claude_head(const std::string& cwd, const std::string& session, const std::string& extra = "") {
  return R"({"type":"user","sessionId":")" + session + R"(","cwd":")" + cwd + "\"" + extra +
         R"(,"message":{"role":"user","content":"hi"}})"
         "\n";
}

std::string codex_head(const std::string& cwd, const std::string& id, const std::string& source = "cli") {
  return R"({"type":"session_meta","payload":{"id":")" + id + R"(","cwd":")" + cwd + R"(","source":")" + source +
         "\"}}\n";
}

const core::hook::Clock NEVER_LATE = [] { return 0.0; };

// A small archive of both assistants under a temporary home, and a configuration naming it.
class Archive : public ::testing::Test {
 protected:
  Archive() {
    fs::create_directories(claude());
    fs::create_directories(codex());
    m_cfg.archives = {{"claude", claude().string()}, {"codex", codex().string()}};
  }

  fs::path claude() const { return m_dir / "claude"; }
  fs::path codex() const { return m_dir / "codex"; }
  fs::path folder(const std::string& name) const {
    const fs::path p = m_dir / "work" / name;
    fs::create_directories(p);
    return p;
  }

  // Writes a journal at `path` (under the archive) modified at `when`.
  fs::path journal(const fs::path& path, const std::string& text, std::int64_t when) {
    fs::create_directories(path.parent_path());
    write_text(path, text);
    set_mtime(path, when);
    return path;
  }

  void add_project(const std::string& id, const fs::path& root) {
    core::config::Project p;
    p.id = id;
    p.name = id;
    p.root = root.string();
    m_cfg.projects.push_back(p);
  }

  // Every candidate's path, in order, for a walk from `here`.
  std::vector<std::string> walk(const fs::path& here, const std::optional<std::string>& current,
                                const std::string& session, const core::config::Project* project = nullptr) {
    m_stamped = journals(m_cfg, NEVER_LATE, 1.0);
    auto candidates = latest(m_cfg, here.string(), project, m_stamped, current, session, NEVER_LATE, 1.0, m_row);
    std::vector<std::string> out;
    while (auto c = candidates.next()) out.push_back(c->path);
    return out;
  }

  std::int64_t looked() const { return m_row.get("looked").as_int64(); }

  TempFolder m_dir;
  core::config::Config m_cfg;
  std::vector<Stamped> m_stamped;
  LogRow m_row;
};

TEST_F(Archive, JournalListIsNewestFirstWithoutSubAgents) {
  const auto a = journal(claude() / "p" / "a.jsonl", "{}", 1000);
  const auto b = journal(claude() / "p" / "b.jsonl", "{}", 1000);
  const auto c = journal(codex() / "2026" / "rollout-c.jsonl", "{}", 3000);
  journal(claude() / "p" / "s1" / "subagents" / "agent-1.jsonl", "{}", 5000);
  const auto upper = journal(claude() / "p" / "s1" / "Subagents" / "agent-2.jsonl", "{}", 2000);
  set_mtime(a, 1000, 500'000'000);
  EXPECT_EQ(
      journals(m_cfg, NEVER_LATE, 1.0),
      (std::vector<Stamped>{{3000, c.string()}, {2000, upper.string()}, {1000.5, a.string()}, {1000, b.string()}}));
}

TEST_F(Archive, JournalListStopsPastTheDeadline) {
  journal(claude() / "p" / "a.jsonl", "{}", 1000);
  EXPECT_THROW(journals(
                   m_cfg, [] { return 2.0; }, 1.0),
               OutOfTime);
}

TEST_F(Archive, WalkYieldsChatsOfTheFolderHeldWithAPerson) {
  const auto here = folder("app");
  const auto other = folder("other");
  const std::string cwd = here.string();
  const auto newest = journal(codex() / "rollout-1.jsonl", codex_head(cwd, "c-1"), 9000);
  journal(codex() / "rollout-2.jsonl", codex_head(cwd, "c-2", "exec"), 8000);
  journal(claude() / "p" / "side.jsonl", claude_head(cwd, "s-side", R"(,"isSidechain":true)"), 7000);
  journal(claude() / "p" / "elsewhere.jsonl", claude_head(other.string(), "s-other"), 6000);
  journal(claude() / "p" / "names-me.jsonl", claude_head(cwd, "me"), 5000);
  journal(claude() / "p" / "no-head.jsonl", "not json\n", 4000);
  const auto spelled = journal(claude() / "p" / "spelled.jsonl", claude_head(cwd + "/../app", "s-5"), 3000);
  EXPECT_EQ(walk(here, std::nullopt, "me"), (std::vector<std::string>{newest.string(), spelled.string()}));
  EXPECT_EQ(looked(), 7);
}

TEST_F(Archive, WalkPassesOverTheCurrentChatUnread) {
  const auto here = folder("app");
  const std::string cwd = here.string();
  const auto by_path = journal(claude() / "p" / "by-path.jsonl", claude_head(cwd, "s-1"), 9000);
  journal(claude() / "p" / "me.jsonl", claude_head(cwd, "s-2"), 8000);
  journal(codex() / "rollout-2026-01-31T09-05-07-me.jsonl", codex_head(cwd, "c-3"), 7000);
  const auto kept = journal(codex() / "rollout-2026-01-31-me.jsonl", codex_head(cwd, "c-4"), 6000);
  EXPECT_EQ(walk(here, by_path.string(), "me"), (std::vector<std::string>{kept.string()}));
  EXPECT_EQ(looked(), 1);

  // The current journal spelled another way is still the same file.
  m_row.set("looked", 0);
  const std::string other_spelling = (claude() / "p" / "." / "by-path.jsonl").string();
  EXPECT_EQ(walk(here, other_spelling, "x"),
            (std::vector<std::string>{(claude() / "p" / "me.jsonl").string(),
                                      (codex() / "rollout-2026-01-31T09-05-07-me.jsonl").string(), kept.string()}));

  // A stray byte of a file name stands for U+FFFD, as for every text the patterns see.
  m_row.set("looked", 0);
  journal(claude() / "q" / "m\xff.jsonl", claude_head(cwd, "s-6"), 10000);
  EXPECT_EQ(walk(here, std::nullopt, "m\xEF\xBF\xBD"),
            (std::vector<std::string>{by_path.string(), (claude() / "p" / "me.jsonl").string(),
                                      (codex() / "rollout-2026-01-31T09-05-07-me.jsonl").string(), kept.string()}));
}

TEST_F(Archive, WithoutSessionNoJournalIsTakenForTheCurrentOne) {
  const auto here = folder("app");
  const auto named = journal(claude() / "p" / "me.jsonl", claude_head(here.string(), "me"), 9000);
  EXPECT_EQ(walk(here, std::nullopt, ""), (std::vector<std::string>{named.string()}));
}

TEST_F(Archive, WithAProjectEveryFolderOfItCountsButNotANestedProject) {
  const auto root = folder("mono");
  const auto api = folder("mono/api");
  const auto web = folder("mono/web");
  const auto nested = folder("mono/vendor");
  add_project("mono", root);
  add_project("vendor", nested);
  const auto from_web = journal(claude() / "p" / "web.jsonl", claude_head(web.string(), "s-1"), 9000);
  journal(claude() / "p" / "vendor.jsonl", claude_head(nested.string(), "s-2"), 8000);
  const auto from_root = journal(codex() / "rollout-r.jsonl", codex_head(root.string(), "c-3"), 7000);
  const auto* project = m_cfg.project_for(api.string());
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(walk(api, std::nullopt, "me", project), (std::vector<std::string>{from_web.string(), from_root.string()}));
}

TEST_F(Archive, OnlyTheNewestChatsAreLookedAt) {
  const auto here = folder("app");
  const auto other = folder("other").string();
  for (std::size_t i = 0; i < CHATS; ++i) {
    journal(claude() / "p" / ("c" + std::to_string(i) + ".jsonl"), claude_head(other, "s"), 10'000 + i);
  }
  journal(claude() / "p" / "oldest.jsonl", claude_head(here.string(), "s"), 100);
  EXPECT_EQ(walk(here, std::nullopt, "me"), std::vector<std::string>{});
  EXPECT_EQ(looked(), static_cast<std::int64_t>(CHATS));
}

TEST_F(Archive, WalkChecksTheDeadlineBeforeEachHead) {
  const auto here = folder("app");
  const auto first = journal(claude() / "p" / "a.jsonl", claude_head(here.string(), "s-1"), 9000);
  journal(claude() / "p" / "b.jsonl", claude_head(here.string(), "s-2"), 8000);
  const auto stamped = journals(m_cfg, NEVER_LATE, 1.0);
  double now = 0;
  auto candidates = latest(
      m_cfg, here.string(), nullptr, stamped, std::nullopt, "me", [&] { return now; }, 1.0, m_row);
  const auto found = candidates.next();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, first.string());
  EXPECT_EQ(found->told.kind, "claude");
  now = 1.5;
  EXPECT_THROW(candidates.next(), OutOfTime);
  EXPECT_EQ(looked(), 1);
}

TEST_F(Archive, JournalGoneBeforeItsHeadIsCountedAndPassedOver) {
  const auto here = folder("app");
  const auto gone = journal(claude() / "p" / "gone.jsonl", claude_head(here.string(), "s-1"), 9000);
  const auto kept = journal(claude() / "p" / "kept.jsonl", claude_head(here.string(), "s-2"), 8000);
  const auto stamped = journals(m_cfg, NEVER_LATE, 1.0);
  fs::remove(gone);
  auto candidates = latest(m_cfg, here.string(), nullptr, stamped, std::nullopt, "me", NEVER_LATE, 1.0, m_row);
  const auto found = candidates.next();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, kept.string());
  EXPECT_EQ(looked(), 2);
}

TEST(OwnFile, NamesOfTheChatsOwnJournal) {
  struct Case {
    std::string name, session;
    bool is_own;
  };
  const Case cases[] = {
      {"abc.jsonl", "abc", true},    {"rollout-2025-01-31T09-05-07-abc.jsonl", "abc", true},
      {"xabc.jsonl", "abc", false},  {"abc.jsonl.bak", "abc", false},
      {"abc.jsonl\n", "abc", false}, {"rollout-2025-01-31-abc.jsonl", "abc", false},
      {"a.b.jsonl", "a.b", true},    {"aXb.jsonl", "a.b", false},
      {"a+b.jsonl", "a+b", true},    {"aab.jsonl", "a+b", false},
      {".jsonl", "", false},         {"bad\xff.jsonl", "abc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.session);
    EXPECT_EQ(_own_file(c.name, c.session), c.is_own);
  }
}

core::talks::Record stamped_record(const std::string& ts) {
  core::talks::Record r;
  r.ts = ts;
  return r;
}

TEST(SpokenAt, LatestStampInLocalTimeStampsWithAndWithoutZoneAsInstants) {
  talks_test::EnvVar tz("TZ");
  tz.set("XYZ-03");  // three hours east of UTC
  ChatTail tail;
  tail.said = {{"ask", stamped_record("2026-02-03T10:00:00Z")}};     // 13:00 here
  tail.reply = Told{"done", stamped_record("2026-02-03T12:30:00")};  // 12:30 here, earlier
  EXPECT_EQ(_spoken_at(tail, 0), "2026-02-03 13:00");
  tail.reply = Told{"done", stamped_record("2026-02-03T13:30:00.250")};  // later
  EXPECT_EQ(_spoken_at(tail, 0), "2026-02-03 13:30");
  tail.files = {{"a.txt", stamped_record("2026-02-03T11:45:00+00:00")}};  // 14:45 here
  EXPECT_EQ(_spoken_at(tail, 0), "2026-02-03 14:45");
}

TEST(SpokenAt, WithoutReadableStampTheFileTimeStands) {
  talks_test::EnvVar tz("TZ");
  tz.set("XYZ-03");
  ChatTail tail;
  tail.said = {{"ask", stamped_record("")}, {"again", stamped_record("yesterday")}};
  EXPECT_EQ(_spoken_at(tail, 1770112800.9), "2026-02-03 13:00");  // 10:00 UTC
  EXPECT_EQ(_spoken_at(ChatTail{}, 1770112800), "2026-02-03 13:00");
}

}  // namespace
