// The start thread run as the assistants run it: SessionStart events piped into
// `talvonix-core start --assistant claude|codex` in a home with journals of both assistants,
// the thread's exact lines in English and Russian, the start log row read back, the silent
// cases, a terminal on standard input, the help, an output nobody reads, an event that never
// ends, and the real journals of ../shared/fixtures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "core/start/start_texts.hpp"
#include "support/chat_journals.hpp"
#include "support/hook_calls.hpp"
#include "support/json_lines.hpp"
#include "support/sandbox.hpp"
#include "support/shipped_timing.hpp"
#include "support/shown_usage.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::RunOutput;
using support::Sandbox;
using namespace journal_lines;

const std::string CORE_WORD = core::config::quoted(TALVONIX_CORE_EXE);
const fs::path SHARED = fs::path(TALVONIX_SHARED_DIR) / "fixtures";
const fs::path REAL = SHARED / "real";

void set_mtime(const fs::path& path, std::int64_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A SessionStart event as Codex sends it (every key its input schema requires), plus a key of
// no schema; `transcript` none is sent as null.
std::string event(const std::string& source, const std::string& cwd, const std::string& session = "new-1",
                  const std::optional<std::string>& transcript = std::nullopt) {
  Value e = Value::object();
  e.set("session_id", session);
  e.set("transcript_path", transcript ? Value(*transcript) : Value());
  e.set("cwd", cwd);
  e.set("hook_event_name", "SessionStart");
  e.set("model", "gpt-5");
  e.set("permission_mode", "default");
  e.set("source", source);
  e.set("no_such_key", base::json::Array{Value(1)});
  return base::json::dump(e);
}

// A home with a project "shop" (an earlier Claude Code chat in its folder "api"), a project
// "docs" without chats, and an earlier Codex chat in a folder of no project. The journal ids
// come from an id registry, so the record ids are known.
struct Home {
  Sandbox box;
  explicit Home(const std::string& language = "en") {
    fs::create_directories(shop() / "api");
    fs::create_directories(docs());
    fs::create_directories(away());
    fs::create_directories(empty());
    Value cfg = Value::object();
    cfg.set("version", 1);
    cfg.set("language", language);
    Value shop_project = Value::object();
    shop_project.set("id", "shop");
    shop_project.set("name", "Shop");
    shop_project.set("root", shop().string());
    Value docs_project = Value::object();
    docs_project.set("id", "docs");
    docs_project.set("name", "Docs");
    docs_project.set("root", docs().string());
    cfg.set("projects", base::json::Array{shop_project, docs_project});
    box.write(box.home() / ".talvonix/config.json", base::json::dump(cfg));
    const std::string api = (shop() / "api").string();
    set_mtime(
        box.write(claude_journal(), claude_user("old-1", api, "fix the cart total", "2026-01-10T09:00:00Z") +
                                        claude_edit("old-1", api, api + "/cart.py", "t1") +
                                        claude_reply("old-1", api, "The cart total is fixed.", "2026-01-10T09:02:00Z")),
        1000);
    set_mtime(box.write(codex_journal(), codex_meta("c-away", away().string()) +
                                             codex_user("tidy the notes", "2026-01-12T10:00:01Z") +
                                             codex_reply("Tidied.", "2026-01-12T10:00:02Z")),
              2000);
    box.write(box.home() / ".talvonix-archive-ids.json",
              R"({"files": {".claude/projects/-w-shop-api/old-1.jsonl": "aaaaaa1111111111111111111111111111111111", )"
              R"(".codex/sessions/2026/01/12/rollout-2026-01-12T10-00-00-c-away.jsonl": )"
              R"("bbbbbb2222222222222222222222222222222222"}})");
    // The hook starts no indexer while the stamp is fresh: none outlives the test.
    box.write(box.home() / ".talvonix/recall/index.stamp", "");
  }
  fs::path shop() const { return box.cwd() / "shop"; }
  fs::path docs() const { return box.cwd() / "docs"; }
  fs::path away() const { return box.cwd() / "away"; }
  fs::path empty() const { return box.cwd() / "empty"; }
  fs::path claude_journal() const { return box.home() / ".claude/projects/-w-shop-api/old-1.jsonl"; }
  fs::path codex_journal() const {
    return box.home() / ".codex/sessions/2026/01/12/rollout-2026-01-12T10-00-00-c-away.jsonl";
  }
  fs::path log() const { return box.home() / ".talvonix/start/log.jsonl"; }
  std::vector<Value> rows() const {
    if (!fs::exists(log())) return {};
    return support::json_lines(box.read(log()));
  }
  Value last_row() const {
    const auto all = rows();
    return all.empty() ? Value() : all.back();
  }
  RunOutput hook(const std::string& assistant, const std::string& stdin_bytes) const {
    return box.run_core({"start", "--assistant", assistant}, stdin_bytes);
  }
};

// Codex refuses an answer with keys its schema does not know; the free start hook prints plain
// lines, and any JSON object it prints must keep to the SessionStart answer's keys.
void expect_answer_keys(const std::string& out) {
  if (out.empty() || out.front() != '{') return;
  static const Value schema =
      base::json::parse(Sandbox().read(SHARED / "codex-hook-schemas" / "session-start.command.output.schema.json"));
  const Value answer = base::json::parse(out);
  ASSERT_TRUE(answer.is_object()) << out;
  for (const auto& [key, value] : answer.as_object()) {
    EXPECT_TRUE(schema.object_at("properties")->as_object().contains(key)) << key;
  }
}

std::string lines(const std::vector<std::string>& each) {
  std::string out;
  for (const std::string& line : each) out += line + "\n";
  return out;
}

const std::string ARCHIVE_EN =
    "   the archive of the earlier chats - speech, commands, edits: talvonix find \"two three words\"; runs only: "
    "talvonix cmd \"two three words\"\n"
    "   categories by name: talvonix recall list \"name\" fix (within 10 words of the name; categories may overlap)";
const std::string ARCHIVE_RU =
    "   архив прошлых чатов — речь, команды, правки: talvonix find \"два три слова\"; только запуски: talvonix cmd "
    "\"два три слова\"\n"
    "   разделы по имени: talvonix recall list \"имя\" ремонт (отбор: ±10 слов от имени; разделы пересекаются)";

const std::string SHOP_THREAD_EN = lines({
    "🧠 Talvonix · where the latest chat of the project \"Shop\" stopped (Claude Code, 2026-01-10 09:02). Records of "
    "that chat, not requests of this one; look if needed (the command talvonix here: " +
        CORE_WORD + "):",
    "   the person said, the newest first:",
    "   • \"fix the cart total\" -> aaaaaa-0",
    "   the assistant ended with: \"The cart total is fixed.\" -> aaaaaa-3",
    "   files changed: cart.py -> aaaaaa-1",
    ARCHIVE_EN,
    "   open a record: talvonix context aaaaaa-3   (any address above - the same way)",
});

TEST(StartHook, TellsTheLatestChatOfTheProjectToBothAssistants) {
  for (const std::string assistant : {"claude", "codex"}) {
    for (const std::string source : {"startup", "clear"}) {
      SCOPED_TRACE(assistant + " " + source);
      Home h;
      const RunOutput r = h.hook(assistant, event(source, h.shop().string()));
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out, SHOP_THREAD_EN);
      EXPECT_EQ(r.err, "");
      expect_answer_keys(r.out);
      ASSERT_EQ(h.rows().size(), 1u);
    }
  }
}

