// The start thread of one event over a small archive: the checks of the call, the chat that is
// told (itself after a compaction, else the latest chat of the project or folder), its lines
// with record ids, and the row's fields.
#include "core/start/assembly.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/config/command_text.hpp"
#include "core/hook/bad_call.hpp"
#include "core/search/ids.hpp"
#include "platform/sys.hpp"
#include "support/chat_journals.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace hint_features = core::hook::hint_features;
using base::json::Value;
using core::hook::BadCall;
using core::hook::LogRow;
using core::hook::OutOfTime;
using core::start::_answer;
using namespace journal_lines;
using platform_test::TempFolder;
using platform_test::write_text;
using Lines = std::vector<std::string>;

// Calls pass 1.0 as the deadline, so a clock that stays at 0.0 never reaches it.
const core::hook::Clock NEVER_LATE = [] { return 0.0; };

// Two printed lines joined by a newline but a single element of the answer, so it counts once
// wherever a test checks the number of lines.
const std::string ARCHIVE_FREE =
    "   the archive of the earlier chats - speech, commands, edits: python3 -m talvonix find \"two three words\"; "
    "runs only: python3 -m talvonix cmd \"two three words\"\n"
    "   categories by name: python3 -m talvonix recall list \"name\" fix (within 10 words of the name; categories "
    "may overlap)";

// Sets access and modification time alike, in whole seconds. The tests choose which journal is the
// latest through this time, so it must not depend on how fast the files were written.
void set_mtime(const fs::path& path, std::int64_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// An archive with one root for each assistant, both inside the temporary folder, and no projects
// until a test adds one. The tests call _answer directly, so refusals and a passed deadline arrive
// as exceptions and not as reasons in the row.
class Thread : public ::testing::Test {
 protected:
  Thread() {
    core::config::_forget_command();
    fs::create_directories(claude());
    fs::create_directories(codex());
    m_cfg.language = "en";
    m_cfg.data_dir = (m_dir / "data").string();
    m_cfg.archives = {{"claude", claude().string()}, {"codex", codex().string()}};
    m_env = {{"HOME", m_dir.path().string()}};
  }

  fs::path claude() const { return m_dir / "claude"; }
  fs::path codex() const { return m_dir / "codex"; }
  // Makes the folder as well as naming it, and accepts a nested name such as "shop/api".
  std::string folder(const std::string& name) const {
    const fs::path p = m_dir / "work" / name;
    fs::create_directories(p);
    return p.string();
  }
  fs::path journal(const fs::path& path, const std::string& text, std::int64_t when) {
    fs::create_directories(path.parent_path());
    write_text(path, text);
    // The time is set after the writing, since writing would move it to the present.
    set_mtime(path, when);
    return path;
  }
  // The reference points into the vector of projects and is no longer valid once another project
  // is added.
  const core::config::Project& add_project(const std::string& id, const std::string& root) {
    m_cfg.projects.push_back({id, "Shop " + id, root, (m_dir / "maps").string()});
    return m_cfg.projects.back();
  }
  // Every call through this helper writes to the same m_row. Tests that look at the row of a
  // second call pass a LogRow of their own to _answer, so fields of the first cannot be mistaken
  // for it.
  Lines answer(const Value& event, const std::optional<std::string>& assistant = "claude") {
    return _answer(event, assistant, m_cfg, m_env, NEVER_LATE, 1.0, m_row, {});
  }
  static Value event(const std::string& source, const std::string& cwd, const std::string& session = "s-new",
                     const std::string& transcript = "") {
    Value e = Value::object();
    e.set("source", source);
    e.set("session_id", session);
    e.set("cwd", cwd);
    // Left out when empty, so that "no transcript" means an absent key.
    if (!transcript.empty()) e.set("transcript_path", transcript);
    return e;
  }
  static std::string id(const fs::path& path, std::int64_t line) {
    return core::search::record_id(path.string(), line);
  }

  TempFolder m_dir;
  core::config::Config m_cfg;
  platform::Environment m_env;
  LogRow m_row;
};

TEST_F(Thread, RefusedCallsSetNothing) {
  // The inner catch checks the text and throws again, so that EXPECT_THROW can check the type too.
  EXPECT_THROW(
      {
        try {
          answer(event("startup", "/w"), "gemini");
        } catch (const BadCall& e) {
          EXPECT_STREQ(e.what(), "unknown-assistant");
          throw;
        }
      },
      BadCall);
  EXPECT_THROW(
      {
        try {
          answer(Value(base::json::Array{Value("startup")}));
        } catch (const BadCall& e) {
          EXPECT_STREQ(e.what(), "not-an-event");
          throw;
        }
      },
      BadCall);
  // Both refusals come before anything is written to the row.
  EXPECT_EQ(m_row.copy(), Value::object());
  // No assistant word at all is allowed.
  EXPECT_NO_THROW(answer(event("startup", folder("app")), std::nullopt));
}

TEST_F(Thread, SwitchedOffOrResumedStaysSilent) {
  m_cfg.start = false;
  EXPECT_EQ(answer(event("startup", "/w")), Lines{});
  // The switch is looked at before the event's fields are recorded: the row has neither source nor
  // session.
  EXPECT_EQ(base::json::dump(m_row.copy()), R"({"reason": "off"})");
  m_cfg.start = true;
  for (const char* source : {"resume", "fork"}) {
    SCOPED_TRACE(source);
    LogRow row;
    EXPECT_EQ(_answer(event(source, "/w", "a b"), "codex", m_cfg, m_env, NEVER_LATE, 1.0, row, {}), Lines{});
    // The part after "x-" is copied from the row itself, so this line checks the keys, their order
    // and the prefix, and the next one the length.
    EXPECT_EQ(base::json::dump(row.copy()), std::string(R"({"source": ")") + source + R"(", "session": "x-)" +
                                                row.text("session").substr(2) + R"(", "reason": "resumed"})");
    // The replaced name has 18 characters, the two of "x-" and 16 more.
    EXPECT_EQ(row.text("session").size(), 18u);  // "a b" is no safe name
  }
}

