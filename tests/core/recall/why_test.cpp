/*
 * Checks the report on the hint's logged calls at three levels: the totals line alone, the lines
 * made from the log files of a data folder, and the whole command with its words, configuration,
 * output and exit code. Rows go as JSON lines into recall/log.1.jsonl, the older file, and
 * recall/log.jsonl, and come back as one line a row with the totals line last. Where the wording
 * is not the point, the expected lines are made with _told_row and _totals from the same rows. Two
 * tests change something for the whole process, a failing read and the fixed command, and undo it
 * before they check the result.
 */
#include "core/recall/why.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/cli/exit.hpp"
#include "core/config/command_text.hpp"
#include "core/config/config.hpp"
#include "core/hint/hint_texts.hpp"
#include "core/recall/account.hpp"
#include "platform/sys.hpp"
#include "support/failing_call.hpp"
#include "support/temp_folder.hpp"

namespace {

using base::json::Value;
using core::recall::_told_row;
using core::recall::_totals;
using core::recall::why;
using core::recall::why_command;
using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;
namespace fs = std::filesystem;

// The text has to be a JSON array. The rows are returned by value, so they outlive the parsed
// document they come from.
std::vector<Value> rows_of(std::string_view json_array) {
  const Value parsed = base::json::parse(json_array);
  return parsed.as_array();
}

// Sets only the data folder and the language. The tests that call why() directly go through this
// and need no config.json.
core::config::Config config_in(const fs::path& data, std::string language = "en") {
  core::config::Config cfg;
  cfg.data_dir = data.string();
  cfg.language = std::move(language);
  return cfg;
}

// A log of rows {"n": first} .. {"n": first + count - 1}, each silent for "no-hits".
std::string numbered_rows(int first, int count) {
  std::string text;
  for (int n = first; n < first + count; ++n) {
    text += R"({"result": "silent", "reason": "no-hits", "n": )" + std::to_string(n) + "}\n";
  }
  return text;
}

// The row that numbered_rows writes for n, as a parsed value. The two texts have to stay the same,
// since the expected lines are made from this one and the real lines from the file.
Value numbered(int n) {
  return base::json::parse(R"({"result": "silent", "reason": "no-hits", "n": )" + std::to_string(n) + "}");
}

TEST(WhyTotals, CountsToldSilentReasonsAndTimes) {
  struct Case {
    std::string_view name, language, rows, want;
  };
  // The usual time is the median: of the ten sorted times the middle two are 180 and 190, which
  // gives 185, and the slow 905 shows only as the longest. An exact half goes to the even number,
  // so 100.5 becomes 100 and 101.5 becomes 102. A time counts only as a whole number that is not
  // negative; 100.0, true and "100" are passed over, though their rows are still counted. Reasons
  // missing or not text are gathered under "?", which stays last even with the highest count, 5.
  const Case cases[] = {
      {"the worked example", "en",
       R"([{"result": "spoke", "ms": 120}, {"result": "spoke", "ms": 150}, {"result": "spoke", "ms": 160},
           {"result": "silent", "reason": "no-hits", "ms": 170}, {"result": "silent", "reason": "no-hits", "ms": 180},
           {"result": "silent", "reason": "no-hits", "ms": 190}, {"result": "silent", "reason": "no-hits", "ms": 240},
           {"result": "silent", "reason": "no-terms", "ms": 300}, {"result": "silent", "reason": "no-terms", "ms": 450},
           {"result": "silent", "ms": 905}])",
       "of the last 10: told 3, silent 7 (no-hits 4, no-terms 2, ? 1) · 185 ms as a rule, 905 ms at most"},
      {"the worked example in Russian", "ru",
       R"([{"result": "spoke", "ms": 120}, {"result": "spoke", "ms": 150}, {"result": "spoke", "ms": 160},
           {"result": "silent", "reason": "no-hits", "ms": 170}, {"result": "silent", "reason": "no-hits", "ms": 180},
           {"result": "silent", "reason": "no-hits", "ms": 190}, {"result": "silent", "reason": "no-hits", "ms": 240},
           {"result": "silent", "reason": "no-terms", "ms": 300}, {"result": "silent", "reason": "no-terms", "ms": 450},
           {"result": "silent", "ms": 905}])",
       "из последних 10: подсказала 3, молчала 7 (no-hits 4, no-terms 2, ? 1) · обычно 185 мс, дольше всего 905 мс"},
      {"all told: no reasons", "en", R"([{"result": "spoke", "ms": 5}, {"result": "spoke", "reason": "x", "ms": 7}])",
       "of the last 2: told 2, silent 0 · 6 ms as a rule, 7 ms at most"},
      {"no usable time", "en",
       R"([{"result": "spoke"}, {"result": "spoke", "ms": 100.0}, {"result": "spoke", "ms": -1},
           {"result": "spoke", "ms": true}, {"result": "spoke", "ms": "100"}, {"result": "spoke", "ms": null}])",
       "of the last 6: told 6, silent 0"},
      {"two times, the half down to even", "en", R"([{"result": "spoke", "ms": 100}, {"result": "spoke", "ms": 101}])",
       "of the last 2: told 2, silent 0 · 100 ms as a rule, 101 ms at most"},
      {"two times, the half up to even", "en", R"([{"result": "spoke", "ms": 103}, {"result": "spoke", "ms": 100}])",
       "of the last 2: told 2, silent 0 · 102 ms as a rule, 103 ms at most"},
      {"three times", "en",
       R"([{"result": "spoke", "ms": 500}, {"result": "spoke", "ms": 100}, {"result": "spoke", "ms": 101}])",
       "of the last 3: told 3, silent 0 · 101 ms as a rule, 500 ms at most"},
      {"reason order: count, then code point, unknown last", "en",
       R"([{"reason": "no-hits"}, {"reason": "off"}, {"reason": "thanks"}, {}, {"reason": "thanks"},
           {"reason": null}, {"reason": 3}, {"reason": "no-hits"}, {"reason": ["x"]}, {}])",
       "of the last 10: told 0, silent 10 (no-hits 2, thanks 2, off 1, ? 5)"},
      {"an empty reason is its own key", "en", R"([{"result": "silent", "reason": ""}])",
       "of the last 1: told 0, silent 1 ( 1)"},
      {"a result that is no text is silent", "en",
       R"([{"result": ["spoke"], "reason": "error"}, {"result": "Spoke", "reason": "error"}, {"result": "spoke"}])",
       "of the last 3: told 1, silent 2 (error 2)"},
  };
  for (const auto& c : cases) {
    // The name goes into the trace, because the cases share one check and differ only in their
    // data.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_totals(c.language, rows_of(c.rows)), c.want);
  }
}

