// The search commands run as a person runs them, over a small archive of one Claude Code chat
// and one Codex chat whose journal ids are fixed by a registry (aaaa11..., bbbb22...), at
// UTC+3: find, cmd, context, today and index in text and JSON, both languages, their refusals,
// and the index through growing journals, a rebuild, a busy writer, damage and missing folders.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "platform/file_lock.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using support::RunOutput;
using support::Sandbox;

// The program's advice names the command to type, so the expected texts splice in the built
// executable's path, quoted for a command line, instead of a fixed name. They then hold wherever
// the build folder is.
const std::string VUZIRU_WORD = core::config::quoted(TALVONIX_VUZIRU_EXE);
// The fixtures lie in the source tree and are only copied from there; a test changes its own copy
// inside the sandbox.
const fs::path DATA = fs::path(TALVONIX_SOURCE_DIR) / "tests/e2e/data/search";
// Both journal paths are relative to the sandbox's home. They must stay so: `home() / path` would
// drop the home if the right side were absolute, and the registry test below uses the same strings
// as keys.
const std::string CLAUDE_JOURNAL = ".claude/projects/-w-kitchen/aaaa-1111.jsonl";
const std::string CODEX_JOURNAL = ".codex/sessions/2026/03/10/rollout-2026-03-10T10-00-00-bbbb.jsonl";

// A sandbox holding the archive, at UTC+3 (a POSIX zone: no tables, no clock changes), with the
// configuration in `language`.
struct Archive {
  Sandbox box;
  // The order matters for the configuration: it is written after the copy, so it is the one in
  // force whatever the fixtures hold. `language` is spliced into the JSON as it is, so it has to
  // be a plain word such as "en" or "ru".
  explicit Archive(const std::string& language = "en") {
    fs::copy(DATA, box.home(), fs::copy_options::recursive);
    box.set_env("TZ", "MSK-3");
    box.write(box.home() / ".talvonix/config.json", R"({"version": 1, "language": ")" + language + "\"}");
  }
  // Where the program keeps its index. Nothing is there until a run builds it, and its lock file
  // is this path with ".lock" added.
  fs::path db() const { return box.home() / ".talvonix/cache/talks.db"; }
  // The bytes go in unchanged and no line end is added. A caller ends its own lines, or leaves the
  // end off on purpose to imitate a program caught in the middle of writing.
  void append(const std::string& journal, const std::string& bytes) const { box.append(box.home() / journal, bytes); }
  RunOutput run(const std::vector<std::string>& words) const { return box.run(words); }
};

// Leaving out `err` is a check too: the run must then have printed nothing to stderr, so an
// unexpected warning fails the test. The three parts are compared apart and without stopping, so
// one failure does not hide the others.
void expect_run(const RunOutput& r, int code, const std::string& out, const std::string& err = "") {
  EXPECT_EQ(r.exit_code, code);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
}

// The answer is returned by value, while array_at and string_at give pointers into it. Keep the
// answer in a named variable if such a pointer has to outlive the statement; the one-line uses
// below dereference it before the temporary is gone.
base::json::Value json_of(const RunOutput& r) { return base::json::parse(r.out); }

// Builds one finished journal line of a user's message, line end included. `text` is put inside
// the JSON string without escaping, so a caller writes a line break as a backslash and an n. The
// default session is that of CLAUDE_JOURNAL.
std::string claude_line(const std::string& ts, const std::string& text, const std::string& session = "aaaa-1111") {
  return R"({"type":"user","timestamp":")" + ts + R"(","sessionId":")" + session +
         R"(","message":{"role":"user","content":")" + text + "\"}}\n";
}

