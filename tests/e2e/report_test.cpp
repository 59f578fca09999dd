// `report` as a person runs it: the screen of an empty home, of a home where the program is
// installed with its index, logs, projects and both assistants connected (golden text with
// the changing figures masked), an index kept with a write-ahead log refused, each part
// telling the kind of its failure instead of failing, and no word of the person's on any
// line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/regex.hpp"
#include "core/store/sqlite_db.hpp"
#include "support/chat_journals.hpp"
#include "support/sandbox.hpp"
#include "support/test_bundle.hpp"

namespace {

namespace fs = std::filesystem;
using support::RunOutput;
using support::Sandbox;

// Every full screen opens with these words, so the golden texts below are built as HEAD plus the
// lines that follow.
const std::string HEAD =
    "Talvonix report: numbers, times and words of the program only - no text of a chat, no name of a project or of "
    "a folder, no key. Nothing is sent anywhere: read it, then send it yourself.\n";
// A string and not the bare macro, so that it can stand in the + chains of the golden texts. The
// release is not masked: the screen must tell exactly the version this build was given.
const std::string RELEASE = TALVONIX_PROJECT_VERSION;

// The screen with what changes from machine to machine and from second to second masked:
// the system's names, sizes, ages and free room.
std::string masked(std::string screen) {
  struct Mask {
    const char* pattern;
    const char* with;
  };
  // Applied in this order, each to the result of the one before. `(?m)` lets ^ and $ match at each
  // line, so the first rule takes the whole system line and no more. "there, 48 KB, written 2 s
  // ago" becomes "there, * KB, written *"; a size in MB is written as KB too, so the unit may
  // change without breaking the golden text.
  const Mask masks[] = {{"(?m)^system: .*$", "system: *"},
                        {"\\d+ (KB|MB)", "* KB"},
                        {"written \\d+ (s|min|h|days) ago", "written *"},
                        {"\\d+ GB free", "* GB free"}};
  for (const Mask& mask : masks) {
    // The subject is made anew in each round, because the text it was made from is replaced by the
    // result.
    const base::regex::Subject subject(screen);
    screen = base::regex::Regex(mask.pattern).sub(mask.with, subject);
  }
  return screen;
}

// A sandbox whose program is a bundle folder of its own (not installed), run by its path.
struct Home {
  // The sandbox must be declared before what is placed in it. The bundle is made in the
  // constructor's body, after the environment is set. It is unsigned unless a test asks otherwise,
  // which is why the integrity line speaks of no signed list.
  Sandbox box;
  fs::path bundle;
  explicit Home(support::Signing signing = support::Signing::unsigned_bundle) {
    // The same data root as in Installed below, where `install` puts its Talvonix folder. Here
    // nothing is installed, so the screen must say "installed: nothing".
    box.set_env("XDG_DATA_HOME", (box.root() / "data").string());
    // A fixed search path keeps whatever else the tester's own PATH leads to out of the screen.
    box.set_env("PATH", "/usr/bin:/bin");
    bundle = support::make_test_bundle(box.root() / "bundle" / "talvonix", signing);
  }
  // Starts the program by its path inside the bundle, so it tells of itself as "not the installed
  // one". The words can be replaced whole, which the help test uses; "report" must then be given
  // again.
  RunOutput report(const std::vector<std::string>& words = {"report"}) const {
    return box.run_program((bundle / "talvonix-core").string(), words);
  }
  // Only names the folder. A test that needs it makes it, so the first test can still find the
  // home empty.
  fs::path data() const { return box.home() / ".talvonix"; }
};

// The whole screen is compared at once, so a line that is added, lost or moved fails the test.
// Missing files are a state to be told, not an error: the exit code is 0 and standard error stays
// empty.
TEST(Report, AnEmptyHomeIsToldPartByPartAndNothingIsMade) {
  Home h;
  const RunOutput r = h.report();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(masked(r.out),
            HEAD + "release: " + RELEASE +
                "\n"
                "system: *\n"
                "program: not the installed one - it runs from a folder of its own\n"
                "installed: nothing\n"
                "launcher: absent\n"
                "integrity: no signed list of files: a copy of the source or a bundle made before the lists\n"
                "environment: nothing is set from outside\n"
                "config: no file - the program works by its defaults\n"
                "settings: language en · hint on · thread on\n"
                "data folder: the usual one, absent\n"
                "chats of claude: the usual folder, absent\n"
                "chats of codex: the usual folder, absent\n"
                "chats of codex_archived: the usual folder, absent\n"
                "edition: Free\n"
                "projects: 0\n"
                "index: absent\n"
                "hint: no call in the log\n"
                "thread at the start: no call in the log\n"
                "Claude Code: no folder of the assistant\n"
                "Codex: no folder of the assistant\n");
  // The screen only reads: the home is as empty as it was.
  EXPECT_TRUE(fs::is_empty(h.box.home())) << fs::begin(fs::directory_iterator(h.box.home()))->path();
}

// The three help words must give the same text. Its first and last lines are compared, and a help
// word with anything after it is refused like an unknown word.
TEST(Report, TakesOnlyAHelpWordAndKeepsTheHelpsCommandAsItStands) {
  Home h;
  for (const char* word : {"help", "-h", "--help"}) {
    const RunOutput r = h.report({"report", word});
    EXPECT_EQ(r.exit_code, 0) << word;
    EXPECT_TRUE(r.out.starts_with("python3 -m talvonix report\n\nWhat to send when something went wrong")) << r.out;
    EXPECT_TRUE(r.out.ends_with("a broken config or a broken index is when the report is needed.\n")) << r.out;
    // The middle of the help is not compared word by word; the count of its line ends is what
    // notices a line lost or added there.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 16);
  }
  // A refusal keeps standard output empty and speaks on standard error, with exit code 2, so it
  // cannot be taken for a screen.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"report", "-h", "x"}, {"report", "now"}}) {
    const RunOutput r = h.report(words);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "talvonix report takes no words: it prints what to send when something went wrong\n");
  }
}