// With no usable row the result is an empty list, without a totals line of zeros. The command
// relies on this to tell that nothing has been logged.
TEST(Why, NothingUsableGivesNoLines) {
  struct Case {
    std::string_view name, previous, current;
  };
  // The lines of the second case fail in different ways: an array, a bare text, an empty line, an
  // object cut short, and a whole object behind a byte order mark.
  const Case cases[] = {
      {"no files", "", ""},
      {"damaged lines only", "[1, 2]\n\"text\"\n", "\n{\"half\": \n\xEF\xBB\xBF{\"a\": 1}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    // In the first case even the recall folder is missing, which is no error.
    if (!c.previous.empty() || !c.current.empty()) {
      fs::create_directories(dir / "recall");
      write_text(dir / "recall" / "log.1.jsonl", c.previous);
      write_text(dir / "recall" / "log.jsonl", c.current);
    }
    EXPECT_EQ(why(config_in(dir.path()), 10), std::vector<std::string>{});
  }
}

TEST(Why, TakesTheLastRowsOfBothGenerationsOldestFirst) {
  struct Case {
    std::string_view name;
    int previous, current;  // rows in log.1.jsonl and log.jsonl; -1: no such file
    std::size_t last;
    int first_shown, shown;
  };
  // The rows are numbered through both files. In the first case they hold 6 + 8 = 14 rows, 0 to
  // 13, and the last 10 begin at 4, so two rows come from the older file. In the last case there
  // are four rows and the one shown is number 3.
  const Case cases[] = {
      {"both files, N 10", 6, 8, 10, 4, 10},
      {"only the older file", 3, -1, 10, 0, 3},
      {"fewer rows than asked", -1, 3, 5, 0, 3},
      {"one row asked", 2, 2, 1, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    fs::create_directories(dir / "recall");
    if (c.previous >= 0) write_text(dir / "recall" / "log.1.jsonl", numbered_rows(0, c.previous));
    if (c.current >= 0) {
      // The numbers go on where the older file ended. With no older file previous is -1, and max
      // makes them start at 0.
      write_text(dir / "recall" / "log.jsonl", numbered_rows(std::max(c.previous, 0), c.current));
    }
    const auto cfg = config_in(dir.path());
    std::vector<std::string> want;
    std::vector<Value> shown;
    for (int n = c.first_shown; n < c.first_shown + c.shown; ++n) {
      want.push_back(_told_row("en", numbered(n)));
      shown.push_back(numbered(n));
    }
    // The totals are made from the shown rows only, not from all that the files hold.
    want.push_back(_totals("en", shown));
    EXPECT_EQ(why(cfg, c.last), want);
    // The number told is that of the rows shown and not the one asked for: with 3 rows and 5 asked
    // it is 3. This is written out here, so it does not depend on what _totals returned above.
    EXPECT_EQ(want.back().rfind("of the last " + std::to_string(c.shown) + ":", 0), 0u);
  }
}

TEST(Why, ReadsAnyLineEndAndPassesOverWhatIsNoObject) {
  TempFolder dir;
  fs::create_directories(dir / "recall");
  // CRLF and lone CR end lines; a bad byte becomes U+FFFD; a BOM, an array, a half line and a
  // blank line are no rows.
  write_text(dir / "recall" / "log.jsonl",
             "{\"reason\": \"a\"}\r\n[1]\r{\"reason\": \"b\xff\"}\r\n\n\xEF\xBB\xBF{\"reason\": \"c\"}\n"
             "  {\"reason\": \"d\"}  \n{\"reason\": ");
  const auto lines = why(config_in(dir.path()), 10);
  // Three rows and the totals. The reasons show which lines were taken: a, b and d, the last one
  // in spite of the blanks around it, while c is lost with the mark before it.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.back(), "of the last 3: told 0, silent 3 (a 1, b\xEF\xBF\xBD 1, d 1)");
}

TEST(Why, KeepsTheWholeLinesReadBeforeAReadError) {
  TempFolder dir;
  fs::create_directories(dir / "recall");
  // The padding makes a line a little over 1000 bytes and the 200 lines more than 200 kB, so that
  // the reader needs more than one read for the older file.
  const std::string line = R"({"reason": "r", "pad": ")" + std::string(1000, 'x') + "\"}\n";
  std::string text;
  for (int i = 0; i < 200; ++i) text += line;
  write_text(dir / "recall" / "log.1.jsonl", text);
  // A single row that must not turn up, since each read after the first one fails.
  write_text(dir / "recall" / "log.jsonl", line);
  std::vector<std::string> lines;
  {
    // The first read of log.1.jsonl works, every later one fails: log.1.jsonl gives what
    // that first piece held whole, and log.jsonl gives nothing.
    const support::FailingCall<platform::sys::read> broken(2, EIO);
    // The limit of 1000 is above the 201 rows written, so a shorter result comes from the failed
    // read and not from the limit.
    lines = why(config_in(dir.path()), 1000);
  }
  // Some rows but not all of them (the size of a piece is the reader's own), each one whole.
  ASSERT_GT(lines.size(), 1u);
  // The whole older file would give 200 rows and the totals, 201 lines. Fewer than that means the
  // file was really cut off.
  ASSERT_LT(lines.size(), 201u);
  // The last line is the totals, the others are rows.
  const std::size_t shown = lines.size() - 1;
  // A row cut in half would not parse and would not be counted, and one with a damaged reason
  // would show beside r. One reason with the full count means that the rows came through whole.
  EXPECT_EQ(lines.back(), "of the last " + std::to_string(shown) + ": told 0, silent " + std::to_string(shown) +
                              " (r " + std::to_string(shown) + ")");
}

TEST(Why, AddsTheWordMatchRecordWhenItTellsSomething) {
  struct Case {
    std::string_view name, words, suffix;
  };
  // The record is added when it is an object with a state other than null, "no-sources" or
  // "pro-required". The number 0 is a state to tell as well, so the test is not whether the value
  // counts as true. The record keeps the order of its keys, and letters outside ASCII are not
  // escaped.
  const Case cases[] = {
      {"no words", "", ""},
      {"words no object", R"(, "words": "found")", ""},
      {"empty record", R"(, "words": {})", ""},
      {"no state", R"(, "words": {"ms": 1.5})", ""},
      {"null state", R"(, "words": {"state": null, "ms": 1.5})", ""},
      {"no sources", R"(, "words": {"state": "no-sources"})", ""},
      {"component absent", R"(, "words": {"state": "pro-required"})", ""},
      {"a state to tell", R"(, "words": {"state": "shown", "hits": ["ёлка", "a\"b"], "ms": 1.25})",
       R"( · Word matches: {"state": "shown", "hits": ["ёлка", "a\"b"], "ms": 1.25})"},
      {"a state that is no text", R"(, "words": {"n": 1, "state": 0})", R"( · Word matches: {"n": 1, "state": 0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The label before the record is the same in both languages, so one suffix serves for both.
    for (const std::string language : {"en", "ru"}) {
      TempFolder dir;
      fs::create_directories(dir / "recall");
      // The words of a case begin with a comma, so they can be put straight after the last field;
      // an empty string leaves the row without the field.
      const std::string row = R"({"result": "silent", "reason": "no-hits")" + std::string(c.words) + "}";
      write_text(dir / "recall" / "log.jsonl", row + "\n");
      const auto lines = why(config_in(dir.path(), language), 10);
      ASSERT_EQ(lines.size(), 2u);
      // The row given to _told_row holds the words field too, and still the suffix has to be added
      // here: the record is put on by why() and not by _told_row.
      EXPECT_EQ(lines[0], _told_row(language, base::json::parse(row)) + std::string(c.suffix));
    }
  }
}