// Changes the index behind the program's back, to imitate one left in another state. Call it after
// a run has built the index, since sqlite3_open makes an empty database where there is none. It
// returns void because ASSERT_EQ needs that, and a failed ASSERT_EQ leaves this helper only, not
// the test that called it. One call may hold several statements parted by semicolons.
void sql(const fs::path& db, const std::string& statement) {
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(conn, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(conn);
}

// Makes `journal` a journal that cannot be opened for reading; false where this system offers
// no way. Root passes a mode of 000, but not a write-only sysfs attribute: a regular file of
// 4096 bytes whose open for reading fails with EACCES.
bool make_unreadable(const fs::path& journal) {
  // Permission bits stop an ordinary user, so an existing journal keeps its bytes and only loses
  // its mode; a missing one is made first, as there must be something to take the mode from.
  if (geteuid() != 0) {
    if (!fs::exists(journal)) support::write_file(journal, "{}\n");
    fs::permissions(journal, fs::perms::none);
    return true;
  }
  const fs::path attribute = "/sys/bus/cpu/uevent";
  // The attribute is tried before it is relied on: where it is absent, or opens for reading after
  // all, the caller gets false and skips its test instead of failing it.
  if (!fs::exists(attribute) || std::ifstream(attribute).is_open()) return false;
  // create_symlink fails on a path that is taken, so the old journal goes first; removing one that
  // is not there is no error. For root the journal's text is therefore lost, and only what was
  // indexed before can still be found.
  fs::remove(journal);
  fs::create_symlink(attribute, journal);
  return true;
}

// The answer to "staging tiles", shared by the tests that expect the index, the journals, a
// rebuilt index and a damaged one to agree. The words may stand in either order and apart: the
// summary has "tiles" before "staging". An id is the journal's first six digits, then the line's
// number counted from 0, then a part number when one line gives several records, as in aaaa11-1.1.
const std::string FIND_EN =
    "[2026-03-11 · client: Claude Code · role: retelling after a compaction · retelling · aaaa11-4]\n"
    "   Summary: the tiles were deployed to staging\n"
    "[2026-03-10 · client: Codex · role: user · speech · bbbb22-1]\n"
    "   How do I check the staging tiles deploy?\n"
    "[2026-03-10 · client: Claude Code · role: tool · output · aaaa11-2]\n"
    "   tiles deployed to staging: ok\n"
    "[2026-03-10 · client: Claude Code · role: tool · command · aaaa11-1.1]\n"
    "   deploy --env staging tiles\n"
    "[2026-03-10 · client: Claude Code · role: user · speech · aaaa11-0]\n"
    "   Please deploy the kitchen tiles to staging\n"
    "\n"
    "total: 5\n";

TEST(Find, ListsFindingsNewestFirstFromTheIndexAndTheJournals) {
  Archive a;
  // The first run builds the index; --no-cache reads the journals: the same answer.
  expect_run(a.run({"find", "staging tiles"}), 0, FIND_EN);
  // Shows that the first search did write an index, so the equal answers on either side of this
  // line come from two different ways of reading.
  EXPECT_TRUE(fs::exists(a.db()));
  expect_run(a.run({"find", "--no-cache", "Staging TILES"}), 0, FIND_EN);
  // A second word on the command line is not part of the query.
  const auto one_word = a.run({"find", "grout", "nothing-like-this"});
  EXPECT_EQ(one_word.exit_code, 0);
  EXPECT_NE(one_word.out.find("Now the grout for the tiles"), std::string::npos);
}

// The lower-case query finds "Плитка", so letter case is ignored beyond ASCII too. The sign ⏎
// stands for a line break inside a record, which keeps each record on one printed line.
TEST(Find, SpeaksRussianInEveryCommandAndMasksUnlessRaw) {
  Archive a("ru");
  expect_run(a.run({"find", "плитка"}), 0,
             "[2026-03-10 · клиент: Claude Code · роль: ассистент · речь · aaaa11-3]\n"
             "   Плитка на кухне уложена. ⏎ Для входа: password=***\n"
             "\n"
             "всего: 1\n");
  // The same search with --raw gives the secret back, which shows that masking is done on the way
  // out and the record itself is whole.
  const auto raw = a.run({"find", "плитка", "--raw"});
  EXPECT_NE(raw.out.find("password=hunter2secret"), std::string::npos);
  expect_run(a.run({"cmd", "deploy"}), 0,
             "[2026-03-10 · клиент: Claude Code · роль: инструмент · команда · aaaa11-1.1]\n"
             "   deploy --env staging tiles\n"
             "   → tiles deployed to staging: ok\n"
             "\n"
             "всего: 1\n");
  // Context prints in the order of the journal, oldest first, the opposite of find: record 4 comes
  // before record 5. The record asked for is counted in the total, so 0 before and 1 after make 2.
  expect_run(a.run({"context", "aaaa11-4", "--before", "0", "--after", "1"}), 0,
             "[2026-03-11 · клиент: Claude Code · роль: пересказ после сжатия · пересказ · aaaa11-4]\n"
             "   Summary: the tiles were deployed to staging\n"
             "[2026-03-11 · клиент: Claude Code · роль: пользователь · речь · aaaa11-5]\n"
             "   Now the grout for the tiles\n"
             "\n"
             "всего: 2\n");
}

TEST(Find, JsonCarriesEveryFindingAndTheSummary) {
  Archive a;
  const auto r = a.run({"find", "staging tiles", "--json", "--limit", "2"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  const auto answer = json_of(r);
  EXPECT_EQ(answer.int_at("found"), 5);
  EXPECT_EQ(answer.int_at("shown"), 2);
  // The summary counts what was found, not what --limit let through: by kind 1 + 1 + 1 + 2 and by
  // source 4 + 1 both make 5, though two hits are shown.
  EXPECT_EQ(base::json::dump(*answer.find("summary")),
            R"({"by_kind": {"command": 1, "result": 1, "retelling": 1, "speech": 2}, )"
            R"("by_source": {"claude": 4, "codex": 1}, "by_month": {"2026-03": 5}})");
  const auto& hits = *answer.array_at("hits");
  // An ASSERT, because the lines below index hits[0] and hits[1] and must not run on a shorter
  // list.
  ASSERT_EQ(hits.size(), 2u);
  // Limit 2: one place for output (a quarter, at least one), the other for the newest speech;
  // the retelling waits for the second turn.
  EXPECT_EQ(base::json::dump(hits[0]),
            R"({"id": "bbbb22-1", "ts": "2026-03-10T10:00:01.000Z", "source": "codex", "kind": "speech", )"
            R"("role": "user", "text": "How do I check the staging tiles deploy?", "truncated": false, )"
            R"("full_len": 40, "exit_code": null, "session": "bbbb-2222"})");
  EXPECT_EQ(*hits[1].string_at("id"), "aaaa11-2");
  // Indented by two, one member per line, non-ASCII kept.
  EXPECT_EQ(r.out.substr(0, 22), "{\n  \"found\": 5,\n  \"sho");
  // In JSON the line break stays an escaped \n where the text form prints ⏎, and the password is
  // masked in both forms.
  const auto ru = a.run({"find", "плитка", "--json"});
  EXPECT_NE(ru.out.find("\"text\": \"Плитка на кухне уложена.\\nДля входа: password=***\""), std::string::npos)
      << ru.out;
}

TEST(Find, CutsLongTextsUnlessFull) {
  Archive a;
  // "longword" and 1,492 more characters: 1,500 in all, with one line break near the end.
  const std::string text = "longword " + std::string(1480, 'y') + "\\n" + std::string(10, 'z');
  a.append(CLAUDE_JOURNAL, claude_line("2026-03-12T08:00:00.000Z", text));
  const auto json = json_of(a.run({"find", "longword", "--json"}));
  const auto& hit = json.array_at("hits")->at(0);
  // A JSON text is cut at 500 characters, 9 of "longword " and 491 more, and the mark " …" comes
  // on top of that. full_len below still tells the length before the cut, so a reader knows how
  // much is missing.
  EXPECT_EQ(*hit.string_at("text"), "longword " + std::string(491, 'y') + " …");
  EXPECT_EQ(hit.bool_at("truncated"), true);
  EXPECT_EQ(hit.int_at("full_len"), 1500);
  const auto whole = json_of(a.run({"find", "longword", "--json", "--full"}));
  EXPECT_EQ(whole.array_at("hits")->at(0).string_at("text")->size(), 1500u);
  struct Case {
    std::vector<std::string> words;
    std::string line;
  };
  const Case cases[] = {
      {{"find", "longword"}, "   longword " + std::string(191, 'y') + " …\n"},
      {{"context", "aaaa11-6", "--before", "0"}, "   longword " + std::string(1191, 'y') + " …\n"},
      {{"find", "longword", "--full"}, "   longword " + std::string(1480, 'y') + " ⏎ " + std::string(10, 'z') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    const auto r = a.run(c.words);
    // The end of the header and the text are looked for as one string, so the text has to belong
    // to this very record and not to another one in the output.
    EXPECT_NE(r.out.find("aaaa11-6]\n" + c.line), std::string::npos) << r.out;
  }
}

TEST(Find, ManyFindingsEndWithASummaryAndTips) {
  Archive a;
  const auto r = a.run({"find", "tiles", "--limit", "2"});
  ASSERT_EQ(r.exit_code, 0);
  // When --limit holds findings back, the closing "total: N" gives way to this summary. Its counts
  // cover what was found: 1 + 2 + 1 + 4 = 8, all in one month.
  const std::string tail =
      "\nshown 2 of 8  ·  {'command': 1, 'result': 2, 'retelling': 1, 'speech': 4}  ·  {'2026-03': 8}\n"
      "narrow the query: add a word or a -minus-word\n";
  // Guards the subtraction below: with a shorter output the unsigned difference would wrap round
  // and substr would throw instead of giving a readable failure.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

TEST(Find, NothingFoundIsAnAnswerWithADiagnosis) {
  struct Case {
    std::vector<std::string> words;
    std::string language, out;
  };
  // The diagnosis depends on why nothing matched. A word absent from the archive is told as such;
  // one hidden by a filter is counted without the filters, as "grout", which is in speech and so
  // out of reach of cmd; one that does occur is counted alone, as "staging", 4 times among the
  // Claude chats. A query of minus-words only has no word to diagnose and gets the bare answer.
  const Case cases[] = {
      {{"find", "tiles zebra"},
       "en",
       "nothing found\n"
       "   \"zebra\" - not in the archives even once\n"
       "   \"tiles\" - 8 times, but not together with the other words\n"
       "   this spelling is not in the chats. Words are searched as written: try the start of the word without its "
       "ending, or another word\n"},
      {{"cmd", "grout"},
       "en",
       "nothing found\n"
       "   \"grout\" - none within the chosen filters, 1 times without them\n"
       "   widen the search: drop a date, --src or --no-out, use find instead of cmd, add --include-current\n"},
      {{"find", "kubectl staging", "--src", "claude"},
       "en",
       "nothing found\n"
       "   \"kubectl\" - none within the chosen filters, 1 times without them\n"
       "   \"staging\" - 4 times, but not together with the other words\n"
       "   widen the search: drop a date, --src or --no-out, use find instead of cmd, add --include-current\n"},
      {{"find", "плитка кухне -уложена"},
       "ru",
       "ничего не найдено\n"
       "   «плитка» — встречается 1 раз, но не вместе с остальными\n"
       "   «кухне» — встречается 1 раз, но не вместе с остальными\n"
       "   попробуй убрать одно слово — порознь они есть\n"},
      {{"find", "zebra", "--no-cache"},
       "en",
       "nothing found\n"
       "   \"zebra\" - not in the archives even once\n"
       "   ⚠ the completeness of the archive was not checked (no index, or an index of an earlier version) - "
       "\"it never happened\" cannot be claimed\n"},
      {{"find", "-tiles"}, "en", "nothing found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[1]);
    // Each case needs an archive of its own: the --no-cache case expects the warning about a
    // missing index, and an index left by an earlier case would change what the program can claim.
    Archive a(c.language);
    expect_run(a.run(c.words), 0, c.out);
  }
  Archive a;
  // The JSON answer keeps its usual members, empty, and adds two: how often each word occurs, and
  // how many files and lines were not understood. Finding nothing is still exit code 0.
  const auto empty = json_of(a.run({"find", "zebra", "--json"}));
  EXPECT_EQ(base::json::dump(empty),
            R"({"found": 0, "shown": 0, "summary": {"by_kind": {}, "by_source": {}, "by_month": {}}, "hits": [], )"
            R"("diagnosis": {"zebra": 0}, "unread": {"unknown_files": 0, "unknown_lines": 0}})");
}

// A command is printed with its result under an arrow even when --no-out keeps that result out of
// the search: the option narrows what is matched, not what is shown. The closing note reminds the
// user of the narrowing.
TEST(Cmd, ShowsEachCommandWithItsOutcome) {
  Archive a;
  expect_run(a.run({"cmd", "staging", "--no-out"}), 0,
             "[2026-03-10 · client: Codex · role: tool · command · bbbb22-2]\n"
             "   kubectl get pods -n staging\n"
             "   → Process exited with code 0 ⏎ Output: ⏎ tiles pods ready\n"
             "[2026-03-10 · client: Claude Code · role: tool · command · aaaa11-1.1]\n"
             "   deploy --env staging tiles\n"
             "   → tiles deployed to staging: ok\n"
             "\n"
             "total: 2\n"
             "(the search went WITHOUT the output of commands - drop --no-out to search it too)\n");
  const auto answer = json_of(a.run({"cmd", "kubectl", "--json"}));
  const auto& hit = answer.array_at("hits")->at(0);
  EXPECT_EQ(*hit.string_at("kind"), "command");
  EXPECT_EQ(answer.find("hits")->as_array().size(), 1u);
  // The outcome belongs to the text form only; the JSON hit is the command record alone.
  EXPECT_EQ(a.run({"cmd", "kubectl", "--json"}).out.find("Process exited"), std::string::npos);
}

TEST(Context, ShowsTheRecordsAroundAnId) {
  Archive a;
  expect_run(a.run({"context", "bbbb22-2", "--before", "1", "--after", "1"}), 0,
             "[2026-03-10 · client: Codex · role: user · speech · bbbb22-1]\n"
             "   How do I check the staging tiles deploy?\n"
             "[2026-03-10 · client: Codex · role: tool · command · bbbb22-2]\n"
             "   kubectl get pods -n staging\n"
             "[2026-03-10 · client: Codex · role: tool · output · bbbb22-3]\n"
             "   Process exited with code 0 ⏎ Output: ⏎ tiles pods ready\n"
             "\n"
             "total: 3\n");
  // An id with a part number opens just that part, and with 0 before and 0 after the answer is the
  // one record asked for.
  const auto answer = json_of(a.run({"context", "aaaa11-1.1", "--json", "--before", "0", "--after", "0"}));
  EXPECT_EQ(answer.int_at("found"), 1);
  EXPECT_EQ(*answer.array_at("hits")->at(0).string_at("id"), "aaaa11-1.1");
  struct Case {
    std::string id, language, err;
  };
  // Three ways to miss: a line number past the end of the journal, digits in the wrong letter
  // case, and five digits where an id has at least six, although they do begin a real one. Each
  // gives exit code 1 and nothing on stdout. The advice with a sample command is in the English
  // message only.
  const Case unknown[] = {
      {"aaaa11-99", "en", "no such id; a search gives ids: " + VUZIRU_WORD + " find \"two three words\"\n"},
      {"AAAA11-0", "en", "no such id; a search gives ids: " + VUZIRU_WORD + " find \"two three words\"\n"},
      {"aaaa1-0", "ru", "не нашёл такой id\n"},
  };
  for (const auto& c : unknown) {
    SCOPED_TRACE(c.id);
    Archive b(c.language);
    expect_run(b.run({"context", c.id}), 1, "", c.err);
  }
}

TEST(Context, AnIdTwoJournalsShareIsPrintedLongAndRefusedShort) {
  Archive a;
  // A second Claude Code journal whose id begins with the same six digits as the first.
  a.box.write(a.box.home() / ".claude/projects/-w-other/cccc-3333.jsonl",
              claude_line("2026-03-10T05:00:00.000Z", "the other kitchen", "cccc-3333"));
  // The registry is replaced before the first run, so no index has yet been built with the old
  // ids. The two Claude entries agree in "aaaa11" and part at the seventh digit, 0 against 1; the
  // printed ids therefore grow to twelve digits, aaaa11000000 and aaaa11111111.
  a.box.write(a.box.home() / ".talvonix-archive-ids.json",
              R"({"files": {")" + CLAUDE_JOURNAL +
                  R"(": "aaaa110000000000000000000000000000000000", )"
                  R"(".claude/projects/-w-other/cccc-3333.jsonl": "aaaa111111111111111111111111111111111111", ")" +
                  CODEX_JOURNAL + R"(": "bbbb220000000000000000000000000000000000"}})");
  const auto found = a.run({"find", "kitchen"});
  EXPECT_NE(found.out.find("· aaaa11111111-0]"), std::string::npos) << found.out;
  EXPECT_NE(found.out.find("· aaaa11000000-0]"), std::string::npos) << found.out;
  // Long also when only one of the two holds findings, from the index and from the journals.
  for (const auto& words : {std::vector<std::string>{"find", "the other kitchen"},
                            std::vector<std::string>{"find", "the other kitchen", "--no-cache"}}) {
    const auto one = a.run(words);
    EXPECT_NE(one.out.find("· aaaa11111111-0]"), std::string::npos) << one.out;
  }
  expect_run(a.run({"context", "aaaa11-0"}), 1, "",
             "this id fits records of more than one chat; give more of its digits: a search prints them\n");
  const auto longer = a.run({"context", "aaaa11111111-0", "--json"});
  EXPECT_EQ(longer.exit_code, 0);
  EXPECT_EQ(*json_of(longer).array_at("hits")->at(0).string_at("text"), "the other kitchen");
  // A short id that only one of them can answer is not ambiguous.
  EXPECT_EQ(a.run({"context", "aaaa11-5"}).exit_code, 0);
}

// Writes a time the way the journals do, in UTC with milliseconds; a time_t has whole seconds, so
// those are always .000. The result is 24 characters and fits the buffer with its closing zero.
std::string utc_stamp(std::time_t t) {
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&t));
  return out;
}