// An installed program with a chat of each assistant, a configuration with two projects, a
// secret, hook logs and both assistants connected; the person's words carry CANARY.
constexpr std::string_view CANARY = "quokkafjord";

// The constructor sets the scene in a fixed order: chats, secrets and configuration first, then
// the install, then the hook logs. The folders of both assistants thus exist when the install
// runs, and the logs hold just the rows written here.
struct Installed {
  Sandbox box;
  // Members are initialised in the order they are declared: base and the paths after it need the
  // sandbox, and launcher needs base. Moving one above what it reads would use it before it is
  // made.
  fs::path base = box.root() / "data" / "Talvonix";
  fs::path launcher = base / "bin" / "talvonix";
  fs::path project = box.root() / "work-quokkafjord";
  fs::path data = box.home() / ".talvonix";

  Installed() {
    box.set_env("XDG_DATA_HOME", (box.root() / "data").string());
    box.set_env("PATH", "/usr/bin:/bin");
    // The first project's root must exist for "folder there". The second project in the
    // configuration has no root, which gives "folder not required".
    fs::create_directories(project);
    const std::string cwd = project.string();
    // Two records, with the canary in the folder's name, the working folder and both texts.
    box.write(box.home() / ".claude/projects/-work-quokkafjord/c1.jsonl",
              journal_lines::claude_user("c1", cwd, "deploy the quokkafjord service") +
                  journal_lines::claude_reply("c1", cwd, "quokkafjord is deployed"));
    // Three lines but two records: with the two of claude's chat the screen tells "records: 4", so
    // the opening meta line is not counted as one.
    box.write(box.home() / ".codex/sessions/2026/01/25/rollout-2026-01-25T10-32-00-quokkafjord.jsonl",
              journal_lines::codex_meta("cx1", cwd) + journal_lines::codex_user("why does quokkafjord break") +
                  journal_lines::codex_reply("quokkafjord had a typo"));
    // The digits at the end let the test look for a leaked secret even where the canary part of it
    // is gone.
    box.write(data / "secrets.txt", "quokkafjord-secret-token-4711\n");
    // Two values differ from the defaults, and the settings line must show them: language ru, and
    // port 9000 marked as changed. The screen itself stays English in spite of the language.
    box.write(data / "config.json", R"({"version": 1, "language": "ru", "serve_port": 9000, "projects": [)"
                                    R"({"id": "quokkafjord", "name": "Quokkafjord Shop", "root": ")" +
                                        cwd + R"("}, {"id": "second", "name": "quokkafjord two"}]})");
    // Taken with the helper's own default for the signing, unlike Home's unsigned bundle: here the
    // integrity line must tell of a matching signed release.
    const fs::path bundle = support::make_test_bundle(box.root() / "bundle" / "talvonix");
    // The one command run before the report, so the launcher, the index and the hooks on the
    // screen come from it.
    const RunOutput installed = box.run_program((bundle / "talvonix-core").string(), {"install"});
    // EXPECT, because gtest's ASSERT returns from the function and cannot be used in a
    // constructor. A failed install is noted here with its error text, and the test goes on.
    EXPECT_EQ(installed.exit_code, 0) << installed.err;
    // The hint's log: the newest rows of a person's calls, one with words where codes belong.
    box.write(data / "recall" / "log.1.jsonl",
              R"({"ts": "2026-02-03T04:05:01", "v": "23", "assistant": "claude", "result": "spoke", "ms": 140})"
              "\n");
    // Three rows and two lines that are no rows, a cut object and an array. The second row carries
    // the canary where codes belong, so its version, assistant and reason must come out as "?" and
    // its error as "other". It also has the marks behind "not whole 1" and "the index of another
    // reader 1". The third row has a fraction and an offset in its time, which the screen leaves
    // out, and a duration of two hours.
    box.write(
        data / "recall" / "log.jsonl",
        R"({"ts": "2026-02-03T04:06:01", "v": "23", "assistant": "codex", "result": "silent", "reason": "no-hits", "ms": 100, "indexing": "started"})"
        "\n"
        R"({"ts": "2026-02-03T04:07:01", "v": "quokkafjord", "assistant": "quokkafjord", "result": "silent", "reason": "quokkafjord", "error": "quokkafjord failed", "partial": true, "index": "stale", "ms": 121})"
        "\n"
        R"({"ts": "2026-02-03T04:08:01.5+01:00", "v": "23", "assistant": "claude", "result": "silent", "reason": "error", "error": "OperationalError", "ms": 7200000})"
        "\n"
        "{\"cut\": \"quokkafjord\n"
        "[\"quokkafjord\"]\n");
    // Two rows, 30 ms and 2 ms: with an even number of them the usual time is the middle of the
    // two, (30 + 2) / 2 = 16 ms. There is no older part of this log, and the screen does not
    // mention that.
    box.write(data / "start" / "log.jsonl",
              R"({"ts": "2026-02-03T04:05:00", "assistant": "claude", "result": "spoke", "ms": 30})"
              "\n"
              R"({"ts": "2026-02-03T04:09:00", "assistant": "codex", "result": "silent", "reason": "resumed", "ms": 2})"
              "\n");
  }
};

