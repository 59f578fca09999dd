// Which findings balance() lists when there are more than the limit.
#include "core/search/findings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/config/config.hpp"
#include "core/talks/archive_ids.hpp"
#include "core/talks/secrets.hpp"
#include "support/talks_env.hpp"
#include "support/temp_folder.hpp"

namespace {

using core::search::balance;
using core::talks::Record;

// `count` hits of `kind`, stamped so that a larger `first` is newer; "k-n" in the text.
std::vector<Record> hits_of(const std::string& kind, int count, int first) {
  std::vector<Record> out;
  for (int i = 0; i < count; ++i) {
    Record r;
    r.kind = kind;
    char ts[32];
    std::snprintf(ts, sizeof ts, "2026-01-01T00:%02d:%02d", (first - i) / 60, (first - i) % 60);
    r.ts = ts;
    r.text = kind + "-" + std::to_string(i);
    out.push_back(r);
  }
  return out;
}

// Newest first, as the search gives them.
std::vector<Record> merged(std::vector<std::vector<Record>> groups) {
  std::vector<Record> all;
  for (auto& g : groups) all.insert(all.end(), g.begin(), g.end());
  std::stable_sort(all.begin(), all.end(), [](const Record& a, const Record& b) { return a.ts > b.ts; });
  return all;
}

std::map<std::string, int> kinds_in(const std::vector<Record>& records) {
  std::map<std::string, int> n;
  for (const auto& r : records) ++n[r.kind];
  return n;
}

bool is_newest_first(const std::vector<Record>& records) {
  for (size_t i = 1; i < records.size(); ++i) {
    if (records[i - 1].ts < records[i].ts) return false;
  }
  return true;
}

TEST(Balance, CapsOutputAndTakesKindsInTurns) {
  struct Case {
    std::string name;
    std::vector<Record> hits;
    std::int64_t limit;
    std::map<std::string, int> want;
  };
  const Case cases[] = {
      {"30 speech, 10 output",
       merged({hits_of("speech", 30, 100), hits_of("result", 10, 95)}),
       20,
       {{"speech", 15}, {"result", 5}}},
      {"output fills what speech leaves",
       merged({hits_of("speech", 3, 100), hits_of("result", 30, 90)}),
       20,
       {{"speech", 3}, {"result", 17}}},
      {"turns decide the last place",
       merged({hits_of("speech", 10, 300), hits_of("command", 10, 200), hits_of("edit", 10, 100)}),
       20,
       {{"speech", 7}, {"command", 7}, {"edit", 6}}},
      {"limit 1 lists the newest output",
       merged({hits_of("speech", 5, 100), hits_of("result", 2, 50)}),
       1,
       {{"result", 1}}},
      {"other kinds are never chosen", merged({hits_of("hint", 5, 100), hits_of("speech", 5, 50)}), 3, {{"speech", 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chosen = balance(c.hits, c.limit);
    EXPECT_EQ(kinds_in(chosen), c.want);
    EXPECT_TRUE(is_newest_first(chosen));
  }
}

TEST(Balance, TakesTheNewestOfEachKind) {
  const auto hits = merged({hits_of("speech", 30, 100), hits_of("result", 10, 95)});
  const auto chosen = balance(hits, 20);
  for (const auto& r : chosen) {
    const int n = std::stoi(r.text.substr(r.text.find('-') + 1));
    EXPECT_LT(n, r.kind == "speech" ? 15 : 5) << r.text;
  }
}

TEST(Balance, LeavesFewHitsAndOddLimitsAlone) {
  const auto hits = merged({hits_of("result", 5, 100), hits_of("speech", 10, 90)});
  EXPECT_EQ(balance(hits, 20), hits);
  EXPECT_EQ(balance(hits, 15), hits);
  EXPECT_EQ(balance(hits, 0), hits);
  // A negative limit drops the last ones and chooses nothing.
  EXPECT_EQ(balance(hits, -2), std::vector<Record>(hits.begin(), hits.end() - 2));
  EXPECT_EQ(balance(hits, -20), std::vector<Record>());
}

// The two lines after the findings when more were found than shown: the counts, then the tips
// that apply (command output above 30 % of all findings; findings of more than one month).
TEST(PrintHits, TheFooterAdvisesByShareAndMonths) {
  talks_test::Settings settings(R"({"version": 1, "language": "en"})");
  platform_test::TempFolder no_archive;
  struct Case {
    int results, speech_in_march;
    std::string tail;
  };
  const Case cases[] = {
      {18, 0,
       "\nshown 20 of 57  ·  {'result': 18, 'speech': 39}  ·  {'2026-01': 57}\n"
       "narrow the query: add a word or a -minus-word · --no-out drops the output of commands\n"},
      {17, 0,
       "\nshown 20 of 57  ·  {'result': 17, 'speech': 40}  ·  {'2026-01': 57}\nnarrow the query: add a word or a -minus-word\n"},
      {17, 1,
       "\nshown 20 of 57  ·  {'result': 17, 'speech': 40}  ·  {'2026-01': 56, '2026-03': 1}\n"
       "narrow the query: add a word or a -minus-word · --since / --until narrow by date\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.results);
    auto hits = merged({hits_of("result", c.results, 3000), hits_of("speech", 57 - c.results, 2000)});
    for (int i = 0; i < c.speech_in_march; ++i) hits[static_cast<size_t>(i)].ts = "2026-03-01T12:00:00";
    for (auto& r : hits) r.path = (no_archive / "j.jsonl").string();
    core::search::PrintOptions options;
    options.roots = std::vector<std::string>{no_archive.path().string()};
    options.total = 57;
    options.shown = std::vector<Record>(hits.begin(), hits.begin() + 20);
    testing::internal::CaptureStdout();
    core::search::print_hits(hits, options);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_GE(out.size(), c.tail.size());
    EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail);
  }
}

// Texts long enough to be masked on several threads before printing are printed as each is
// masked alone, in order, masked in both forms and plain with --raw.
TEST(PrintHits, LongTextsAreMaskedAsEachAloneInOrder) {
  talks_test::Settings settings(R"({"version": 1, "language": "en"})");
  platform_test::TempFolder no_archive;
  std::vector<Record> hits;
  for (int i = 0; i < 12; ++i) {
    Record r;
    r.kind = "result";
    r.ts = "2026-01-01T00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    r.path = (no_archive / "j.jsonl").string();
    r.text = "run " + std::to_string(i) + " export API_TOKEN=sk-live-" + std::string(24, static_cast<char>('a' + i)) +
             "\n" + std::string(static_cast<size_t>(20000 + 1000 * i), 'x');
    hits.push_back(r);
  }
  core::search::PrintOptions options;
  options.roots = std::vector<std::string>{no_archive.path().string()};
  for (const bool raw : {false, true}) {
    for (const bool as_json : {false, true}) {
      SCOPED_TRACE(std::string(raw ? "raw" : "masked") + (as_json ? " json" : " text"));
      options.raw = raw;
      options.as_json = as_json;
      testing::internal::CaptureStdout();
      core::search::print_hits(hits, options);
      const std::string out = testing::internal::GetCapturedStdout();
      size_t at = 0;
      for (const Record& r : hits) {
        // The first line of the text as shown, the same in both forms.
        const std::string shown = raw ? r.text : core::talks::mask_secrets(r.text);
        const std::string want = shown.substr(0, shown.find('\n'));
        const size_t found = out.find(want, at);
        ASSERT_NE(found, std::string::npos) << want;
        at = found + want.size();
        EXPECT_EQ(out.find(r.text.substr(0, r.text.find('\n'))) != std::string::npos, raw);
      }
    }
  }
}

// A finding's id is printed long when another journal's id begins with the same six digits:
// another journal of the list given, or of the findings when the list lacks theirs, or of the
// archive walked when no list is given; ids given with the list stand for their journals.
TEST(PrintHits, LongIdsWhereJournalsOfTheListOrTheFindingsShareDigits) {
  talks_test::Settings settings(R"({"version": 1, "language": "en"})");
  platform_test::TempFolder dir;
  const std::string a = (dir / "a.jsonl").string();
  const std::string b = (dir / "b.jsonl").string();
  const std::string c = (dir / "c.jsonl").string();
  const std::string a_id = "3fa9c2" + std::string(34, '0');
  platform_test::write_text(dir / core::talks::archive_ids::NAME,
                            R"({"files": {"a.jsonl": ")" + a_id + R"(", "b.jsonl": "3fa9c2)" + std::string(34, '1') +
                                R"(", "c.jsonl": "abcdef)" + std::string(34, '2') + "\"}}");
  for (const std::string& path : {a, b, c}) platform_test::write_text(path, "");
  const auto hit = [](const std::string& path, int idx) {
    Record r;
    r.kind = "speech";
    r.ts = "2026-01-01T00:00:00";
    r.path = path;
    r.idx = idx;
    r.text = "words";
    return r;
  };
  const std::string other_id = "3fa9c2" + std::string(34, '9');
  struct Case {
    const char* name;
    std::vector<Record> hits;
    std::optional<std::vector<std::string>> journals;
    std::vector<std::string> journal_ids;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"both in the list",
       {hit(a, 1), hit(c, 2)},
       std::vector<std::string>{a, b, c},
       {},
       {"3fa9c2000000-1", "abcdef-2"}},
      {"one of the findings",
       {hit(a, 1), hit(b, 2), hit(a, 3)},
       std::vector<std::string>{a, c},
       {},
       {"3fa9c2000000-1", "3fa9c2111111-2", "3fa9c2000000-3"}},
      {"neither",
       {hit(a, 1), hit(c, 2), hit(a, 3)},
       std::vector<std::string>{a, c},
       {},
       {"3fa9c2-1", "abcdef-2", "3fa9c2-3"}},
      {"a list with a journal twice", {hit(a, 1)}, std::vector<std::string>{a, c, a}, {}, {"3fa9c2-1"}},
      {"an id given",
       {hit(a, 1), hit(c, 2)},
       std::vector<std::string>{a, c},
       {"", other_id},
       {"3fa9c2000000-1", "abcdef-2"}},
      {"ids of another list",
       {hit(a, 1), hit(c, 2)},
       std::vector<std::string>{a, c},
       {other_id},
       {"3fa9c2-1", "abcdef-2"}},
      {"the archive walked", {hit(a, 1), hit(c, 2)}, std::nullopt, {}, {"3fa9c2000000-1", "abcdef-2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::search::PrintOptions options;
    options.roots = std::vector<std::string>{dir.path().string()};
    options.journals = c.journals;
    options.journal_ids = c.journal_ids;
    testing::internal::CaptureStdout();
    core::search::print_hits(c.hits, options);
    const std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> ids;
    for (size_t at = out.find(" · "); at != std::string::npos; at = out.find(" · ", at + 1)) {
      const size_t end = out.find("]\n", at);
      if (end != std::string::npos && out.find(" · ", at + 1) > end) ids.push_back(out.substr(at + 4, end - at - 4));
    }
    EXPECT_EQ(ids, c.want) << out;
  }
}

// A finding whose journal id cannot be worked out (its folder's registry is damaged) ends the
// output at its own row: the rows before it are printed, in the text form; nothing is in JSON.
TEST(PrintHits, AJournalIdThatFailsEndsTheOutputAtItsRow) {
  talks_test::Settings settings(R"({"version": 1, "language": "en"})");
  platform_test::TempFolder dir;
  std::filesystem::create_directories(dir / "bad");
  platform_test::write_text(dir / "bad" / core::talks::archive_ids::NAME, R"({"files": {"j.jsonl": "short"}})");
  std::vector<Record> hits;
  for (const char* folder : {"good", "bad"}) {
    Record r;
    r.kind = "speech";
    r.ts = "2026-01-01T00:00:00";
    r.path = (dir / folder / "j.jsonl").string();
    r.text = std::string("words in ") + folder;
    hits.push_back(r);
  }
  for (const bool as_json : {false, true}) {
    SCOPED_TRACE(as_json ? "json" : "text");
    core::search::PrintOptions options;
    options.as_json = as_json;
    options.roots = std::vector<std::string>{dir.path().string()};
    // Their ids known, so that only the ids of the rows are worked out.
    options.journals = std::vector<std::string>{hits[0].path, hits[1].path};
    options.journal_ids = {std::string(40, 'a'), std::string(40, 'b')};
    testing::internal::CaptureStdout();
    EXPECT_THROW(core::search::print_hits(hits, options), core::config::ConfigError);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("words in good") != std::string::npos, !as_json) << out;
    EXPECT_EQ(out.find("words in bad"), std::string::npos) << out;
  }
}

// Shown texts fetched after the printing's work began (PrintAhead, Texts::filled_later) print
// as texts in place from the start do: masked, cut and summed up alike in every form, however
// many of them were told ready before the printing; a printing given up after a part was
// fetched ends without waiting for the rest.
TEST(PrintHits, TextsFilledAfterTheWorkBeganPrintAsTextsInPlace) {
  talks_test::Settings settings(R"({"version": 1, "language": "en"})");
  platform_test::TempFolder no_archive;
  std::vector<Record> hits;
  for (int i = 0; i < 9; ++i) {
    Record r;
    r.kind = i % 3 == 0 ? "result" : "speech";
    r.source = i % 2 == 0 ? "claude" : "codex";
    r.ts = "2026-0" + std::to_string(1 + i / 5) + "-01T00:00:0" + std::to_string(9 - i);
    r.path = (no_archive / "j.jsonl").string();
    r.idx = i;
    r.text = "run " + std::to_string(i) + " export API_TOKEN=sk-live-" + std::string(24, static_cast<char>('a' + i)) +
             "\n" + std::string(static_cast<size_t>(300 * i), 'x') + " line two";
    hits.push_back(r);
  }
  // The shown rows as the search gives them: without their texts, fetched later.
  const std::vector<size_t> shown = {0, 2, 3, 7};
  struct Form {
    const char* name;
    bool as_json, raw, full;
  };
  const Form forms[] = {{"text", false, false, false},
                        {"json", true, false, false},
                        {"full", false, false, true},
                        {"raw", false, true, false}};
  for (const Form& form : forms) {
    core::search::PrintOptions options;
    options.roots = std::vector<std::string>{no_archive.path().string()};
    options.as_json = form.as_json;
    options.raw = form.raw;
    options.full = form.full;
    options.width = 40;
    options.total = static_cast<std::int64_t>(hits.size());
    std::vector<Record>& rows = options.shown.emplace();
    for (const size_t i : shown) rows.push_back(hits[i]);
    testing::internal::CaptureStdout();
    core::search::print_hits(hits, options);
    const std::string want = testing::internal::GetCapturedStdout();
    // The fixture's secrets are hidden unless raw: the masking is part of what is compared.
    ASSERT_EQ(want.find("sk-live-") != std::string::npos, form.raw) << want;
    for (const size_t told : {size_t{0}, size_t{1}, shown.size()}) {
      SCOPED_TRACE(std::string(form.name) + ", told ready: " + std::to_string(told));
      for (Record& row : rows) row.text.clear();
      core::search::PrintAhead ahead(hits, options, core::search::PrintAhead::Texts::filled_later);
      // The maskers get the time to begin: one that took a text not yet told ready would mask
      // it empty.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (size_t k = 0; k < rows.size(); ++k) {
        rows[k].text = hits[shown[k]].text;
        if (k < told) ahead.texts_ready(k + 1);
      }
      testing::internal::CaptureStdout();
      core::search::print_hits(hits, options, ahead);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
    }
    SCOPED_TRACE(std::string(form.name) + ", given up");
    for (Record& row : rows) row.text.clear();
    core::search::PrintAhead abandoned(hits, options, core::search::PrintAhead::Texts::filled_later);
    rows[0].text = hits[shown[0]].text;
    abandoned.texts_ready(1);
  }
}

}  // namespace