// A fixed zone, chosen once, in which it is now between noon and one o'clock: records stamped
// a few seconds ago and the runs of the next minutes all fall on the same local day, also
// when the test runs near midnight of the machine's own zone or of UTC.
std::string zone_where_it_is_noon(std::time_t now) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  // At 15:20 UTC this gives -3 and the zone "NOON3", three hours west, where it is 12:20. At 09:20
  // UTC it gives 3 and "NOON-3", again 12:20. The minutes are not touched, so the local time stays
  // within the hour after noon.
  const int hours_east = 12 - utc.tm_hour;  // -11 .. 12
  // POSIX zones count hours west: "NOON-3" is three hours ahead of UTC.
  return "NOON" + std::to_string(-hours_east);
}

TEST(Today, ListsWhatWasSaidTodayNewestFirst) {
  Archive a;
  // The clock is read once, and both the zone and the stamps come from that one value; separate
  // readings could fall on two sides of an hour. The zone set next replaces the UTC+3 of the
  // archive.
  const std::time_t now = std::time(nullptr);
  a.box.set_env("TZ", zone_where_it_is_noon(now));
  a.append(CLAUDE_JOURNAL, claude_line(utc_stamp(now - 2), "said today first") +
                               claude_line(utc_stamp(now - 1), "said today second") +
                               claude_line(utc_stamp(now - 3 * 86400), "said days ago"));
  const auto r = a.run({"today"});
  ASSERT_EQ(r.exit_code, 0);
  const size_t second = r.out.find("said today second");
  const size_t first = r.out.find("said today first");
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(second, first);
  EXPECT_EQ(r.out.find("said days ago"), std::string::npos);
  // The last 10 characters: a line end, the 8 of "total: 2", and a line end. The count shows that
  // the record of three days ago was left out, not merely printed elsewhere.
  EXPECT_EQ(r.out.substr(r.out.size() - 10), "\ntotal: 2\n");
  // Here "found" follows the limit and is 1, unlike in find, where it counts the findings held
  // back as well.
  const auto limited = json_of(a.run({"today", "--json", "--limit", "1"}));
  EXPECT_EQ(limited.int_at("found"), 1);
  EXPECT_EQ(*limited.array_at("hits")->at(0).string_at("text"), "said today second");
  // A day without records is a plain answer with exit code 0; there are no search words, so no
  // diagnosis follows.
  Archive quiet("ru");
  expect_run(quiet.run({"today"}), 0, "ничего не найдено\n");
}

