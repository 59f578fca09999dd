// The listing behind recall list over a small real talks.db: which records pass the word,
// nearness and state tests, their order, the limit, and what it gives back.
#include "core/recall/listing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/index/reader.hpp"
#include "core/search/ids.hpp"
#include "core/search/index.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using core::recall::ListCall;
using core::recall::listed;
using core::recall::Listing;

std::string claude_line(const std::string& session, const std::string& ts, const std::string& text) {
  Value line = Value::object();
  line.set("type", "user");
  line.set("timestamp", ts);
  line.set("sessionId", session);
  Value message = Value::object();
  message.set("role", "user");
  message.set("content", text);
  line.set("message", std::move(message));
  return base::json::dump(line) + "\n";
}

std::string filler(int words) {
  std::string out;
  for (int i = 0; i < words; ++i) out += " filler";
  return out;
}

class Listed : public ::testing::Test {
 protected:
  Listed() {
    fs::create_directories(m_archive);
    m_cfg.data_dir = (m_dir / "data").string();
    m_cfg.language = "en";
    m_call.cache = m_cache.string();
  }

  // One journal per chat; `texts` become its lines, stamped one minute apart from `day`.
  void write_chat(const std::string& session, const std::string& day, const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      out += claude_line(session, day + "T10:0" + std::to_string(i) + ":00Z", texts[i]);
    }
    platform_test::write_text(m_archive / (session + ".jsonl"), out);
  }

  void index() { core::search::refresh_cache(std::vector<std::string>{m_archive.string()}, m_cache.string()); }

  std::string address(const std::string& session, int line) const {
    return core::search::path_id((m_archive / (session + ".jsonl")).string()) + "-" + std::to_string(line);
  }

  std::vector<std::string> addresses(const Listing& listing) const {
    std::vector<std::string> out;
    for (const auto& row : listing.rows) out.push_back(row.address);
    return out;
  }

  platform_test::TempFolder m_dir;
  fs::path m_archive = m_dir / "archive";
  fs::path m_cache = m_dir / "talks.db";
  core::config::Config m_cfg;
  ListCall m_call;
};

TEST_F(Listed, KeepsRecordsWithEveryWordWhole) {
  write_chat("a", "2026-01-10",
             {"the deploy went out",                // 0: whole
              "the deployment went out",            // 1: inside a longer word
              "the _deploy flag",                   // 2: an underscore before it
              "деплой: deployа прошёл",             // 3: a Cyrillic ending keeps it whole
              "deploy and worker side by side",     // 4: both words close
              "deploy" + filler(60) + " worker"});  // 5: both words, too far apart
  index();
  EXPECT_EQ(addresses(listed(m_cfg, {"Deploy"}, m_call)),
            (std::vector<std::string>{address("a", 5), address("a", 4), address("a", 3), address("a", 0)}));
  EXPECT_EQ(addresses(listed(m_cfg, {"deploy", "worker"}, m_call)), (std::vector<std::string>{address("a", 4)}));

  const Listing none = listed(m_cfg, {"nowhere"}, m_call);
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.total, 0u);
  EXPECT_EQ(none.read, std::nullopt);
}

TEST_F(Listed, OrdersNewestFirstThenByPathAndLine) {
  // Two journals with the same stamps: the later path first, then the later line.
  platform_test::write_text(m_archive / "p1.jsonl", claude_line("p1", "2026-01-10T10:00:00Z", "cache one") +
                                                        claude_line("p1", "2026-01-10T10:00:00Z", "cache two"));
  platform_test::write_text(m_archive / "p2.jsonl", claude_line("p2", "2026-01-10T10:00:00Z", "cache three"));
  write_chat("p0", "2026-01-11", {"cache newest"});
  index();
  const Listing listing = listed(m_cfg, {"cache"}, m_call);
  EXPECT_EQ(addresses(listing),
            (std::vector<std::string>{address("p0", 0), address("p2", 0), address("p1", 1), address("p1", 0)}));
  EXPECT_EQ(listing.rows[0].day, "2026-01-11");
  EXPECT_EQ(listing.rows[0].piece, "cache newest");
  EXPECT_EQ(listing.rows[0].origin, std::nullopt);

  m_call.with_origin = core::recall::WithOrigin::yes;
  EXPECT_EQ(listed(m_cfg, {"cache"}, m_call).rows[0].origin, "client: Claude Code · role: user");
}

TEST_F(Listed, ALimitCutsTheRowsButNotTheTotal) {
  write_chat("a", "2026-01-10", {"cache 1", "cache 2", "cache 3"});
  index();
  struct Case {
    std::int64_t limit;
    std::size_t rows;
  };
  for (const Case c : {Case{2, 2}, Case{0, 0}, Case{-1, 0}, Case{30, 3}}) {
    SCOPED_TRACE(c.limit);
    m_call.limit = c.limit;
    const Listing listing = listed(m_cfg, {"cache"}, m_call);
    EXPECT_EQ(listing.rows.size(), c.rows);
    EXPECT_EQ(listing.total, 3u);
  }
}

TEST_F(Listed, LeavesOutTheChatSinceItsCompaction) {
  write_chat("cur", "2026-01-10", {"cache early", "cache late"});
  write_chat("other", "2026-01-09", {"cache elsewhere"});
  index();
  m_call.session = "cur";
  EXPECT_EQ(addresses(listed(m_cfg, {"cache"}, m_call)), (std::vector<std::string>{address("other", 0)}));
  m_call.compact = "2026-01-10T10:01:00Z";
  EXPECT_EQ(addresses(listed(m_cfg, {"cache"}, m_call)),
            (std::vector<std::string>{address("cur", 0), address("other", 0)}));
}

// With more matches than max(hi, scan), only the newest `scan` are tested for the state.
TEST_F(Listed, TestsTheStateOnTheNewestRecordsOnly) {
  write_chat("a", "2026-01-10",
             {"we fixed the cache", "we fixed the cache again", "we fixed the cache once more", "cache deploy"});
  index();
  core::hint::Rules rules = core::hint::RULES;
  rules.hi = 1;
  rules.scan = 4;
  m_call.rules = &rules;
  m_call.state = "fix";
  const Listing all = listed(m_cfg, {"cache"}, m_call);
  EXPECT_EQ(all.total, 3u);
  EXPECT_EQ(all.read, std::nullopt);

  rules.scan = 2;
  const Listing newest = listed(m_cfg, {"cache"}, m_call);
  EXPECT_EQ(addresses(newest), (std::vector<std::string>{address("a", 2)}));  // of lines 3 and 2
  EXPECT_EQ(newest.total, 1u);
  EXPECT_EQ(newest.read, 2u);
}

TEST_F(Listed, GivesNothingPastTheDeadline) {
  write_chat("a", "2026-01-10", {"we fixed the cache"});
  index();
  // The deadline is `budget` after the clock's first reading; every later reading is past it.
  bool is_started = false;
  m_call.clock = [&is_started] {
    const double now = is_started ? 100.0 : 0.0;
    is_started = true;
    return now;
  };
  m_call.budget = 20.0;
  EXPECT_THROW(listed(m_cfg, {"cache"}, m_call), core::hook::OutOfTime);
}

TEST_F(Listed, AMissingIndexIsMissing) { EXPECT_THROW(listed(m_cfg, {"cache"}, m_call), core::hook::Missing); }

}  // namespace