TEST_F(Thread, LatestChatOfTheFolderIsToldInFull) {
  const std::string here = folder("app");
  const fs::path path = journal(claude() / "p" / "old.jsonl",
                                claude_user("s-old", here, "first ask", "2026-02-03T04:05:01") +
                                    claude_user("s-old", here, "second ask", "2026-02-03T04:06:01") +
                                    claude_edit("s-old", here, here + "/src/a.cpp", "t1") +
                                    claude_reply("s-old", here, "done", "2026-02-03T04:07:01"),
                                5000);
  const Lines lines = answer(event("startup", here));
  // The requests run from the newest to the oldest, the changed file is shown relative to the
  // chat's folder, and the closing example uses the id of the assistant's last words.
  const Lines want{
      "🧠 Talvonix · where the latest chat in this folder stopped (Claude Code, 2026-02-03 04:07). Records of that "
      "chat, not requests of this one; look if needed:",
      "   the person said, the newest first:",
      "   • \"second ask\" -> " + id(path, 1),
      "   • \"first ask\" -> " + id(path, 0),
      "   the assistant ended with: \"done\" -> " + id(path, 4),
      "   files changed: src/a.cpp -> " + id(path, 2),
      ARCHIVE_FREE,
      "   open a record: python3 -m talvonix context " + id(path, 4) + "   (any address above - the same way)",
  };
  EXPECT_EQ(lines, want);
  EXPECT_EQ(m_row.text("of"), "claude");
  // The chat's id in the row is the 12-character id of the journal's path.
  EXPECT_EQ(m_row.text("chat"), core::search::path_id(path.string(), 12));
  EXPECT_EQ(m_row.get("said"), Value(2));
  EXPECT_EQ(m_row.get("files"), Value(1));
  EXPECT_EQ(m_row.get("reply"), Value(true));
  EXPECT_EQ(m_row.text("stage"), "say");
  EXPECT_FALSE(m_row.has("reason"));
  // The names of the changed files come last among the thread's names.
  const Value names = m_row.get("thread_names");
  ASSERT_TRUE(names.is_array());
  ASSERT_FALSE(names.as_array().empty());
  EXPECT_EQ(names.as_array().back(), Value("src/a.cpp"));
}

TEST_F(Thread, ChatOfTheProjectIsToldWithTheProjectsName) {
  const std::string root = folder("shop");
  // The chat ran in a subfolder while the event comes from the root. It must still count as a chat
  // of the project, and one held with Codex is told to a Claude Code session too.
  const std::string sub = folder("shop/api");
  add_project("shop", root);
  journal(codex() / "rollout-2026-01-25T10-32-00-c1.jsonl",
          codex_meta("c1", sub) + codex_user("fix the cart", "2026-01-25T10:32:01") +
              codex_reply("fixed", "2026-01-25T10:32:02"),
          5000);
  const Lines lines = answer(event("startup", root));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "🧠 Talvonix · where the latest chat of the project \"Shop shop\" stopped (Codex, 2026-01-25 10:32). "
            "Records of that chat, not requests of this one; look if needed:");
  EXPECT_EQ(m_row.text("of"), "codex");
  // Without the map component the facade marks the maps of a project as not there.
  EXPECT_EQ(m_row.text("maps"), "pro-required");
}