TEST(Index, RefreshesByHandInTextAndJson) {
  Archive a;
  // The first run reads both journals. The second finds them unchanged and reads neither, which is
  // what makes a refresh before each search cheap.
  expect_run(a.run({"index"}), 0, "index updated: 2 files reread, 0 vanished files removed\n");
  expect_run(a.run({"index", "--json"}), 0,
             R"({"reparsed": 0, "removed": 0, "unavailable_roots": []})"
             "\n");
  fs::remove(a.box.home() / CODEX_JOURNAL);
  // --no-cache does not keep `index` from refreshing.
  expect_run(a.run({"index", "--no-cache"}), 0, "index updated: 0 files reread, 1 vanished files removed\n");
  Archive ru("ru");
  expect_run(ru.run({"index"}), 0, "кэш обновлён: перечитано файлов 2, убрано исчезнувших 0\n");
}

TEST(Index, ResumesAGrowingJournalAndWaitsForAHalfWrittenLine) {
  Archive a;
  ASSERT_EQ(a.run({"index"}).exit_code, 0);
  a.append(CLAUDE_JOURNAL, claude_line("2026-03-12T08:00:00.000Z", "appended mosaic"));
  const std::string half = claude_line("2026-03-12T09:00:00.000Z", "half written marble");
  // The first 40 characters stop inside the time stamp, after "2026-03-12T0", with no line end.
  // Such a tail is not a broken line but an unfinished one: it must be neither indexed nor counted
  // as read, or the rest would later be taken for a line of its own.
  a.append(CLAUDE_JOURNAL, half.substr(0, 40));
  const auto grown = json_of(a.run({"index", "--json"}));
  EXPECT_EQ(grown.int_at("reparsed"), 1);
  EXPECT_NE(a.run({"find", "mosaic"}).out.find("aaaa11-6]"), std::string::npos);
  EXPECT_EQ(a.run({"find", "marble"}).out,
            "nothing found\n   \"marble\" - not in the archives even once\n"
            "   this spelling is not in the chats. Words are searched as written: try "
            "the start of the word without its ending, or another word\n");
  // The two pieces join into exactly the one line `half`. It gets number 7, the next after the
  // mosaic's 6, so waiting did not shift the numbering.
  a.append(CLAUDE_JOURNAL, half.substr(40));
  const auto marble = a.run({"find", "marble"});
  EXPECT_NE(marble.out.find("aaaa11-7]"), std::string::npos) << marble.out;
  // Every record is there once: the resumed reading neither lost nor doubled a line.
  EXPECT_EQ(json_of(a.run({"find", "tiles", "--json"})).int_at("found"), 8);
}

