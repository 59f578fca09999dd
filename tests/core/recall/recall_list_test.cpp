// `recall list` end to end over real files: fixture journals of earlier chats indexed into a
// real talks.db, a config.json naming the data folder, and the command's words, output and
// exit code.
#include "core/recall/recall_list.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/cli/exit.hpp"
#include "core/hint/hint_texts.hpp"
#include "core/search/ids.hpp"
#include "core/search/index.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using core::recall::_list;
using core::recall::_state_named;

// One message of a fixture chat. ts is written as it stands, so an empty string gives a line with
// an empty timestamp, and is_summary makes the line a compaction summary.
struct Said {
  std::string role, ts, text;
  bool is_summary = false;
};

// A Claude Code journal line.
std::string claude_line(const std::string& session, const Said& said) {
  Value line = Value::object();
  line.set("type", said.role);
  line.set("timestamp", said.ts);
  line.set("sessionId", session);
  // Ordinary lines do not have the key at all, rather than having it with false.
  if (said.is_summary) line.set("isCompactSummary", true);
  Value message = Value::object();
  message.set("role", said.role);
  message.set("content", said.text);
  line.set("message", std::move(message));
  // One object a line, so the place of a message in write_chat's list is also its line number in
  // the journal, from 0, which address() counts on.
  return base::json::dump(line) + "\n";
}

// A file that cannot be opened reads as an empty string, so a test that expects no output does not
// tell an empty file from a missing one.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome {
  int code;
  std::string out, err;
};

// Before each test the constructor leaves a configuration in English and two chats with three
// records that hold "billing": two in old-1, one in old-2. It builds no index. A test first writes
// its further chats, then calls index(), then run(); without index() the command finds no
// talks.db.
class RecallList : public ::testing::Test {
 protected:
  RecallList() {
    fs::create_directories(m_archive);
    fs::create_directories(m_data);
    write_config("en");
    write_chat("old-1", {{"user", "2026-01-10T09:00:00Z", "the billing deploy broke on friday, the queue is stuck"},
                         {"assistant", "2026-01-10T09:01:00Z", "I fixed the billing worker: it runs again."}});
    write_chat("old-2", {{"user", "2026-01-12T10:00:00Z", "billing looks fine now, thanks"}});
  }

  // Replaces the whole file, so a second call changes the language for the runs after it and keeps
  // the same folders.
  void write_config(const std::string& language) {
    Value cfg = Value::object();
    cfg.set("version", 1);
    cfg.set("language", language);
    cfg.set("data_dir", m_data.string());
    Value archives = Value::object();
    archives.set("claude", m_archive.string());
    cfg.set("archives", std::move(archives));
    platform_test::write_text(m_dir / "config.json", base::json::dump(cfg));
  }

  // The session name is used twice, as the file name and as sessionId in each line. That lets the
  // tests name the current chat by the same word they give to address().
  fs::path write_chat(const std::string& session, const std::vector<Said>& lines) {
    std::string text;
    for (const auto& said : lines) text += claude_line(session, said);
    const fs::path path = m_archive / (session + ".jsonl");
    platform_test::write_text(path, text);
    return path;
  }

  // Takes in the archive as it is at this moment, so a chat written later needs another call.
  void index() { core::search::refresh_cache(std::vector<std::string>{m_archive.string()}, m_cache.string()); }

  // The address the list gives line `line` (from 0) of the chat `session`'s journal.
  std::string address(const std::string& session, int line) const {
    return core::search::path_id((m_archive / (session + ".jsonl")).string()) + "-" + std::to_string(line);
  }