TEST(Why, MasksListedSecretsButNotInTheWordMatchRecord) {
  TempFolder dir;
  fs::create_directories(dir / "recall");
  write_text(dir / "secrets.txt", "hunter2secret\n");
  // The same listed text stands in two places, as the reason and in the word match record, so one
  // row shows both treatments.
  write_text(dir / "recall" / "log.jsonl",
             R"({"result": "silent", "reason": "hunter2secret", "words": {"state": "hunter2secret"}})"
             "\n");
  const auto lines = why(config_in(dir.path()), 10);
  ASSERT_EQ(lines.size(), 2u);
  // The reason is masked in the totals as well, where it serves as the name of a count.
  EXPECT_EQ(lines[1], "of the last 1: told 0, silent 1 (*** 1)");
  const std::string suffix = R"( · Word matches: {"state": "hunter2secret"})";
  ASSERT_GE(lines[0].size(), suffix.size());
  // The record comes after the masked part of the line and is told as it was logged.
  EXPECT_EQ(lines[0].substr(lines[0].size() - suffix.size()), suffix);
  // Looks only at the line before the suffix, since the suffix itself holds the text.
  EXPECT_EQ(lines[0].substr(0, lines[0].size() - suffix.size()).find("hunter2secret"), std::string::npos);
}