TEST(Index, AnEditWaitsForItsResult) {
  Archive a;
  a.append(
      CLAUDE_JOURNAL,
      R"({"type":"assistant","timestamp":"2026-03-12T08:00:00.000Z","sessionId":"aaaa-1111","message":{"role":"assistant","content":[{"type":"tool_use","id":"e1","name":"Edit","input":{"file_path":"/w/grout.md","new_string":"terracotta grout"}}]}})"
      "\n");
  // This search is also the first index pass: it stores the edit while its result is still
  // unknown. Without a run between the two appends, both lines would be read together and the test
  // would not reach the later correction.
  const auto held = json_of(a.run({"find", "terracotta", "--json"}));
  ASSERT_EQ(held.int_at("found"), 1);
  EXPECT_EQ(*held.array_at("hits")->at(0).string_at("kind"), "edit");
  a.append(
      CLAUDE_JOURNAL,
      R"({"type":"user","timestamp":"2026-03-12T08:00:05.000Z","sessionId":"aaaa-1111","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"e1","is_error":true,"content":"file is locked"}]}})"
      "\n");
  // The edit failed: what the index holds now is the same as a reading of the whole journal.
  const auto cached = a.run({"find", "terracotta", "--json"});
  const auto direct = a.run({"find", "terracotta", "--json", "--no-cache"});
  EXPECT_EQ(cached.out, direct.out);
  EXPECT_EQ(json_of(cached).int_at("found"), 1);
  EXPECT_EQ(*json_of(cached).array_at("hits")->at(0).string_at("kind"), "result");
}

// Codex tells an apply_patch edit twice, as the call and as the event after it: the index,
// which reads the call in one pass and the event in the next, holds one edit per patched file,
// as a reading of the whole journal does.
TEST(Index, ACodexPatchIsOneEditPerFileAcrossPasses) {
  Archive a;
  a.append(
      CODEX_JOURNAL,
      R"({"timestamp":"2026-03-10T10:00:05.000Z","type":"response_item","payload":{"type":"custom_tool_call","status":"completed","call_id":"p1","name":"apply_patch","input":"*** Begin Patch\n*** Update File: /w/grout.md\n@@\n-white grout\n+terracotta grout\n*** Add File: /w/tiles.md\n+terracotta tiles\n*** End Patch"}})"
      "\n");
  // One call that patches two files gives two edits at once, before any word of success. This run
  // has to stay between the appends, as it is what puts the call and the event into different
  // passes.
  const auto called = json_of(a.run({"find", "terracotta", "--json"}));
  ASSERT_EQ(called.int_at("found"), 2) << base::json::dump(called);
  a.append(
      CODEX_JOURNAL,
      R"({"timestamp":"2026-03-10T10:00:06.000Z","type":"response_item","payload":{"type":"custom_tool_call_output","call_id":"p1","output":"{\"output\":\"Success. Updated the following files:\\nM /w/grout.md\\nA /w/tiles.md\\n\",\"metadata\":{\"exit_code\":0}}"}})"
      "\n"
      R"({"timestamp":"2026-03-10T10:00:06.100Z","type":"event_msg","payload":{"type":"patch_apply_end","call_id":"p1","stdout":"","stderr":"","success":true,"changes":{"/w/grout.md":{"type":"update","unified_diff":"@@ -1 +1 @@\n-white grout\n+terracotta grout\n","move_path":null},"/w/tiles.md":{"type":"add","content":"terracotta tiles\n"}}}})"
      "\n");
  // The event repeats the new text of both files, so edits taken from it as well would make 4
  // findings instead of 2.
  for (const bool is_cached : {true, false}) {
    SCOPED_TRACE(is_cached ? "the index" : "the journals");
    const auto answer = json_of(is_cached ? a.run({"find", "terracotta", "--json"})
                                          : a.run({"find", "terracotta", "--json", "--no-cache"}));
    EXPECT_EQ(answer.int_at("found"), 2);
    std::vector<std::string> hits;
    for (const auto& hit : *answer.array_at("hits")) {
      EXPECT_EQ(*hit.string_at("kind"), "edit");
      EXPECT_EQ(*hit.string_at("source"), "codex");
      hits.push_back(*hit.string_at("id") + " " + *hit.string_at("text"));
    }
    // Both edits come from one line and share its time, so the test sorts them and does not rely
    // on their order in the answer.
    std::sort(hits.begin(), hits.end());
    EXPECT_EQ(hits, (std::vector<std::string>{
                        "bbbb22-5 /w/grout.md\n*** Update File: /w/grout.md\n@@\n-white grout\n+terracotta grout",
                        "bbbb22-5.1 /w/tiles.md\n*** Add File: /w/tiles.md\n+terracotta tiles"}));
  }
}