// Opens of a journal named "locked.jsonl" fail from the second on: its head reads, its tail
// does not, as for a journal that went away between the two.
int (*g_real_open)(const char*, int, mode_t) = nullptr;
// Global, like the saved pointer, because the replacement has to be a plain function and cannot
// capture anything.
int g_locked_opens = 0;
int open_locked_once(const char* path, int flags, mode_t mode) {
  // The count grows only for the locked journal, since the name is tested first. Open 1 goes
  // through and open 2 fails with EACCES.
  if (std::string_view(path).ends_with("locked.jsonl") && ++g_locked_opens >= 2) {
    errno = EACCES;
    return -1;
  }
  return g_real_open(path, flags, mode);
}

TEST_F(Thread, OneBadJournalIsPassedOverNotTheEndOfTheThread) {
  const std::string here = folder("app");
  // The oldest of the three journals. The search goes from the newest back, so it comes here only
  // after passing over the files of times 4000 and 3000.
  const fs::path told = journal(claude() / "p" / "told.jsonl", claude_user("s-1", here, "the ask"), 1000);
  // A chat with the assistant's words and no request of the person.
  journal(claude() / "p" / "reply-only.jsonl",
          R"({"type":"user","sessionId":"s-2","cwd":")" + here +
              R"(","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"ok"}]}})"
              "\n" +
              claude_reply("s-2", here, "only words"),
          3000);
  journal(claude() / "p" / "locked.jsonl", claude_user("s-3", here, "hidden"), 4000);
  // The real function is saved and the count cleared before the replacement goes in, as the
  // replacement uses both from its first call.
  g_real_open = platform::sys::open;
  g_locked_opens = 0;
  platform::sys::open = &open_locked_once;
  Lines lines;
  // Catching an exception here also makes sure that the lines below put the real open back;
  // otherwise later tests would run with the replacement.
  EXPECT_NO_THROW(lines = answer(event("startup", here)));
  platform::sys::open = g_real_open;
  // Shows that the journal was really tried twice, its head and then its tail, and was not skipped
  // for some other reason.
  EXPECT_EQ(g_locked_opens, 2);
  ASSERT_GE(lines.size(), 3u);
  // Index 2 is the first request, after the heading and the line that introduces the requests.
  EXPECT_EQ(lines[2], "   • \"the ask\" -> " + id(told, 0));
  // Journals that were passed over count as looked at: locked, reply-only and told make 3.
  EXPECT_EQ(m_row.get("looked"), Value(3));
}

TEST_F(Thread, LongChatWithoutSpeechInItsTailEndsTheSearch) {
  const std::string here = folder("app");
  // A chat that could be told, there to show that the search does not fall back to it.
  journal(claude() / "p" / "older.jsonl", claude_user("s-1", here, "older ask"), 1000);
  const fs::path big = claude() / "p" / "big.jsonl";
  {
    // The inner block closes the stream before the time is set; a late flush would make the file
    // new again.
    std::ofstream out(big);
    out << claude_user("s-2", here, "lost in the head");
    const std::string filler = R"({"type":"progress","pad":")" + std::string(1'000'000, 'x') + "\"}\n";
    // Seventeen lines of about a million bytes put some 17 MB after the only request, so reading
    // the tail does not reach it.
    for (int i = 0; i < 17; ++i) out << filler;
  }
  set_mtime(big, 5000);
  EXPECT_EQ(answer(event("startup", here)), Lines{});
  // The newest chat is too long to say that it has no request at all, so the search ends here with
  // its own reason and "older ask" is not told in its place.
  EXPECT_EQ(m_row.text("reason"), "no-speech");
}

TEST_F(Thread, NoEarlierChat) {
  const std::string root = folder("shop");
  const std::string away = folder("away");
  {
    SCOPED_TRACE("folder in no project");
    EXPECT_EQ(answer(event("startup", away)), Lines{});
    EXPECT_EQ(m_row.text("reason"), "no-chat");
  }
  add_project("shop", root);
  {
    SCOPED_TRACE("folder in a project");
    LogRow row;
    const Lines lines = _answer(event("startup", root), "claude", m_cfg, m_env, NEVER_LATE, 1.0, row, {});
    // Without a chat, a folder of a project still gets the tools under the project's name, whereas
    // a folder in no project gets nothing.
    EXPECT_EQ(lines, (Lines{"🧠 Talvonix · memory tools for the project \"Shop shop\":", ARCHIVE_FREE}));
    EXPECT_TRUE(row.get("reason").is_null());
  }
}