TEST(Why, TellsEachRowInWordsMaskedWithItsWordMatchesAfter) {
  struct Case {
    std::string language;
    std::vector<std::string> want;
  };
  // The wording is written out in full here. The T in the time becomes a blank, the empty list of
  // reply words adds nothing, and "indexing": "started" adds the clause about the building. The
  // reasons have one count each, so no-hits goes before no-index though it was logged later, and
  // their codes are not translated. The usual time of 12 and 7 is 9.5, which goes to the even 10.
  const Case cases[] = {
      {"en",
       {"2025-06-01 10:12:00 · codex · silent: there is no index of the chats yet - its building has "
        "been started · words: nginx, deploy · 12 ms",
        "2025-06-01 10:13:00 · claude · silent: the earlier chats do not have these words · words: "
        "***, ёлка · 7 ms · Word matches: {\"state\": \"hunter2secret\", \"ms\": 0.5}",
        "of the last 2: told 0, silent 2 (no-hits 1, no-index 1) · 10 ms as a rule, 12 ms at most"}},
      {"ru",
       {"2025-06-01 10:12:00 · codex · молчала: индекса чатов ещё нет — его сборка запущена · слова: "
        "nginx, deploy · 12 мс",
        "2025-06-01 10:13:00 · claude · молчала: этих слов в прошлых чатах нет · слова: ***, ёлка · "
        "7 мс · Word matches: {\"state\": \"hunter2secret\", \"ms\": 0.5}",
        "из последних 2: подсказала 0, молчала 2 (no-hits 1, no-index 1) · обычно 10 мс, дольше "
        "всего 12 мс"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    TempFolder dir;
    fs::create_directories(dir / "recall");
    write_text(dir / "secrets.txt", "hunter2secret\n");
    write_text(dir / "recall" / "log.jsonl",
               R"({"ts": "2025-06-01T10:12:00", "assistant": "codex", "result": "silent", )"
               R"("reason": "no-index", "indexing": "started", )"
               R"("terms": {"prompt": ["nginx", "deploy"], "reply": []}, "ms": 12})"
               "\n"
               R"({"ts": "2025-06-01T10:13:00", "assistant": "claude", "result": "silent", )"
               R"("reason": "no-hits", "terms": {"prompt": ["hunter2secret", "ёлка"], "reply": []}, )"
               R"("ms": 7, "words": {"state": "hunter2secret", "ms": 0.5}})"
               "\n");
    EXPECT_EQ(why(config_in(dir.path(), c.language), 10), c.want);
  }
}

// ---- The command ----

struct Outcome {
  int code;
  std::string out, err;
};

// Gives the command a data folder with a recall folder in it but no log, and a valid configuration
// in English. A test adds a log or replaces the configuration before it calls run().
class WhyCommand : public ::testing::Test {
 protected:
  WhyCommand() {
    fs::create_directories(m_dir / "data" / "recall");
    // The path is put into the JSON as it is, so it must hold no quote or backslash.
    write_config(R"({"version": 1, "language": "en", "data_dir": ")" + (m_dir / "data").string() + "\"}");
  }
  void write_config(const std::string& text) { write_text(m_dir / "config.json", text); }
  void write_log(const std::string& text) { write_text(m_dir / "data" / "recall" / "log.jsonl", text); }

  // Passes the two variables the command needs here, the home folder and the path of the
  // configuration, instead of the real environment.
  Outcome run(const std::vector<std::string>& words) {
    const platform::Environment env = {{"HOME", m_dir.path().string()},
                                       {"TALVONIX_CONFIG", (m_dir / "config.json").string()}};
    // Emptied on each run, since the tests that go through cases use the same file again and
    // again.
    const int out = ::open((m_dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Refusals end through the program's one exit path, which tells them on standard error.
    testing::internal::CaptureStderr();
    const int code = core::cli::exit_code_of([&] { return why_command(words, env, out); });
    const std::string err = testing::internal::GetCapturedStderr();
    ::close(out);
    return {code, read_text(m_dir / "out"), err};
  }

  TempFolder m_dir;
};

TEST_F(WhyCommand, WrongWordsPrintTheUsage) {
  // The number has to be a word of its own, in plain digits and above zero. A sign, a point or the
  // form with "=" is refused, and so is the Arabic-Indic digit three, which is a digit in Unicode
  // but not in ASCII.
  const std::vector<std::vector<std::string>> cases = {
      {"--last", "0"},      {"5"},
      {"--last", "3", "4"}, {"--last"},
      {"--last=5"},         {"-l", "5"},
      {"--last", "-1"},     {"--last", "+3"},
      {"--last", ""},       {"--last", "1.0"},
      {"--last", "٣"},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(testing::PrintToString(words));
    const Outcome r = run(words);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(core::hint::USAGE) + "\n");
  }
}

TEST_F(WhyCommand, PrintsTheLastCalls) {
  write_log(numbered_rows(0, 12));
  struct Case {
    std::vector<std::string> words;
    int first, count;
  };
  // Twelve rows are logged, 0 to 11. Without words the last 10 are shown, from 2 on; "007" is read
  // as 7 and starts at 5. The long number does not fit in 64 bits and is still taken, as more than
  // there is, so all 12 are shown.
  const Case cases[] = {
      {{}, 2, 10},
      {{"--last", "007"}, 5, 7},
      {{"--last", "99999999999999999999999999"}, 0, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    // The command prints the lines of why() with a line end after each, the totals included.
    std::string want;
    std::vector<Value> shown;
    for (int n = c.first; n < c.first + c.count; ++n) {
      want += _told_row("en", numbered(n)) + "\n";
      shown.push_back(numbered(n));
    }
    want += _totals("en", shown) + "\n";
    const Outcome r = run(c.words);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(WhyCommand, SaysWhereTheLogIsWhenNothingWasLogged) {
  // The current file is the one named, though the older one is read as well.
  const std::string log = (m_dir / "data" / "recall" / "log.jsonl").string();
  struct Case {
    std::string language, want;
  };
  const Case cases[] = {
      {"en",
       "No calls of the hint have been seen yet.\n"
       "Check that the settings of the assistant have the hook line (UserPromptSubmit) with the\n"
       "command:   python3 -m talvonix recall --assistant claude   (or codex)\n"
       "The log of the calls: " +
           log + "\n"},
      {"ru",
       "Вызовов подсказки ещё не было.\n"
       "Проверьте, что в настройке ассистента есть строка хука (UserPromptSubmit) с командой:\n"
       "   python3 -m talvonix recall --assistant claude   (или codex)\n"
       "Журнал вызовов: " +
           log + "\n"},
  };
  // The log exists but holds no row, which is told in the same way as no log at all.
  write_log("not json\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    // The whole configuration is written anew for each language, with the data folder the log was
    // put in.
    write_config(R"({"version": 1, "language": ")" + c.language + R"(", "data_dir": ")" + (m_dir / "data").string() +
                 "\"}");
    const Outcome r = run({});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(WhyCommand, NoneLinesNameTheFixedCommandWithoutReadingAFreedTable) {
  // Once the command is fixed every texts() call makes a new table: the lines must be read
  // while it is still held.
  core::config::set_command("/opt/tv/talvonix-core");
  // Without a log the command prints the help text, the one that has the command in it.
  const Outcome r = run({});
  // The fixed command holds for the whole process. It is dropped before the checks, because other
  // tests here expect "python3 -m talvonix" in the same text.
  core::config::_forget_command();
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("command:   /opt/tv/talvonix-core recall --assistant claude   (or codex)\n"), std::string::npos)
      << r.out;
}

TEST_F(WhyCommand, BadConfigurationIsToldWithExitCodeTwo) {
  // The version is the only key, and the message has to name it, so the user learns what to
  // change.
  write_config(R"({"version": 2})");
  const Outcome r = run({});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  // Only the beginning and the telling part are checked; the words between them may change without
  // breaking the test.
  EXPECT_EQ(r.err.rfind("talvonix: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\"version\" must be 1"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
}

TEST_F(WhyCommand, ClosedOutputStillEndsWithZero) {
  // One row, so the command has something to write and the failing write is really reached.
  write_log(numbered_rows(0, 1));
  const platform::Environment env = {{"HOME", m_dir.path().string()},
                                     {"TALVONIX_CONFIG", (m_dir / "config.json").string()}};
  // Any existing file would do: a descriptor opened for reading refuses each write, without the
  // need for a closed pipe.
  const int closed = ::open((m_dir / "config.json").c_str(), O_RDONLY | O_CLOEXEC);  // no writes
  // Called without run(), which would open an output of its own, and without exit_code_of, so an
  // exception from the failed write would fail the test instead of becoming an exit code.
  EXPECT_EQ(why_command({}, env, closed), 0);
  ::close(closed);
}

}  // namespace