// A request typed while the assistant works is found at once, and once more only as the user
// message that tells it again when the assistant takes it: one request across index passes.
TEST(Index, AQueuedRequestIsOneRequestAcrossPasses) {
  Archive a;
  a.append(
      CLAUDE_JOURNAL,
      R"({"type":"queue-operation","operation":"enqueue","timestamp":"2026-03-12T08:00:00.000Z","sessionId":"aaaa-1111","content":"check the mosaic again"})"
      "\n"
      R"({"type":"queue-operation","operation":"enqueue","timestamp":"2026-03-12T08:00:01.000Z","sessionId":"aaaa-1111","content":"<task-notification>\n<summary>mosaic build done</summary>\n</task-notification>"})"
      "\n");
  const auto queued = json_of(a.run({"find", "mosaic", "--json"}));
  // The second queued line has the word "mosaic" too, but it is a notice from the program and not
  // a person's request, so it must not be found.
  ASSERT_EQ(queued.int_at("found"), 1) << base::json::dump(queued);
  EXPECT_EQ(*queued.array_at("hits")->at(0).string_at("ts"), "2026-03-12T08:00:00.000Z");
  // The message repeats the queued words exactly. After it, the one finding bears the time 08:05
  // of the message and no longer 08:00 of the queue, so the earlier row has to leave the index.
  a.append(CLAUDE_JOURNAL, claude_line("2026-03-12T08:05:00.000Z", "check the mosaic again"));
  for (const bool is_cached : {true, false}) {
    SCOPED_TRACE(is_cached ? "the index" : "the journals");
    const auto taken =
        json_of(is_cached ? a.run({"find", "mosaic", "--json"}) : a.run({"find", "mosaic", "--json", "--no-cache"}));
    ASSERT_EQ(taken.int_at("found"), 1) << base::json::dump(taken);
    const auto& hit = taken.array_at("hits")->at(0);
    EXPECT_EQ(*hit.string_at("ts"), "2026-03-12T08:05:00.000Z");
    EXPECT_EQ(*hit.string_at("role"), "user");
    EXPECT_EQ(*hit.string_at("text"), "check the mosaic again");
  }
}

TEST(Index, ANewReaderVersionRebuildsTheIndex) {
  Archive a;
  ASSERT_EQ(a.run({"index"}).exit_code, 0);
  // The records are deleted together with the change of version. If the program only wrote the new
  // version and read no journal again, the search at the end would find nothing.
  sql(a.db(), "UPDATE meta SET value = '2020-01-01.1' WHERE key = 'reader_version'; DELETE FROM records;");
  expect_run(a.run({"index", "--json"}), 0,
             R"({"reparsed": 2, "removed": 0, "unavailable_roots": [], "rebuilt": true})"
             "\n");
  EXPECT_EQ(a.run({"find", "staging tiles"}).out, FIND_EN);
}

TEST(Index, ABusyWriterLeavesTheIndexAsItIs) {
  Archive a;
  ASSERT_EQ(a.run({"index"}).exit_code, 0);
  // Appended before the lock is taken, so that there is news the locked-out runs could miss;
  // otherwise an old index and a fresh one would look the same.
  a.append(CLAUDE_JOURNAL, claude_line("2026-03-12T08:00:00.000Z", "appended mosaic"));
  // Another writer holds the lock, with the same kind of lock the program takes.
  platform::UniqueFd lock = platform::open_lock_file(a.db().string() + ".lock");
  ASSERT_TRUE(platform::try_lock(lock.get()));
  const std::string busy_search =
      "another run is writing the index now: searching what is in it already - the answer may be incomplete, try "
      "again later\n";
  // A search does not wait for the writer: it answers from the rows already there, says so on
  // stderr and still ends with 0. The index command changes nothing and also ends with 0, but
  // tells it on stdout, as that is its answer.
  expect_run(a.run({"find", "staging tiles"}), 0, FIND_EN, busy_search);
  // Busy: no diagnosis, and the new line is not in the index yet.
  expect_run(a.run({"find", "mosaic"}), 0, "nothing found\n", busy_search);
  expect_run(a.run({"index"}), 0, "another run is writing the index now: this run changed nothing\n");
  expect_run(a.run({"index", "--json"}), 0,
             R"({"reparsed": 0, "removed": 0, "busy": true})"
             "\n");
  // With the lock free again, the next search brings in the waiting line by itself, with no
  // separate index run.
  platform::unlock(lock.get());
  EXPECT_NE(a.run({"find", "mosaic"}).out.find("appended mosaic"), std::string::npos);
}

TEST(Index, ADamagedIndexIsToldAndTheJournalsAnswer) {
  Archive a;
  // A full page of letters where the database should be: the file exists and can be opened, but
  // SQLite refuses its contents with "file is not a database".
  a.box.write(a.db(), std::string(4096, 'x'));
  const std::string advice =
      ". To rebuild the index: remove the file " + a.db().string() + " and run " + VUZIRU_WORD + " index";
  expect_run(a.run({"find", "staging tiles"}), 0, FIND_EN,
             "the index is damaged (DatabaseError: file is not a database): searching the journals themselves" +
                 advice + "\n");
  // The same damage is a warning for a search, which can still read the journals, and a failure
  // for index, which has no other way to do its work: exit code 1 and the reason on stderr.
  expect_run(a.run({"index"}), 1, "",
             "talvonix: the index was not built (DatabaseError): file is not a database" + advice + "\n");
  Archive ru("ru");
  ru.box.write(ru.db(), std::string(4096, 'x'));
  const auto r = ru.run({"index"});
  EXPECT_EQ(r.exit_code, 1);
  // rfind from position 0 can match only at the very start, so this asks whether the message
  // begins so. The rest holds the sandbox's own path.
  EXPECT_EQ(r.err.rfind(
                "talvonix: индекс не собран (DatabaseError): file is not a database. Собрать заново: удалите файл ", 0),
            0u)
      << r.err;
}

TEST(Index, AnIndexThatCannotBeMadeFallsBackToTheJournals) {
  Archive a;
  // A file where the cache folder should be: the index has nowhere to go.
  a.box.write(a.box.home() / ".talvonix/cache", "");
  expect_run(a.run({"find", "staging tiles"}), 0, FIND_EN,
             "there is no index and no place to build it (FileExistsError): searching the journals themselves\n");
}