// The ids the chat index keeps for its journals stand in for working each one out: with the
// index built, with a journal whose short id is the told chat's, and with such a journal that
// the index does not hold yet, the thread is the one told without an index.
TEST(StartHook, TheIdsTheChatIndexKeepsGiveTheSameRecordIds) {
  std::string long_ids = SHOP_THREAD_EN;
  for (size_t at = long_ids.find("aaaaaa-"); at != std::string::npos; at = long_ids.find("aaaaaa-", at)) {
    long_ids.replace(at, 7, "aaaaaa111111-");
  }
  enum class Twin { none, indexed, after_the_index };
  const struct {
    const char* name;
    Twin twin;
    const std::string& want;
  } cases[] = {
      {"no journal shares the short id", Twin::none, SHOP_THREAD_EN},
      {"an indexed journal shares it", Twin::indexed, long_ids},
      {"a journal indexed after the index was built shares it", Twin::after_the_index, long_ids},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    const auto add_twin = [&h] {
      const std::string there = h.empty().string();
      set_mtime(h.box.write(h.box.home() / ".claude/projects/-w-empty/twin-1.jsonl",
                            claude_user("twin-1", there, "something else", "2026-01-01T09:00:00Z")),
                500);
      h.box.write(
          h.box.home() / ".talvonix-archive-ids.json",
          R"({"files": {".claude/projects/-w-shop-api/old-1.jsonl": "aaaaaa1111111111111111111111111111111111", )"
          R"(".claude/projects/-w-empty/twin-1.jsonl": "aaaaaa9999999999999999999999999999999999", )"
          R"(".codex/sessions/2026/01/12/rollout-2026-01-12T10-00-00-c-away.jsonl": )"
          R"("bbbbbb2222222222222222222222222222222222"}})");
    };
    if (c.twin == Twin::indexed) add_twin();
    const RunOutput built = h.box.run_core({"index"});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    ASSERT_TRUE(fs::is_regular_file(h.box.home() / ".talvonix/cache/talks.db"));
    if (c.twin == Twin::after_the_index) add_twin();
    const RunOutput indexed = h.hook("claude", event("startup", h.shop().string()));
    EXPECT_EQ(indexed.out, c.want);
    EXPECT_EQ(indexed.err, "");
    fs::remove(h.box.home() / ".talvonix/cache/talks.db");
    const RunOutput plain = h.hook("claude", event("startup", h.shop().string()));
    EXPECT_EQ(plain.out, c.want);
  }
}

