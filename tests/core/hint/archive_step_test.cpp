/*
 * Checks that the hint's archive lookup chooses exactly what a plain reference lookup chooses from
 * complete rows. Each case fills a temporary database with generated records, once with the word
 * index built and once without it. Two helpers then query that same database, one through the
 * archive step and one by fetching every candidate first, and both render their outcome as text in
 * one format. Comparing the texts covers the counts, the reason, and the chosen items with their
 * order.
 */
#include "core/hint/archive_step.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/hint/choose.hpp"
#include "core/hint/rules.hpp"
#include "core/hook/log_row.hpp"
#include "core/index/reader.hpp"
#include "core/search/index.hpp"
#include "core/search/words_writer.hpp"
#include "core/store/sqlite_db.hpp"
#include "support/temp_folder.hpp"

namespace {

using core::hint::Choice;
using core::hint::RULES;
using core::hint::states::Wanted;
using core::index::Row;

// A clock stuck at zero against the largest possible deadline: time can never cut a lookup short,
// so a slow machine cannot make the two results differ.
double never_late() { return 0; }
constexpr double NO_LIMIT = std::numeric_limits<double>::max();

// `count` speech records of `text`, `per_chat` to a journal and chat, time stamps growing.
struct Written {
  std::string text;
  std::size_t count;
  // Chats are cut by the record number running through the whole case, not restarted for each
  // text. In the first case "deployed nginx" gets numbers 3 to 6 with two to a chat, so 3/2, 4/2,
  // 5/2 and 6/2 spread it over three chats: 1, 2 and 3.
  std::size_t per_chat = 1;
};

// The lookup as it was: every candidate with its text, the index closed, then the choice.
std::string chosen_from_whole_rows(const std::string& cache, const std::vector<std::string>& terms, std::size_t asked,
                                   const Wanted& want) {
  // Both outlive the block below, because the choice needs them after the index is gone.
  std::vector<Row> rows;
  std::set<std::string> clash;
  {
    core::index::Index index(cache, never_late, NO_LIMIT);
    index.state();
    // The session matches the one in the other helper's query. No written record bears it, as
    // their sessions all begin with "s".
    rows = index.fetch(terms, "me");
    clash = index.clashes();
  }
  const core::config::Config cfg;
  const core::hook::Clock clock = never_late;
  const core::hint::HintQuery query{
      .cfg = cfg, .rules = RULES, .clock = clock, .deadline = NO_LIMIT, .terms = terms, .asked = asked, .want = want};
  const Choice choice = choose(query, rows, {}, clash);
  // This wording must stay identical to the other helper's, down to "none" for an absent reason,
  // or equal choices would compare as different.
  std::string out = "found " + std::to_string(rows.size()) + ", narrow " + std::to_string(choice.narrow) + ", reason " +
                    choice.reason.value_or("none") + "\n";
  for (const auto& item : choice.picked) out += base::json::dump(to_json(item)) + "\n";
  return out;
}

std::string chosen_by_find(const std::string& cache, const std::vector<std::string>& terms, std::size_t asked,
                           const Wanted& want) {
  core::hook::LogRow row;
  const core::config::Config cfg;
  const core::hook::Clock clock = never_late;
  const core::hint::HintQuery query{.cfg = cfg,
                                    .rules = RULES,
                                    .clock = clock,
                                    .deadline = NO_LIMIT,
                                    .cache = cache,
                                    .terms = terms,
                                    .asked = asked,
                                    .session = "me",
                                    .want = want};
  // The call returns only the chosen items; the counts and the reason are read back from the log
  // row it fills.
  const auto picked = core::hint::_find(query, {}, row);
  const base::json::Value reason = row.get("reason");
  std::string out = "found " + base::json::dump(row.get("found")) + ", narrow " + base::json::dump(row.get("narrow")) +
                    ", reason " + (reason.is_string() ? reason.as_string() : "none") + "\n";
  for (const auto& item : picked) out += base::json::dump(to_json(item)) + "\n";
  return out;
}

// The archive step, which fetches keys first and reads texts again on demand, chooses what the
// whole rows of the same index give, with and without the word index, also when the texts are
// too many to keep.
TEST(ArchiveStep, FindsWhatTheWholeRowsOfTheSameIndexGive) {
  const std::string long_filler(5000, 'a');  // 1,000 records of it pass what is kept of texts
  struct Case {
    const char* name;
    std::vector<Written> written;
    std::vector<std::string> terms;
    std::size_t asked;
    Wanted want;
  };
  // In the last case "index" occurs only inside "reindexed", never as a word of its own. In the
  // third, all 1,100 records name nginx, but only the last 200 speak of a breakage.
  const Case cases[] = {
      {"narrow words and a pair",
       {{"fixed nginx and certbot", 3}, {"deployed nginx", 4, 2}, {"broke certbot", 2}, {"nginxes reindexed", 5}},
       {"nginx", "certbot"},
       2,
       {}},
      {"a wide word past scan, long texts",
       {{"fixed nginx again " + long_filler, 1030, 7}, {"deployed certbot " + long_filler, 3}},
       {"nginx", "certbot"},
       1,
       {}},
      {"a wide word asked for fixes",
       {{"we checked nginx " + long_filler, 900, 30}, {"nginx broke " + long_filler, 200, 30}},
       {"nginx"},
       1,
       {{"breakage", "fix"}, false}},
      {"nothing whole", {{"reindexed all", 8}}, {"index"}, 1, {}},
  };
  for (const auto& c : cases) {
    for (const bool has_words : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (has_words ? ", word index" : ""));
      const platform_test::TempFolder temp;
      const std::string cache = (temp.path() / "talks.db").string();
      {
        // The block closes this writing connection before either lookup opens the database.
        core::store::sqlite::Connection conn = core::search::open_cache(cache);
        std::size_t n = 0;
        for (const auto& w : c.written) {
          for (std::size_t i = 0; i < w.count; ++i, ++n) {
            char ts[32];
            std::snprintf(ts, sizeof ts, "2024-%02zu-%02zuT10:%02zu:00Z", 1 + n / 600 % 12, 1 + n / 20 % 28, n % 20);
            const std::string chat = std::to_string(n / w.per_chat) + "-" + std::to_string(w.text.size());
            // One text fills both `low` and `text`, which works because the fixture texts have no
            // capitals; a text with capitals would need a lowered copy here.
            conn.execute(
                "INSERT INTO records (path, idx, sub, ts, session, kind, low, text, source, role) "
                "VALUES (?, ?, 0, ?, ?, 'speech', ?, ?, 'claude', 'user')",
                {"/nonexistent-talvonix/" + chat + ".jsonl", static_cast<std::int64_t>(n), std::string(ts), "s" + chat,
                 w.text, w.text});
          }
        }
        conn.commit();
        // The word index is built in its own transaction, after the records it covers are
        // committed.
        if (has_words) {
          conn.begin();
          core::search::WordsWriter words(conn);
          words.finish();
          conn.commit();
        }
      }
      EXPECT_EQ(chosen_by_find(cache, c.terms, c.asked, c.want),
                chosen_from_whole_rows(cache, c.terms, c.asked, c.want));
    }
  }
}

}  // namespace