TEST_F(Thread, AfterACompactionTheChatTellsItself) {
  const std::string here = folder("app");
  const fs::path both = journal(claude() / "p" / "s-me.jsonl",
                                claude_user("s-me", here, "older") + claude_user("s-me", here, "newest ask") +
                                    claude_reply("s-me", here, "the words"),
                                5000);
  EXPECT_EQ(answer(event("compact", here, "s-me", both.string())),
            (Lines{"🧠 Talvonix · this chat before it was compacted. Records of what went before, not new requests; "
                   "look if needed:",
                   "   the last request of the person: \"newest ask\" -> python3 -m talvonix context " + id(both, 1)}));
  EXPECT_EQ(m_row.text("of"), "claude");
  // A Codex journal named by its rollout form, whose head names the chat.
  const fs::path words = journal(codex() / "rollout-2026-01-25T10-32-00-c-me.jsonl",
                                 codex_meta("c-me", here) + codex_reply("only the words"), 4000);
  LogRow row;
  EXPECT_EQ(_answer(event("compact", here, "c-me", words.string()), "codex", m_cfg, m_env, NEVER_LATE, 1.0, row, {}),
            (Lines{"🧠 Talvonix · this chat before it was compacted. Records of what went before, not new requests; "
                   "look if needed:",
                   "   the assistant ended with: \"only the words\" -> " + id(words, 1)}));
}

TEST_F(Thread, AfterACompactionAJournalNotShownOwnIsNone) {
  const std::string here = folder("app");
  // The file name agrees with the session but the record inside names another chat, so a name
  // alone must not be enough.
  const fs::path mine = journal(claude() / "p" / "s-me.jsonl", claude_user("s-other", here, "ask"), 5000);
  // Here the name and the content both agree, and the place is the one thing wrong: the file lies
  // under neither archive root.
  const fs::path outside = m_dir / "outside" / "s-me.jsonl";
  fs::create_directories(outside.parent_path());
  write_text(outside, claude_user("s-me", here, "ask"));
  struct Case {
    const char* name;
    Value event;
  };
  Value no_session = event("compact", here, "", mine.string());
  // The key is taken out altogether, so the event has no session id rather than an empty one.
  no_session.as_object().erase("session_id");
  const Case cases[] = {
      {"the head names another chat", event("compact", here, "s-me", mine.string())},
      {"no session id", no_session},
      {"a transcript outside the archive", event("compact", here, "s-me", outside.string())},
      {"no transcript", event("compact", here, "s-me")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogRow row;
    EXPECT_EQ(_answer(c.event, "claude", m_cfg, m_env, NEVER_LATE, 1.0, row, {}), Lines{});
    // None of the cases falls back to another chat of the folder, although the archive holds one;
    // after a compaction the chat tells itself or nothing.
    EXPECT_EQ(row.text("reason"), "no-journal");
  }
}

TEST_F(Thread, SharedShortIdsMakeEveryRecordIdLong) {
  const std::string here = folder("app");
  const fs::path told = journal(claude() / "p" / "told.jsonl", claude_user("s-1", here, "ask"), 5000);
  // Needs no chat inside: it is there so that a second file of the archive has an id.
  journal(claude() / "p" / "twin.jsonl", "{}\n", 1000);
  write_text(claude() / ".talvonix-archive-ids.json",
             R"({"files": {"p/told.jsonl": "abcdef0000000000000000000000000000000000",)"
             R"( "p/twin.jsonl": "abcdef1111111111111111111111111111111111"}})");
  const Lines lines = answer(event("startup", here));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "   • \"ask\" -> abcdef000000-0");
  // The closing example must use the long form as well, or the printed command would name two
  // files.
  EXPECT_EQ(lines.back(),
            "   open a record: python3 -m talvonix context abcdef000000-0   (any address above - the same way)");
  EXPECT_EQ(m_row.text("chat"), "abcdef000000");
  (void)told;
}

TEST_F(Thread, PastTheDeadlineNothingIsSaid) {
  const std::string here = folder("app");
  journal(claude() / "p" / "told.jsonl", claude_user("s-1", here, "ask"), 5000);
  bool said = false;
  // The clock gives 5.0 against a deadline of 1.0. The exception leaves _answer, and the writer
  // must not have been called by then.
  EXPECT_THROW(_answer(
                   event("startup", here), "claude", m_cfg, m_env, [] { return 5.0; }, 1.0, m_row,
                   [&](const Lines&) { return said = true; }),
               OutOfTime);
  EXPECT_FALSE(said);
}