TEST(StartHook, TellsTheThreadInRussian) {
  Home h("ru");
  const RunOutput r = h.hook("claude", event("startup", h.shop().string()));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(
      r.out,
      lines({
          "🧠 Talvonix · на чём остановился прошлый чат проекта «Shop» (Claude Code, 2026-01-10 09:02). Это "
          "записи того чата, а не просьбы этого; смотреть — по необходимости (команда talvonix здесь: " +
              CORE_WORD + "):",
          "   человек говорил, новое сверху:",
          "   • «fix the cart total» → aaaaaa-0",
          "   ассистент закончил словами: «The cart total is fixed.» → aaaaaa-3",
          "   менялись файлы: cart.py → aaaaaa-1",
          ARCHIVE_RU,
          "   открыть запись: talvonix context aaaaaa-3   (любой адрес выше — так же)",
      }));
}

TEST(StartHook, FoldersInsideAndOutsideProjects) {
  Home h;
  struct Case {
    std::string name;
    fs::path cwd;
    std::string out;
    Value reason;
  };
  const Case cases[] = {
      {"a folder inside the project", h.shop() / "api", SHOP_THREAD_EN, Value()},
      {"a folder of no project", h.away(),
       lines(
           {"🧠 Talvonix · where the latest chat in this folder stopped (Codex, 2026-01-12 10:00). Records of that "
            "chat, not requests of this one; look if needed (the command talvonix here: " +
                CORE_WORD + "):",
            "   the person said, the newest first:", "   • \"tidy the notes\" -> bbbbbb-1",
            "   the assistant ended with: \"Tidied.\" -> bbbbbb-2", ARCHIVE_EN,
            "   open a record: talvonix context bbbbbb-2   (any address above - the same way)"}),
       Value()},
      {"a project without chats", h.docs(),
       lines({"🧠 Talvonix · memory tools for the project \"Docs\" (the command talvonix here: " + CORE_WORD + "):",
              ARCHIVE_EN}),
       Value()},
      {"a folder of no project without chats", h.empty(), "", Value("no-chat")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunOutput r = h.hook("claude", event("startup", c.cwd.string()));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(*h.last_row().find("reason"), c.reason);
  }
}

TEST(StartHook, AfterACompactionTheChatTellsItself) {
  Home h;
  struct Case {
    std::string assistant, session;
    fs::path transcript;
    std::string ask;
  };
  const Case cases[] = {
      {"claude", "old-1", h.claude_journal(),
       "   the last request of the person: \"fix the cart total\" -> talvonix context aaaaaa-0"},
      {"codex", "c-away", h.codex_journal(),
       "   the last request of the person: \"tidy the notes\" -> talvonix context bbbbbb-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assistant);
    const RunOutput r = h.hook(c.assistant, event("compact", h.shop().string(), c.session, c.transcript.string()));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, lines({"🧠 Talvonix · this chat before it was compacted. Records of what went before, not new "
                            "requests; look if needed (the command talvonix here: " +
                                CORE_WORD + "):",
                            c.ask}));
    EXPECT_EQ(*h.last_row().string_at("of"), c.assistant);
  }
  // A compaction whose transcript is not the chat's own journal tells nothing.
  const RunOutput r = h.hook("claude", event("compact", h.shop().string(), "other", h.claude_journal().string()));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(*h.last_row().string_at("reason"), "no-journal");
}

TEST(StartHook, ResumedAndForkedChatsGetNothing) {
  Home h;
  for (const std::string source : {"resume", "fork"}) {
    SCOPED_TRACE(source);
    const RunOutput r = h.hook("codex", event(source, h.shop().string()));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(*h.last_row().string_at("reason"), "resumed");
    EXPECT_EQ(*h.last_row().string_at("source"), source);
  }
}

TEST(StartHook, WritesOneRowOfTheStartLog) {
  Home h;
  ASSERT_EQ(h.hook("claude", event("startup", h.shop().string())).exit_code, 0);
  const auto rows = h.rows();
  ASSERT_EQ(rows.size(), 1u);
  const Value& row = rows[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : row.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ts", "assistant", "session", "source", "result", "reason", "of", "chat",
                                            "looked", "said", "files", "reply", "indexing", "maps", "facts",
                                            "thread_names", "ms"}));
  EXPECT_EQ(*row.string_at("assistant"), "claude");
  EXPECT_EQ(*row.string_at("session"), "new-1");
  EXPECT_EQ(*row.string_at("source"), "startup");
  EXPECT_EQ(*row.string_at("result"), "spoke");
  EXPECT_EQ(*row.string_at("of"), "claude");
  EXPECT_EQ(*row.string_at("chat"), "aaaaaa111111");
  EXPECT_EQ(row.int_at("looked"), 2);  // the newer Codex chat of another folder, then this one
  EXPECT_EQ(row.int_at("said"), 1);
  EXPECT_EQ(row.int_at("files"), 1);
  EXPECT_EQ(row.bool_at("reply"), true);
  EXPECT_EQ(*row.string_at("indexing"), "recent");
  EXPECT_EQ(*row.string_at("maps"), "pro-required");
  const auto* names = row.find("thread_names");
  ASSERT_TRUE(names != nullptr && names->is_array());
  EXPECT_EQ(names->as_array().back(), Value("cart.py"));
  EXPECT_GE(*row.int_at("ms"), 0);
}