TEST(Journals, AnUnreadableOrDamagedJournalDoesNotStopTheSearch) {
  Archive a;
  // Broken lines: half an object, stray bytes, a line that is not an object. Each is passed
  // over and keeps its number.
  a.append(CODEX_JOURNAL, "{\"timestamp\":\n\xff\xfe garbage\n[1, 2]\n");
  a.append(
      CODEX_JOURNAL,
      R"({"timestamp":"2026-03-10T11:00:00.000Z","type":"event_msg","payload":{"type":"agent_message","message":"tiles after damage"}})"
      "\n");
  const fs::path broken_path = a.box.home() / ".claude/projects/-w-kitchen/0000-broken.jsonl";
  if (!make_unreadable(broken_path)) GTEST_SKIP() << "no way here to make a journal unreadable";
  // With --no-cache this run leaves no index behind; the cached search below builds it. That is
  // why the index command further on has 0 files to reread: the two readable journals are already
  // in.
  const auto direct = a.run({"find", "tiles after damage", "--no-cache"});
  EXPECT_EQ(direct.exit_code, 0);
  EXPECT_NE(direct.out.find("bbbb22-8]"), std::string::npos) << direct.out;
  EXPECT_EQ(direct.err, "talvonix: a journal could not be read (PermissionError: [Errno 13] Permission denied: '" +
                            broken_path.string() + "'): the search went on without it\n");
  const auto cached = a.run({"find", "tiles after damage"});
  EXPECT_EQ(cached.exit_code, 0);
  EXPECT_NE(cached.out.find("bbbb22-8]"), std::string::npos) << cached.out << cached.err;
  const std::string broken = broken_path.string();
  expect_run(a.run({"index"}), 0, "index updated: 0 files reread, 0 vanished files removed\n",
             "talvonix: the journal " + broken +
                 " could not be read: its earlier rows stay in the index until the next try\n");
  // In JSON an unreadable journal is listed by path, and is kept apart from files that are gone:
  // it is not counted as removed.
  expect_run(a.run({"index", "--json"}), 0,
             R"({"reparsed": 0, "removed": 0, "unavailable_roots": [], "unreadable": [")" + broken + "\"]}\n");
  const auto today = a.run({"today"});
  EXPECT_EQ(today.exit_code, 0);
  EXPECT_NE(today.err, "");
}

TEST(Journals, OneThatTurnsUnreadableKeepsItsRowsAndItsOutcomesAreUnknown) {
  Archive a;
  ASSERT_EQ(a.run({"index"}).exit_code, 0);
  const fs::path journal = a.box.home() / CLAUDE_JOURNAL;
  // Has to come after the index run: the rows must be stored while the journal can still be read.
  if (!make_unreadable(journal)) GTEST_SKIP() << "no way here to make a journal unreadable";
  const auto r = a.run({"cmd", "deploy"});
  EXPECT_EQ(r.exit_code, 0);
  // The command itself comes from the index, but its outcome is not to be had once the journal is
  // closed. The program says that it is unknown and does not let the command pass for one without
  // output.
  EXPECT_EQ(r.out,
            "[2026-03-10 · client: Claude Code · role: tool · command · aaaa11-1.1]\n"
            "   deploy --env staging tiles\n"
            "   → outcome unknown (no answer in the archive)\n"
            "\n"
            "total: 1\n");
  EXPECT_EQ(r.err, "talvonix: a journal could not be read (PermissionError: [Errno 13] Permission denied: '" +
                       journal.string() + "'): the search went on without it\n");
}

TEST(Roots, AnUnreachableRootKeepsItsJournalsInTheIndex) {
  Archive a;
  const std::string claude = (a.box.home() / ".claude/projects").string();
  const std::string codex = (a.box.home() / ".codex/sessions").string();
  // TALKS_ROOTS names several folders, parted by a semicolon.
  a.box.set_env("TALKS_ROOTS", claude + ";" + codex);
  ASSERT_EQ(a.run({"index"}).exit_code, 0);
  // A whole root that is missing may be a disk that is not mounted, so its journals are not
  // treated as deleted: "removed" stays 0 here, while a single file deleted from a root that is
  // present is removed from the index.
  fs::rename(a.box.home() / ".codex/sessions", a.box.home() / ".codex/away");
  expect_run(a.run({"index", "--json"}), 0,
             R"({"reparsed": 0, "removed": 0, "unavailable_roots": [")" + codex + "\"]}\n");
  EXPECT_NE(a.run({"find", "kubectl"}).out.find("bbbb22-2]"), std::string::npos);
  // A stale index is not rebuilt while a root is away.
  sql(a.db(), "UPDATE meta SET value = '' WHERE key = 'reader_version'");
  expect_run(a.run({"index"}), 0,
             "the index of the earlier version was not rebuilt: the archive folder is unavailable: " + codex + "\n");
}

// An archive that moved, with the configuration pointing at its new folder: the journals of
// the old folder are gone from the index, not found twice for ever.
TEST(Roots, JournalsOfAFolderNoLongerConfiguredLeaveTheIndex) {
  Archive a;
  ASSERT_EQ(a.run({"index"}).exit_code, 0);
  fs::rename(a.box.home() / ".claude", a.box.home() / "moved");
  a.box.write(a.box.home() / ".talvonix/config.json", R"({"version": 1, "language": "en", "archives": {"claude": ")" +
                                                          (a.box.home() / "moved/projects").string() + "\"}}");
  const auto index = a.run({"index", "--json"});
  EXPECT_EQ(index.exit_code, 0) << index.err;
  EXPECT_EQ(json_of(index).int_at("removed"), 1) << index.out;
  const auto found = json_of(a.run({"find", "staging tiles", "--json"}));
  // Four of the five findings are from the Claude journal. If its rows under the old path had
  // stayed, they would be found twice, 4 + 4 + 1 = 9.
  EXPECT_EQ(found.array_at("hits")->size(), 5u);
}