// Started through the launcher and not by the bundle's path, which is what makes the program "the
// installed one".
TEST(Report, AnInstalledHomeIsToldInFullWithNoWordOfThePersons) {
  Installed w;
  const RunOutput r = w.box.run_program(w.launcher.string(), {"report"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The hint's line counts both parts of its log: one row in log.1.jsonl and three in log.jsonl
  // make 4 calls. The durations are 100, 121, 140 and 7200000 ms. The last is left out of the
  // figures, or the longest could not be 140; the middle one of the other three is 121.
  EXPECT_EQ(masked(r.out),
            HEAD + "release: " + RELEASE +
                "\n"
                "system: *\n"
                "program: the installed one\n"
                "installed: release " +
                RELEASE +
                "\n"
                "launcher: there\n"
                "integrity: the program matches its signed release " +
                RELEASE +
                "\n"
                "environment: nothing is set from outside\n"
                "config: a file at the usual place\n"
                "settings: language ru · hint on · thread on · port of the maps page 9000 (changed)\n"
                "data folder: the usual one, there, writable, * GB free\n"
                "chats of claude: the usual folder, there\n"
                "chats of codex: the usual folder, there\n"
                "chats of codex_archived: the usual folder, absent\n"
                "edition: Free\n"
                "projects: 2\n"
                "project 1: folder there · maps: editor not installed; existing data retained\n"
                "project 2: folder not required · maps: editor not installed; existing data retained\n"
                "index: there, * KB, written *, by this reader · journals: claude 1, codex 1 · records: 4 · "
                "the latest: 2026-02-03T04:05:02Z · index of the speech: yes\n"
                "hint: the last 4 calls of 4 · told 1, silent 3 (error 1, no-hits 1, ? 1) · usual 121 ms, the "
                "longest 140 ms · from 2026-02-03T04:05:01 to 2026-02-03T04:08:01 · claude 2, codex 1, ? 1 · rules "
                "23: 3, ?: 1 · errors: OperationalError 1, other 1 · not whole 1 · the index of another reader 1 · "
                "the indexing started 1 · lines that are no rows: 2\n"
                "thread at the start: the last 2 calls of 2 · told 1, silent 1 (resumed 1) · usual 16 ms, the "
                "longest 30 ms · from 2026-02-03T04:05:00 to 2026-02-03T04:09:00 · claude 1, codex 1\n"
                "Claude Code: settings read · hooks of Talvonix: SessionStart, UserPromptSubmit, as this system's "
                "install writes them · the rule for the commands of the hints: there\n"
                "Codex: settings read · hooks of Talvonix: SessionStart, UserPromptSubmit, as this system's install "
                "writes them\n");
  // The canary stands in a chat, a project's id and name, a folder's name and a secret.
  std::string lower = r.out;
  // The project's name has the canary with a capital letter, so the search is made in lower case.
  // The screen holds bytes outside ASCII, such as those of "·"; as a negative char they would be
  // undefined for std::tolower, hence unsigned char.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(lower.find(CANARY), std::string::npos) << r.out;
  // Folders are told as "usual" or "there", so not even the start of a path may show.
  EXPECT_EQ(r.out.find(w.box.root().string()), std::string::npos);
  EXPECT_EQ(r.out.find("4711"), std::string::npos);
}

// A database in WAL mode makes files beside itself when it is opened, even to read. The report
// must leave the home as it was, so it has to tell the mode without opening the index through
// SQLite.
TEST(Report, AnIndexKeptWithAWriteAheadLogIsNeverOpened) {
  Home h;
  const fs::path index = h.data() / "cache" / "talks.db";
  // SQLite makes the database file but not the folders above it.
  fs::create_directories(index.parent_path());
  {
    // The connection must be closed at the end of this block. The last one to close removes the
    // -wal file, while the mode stays written in the database, so what is left is a WAL index with
    // nothing beside it.
    auto db = core::store::sqlite::Connection::open(index.string());
    db.execute_script("PRAGMA journal_mode=WAL; CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);");
  }
  ASSERT_FALSE(fs::exists(index.string() + "-wal"));
  // Cuts out the one line that starts with "index: ". With the line end before it at 100 and the
  // next at 180, it takes the 79 characters from 101 to 179. If there is no such line, npos + 1 is
  // 0 and the first line of the screen comes back, so the comparison fails and shows it.
  const auto index_line = [&] {
    const RunOutput r = h.report();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::size_t at = r.out.find("\nindex: ");
    return masked(r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1));
  };
  const std::string refused =
      "index: there, * KB, written *, not read: it is kept with a write-ahead log, and to read that is to write "
      "beside it";
  EXPECT_EQ(index_line(), refused);
  // The refusal must also be kept in deed: an opening would have left these files or recreated
  // them.
  EXPECT_FALSE(fs::exists(index.string() + "-wal"));
  EXPECT_FALSE(fs::exists(index.string() + "-shm"));

  // The same for a database in rollback mode with a shared-memory file beside it; a plain
  // rollback journal beside it stops nothing, and a folder there is told before the log.
  fs::remove(index);
  { auto db = core::store::sqlite::Connection::open(index.string()); }
  support::write_file(index.string() + "-shm", "");
  EXPECT_EQ(index_line(), refused);
  fs::remove(index.string() + "-shm");
  support::write_file(index.string() + "-journal", "");
  // The new database has no tables, so reading it fails. That this failure is told, and not the
  // refusal, shows that the index was opened in spite of the journal beside it.
  EXPECT_EQ(index_line(), "index: there, * KB, written *, cannot be read (OperationalError)");
  fs::remove(index.string() + "-journal");
  // Two obstacles at once, a folder in the place of the journal and a -wal file. Only the folder
  // may be told, which fixes the order of the checks.
  fs::create_directory(index.string() + "-journal");
  support::write_file(index.string() + "-wal", "");
  EXPECT_EQ(index_line(), "index: there, * KB, written *, not read: something that is no file stands beside it");
  // Both must go before the next case, or they would be told instead of what is in the index.
  fs::remove(index.string() + "-journal");
  fs::remove(index.string() + "-wal");
  support::write_file(index, "this is no database, but text of its own\n");
  // A file that is no database is told apart from one that lacks its tables: DatabaseError here,
  // OperationalError above.
  EXPECT_EQ(index_line(), "index: there, * KB, written *, cannot be read (DatabaseError)");
}

TEST(Report, EachPartThatCannotLookIsToldByTheKindOfItsFailure) {
  Home h;
  // A name too long for the system and a link that leads to itself: looking fails outright.
  const std::string long_name = (h.box.root() / std::string(300, 'n')).string();
  // One name of 300 characters, over the 255 bytes Linux file systems usually allow, serves as the
  // data folder and as the project's root. So the data folder, the index, both logs and project 1
  // each meet the failure on their own.
  h.box.write(h.data() / "config.json", R"({"version": 1, "data_dir": ")" + long_name +
                                            R"(", "projects": [{"id": "p", "name": "p", "root": ")" + long_name +
                                            R"("}]})");
  // Following this link ends in an error and not in "absent", which separates a folder that cannot
  // be looked at from one that is not there.
  fs::create_symlink(h.box.home() / ".claude", h.box.home() / ".claude");
  RunOutput r = h.report();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string out = masked(r.out);
  // Compared from the config line to the end; the lines above it do not depend on what is damaged
  // here.
  const std::string told = out.substr(out.find("config: "));
  // Each failure stays in its own part: the edition, the number of projects and the chats of codex
  // are still told between the failing lines. A log is told in two parts, older and newest, so
  // each log fails twice.
  EXPECT_EQ(told,
            "config: a file at the usual place\n"
            "settings: language en · hint on · thread on\n"
            "data folder: named in the config, cannot be told (OSError)\n"
            "chats of claude: the usual folder, cannot be told (OSError)\n"
            "chats of codex: the usual folder, absent\n"
            "chats of codex_archived: the usual folder, absent\n"
            "edition: Free\n"
            "projects: 1\n"
            "project 1: folder cannot be told (OSError) · maps: editor not installed; existing data retained\n"
            "index: cannot be told (OSError)\n"
            "hint: no call can be read from the log · the older part of the log cannot be read (OSError) · the log "
            "cannot be read (OSError)\n"
            "thread at the start: no call can be read from the log · the older part of the log cannot be read "
            "(OSError) · the log cannot be read (OSError)\n"
            "Claude Code: cannot be told (OSError)\n"
            "Codex: no folder of the assistant\n");

  // A configuration whose place cannot be looked at fails its part; the memory is not told.
  h.box.set_env("TALVONIX_CONFIG", (h.box.home() / ".claude" / "config.json").string());
  r = h.report();
  // No masking is needed: none of the lines left has a size, an age or the free room.
  out = r.out.substr(r.out.find("environment: "));
  // One line about the memory takes the place of everything from the settings to the hooks' logs,
  // since those depend on the configuration. The assistants do not, and are still told.
  EXPECT_EQ(out,
            "environment: set from outside - the config file\n"
            "config: cannot be told (OSError)\n"
            "the memory: not told while the config is broken\n"
            "Claude Code: cannot be told (OSError)\n"
            "Codex: no folder of the assistant\n");
}