TEST(StartHook, EventsThatAreNoEventsAreSilentAndLogged) {
  Home h;
  struct Case {
    std::string name, assistant, input, error;
  };
  const Case cases[] = {
      {"empty input", "claude", "", "not-an-event"},
      {"not JSON", "claude", "{\"source\": ", "not-an-event"},
      {"a list", "codex", "[1]", "not-an-event"},
      {"an unknown assistant", "gemini", event("startup", "/w"), "unknown-assistant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunOutput r = h.hook(c.assistant, c.input);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const Value row = h.last_row();
    EXPECT_EQ(*row.string_at("result"), "silent");
    EXPECT_EQ(*row.string_at("reason"), "error");
    EXPECT_EQ(*row.string_at("error"), c.error);
  }
}

TEST(StartHook, AnOffSwitchOrARefusedConfigurationSaysNothing) {
  Home h;
  h.box.write(h.box.home() / ".talvonix/config.json", R"({"version": 1, "start": false})");
  RunOutput r = h.hook("claude", event("startup", h.shop().string()));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(*h.last_row().string_at("reason"), "off");
  EXPECT_TRUE(h.last_row().find("indexing")->is_null());
  h.box.write(h.box.home() / ".talvonix/config.json", R"({"version": 2})");
  r = h.hook("claude", event("startup", h.shop().string()));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(h.rows().size(), 1u);  // no row without a configuration
}

// After the first failed write to a reader that has gone, every later one fails too, so the
// row never says "spoke" for lines nobody got.
TEST(StartHook, AnOutputNobodyReadsIsNoThreadTold) {
  Home h;
  const fs::path in = h.box.write("event.json", event("startup", h.shop().string()));
  const int in_fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  const RunOutput r = h.box.run_core_on({"start", "--assistant", "claude"}, in_fd, ends[1]);
  ::close(ends[1]);
  ::close(in_fd);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  const Value row = h.last_row();
  ASSERT_TRUE(row.is_object());
  EXPECT_EQ(*row.string_at("result"), "silent");
  EXPECT_EQ(*row.string_at("reason"), "no-reader");
}

// A closed standard descriptor would be the number of the first file the hook opens; a
// closed output is one nobody reads, and no file of ours holds the thread.
TEST(StartHook, AClosedStandardDescriptorTakesNoFileOfOurs) {
  struct Case {
    int closed_fd;
    std::string result;
  };
  const Case cases[] = {{0, "silent"}, {1, "silent"}, {2, "spoke"}};
  for (const std::string program : {TALVONIX_CORE_EXE, TALVONIX_VUZIRU_EXE}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(program + " closed " + std::to_string(c.closed_fd));
      Home h;
      const RunOutput r = h.box.run_with_closed(program, {"start", "--assistant", "claude"}, c.closed_fd,
                                                event("startup", h.shop().string()));
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.err, "");
      if (c.closed_fd == 2) {
        EXPECT_NE(r.out.find("fix the cart total"), std::string::npos) << r.out;
      }
      const auto rows = h.rows();
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(*rows[0].string_at("result"), c.result);
      if (c.closed_fd == 1) {
        EXPECT_EQ(*rows[0].string_at("reason"), "no-reader");
      }
      for (const auto& entry : fs::recursive_directory_iterator(h.box.home())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(h.box.read(entry.path()).find("🧠"), std::string::npos) << entry.path();
      }
    }
  }
}