  // Runs the command in process with an environment made here, so the variables of the machine
  // that runs the tests are not passed in. No variable that names a current chat is set unless a
  // test gives it in more.
  Outcome run(const std::vector<std::string>& words, platform::Environment more = {}) {
    platform::Environment env = {{"HOME", m_dir.path().string()},
                                 {"TALVONIX_CONFIG", (m_dir / "config.json").string()},
                                 {"TALKS_CACHE", m_cache.string()}};
    // Assignment lets a test replace a default too, for example TALKS_CACHE with an empty value.
    for (auto& [name, value] : more) env[name] = value;
    // Truncation matters because several tests call run() more than once on the same file, and a
    // shorter output would otherwise keep the tail of the longer one before it.
    const int out = ::open((m_dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    testing::internal::CaptureStderr();
    // A refusal leaves _list as an exception; exit_code_of turns it into the exit code and writes
    // its message to standard error, which is why the capture has to start before this call.
    const int code = core::cli::exit_code_of([&] { return _list(words, out, env); });
    // GoogleTest allows one capture of standard error at a time, so it is ended here before the
    // next run starts another.
    const std::string err = testing::internal::GetCapturedStderr();
    ::close(out);
    return {code, read_file(m_dir / "out"), err};
  }

  // Has to stay the first member: the paths below are built from it in their initializers, and
  // members are initialized in the order of declaration.
  platform_test::TempFolder m_dir;
  fs::path m_archive = m_dir / "archive";
  fs::path m_data = m_dir / "data";
  // The same place the command works out from data_dir when TALKS_CACHE is empty, which the test
  // of the empty variable relies on.
  fs::path m_cache = m_data / "cache" / "talks.db";
};

// No index exists here, yet the code is 2 and not 1, so the words are judged before the index is
// opened. Seven zeros are still a number, and zero is refused; a number counts only as the last
// word, so "5" before "fix" leaves one word too many.
TEST_F(RecallList, RefusedCommandLinesPrintTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {" \t "}, {"billing", "0"}, {"billing", "0000000"}, {"billing", "5", "fix"}, {"billing", "deploy", "worker"},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(testing::PrintToString(words));
    const Outcome r = run(words);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(core::hint::USAGE) + "\n");
  }
}

TEST_F(RecallList, AnArgumentThatNamesNoStateIsRefused) {
  // The names as the user sees them, in their fixed order. They are labels and not keys: the state
  // with the key "place" is listed as "location".
  const std::string states =
      "deploy, breakage, fix, rollback, decision, cancellation, check, removal, setup, plan, "
      "location";
  struct Case {
    std::vector<std::string> words;
    std::string shown;
  };
  // A second argument that is not a number of at most seven digits is taken for a state. In the
  // case with the control character the message shows " fix ", which looks like a known name, but
  // the argument was compared with the character still in it and so matched nothing.
  const Case cases[] = {
      {{"billing", "12345678"}, "12345678"},  // eight digits are no number
      {{"billing", "worker"}, "worker"},      // two words unquoted
      {{"billing", "status"}, "status"},
      {{"billing", "the latest"}, "the latest"},
      {{"billing", "свежее"}, "свежее"},
      {{"billing", "break"}, "break"},
      {{"billing", ""}, ""},
      {{"billing", " fix\x01 ", "3"}, " fix "},  // as typed, non-printables dropped
      {{"billing", "2", "3"}, "2"},              // of two numbers the last is the number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const Outcome r = run(c.words);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "talvonix: not a state: " + c.shown + ". The states: " + states + " (or: all)\n");
  }
}

TEST(StateNamed, TakesKeysLabelsAndFurtherNamesWhole) {
  struct Case {
    const char* name;
    std::optional<std::string> want;
  };
  // The answer is the state's key, whichever name was given. Blanks around the name and the case
  // of letters do not count, Cyrillic included, but the name has to match whole: "fix" is known
  // while "fixes" is not.
  const Case cases[] = {
      {"Location", "place"},     {" place ", "place"},     {"МЕСТО", "place"},
      {"расположение", "place"}, {"FIX", "fix"},           {"ремонт", "fix"},
      {"деплой", "deploy"},      {"status", std::nullopt}, {"the latest", std::nullopt},
      {"свежее", std::nullopt},  {"break", std::nullopt},  {"fixes", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_state_named(c.name), c.want);
  }
}