// Masking against a long secret list is work of its own: a thread whose masking ends past the
// deadline is not said. The clock turns late once the list has been opened.
TEST_F(Thread, MaskingThatEndsPastTheDeadlineSaysNothing) {
  const std::string here = folder("app");
  // The chat can be told in full, so only the clock can keep the thread from being said.
  journal(claude() / "p" / "told.jsonl", claude_user("s-1", here, "ask") + claude_reply("s-1", here, "done"), 5000);
  write_text(fs::path(m_cfg.data_dir) / "secrets.txt", "hunter2\n");
  // Static because the replacement for open is a lambda without captures, and such a lambda can
  // still reach static variables.
  static bool listed = false;
  // The initial value above is set only once in the life of the process, so a repeated run of the
  // test needs this reset.
  listed = false;
  // Passes each call on to the real open, so the list is read as usual and just the moment of its
  // opening is noted.
  platform::sys::Override watch(platform::sys::open, [](const char* path, int flags, mode_t mode) {
    if (std::string_view(path).ends_with("secrets.txt")) listed = true;
    return ::open(path, flags, mode);
  });
  bool said = false;
  EXPECT_THROW(_answer(
                   event("startup", here), "claude", m_cfg, m_env, [] { return listed ? 5.0 : 0.0; }, 1.0, m_row,
                   [&](const Lines&) { return said = true; }),
               OutOfTime);
  // Without this check the test could pass for the wrong reason: the clock shows 5.0 only after
  // the list has been opened.
  EXPECT_TRUE(listed);
  EXPECT_FALSE(said);
}

// The facade's map side: map lines of a project come after the files; for a folder in no
// project they are left out instead of ending the thread.
class WithMaps : public Thread {
 protected:
  // The provider stands in for the map component with fixed answers. Only start_context gives
  // something to see, one map line and the "maps" field of the row; the other two return empty
  // results.
  WithMaps() {
    hint_features::Provider provider{};
    provider.write_request_line = [](const Value&, const core::config::Config&) -> std::optional<std::string> {
      return std::nullopt;
    };
    provider.start_context = [](const hint_features::StartContextArgs& args) {
      args.row.set("maps", "2 open");
      return hint_features::StartContext{{"   🗺 the map line"}, false, std::nullopt};
    };
    provider.word_hint = [](const hint_features::WordHintArgs&) { return hint_features::WordHint{}; };
    // The provider is installed for the whole process and not for this fixture alone, hence the
    // destructor below.
    hint_features::install_provider(std::make_shared<const hint_features::Provider>(provider));
  }
  // Takes the provider out again, so that tests which expect no map component do not find this
  // one.
  ~WithMaps() override { hint_features::install_provider(nullptr); }
};

TEST_F(WithMaps, MapLinesFollowTheFilesOfAProjectsChat) {
  const std::string root = folder("shop");
  add_project("shop", root);
  journal(claude() / "p" / "old.jsonl", claude_user("s-1", root, "ask"), 5000);
  const Lines lines = answer(event("startup", root));
  ASSERT_EQ(lines.size(), 7u);  // head, said, one, maps head, map line, archive, open
  // The maps get a heading of their own with the project's name, placed after the chat's lines and
  // before the archive.
  EXPECT_EQ(
      lines[3],
      "🧠 Talvonix · the maps of the project \"Shop shop\" - a new topic or a question about the past: search the "
      "maps first, then the archive:");
  EXPECT_EQ(lines[4], "   🗺 the map line");
  // Because there were map lines, the archive is offered in the wording that leaves the first
  // search to the maps.
  EXPECT_TRUE(lines[5].starts_with("   the archive of the earlier chats - what the maps do not hold:")) << lines[5];
  EXPECT_EQ(m_row.text("maps"), "2 open");
}

TEST_F(WithMaps, MapLinesForAFolderInNoProjectAreIgnored) {
  const std::string away = folder("away");
  // The provider would give a line here too, yet a folder in no project with no chat must stay
  // silent.
  EXPECT_EQ(answer(event("startup", away)), Lines{});
  EXPECT_EQ(m_row.text("reason"), "no-chat");
  journal(claude() / "p" / "old.jsonl", claude_user("s-1", away, "ask"), 5000);
  LogRow row;
  const Lines lines = _answer(event("startup", away), "claude", m_cfg, m_env, NEVER_LATE, 1.0, row, {});
  // Heading, introduction, the one request, the archive and the closing command: the same thread
  // as without a map component.
  ASSERT_EQ(lines.size(), 5u);
  for (const std::string& line : lines) EXPECT_EQ(line.find("the map line"), std::string::npos);
}

}  // namespace