// An unreadable secrets.txt masks nothing, as a missing one does; unlike a missing one it was
// meant to be in force, so the screen says so right under the data folder.
TEST(Report, AnUnreadableSecretListIsTold) {
  const std::string told = "secret list: there, but cannot be read - none of its secrets is masked\n";
  enum class Put { nothing, readable, unreadable, folder };
  struct Case {
    const char* name;
    Put put;
    std::string want;
  };
  // An empty `want` means that no line at all may stand between the data folder and the chats.
  const Case cases[] = {
      {"no list", Put::nothing, ""},
      {"a list that reads", Put::readable, ""},
      {"a folder in its place", Put::folder, told},
      {"a list of mode 000", Put::unreadable, told},  // last: root reads it, and skips
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so that a list left by the one before cannot decide the next.
    Home h;
    const fs::path list = h.data() / "secrets.txt";
    fs::create_directories(h.data());
    if (c.put == Put::readable || c.put == Put::unreadable) h.box.write(list, "hunter2\n");
    if (c.put == Put::folder) fs::create_directories(list);
    if (c.put == Put::unreadable) {
      fs::permissions(list, fs::perms::none);
      // Opening the file shows whether the mode has any effect for this account. GTEST_SKIP
      // returns from the whole test, so a case placed after this one would not run.
      if (std::ifstream(list).is_open()) GTEST_SKIP() << "root reads every file";
    }
    const RunOutput r = h.report();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string out = masked(r.out);
    const std::size_t from = out.find("data folder: ");
    ASSERT_NE(from, std::string::npos) << out;
    // The cut runs from the data folder's line up to the chats, so it proves the place of the
    // secret list's line as well as its words.
    EXPECT_EQ(out.substr(from, out.find("chats of claude: ") - from),
              "data folder: the usual one, there, writable, * GB free\n" + c.want);
  }
}