TEST_F(RecallList, ListsTheRecordsFreshestFirst) {
  index();
  const Outcome r = run({"billing"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // Used twice in the expected text, since the closing line offers the address of the first row as
  // its example.
  const std::string first = address("old-2", 0);
  EXPECT_EQ(r.out,
            "\"billing\": 3 records\n"
            "   2026-01-12 · " +
                first +
                " · client: Claude Code · role: user · billing looks fine now, thanks\n"
                "   2026-01-10 · " +
                address("old-1", 1) +
                " · client: Claude Code · role: assistant · I fixed the billing worker: it runs again.\n"
                "   2026-01-10 · " +
                address("old-1", 0) +
                " · client: Claude Code · role: user · the billing deploy broke on friday, the queue is "
                "stuck\n"
                "open a record: python3 -m talvonix context " +
                first + "   (any address of the list - the same way)\n");
}

TEST_F(RecallList, AStateKeepsTheRecordsThatTellIt) {
  index();
  const Outcome fix = run({"billing", "Fix", "5"});
  EXPECT_EQ(fix.code, 0);
  EXPECT_EQ(fix.out.substr(0, fix.out.find('\n')), "\"billing\" · fix: 1 record");
  EXPECT_NE(fix.out.find(address("old-1", 1)), std::string::npos);
  EXPECT_EQ(fix.out.find(address("old-1", 0) + " "), std::string::npos);

  // The words for all states switch the filter off, so the head line names no state. The Russian
  // word is taken with either of its two spellings.
  for (const char* any : {"all", "ALL", "Все", "всё"}) {
    SCOPED_TRACE(any);
    const Outcome r = run({"billing", any});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "\"billing\": 3 records");
  }
}

TEST_F(RecallList, TellsHowManyMoreThereAre) {
  index();
  // Seven digits with leading zeros are read as 1, so one of the three records is shown and 3 - 1
  // = 2 are told as left.
  const Outcome r = run({"billing", "0000001"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("\n   and 2 more (older): add a number to the end of the command, for example 3\n"),
            std::string::npos);
  // Finding nothing is a normal answer with code 0, and the line about opening a record is left
  // out.
  const Outcome none = run({"nowhere"});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "\"nowhere\": no records\n");
}

// The current chat is named by TALVONIX_CHAT, then CODEX_THREAD_ID, then
// CLAUDE_CODE_SESSION_ID, as everywhere else; its records since its last compaction are left
// out, those before it stay.
TEST_F(RecallList, LeavesOutTheCurrentChat) {
  write_chat("cur-1", {{"user", "2026-02-01T08:00:00Z", "billing before the compaction"},
                       {"user", "2026-02-01T09:00:00Z", "summary of the chat", true},
                       {"user", "2026-02-01T10:00:00Z", "billing after the compaction"}});
  index();
  struct Case {
    const char* what;
    platform::Environment env;
    bool has_before, has_after, has_old_1, has_old_2;
  };
  // When TALVONIX_CHAT names old-1, the chat cur-1 is an ordinary one and both its sides are
  // listed. A variable of blanks counts as not set, so in the last case the search goes on to
  // CODEX_THREAD_ID and old-2 is left out.
  const Case cases[] = {
      {"no chat", {}, true, true, true, true},
      {"claude chat since its compaction", {{"CLAUDE_CODE_SESSION_ID", "cur-1"}}, true, false, true, true},
      {"own variable first",
       {{"TALVONIX_CHAT", "old-1"}, {"CLAUDE_CODE_SESSION_ID", "cur-1"}},
       true,
       true,
       false,
       true},
      {"codex thread next, no compaction: all of it",
       {{"TALVONIX_CHAT", " "}, {"CODEX_THREAD_ID", "old-2"}, {"CLAUDE_CODE_SESSION_ID", "cur-1"}},
       true,
       true,
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run({"billing"}, c.env);
    EXPECT_EQ(r.code, 0);
    const auto has = [&](const std::string& part) { return r.out.find(part) != std::string::npos; };
    EXPECT_EQ(has("before the compaction"), c.has_before);
    EXPECT_EQ(has("after the compaction"), c.has_after);
    EXPECT_EQ(has(address("old-1", 0)), c.has_old_1);
    EXPECT_EQ(has(address("old-2", 0)), c.has_old_2);
  }
}

TEST_F(RecallList, ARowWithoutADayBeginsWithItsAddress) {
  write_chat("old-3", {{"user", "", "billing at no time"}});
  index();
  // Four is the number of all records here, the three of the constructor and this one, so the row
  // without a time is shown wherever it is sorted.
  const Outcome r = run({"billing", "4"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("\n   " + address("old-3", 0) + " · client: Claude Code · role: user · billing at no time\n"),
            std::string::npos);
}

TEST_F(RecallList, SpeaksTheConfiguredLanguage) {
  // The language changes more than the words: the quotes, the order of the date and the plural
  // form follow it too.
  write_config("ru");
  index();
  const Outcome r = run({"billing", "2"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "«billing»: 3 записи");
  EXPECT_NE(r.out.find("   12.01.2026 · " + address("old-2", 0) + " · клиент: Claude Code · роль: пользователь · "),
            std::string::npos);
  EXPECT_NE(r.out.find("   и ещё 1 (старше): добавьте число в конец команды, например 3\n"), std::string::npos);
  // The argument is one name of the state, while the head line shows its label. With no records
  // the head line itself says so.
  const Outcome state = run({"billing", "МЕСТО"});
  EXPECT_EQ(state.out.substr(0, state.out.find('\n')), "«billing» · расположение: записей нет");
}

TEST_F(RecallList, HidesAListedSecretInTheHeadLine) {
  // The list is read from the data folder. The word is searched for as typed, which is why one
  // record is found, and masked only in what is printed, both in the head line and in the row.
  platform_test::write_text(m_data / "secrets.txt", "hunter2\n");
  write_chat("old-3", {{"user", "2026-01-13T10:00:00Z", "the password hunter2 leaked"}});
  index();
  const Outcome r = run({"hunter2"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("hunter2"), std::string::npos);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "\"***\": 1 record");
}

TEST_F(RecallList, AnIndexThatCannotBeReadEndsWithOne) {
  const Outcome missing = run({"billing"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "talvonix: there is no index of the chats yet - build it: python3 -m talvonix index\n");
  EXPECT_FALSE(fs::exists(m_cache));  // nothing is built

  // The run above left no cache folder behind, so it is made here for the damaged file.
  fs::create_directories(m_cache.parent_path());
  // The file exists but is no database, which takes the command to another message than the
  // missing index does, with the same code 1.
  platform_test::write_text(m_cache, std::string(4096, 'x'));
  const Outcome broken = run({"billing"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err, "talvonix: " + std::string(core::hint::REASONS.text("bad-index", "en")) + "\n");
}

TEST_F(RecallList, AnEmptyCacheVariableMeansTheDataFolder) {
  index();
  // An empty value counts as not set. The command then finds the index under data_dir, the very
  // file that index() wrote.
  const Outcome r = run({"billing"}, {{"TALKS_CACHE", ""}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "\"billing\": 3 records");
}

TEST_F(RecallList, ARefusedConfigurationEndsWithTwo) {
  // Both values are valid by themselves; the key is there twice. No index was built either, so
  // code 2 shows that the configuration is judged first.
  platform_test::write_text(m_dir / "config.json", "{\"version\": 1, \"version\": 1}");
  const Outcome r = run({"billing"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("talvonix: ", 0), 0u);
}

TEST(Address, MatchesAWholeRecordAddress) {
  struct Case {
    const char* text;
    bool want;
  };
  // The part before the dash takes 6 and 12 lower-case hex digits but not 5 or 13, and a dot needs
  // digits after it. A line end after the address is refused as well, so the pattern has to close
  // at the very end of the text.
  const Case cases[] = {{"1a2b3c-17", true},    {"1a2b3c-17.2", true},      {"1a2b3c4d5e6f-1", true},
                        {"1a2b3-17", false},    {"1A2B3C-17", false},       {"1a2b3c-17.", false},
                        {"1a2b3c-17\n", false}, {"1a2b3c4d5e6f7-1", false}, {"x1a2b3c-1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const base::regex::Subject subject(c.text);
    EXPECT_EQ(core::recall::ADDRESS.match(subject).has_value(), c.want);
  }
}

}  // namespace