// The index keeps journals by absolute paths; with a relative TALKS_ROOTS the direct scan and
// context must name them the same way, or the ids find prints do not open.
TEST(Roots, ARelativeRootGivesIdsThatContextOpens) {
  // A bare sandbox and not an Archive: there is no registry to fix the ids, so the test takes the
  // id from the answer instead of writing it down.
  Sandbox box;
  box.set_env("TZ", "MSK-3");
  box.write(box.cwd() / "chats/-w-x/cccc-3333.jsonl",
            claude_line("2026-03-10T09:00:00Z", "the relative lantern", "cccc-3333"));
  // A relative name, resolved from the folder the runs start in, which is why the journal was
  // written under cwd() and not under home().
  box.set_env("TALKS_ROOTS", "chats");
  const auto found = box.run({"find", "lantern", "--json"});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  const base::json::Value answer = base::json::parse(found.out);
  const auto* hits = answer.array_at("hits");
  ASSERT_TRUE(hits != nullptr && hits->size() == 1) << found.out;
  const std::string* id = hits->at(0).string_at("id");
  ASSERT_NE(id, nullptr) << found.out;
  // The outputs are compared whole, ids included, so a direct scan that named the journal by
  // another path would show here.
  EXPECT_EQ(box.run({"find", "lantern", "--json", "--no-cache"}).out, found.out);
  const auto shown = box.run({"context", *id, "--before", "0", "--after", "0"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find("the relative lantern"), std::string::npos) << shown.out;
}

TEST(Run, WarnsOfAConfiguredArchiveThatIsNoFolder) {
  Archive a;
  a.box.write(a.box.home() / ".talvonix/config.json",
              R"({"version": 1, "language": "en", "archives": {"codex": "/nowhere/codex"}})");
  // A wrong archive folder is a warning and not a refusal: the search still ends with 0, and
  // stdout is left to the JSON.
  const auto r = a.run({"find", "kubectl", "--json"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "talvonix: the codex chat archive named in the config is not a folder: /nowhere/codex\n");
  // TALKS_ROOTS takes the place of the configured folders, so the bad one is not looked at and its
  // warning goes away.
  a.box.set_env("TALKS_ROOTS", (a.box.home() / ".claude").string());
  EXPECT_EQ(a.run({"find", "kubectl"}).err, "");
  a.box.write(a.box.home() / ".talvonix/config.json", "{");
  // Puts the configuration back in charge of the archives. It is now half an object, and the run
  // ends with 2 even though only the help was asked for.
  a.box.unset_env("TALKS_ROOTS");
  const auto broken = a.run({"find", "-h"});
  EXPECT_EQ(broken.exit_code, 2);
  EXPECT_EQ(broken.err.rfind("talvonix: ", 0), 0u);
}

TEST(CurrentChat, IsHiddenUpToItsLastCompaction) {
  Archive a;
  // The program knows the chat it is called from by this variable, which holds the session id
  // written in the journal's lines.
  a.box.set_env("CLAUDE_CODE_SESSION_ID", "aaaa-1111");
  // Compacted at 2026-03-11T07:00: what came before it is found again, what came after is not.
  const auto hidden = json_of(a.run({"find", "tiles", "--json"}));
  // Of the 8 records with "tiles", two came after the compaction and are hidden: the retelling
  // aaaa11-4 and the message aaaa11-5. That leaves 6.
  EXPECT_EQ(hidden.int_at("found"), 6);
  EXPECT_EQ(a.run({"find", "grout"}).out,
            "nothing found\n   \"grout\" - none within the chosen filters, 1 times without them\n"
            "   widen the search: drop a date, --src or --no-out, use find instead of cmd, add --include-current\n");
  EXPECT_EQ(json_of(a.run({"find", "tiles", "--json", "--include-current"})).int_at("found"), 8);
  // A chat never compacted is hidden whole.
  a.box.set_env("CLAUDE_CODE_SESSION_ID", "bbbb-2222");
  // Again 8 - 2 = 6, but now the two hidden ones are the Codex records, the question and the
  // command's output. With --no-cache the journals are read directly, so the rule is shown to hold
  // there as well.
  EXPECT_EQ(json_of(a.run({"find", "tiles", "--json", "--no-cache"})).int_at("found"), 6);
}

TEST(Options, RefusalsAndHelp) {
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string err;
  };
  // A bad option is refused with code 2 and an empty stdout, so nothing can be taken for an
  // answer. The values cover one that is missing, is no number or is negative; a day the calendar
  // lacks, 30 February; a good date with characters after it; and a real date too late to be used
  // as the end of a range.
  const Case cases[] = {
      {{"find", "x", "--limit"}, 2, "--limit needs a number\n"},
      {{"find", "x", "--limit", "ten"}, 2, "--limit needs a number\n"},
      {{"find", "x", "--limit", "-3"}, 2, "--limit needs a number\n"},
      {{"today", "--limit", "-1"}, 2, "--limit needs a number\n"},
      {{"find", "x", "--src"}, 2, "--src needs a value\n"},
      {{"find", "x", "--since", "2024-02-30"}, 2, "--since needs a date YYYY-MM-DD\n"},
      {{"today", "--since", "nonsense"}, 2, "--since needs a date YYYY-MM-DD\n"},
      {{"find", "x", "--since", "20250101xx"}, 2, "--since needs a date YYYY-MM-DD\n"},
      {{"today", "--until", "2025W011xx"}, 2, "--until needs a date YYYY-MM-DD\n"},
      {{"find", "x", "--until", "9999-12-31"},
       2,
       "--until: the date 9999-12-31 is beyond the edge of the ISO calendar\n"},
      {{"context", "x", "--before", "many"}, 2, "--before needs a number\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    Archive a;
    const auto r = a.run(c.words);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  Archive a;
  // A date without hyphens, or a week date (2026-W11-2 is Tuesday 10 March), is the same day.
  EXPECT_EQ(a.run({"find", "staging tiles", "--since", "20260310", "--until", "2026-W11-2"}).out,
            a.run({"find", "staging tiles", "--since", "2026-03-10", "--until", "2026-03-10"}).out);
  const std::string help = a.run({"find", "-h"}).out;
  EXPECT_EQ(help.rfind("talvonix find - search over the archives of the work chats (Claude Code and Codex).\n", 0), 0u);
  // The 35 characters are the whole last line piece with its line end, so together with the check
  // above both ends of the help are pinned without repeating its text.
  EXPECT_EQ(help.substr(help.size() - 35), "before and after (default 4 and 4)\n");
  struct Usage {
    std::vector<std::string> words;
    int code;
  };
  // The same help is printed whether it was asked for or the query is missing; only the code
  // differs, 0 against 2. An option such as --json does not count as a query.
  const Usage usages[] = {
      {{"find"}, 2}, {{"context"}, 2}, {{"cmd", "--json"}, 2}, {{"find", "--help"}, 0}, {{"index", "-h"}, 0}};
  for (const auto& u : usages) {
    const auto r = a.run(u.words);
    EXPECT_EQ(r.exit_code, u.code);
    EXPECT_EQ(r.out, help);
  }
  Archive ru("ru");
  const std::string help_ru = ru.run({"today", "--help"}).out;
  EXPECT_EQ(help_ru.rfind("talvonix find — поиск по архивам рабочих диалогов (Claude Code и Codex).\n", 0), 0u);
  EXPECT_NE(help_ru.find("~/.codex/archived_sessions.\n\nКоманды:\n"), std::string::npos);
  // substr counts bytes, not letters; these last four are ASCII, so the cut cannot split a Russian
  // letter. The Russian help ends with one more empty line than the English one.
  EXPECT_EQ(help_ru.substr(help_ru.size() - 4), "4)\n\n");
}

TEST(FreeEntry, TheCoreExecutableSearchesToo) {
  Archive a;
  // Goes through run_core, not the archive's own run, which starts the other executable: both must
  // give the same answer over the same files.
  const auto r = a.box.run_core({"find", "staging tiles"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, FIND_EN);
}

}  // namespace