// A pipe with O_NONBLOCK set answers EAGAIN until the event comes; the hook waits for it.
TEST(StartHook, ANonBlockingInputIsWaitedFor) {
  SKIP_DEADLINE_TEST_UNDER_SANITIZERS();
  Home h;
  // Late enough that the hook, which needs about 0.25 s to start in a checked build, is
  // already reading.
  const RunOutput r = support::run_with_late_input(h.box, {"start", "--assistant", "claude"},
                                                   event("startup", h.shop().string()), std::chrono::milliseconds(500));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, SHOP_THREAD_EN);
  EXPECT_EQ(r.err, "");
  const auto rows = h.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0].string_at("result"), "spoke");
}

TEST(StartHook, AnEventThatNeverEndsIsCutOffWithALateRow) {
  Home h;
  // Well past HARD and its two graces, far below a hang.
  h.box.set_time_limit_ms(20'000);
  const auto cut_off = [&] {
    const RunOutput r =
        support::run_with_unended_input(h.box, {"start", "--assistant", "claude"}, R"({"source": "startup)");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  };
  // The late row is written on a thread that the process waits for only GRACE: a disk that
  // stalls past it loses the row, as the hook's bound wants. A call made again meets the disk
  // at another moment; one that never writes the row fails every time.
  cut_off();
  for (int again = 0; again < 2 && h.rows().empty() && !::testing::Test::HasFailure(); ++again) cut_off();
  const auto rows = h.rows();
  ASSERT_EQ(rows.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : rows[0].as_object()) keys.push_back(key);
  // The late path adds nothing but the result, the reason and the time.
  EXPECT_EQ(keys, (std::vector<std::string>{"ts", "stage", "assistant", "result", "reason", "ms"}));
  EXPECT_EQ(*rows[0].string_at("stage"), "event");
  EXPECT_EQ(*rows[0].string_at("result"), "silent");
  EXPECT_EQ(*rows[0].string_at("reason"), "out-of-time");
  EXPECT_GE(*rows[0].int_at("ms"), 2500);
}

TEST(StartCommand, TerminalAndHelp) {
  Home h;
  // The usage names the command that really reaches the program, never the script form.
  const std::string usage = support::shown_usage(core::start::USAGE, CORE_WORD) + "\n";
  ASSERT_EQ(usage.find("python3 -m"), std::string::npos);
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) {
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    const RunOutput r = h.box.run_core_on({"start", "--assistant", "claude"}, terminal);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage);
    ::close(terminal);
  } else {
    ADD_FAILURE() << "no pseudo terminal on this machine";
  }
  if (master >= 0) ::close(master);
  for (const std::string word : {"--help", "-h", "help"}) {
    SCOPED_TRACE(word);
    const RunOutput r = h.box.run_core({"start", word}, event("startup", h.shop().string()));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
  }
  // Only the first word is looked at: this is a hook call with a strange assistant word.
  const RunOutput r = h.box.run_core({"start", "--assistant", "claude", "--help"}, event("startup", "/w"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(*h.last_row().string_at("assistant"), "--assistant claude --help");
  EXPECT_EQ(*h.last_row().string_at("error"), "unknown-assistant");
  EXPECT_EQ(h.rows().size(), 1u);
}

// What the assistants write into the person's turn is not told as the person's words: a
// finished background task's notice with the line that points at its output, an empty slash
// command, Claude Code's editor notes, Codex's editor headings; and a Codex prompt with an
// image, written as an event and as an item that wraps the image in tags, is told once.
TEST(StartHook, InsertionsAreNotThePersonsWords) {
  Home h;
  const std::string api = (h.shop() / "api").string();
  const auto claude_said = [&](const std::string& text, const std::string& ts) {
    Value message = Value::object();
    message.set("role", "user");
    message.set("content", text);
    Value line = Value::object();
    line.set("type", "user");
    line.set("timestamp", ts);
    line.set("sessionId", "old-1");
    line.set("cwd", api);
    line.set("message", message);
    return base::json::dump(line) + "\n";
  };
  // Claude Code's editor notes stand as text blocks of their own before what was typed.
  const auto claude_blocks = [&](const std::vector<std::string>& texts, const std::string& ts) {
    base::json::Array blocks;
    for (const std::string& text : texts) {
      Value block = Value::object();
      block.set("type", "text");
      block.set("text", text);
      blocks.emplace_back(std::move(block));
    }
    Value line = base::json::parse(claude_said("", ts));
    line.find("message")->set("content", std::move(blocks));
    return base::json::dump(line) + "\n";
  };
  const std::string opened =
      "<ide_opened_file>The user opened the file " + api +
      "/cart.py in the IDE. This may or may not be related to the current task.</ide_opened_file>";
  const std::string selected = "<ide_selection>The user selected the lines 3 to 4 from " + api +
                               "/cart.py:\n    total = sum(items)\n\nThis may or may not be related to the "
                               "current task.</ide_selection>";
  set_mtime(h.box.write(h.claude_journal(),
                        claude_said("fix the cart total", "2026-01-10T09:00:00Z") +
                            claude_reply("old-1", api, "The cart total is fixed.", "2026-01-10T09:02:00Z") +
                            claude_said("<task-notification>\n<task-id>b1</task-id>\n<status>completed</status>\n"
                                        "<summary>Background command finished</summary>\n</task-notification>\n"
                                        "Read the output file to retrieve the result: /tmp/claude/tasks/b1.output",
                                        "2026-01-10T09:03:00Z") +
                            claude_said("<command-name>/clear</command-name>\n            "
                                        "<command-message>clear</command-message>\n            "
                                        "<command-args></command-args>",
                                        "2026-01-10T09:04:00Z") +
                            claude_blocks({opened, "check the cart tax too"}, "2026-01-10T09:05:00Z") +
                            claude_blocks({selected}, "2026-01-10T09:06:00Z")),
            1000);
  const auto codex_line = [](const std::string& ts, const std::string& type, const Value& payload) {
    Value line = Value::object();
    line.set("timestamp", ts);
    line.set("type", type);
    line.set("payload", payload);
    return base::json::dump(line) + "\n";
  };
  const auto part = [](const std::string& type, const std::string& key, const std::string& value) {
    Value item = Value::object();
    item.set("type", type);
    item.set(key, value);
    return item;
  };
  const auto prompt = [&](const std::string& ts, const std::string& text, const base::json::Array& content) {
    Value said = Value::object();
    said.set("type", "user_message");
    said.set("message", text);
    Value item = Value::object();
    item.set("type", "message");
    item.set("role", "user");
    item.set("content", content);
    return codex_line(ts, "event_msg", said) + codex_line(ts, "response_item", item);
  };
  const std::string ide =
      "# Files mentioned by the user:\n\n## notes.md: /w/away/notes.md\n\n"
      "## My request for Codex:\nsort the notes";
  set_mtime(
      h.box.write(h.codex_journal(),
                  codex_meta("c-away", h.away().string()) +
                      prompt("2026-01-12T10:00:01.100Z", "tidy the notes",
                             {part("input_text", "text", "<image name=[Image #1]>"),
                              part("input_image", "image_url", "data:image/png;base64,AAAA"),
                              part("input_text", "text", "</image>"), part("input_text", "text", "tidy the notes")}) +
                      prompt("2026-01-12T10:00:03.100Z", ide, {part("input_text", "text", ide)}) +
                      codex_reply("Sorted.", "2026-01-12T10:00:04Z")),
      2000);
  struct Case {
    std::string name;
    fs::path cwd;
    std::string said;
  };
  const Case cases[] = {
      {"claude", h.shop(),
       "   • \"check the cart tax too\" -> aaaaaa-4.1\n   • \"fix the cart total\" -> aaaaaa-0\n"
       "   the assistant ended with:"},
      {"codex", h.away(),
       "   • \"sort the notes\" -> bbbbbb-3\n   • \"tidy the notes\" -> bbbbbb-1\n   the assistant ended with:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunOutput r = h.hook("claude", event("startup", c.cwd.string()));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("   the person said, the newest first:\n" + c.said), std::string::npos) << r.out;
  }
  // After a compaction the last request is the typed one, not the selection note after it.
  const RunOutput compacted =
      h.hook("claude", event("compact", h.shop().string(), "old-1", h.claude_journal().string()));
  EXPECT_NE(compacted.out.find("   the last request of the person: \"check the cart tax too\" -> talvonix context "
                               "aaaaaa-4.1\n"),
            std::string::npos)
      << compacted.out;
}

// A Codex chat's edits are its apply_patch calls: the thread names every file a patch
// changed, each once though the event after the call tells the same files again.
TEST(StartHook, TheCodexThreadNamesTheFilesItsPatchesChanged) {
  Home h;
  const std::string away = h.away().string();
  const std::string patch = "*** Begin Patch\n*** Update File: " + away +
                            "/notes.md\n@@\n-old\n+new\n*** Add File: " + away +
                            "/todo.md\n+sort\n*** Delete File: " + away + "/draft.md\n*** End Patch";
  Value call = Value::object();
  call.set("type", "custom_tool_call");
  call.set("status", "completed");
  call.set("call_id", "p1");
  call.set("name", "apply_patch");
  call.set("input", patch);
  Value output = Value::object();
  output.set("type", "custom_tool_call_output");
  output.set("call_id", "p1");
  output.set("output", R"({"output":"Success.","metadata":{"exit_code":0}})");
  Value changes = Value::object();
  for (const std::string name : {"notes.md", "todo.md", "draft.md"}) {
    Value change = Value::object();
    change.set("type", "update");
    change.set("unified_diff", "@@");
    changes.set(away + "/" + name, change);
  }
  Value end = Value::object();
  end.set("type", "patch_apply_end");
  end.set("call_id", "p1");
  end.set("success", true);
  end.set("changes", changes);
  const auto line = [](const std::string& ts, const std::string& type, const Value& payload) {
    Value l = Value::object();
    l.set("timestamp", ts);
    l.set("type", type);
    l.set("payload", payload);
    return base::json::dump(l) + "\n";
  };
  set_mtime(
      h.box.write(h.codex_journal(), codex_meta("c-away", away) + codex_user("tidy the notes", "2026-01-12T10:00:01Z") +
                                         line("2026-01-12T10:00:02Z", "response_item", call) +
                                         line("2026-01-12T10:00:03Z", "response_item", output) +
                                         line("2026-01-12T10:00:03Z", "event_msg", end) +
                                         codex_reply("Tidied.", "2026-01-12T10:00:04Z")),
      2000);
  const RunOutput r = h.hook("codex", event("startup", away));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\n   files changed: draft.md -> bbbbbb-2.2, todo.md -> bbbbbb-2.1, notes.md -> bbbbbb-2\n"),
            std::string::npos)
      << r.out;
}

TEST(StartHook, RunsOverRealJournals) {
  if (!fs::is_directory(REAL)) GTEST_SKIP() << "no real journals at " << REAL;
  Sandbox box;
  box.set_env("CLAUDE_CONFIG_DIR", (REAL / "claude").string());
  box.set_env("CODEX_HOME", (REAL / "codex").string());
  box.write(box.home() / ".talvonix/config.json", R"({"version": 1, "language": "en"})");
  box.write(box.home() / ".talvonix/recall/index.stamp", "");
  // A new chat in every folder the real chats ran in and in one of none; and each real chat
  // after its compaction, named as Claude Code names its journals.
  std::vector<std::string> events{event("startup", box.cwd().string())};
  std::vector<std::string> folders;
  for (const auto& entry : fs::recursive_directory_iterator(REAL)) {
    if (entry.path().extension() != ".jsonl") continue;
    const std::string text = box.read(entry.path());
    const std::size_t at = text.find("\"cwd\":\"");
    if (at == std::string::npos) continue;
    const std::string cwd = text.substr(at + 7, text.find('"', at + 7) - at - 7);
    if (std::find(folders.begin(), folders.end(), cwd) == folders.end()) {
      folders.push_back(cwd);
      events.push_back(event("startup", cwd));
    }
    events.push_back(event("compact", cwd, entry.path().stem().string(), entry.path().string()));
  }
  for (const std::string& e : events) {
    SCOPED_TRACE(e);
    const RunOutput r = box.run_core({"start", "--assistant", "claude"}, e);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
  }
  const std::string log = box.read(box.home() / ".talvonix/start/log.jsonl");
  EXPECT_EQ(log.find("\"error\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"result\": \"spoke\""), std::string::npos) << log;
  EXPECT_EQ(static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')), events.size());
}

}  // namespace