TEST(Report, ABrokenConfigIsNamedByTheKindOfItsBreakage) {
  Home h;
  struct Case {
    std::string text;
    std::string kind;
  };
  // Three kinds of breakage: text that ends too early, a key given twice though both values are
  // valid, and a port that is refused where Installed's 9000 is taken.
  const std::vector<Case> cases = {
      {"{\"version\": 1, \"language\": ", "not valid JSON"},
      {R"({"version": 1, "language": "en", "language": "ru"})", "a key is given twice"},
      {R"({"version": 1, "serve_port": 80})", "a value is not what it must be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    h.box.write(h.data() / "config.json", c.text);
    const RunOutput r = h.report();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A broken configuration does not make the report fail: the exit code is 0, the kind of the
    // breakage is told without quoting the file, and the assistants still follow.
    EXPECT_EQ(r.out.substr(r.out.find("config: ")), "config: broken - " + c.kind +
                                                        "; `talvonix where` says it in full\n"
                                                        "the memory: not told while the config is broken\n"
                                                        "Claude Code: no folder of the assistant\n"
                                                        "Codex: no folder of the assistant\n");
  }
  // The file has to go first, because a folder cannot be made in its place.
  fs::remove(h.data() / "config.json");
  fs::create_directories(h.data() / "config.json");
  RunOutput r = h.report();
  EXPECT_NE(r.out.find("\nconfig: broken - something that is no file stands in the place of the file; "),
            std::string::npos)
      << r.out;
  // A missing file is no breakage at the usual place, where the defaults apply, but it is one when
  // the variable names it. The folder left at the usual place no longer matters.
  h.box.set_env("TALVONIX_CONFIG", "~/elsewhere.json");
  r = h.report();
  EXPECT_NE(r.out.find("\nconfig: broken - the file named in TALVONIX_CONFIG is not there; "), std::string::npos)
      << r.out;
  // Written into the sandbox's home, so the next screen also shows that the `~` in the variable
  // leads there.
  h.box.write(h.box.home() / "elsewhere.json", R"({"version": 1})");
  r = h.report();
  EXPECT_NE(r.out.find("\nconfig: the file named in TALVONIX_CONFIG\n"), std::string::npos) << r.out;
}

}  // namespace
