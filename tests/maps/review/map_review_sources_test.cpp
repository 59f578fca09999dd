// Review sources over real journals: registration, the bounded table's release into retired
// marks, revival, the journal's end, and the catch-up that walks the marks in turn. Every
// state a test leaves must still pass the state's own load checks.
#include "maps/review/map_review_sources.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "maps/review/map_review.hpp"
#include "maps/review/map_review_scan.hpp"
#include "platform/clock.hpp"
#include "platform/os_error.hpp"
#include "support/chat_journals.hpp"
#include "support/temp_folder.hpp"

namespace maps::review::map_review {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using platform_test::write_text;

// One complete user line with its line feed. Scanning it counts one message of 8 characters, the
// length of "question", and the expected totals below rest on that.
const std::string LINE = journal_lines::claude_user("s", "/w", "question");

// Each test gets its own archive folders and data folder, plus a state held in memory only.
// Nothing here goes through the store's load or save.
struct Archives {
  platform_test::TempFolder box;
  core::config::Config cfg;
  Value state = empty();
  // The archive folders must exist before journal() is used, because fs::canonical throws on a
  // path that isn't there.
  Archives() {
    fs::create_directories(box / "claude");
    fs::create_directories(box / "codex");
    cfg.archives = {{"claude", (box / "claude").string()}, {"codex", (box / "codex").string()}};
    cfg.data_dir = (box / "data").string();
  }
  // Resolves links in the folder first, so the returned path can be compared as text with the path
  // a source records. A second call with the same name replaces the contents.
  fs::path journal(const std::string& name, const std::string& text) {
    const fs::path path = fs::canonical(box / "claude") / name;
    write_text(path, text);
    return path;
  }
  Value event(const std::string& session, const fs::path& path) {
    Value e = Value::object();
    e.set("session_id", session);
    e.set("transcript_path", path.string());
    return e;
  }
  // Rewrites the session's journal on each call and then registers it, so repeating a call with
  // the same text presents an unchanged journal.
  std::optional<std::string> add(const std::string& session, const std::string& text, Fresh fresh = Fresh::no) {
    return register_source(cfg, state, event(session, journal(session + ".jsonl", text)), "claude", "web", fresh);
  }
  // The key must be registered, since a failed lookup would be dereferenced. The reference points
  // into `state`, so writes through it change the state under test.
  Value& source(const std::string& key) { return *state.find("sources")->find(key); }
  // Runs the check on a copy, so whatever it does to its argument can't reach later expectations.
  // On failure the whole state is printed.
  void passes_load_checks() {
    Value copy = state;
    EXPECT_NO_THROW(_check_v2(copy)) << encoded(state);
  }
};

TEST(MapReviewRegister, FindsTheSameChatAndRefusesJournalsOutsideTheArchives) {
  Archives a;
  // The path lies beside the two archive folders, and no such file is written. The refusal
  // therefore depends on the location alone.
  Value bad = a.event("s1", a.box / "elsewhere.jsonl");
  try {
    (void)register_source(a.cfg, a.state, bad, "claude", "web");
    ADD_FAILURE() << "no refusal";
  } catch (const ReviewError& error) {
    EXPECT_STREQ(error.what(), "transcript_path is outside configured archives");
  }
  // The event is rebuilt for each field, so only the field under test is odd. Null, empty text and
  // a number all yield nullopt, whereas a path outside the archives throws.
  for (const char* missing : {"session_id", "transcript_path"}) {
    SCOPED_TRACE(missing);
    Value event = a.event("s1", a.journal("s1.jsonl", LINE));
    for (const Value& odd : {Value(), Value(""), Value(5)}) {
      event.set(missing, odd);
      EXPECT_EQ(register_source(a.cfg, a.state, event, "claude", "web"), std::nullopt);
    }
  }
  // Neither the refusal nor the six odd events may leave a source behind.
  EXPECT_EQ(a.state.find("sources")->size(), 0u);
  const auto first = a.add("s1", LINE);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 12u);
  // The same session finds its existing source: same key, still one entry, and `seen` stays at 1.
  EXPECT_EQ(a.add("s1", LINE), first);
  EXPECT_EQ(a.state.find("sources")->size(), 1u);
  EXPECT_EQ(a.source(*first).int_at("seen"), 1);
  EXPECT_EQ(a.source(*first).string_at("mark")->size(), 64u);
  a.passes_load_checks();
}

TEST(MapReviewRegister, AMovedJournalIsFollowedOnlyWhenItMatchesTheCursor) {
  Archives a;
  const auto key = a.add("s1", LINE + LINE);
  // Scanning moves the cursor behind both lines. Without it there would be no read text for the
  // moved journal to match.
  scan(a.cfg, a.source(*key));
  // Three lines begin with the same two that were read, so the source follows to the new path
  // under its old key.
  const fs::path same = a.journal("moved.jsonl", LINE + LINE + LINE);
  EXPECT_EQ(register_source(a.cfg, a.state, a.event("s1", same), "claude", "web"), key);
  EXPECT_EQ(*a.source(*key).string_at("path"), same.string());
  // One line ends before the cursor, which stands after two. The call throws and the source keeps
  // the path it had.
  const fs::path shorter = a.journal("short.jsonl", LINE);
  EXPECT_THROW(register_source(a.cfg, a.state, a.event("s1", shorter), "claude", "web"), ReviewError);
  EXPECT_EQ(*a.source(*key).string_at("path"), same.string());
}

TEST(MapReviewRegister, AFreshChatStartsAtItsLastCompleteLine) {
  Archives a;
  // The unfinished fourth line stays out of the start position, so it can still be read once it is
  // complete. `line` stays 0 because the skipped lines aren't counted.
  const auto key = a.add("s1", LINE + LINE + LINE + "{\"half", Fresh::yes);
  const std::int64_t end = static_cast<std::int64_t>(3 * LINE.size());
  EXPECT_EQ(a.source(*key).int_at("pos"), end);
  EXPECT_EQ(a.source(*key).int_at("boundary"), end);
  EXPECT_EQ(a.source(*key).int_at("line"), 0);
  // A journal that doesn't exist yet is still registered, at position 0 with the digest of no
  // bytes as its mark.
  const Value missing = a.event("s2", fs::canonical(a.box / "claude") / "not-yet.jsonl");
  const auto none = register_source(a.cfg, a.state, missing, "claude", "web", Fresh::yes);
  EXPECT_EQ(a.source(*none).int_at("pos"), 0);
  EXPECT_EQ(*a.source(*none).string_at("mark"), digest(""));
  a.passes_load_checks();
}

TEST(MapReviewJournalEnd, StopsAtTheLastLineFeedAndRefusesAFifoAtOnce) {
  Archives a;
  std::string far(100000, 'x');
  // Index 29999 holds the only line feed, so the end is 30000 and the search must go back through
  // 70000 bytes to find it.
  far[29999] = '\n';
  struct Case {
    std::string name, text;
    std::int64_t end;
  };
  const Case cases[] = {{"empty", "", 0},
                        {"no line feed", "abc", 0},
                        {"ends with one", "ab\ncd\n", 6},
                        {"in the second block", far, 30000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = journal_end(a.journal("j.jsonl", c.text));
    EXPECT_EQ(got.first, c.end);
    // The mark covers at most the 256 bytes before the end. For end 6 that is all six bytes; for
    // end 30000 it is bytes 29744 to 29999.
    EXPECT_EQ(got.second, digest(c.text.substr(c.end > 256 ? c.end - 256 : 0, c.end > 256 ? 256 : c.end)));
  }
  // Past its deadline a journal without any line end is not read on: it starts at 0.
  const auto late = journal_end(a.journal("big.jsonl", std::string(1 << 20, 'x') + "\n" + std::string(4 << 20, 'y')),
                                platform::monotonic_ns() - 1);
  // The line feed sits behind 4 MiB of text. With the deadline already past, the search gives up
  // before reaching it and reports the start of the file.
  EXPECT_EQ(late.first, 0);
  EXPECT_EQ(late.second, digest(""));
  const fs::path fifo = a.box / "claude" / "pipe.jsonl";
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // blocking open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(journal_end(fifo), platform::OsError);
  // A fresh registration on a FIFO starts at 0 instead of hanging.
  const auto key = register_source(a.cfg, a.state, a.event("p", fifo), "claude", "web", Fresh::yes);
  EXPECT_EQ(a.source(*key).int_at("pos"), 0);
}

TEST(MapReviewRetired, RetireReviveAndNextSeen) {
  Archives a;
  EXPECT_EQ(next_seen(a.state), 1);
  const auto unread = a.add("s0", LINE);
  retire(a.state, *unread);
  EXPECT_EQ(a.state.find("retired")->size(), 0u);  // pos 0 leaves no mark
  const auto key = a.add("s1", LINE);
  Value& source = a.source(*key);
  scan(a.cfg, source);
  source.set("told", "5");
  retire(a.state, *key);
  // Marks are filed under client and session, not under the source's key. The unread count is
  // dropped, while `told` is carried over unchanged.
  const Value* mark = a.state.find("retired")->find("claude:s1");
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->find("users"), nullptr);
  EXPECT_EQ(mark->find("error"), nullptr);
  EXPECT_EQ(*mark->string_at("told"), "5");
  a.passes_load_checks();
  // The journal still ends at the mark's cursor. Once it is rewritten with a second line it counts
  // as grown, and behind() reports that one mark.
  EXPECT_FALSE(grown(a.cfg, *mark));
  write_text(*mark->string_at("path"), LINE + LINE);
  EXPECT_TRUE(grown(a.cfg, *a.state.find("retired")->find("claude:s1")));
  EXPECT_EQ(behind(a.cfg, a.state), 1);
  a.add("s2", LINE);  // seen 2, after the mark's 1
  const std::string revived = revive(a.state, "claude:s1");
  EXPECT_NE(revived, *key);
  EXPECT_EQ(a.source(revived).int_at("users"), 0);
  // Reviving counts as a new sighting: s2 already holds 2, so the source gets 3 rather than its
  // old 1.
  EXPECT_EQ(a.source(revived).int_at("seen"), 3);
  EXPECT_EQ(a.source(revived).find("error_kind"), nullptr);
  scan(a.cfg, a.source(revived));
  EXPECT_EQ(a.source(revived).int_at("users"), 1);  // only the line added since
  a.passes_load_checks();
  // Unknown names throw in both directions, for a source key and for a mark's name.
  EXPECT_THROW(retire(a.state, "nokey"), std::out_of_range);
  EXPECT_THROW(revive(a.state, "claude:none"), std::out_of_range);
}

TEST(MapReviewRelease, KeepsFrozenAndUnreviewedSourcesAndCountsTheLost) {
  Archives a;
  // 128 sources read to their end, with nothing unreviewed; a few of them held.
  std::vector<std::string> keys;
  for (int i = 0; i < 128; ++i) {
    const auto key = a.add("s" + std::to_string(i), LINE);
    scan(a.cfg, a.source(*key));
    // Zeroed counts stand for a source whose messages have all been reviewed. Together with a
    // cursor at the journal's end, that makes it ready for release.
    a.source(*key).set("users", 0);
    a.source(*key).set("chars", 0);
    keys.push_back(*key);
  }
  // Each of the first four sources gets one reason to stay: it is active, has an unreviewed
  // message, has a grown journal, or is frozen in a request.
  a.state.set("active", keys[0]);
  a.source(keys[1]).set("users", 1);
  write_text(*a.source(keys[2]).string_at("path"), LINE + LINE);  // grew: stays
  Value request = base::json::parse(R"({"id": "R1", "projects": {"web": "/m"}, "results": {}, "spans": {}})");
  Value span = Value::object();
  span.set("start", 0);
  span.set("end", 0);
  span.set("users", 0);
  span.set("chars", 0);
  request.find("spans")->set(keys[3], span);
  // The load checks want a span to start at its source's boundary, so the boundary is set to the
  // span's 0.
  a.source(keys[3]).set("boundary", 0);
  a.state.find("requests")->push_back(request);
  EXPECT_TRUE(room(a.cfg, a.state));
  const Value& sources = *a.state.find("sources");
  EXPECT_EQ(sources.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_NE(sources.find(keys[i]), nullptr) << i;
  // All 124 releasable sources go at once, not just the one needed to get below 128.
  EXPECT_EQ(a.state.find("retired")->size(), 124u);
  a.passes_load_checks();
  // A vanished journal is given up only while the table stays full after the first pass.
  Archives b;
  for (int i = 0; i < 128; ++i) {
    const auto key = b.add("s" + std::to_string(i), LINE);
    scan(b.cfg, b.source(*key));
    b.source(*key).set("users", 0);
    b.source(*key).set("chars", 0);
    write_text(*b.source(*key).string_at("path"), LINE + LINE);  // none finished
  }
  // The sixth entry is the one registered for session s5, which is why its mark is looked up as
  // claude:s5 below.
  const std::string gone = b.state.find("sources")->as_object().key_at(5);
  fs::remove(*b.source(gone).string_at("path"));
  EXPECT_TRUE(room(b.cfg, b.state));
  EXPECT_EQ(b.state.find("sources")->find(gone), nullptr);
  // Giving up the vanished journal is counted in `lost`, yet its cursor survives as a mark.
  EXPECT_EQ(b.state.int_at("lost"), 1);
  EXPECT_NE(b.state.find("retired")->find("claude:s5"), nullptr);
  b.passes_load_checks();
}

TEST(MapReviewRelease, AFullTableLeavesTheChatUnregisteredAndSaysSo) {
  Archives a;
  for (int i = 0; i < 128; ++i) a.add("s" + std::to_string(i), LINE);  // never scanned: pos 0 but unfinished
  for (const auto& member : a.state.find("sources")->as_object()) (void)member;
  const auto refused = a.add("late", LINE);
  // A full table is no error for the caller: the result is nullopt, and `crowded` records the
  // table's size, the note and the chat that was turned away.
  EXPECT_EQ(refused, std::nullopt);
  const Value* crowded = a.state.object_at("crowded");
  ASSERT_NE(crowded, nullptr);
  EXPECT_EQ(crowded->int_at("sources"), 128);
  EXPECT_EQ(*crowded->string_at("note"), CROWDED_NOTE);
  EXPECT_EQ(*crowded->string_at("session"), "late");
  a.passes_load_checks();
}

TEST(MapReviewRelease, TrimsTheMarksByLeastRecentSeen) {
  Archives a;
  Value& retired = a.state.set("retired", Value::object());
  // One mark more than the 512 allowed. m0 and m1 tie at `seen` 0, and the earlier one has to go.
  for (int i = 0; i < 513; ++i) {
    Value mark = Value::object();
    mark.set("pos", 1);
    mark.set("boundary", 0);
    mark.set("line", 1);
    mark.set("mark", "m");
    mark.set("seen", i < 2 ? 0 : i);
    retired.set("m" + std::to_string(i), mark);
  }
  release(a.cfg, a.state);
  EXPECT_EQ(a.state.find("retired")->size(), 512u);
  EXPECT_EQ(a.state.find("retired")->find("m0"), nullptr);
  EXPECT_NE(a.state.find("retired")->find("m1"), nullptr);
}

TEST(MapReviewCatchUp, WalksTheMarksAfterTheSweepAndStopsAtItsLimit) {
  Archives a;
  for (const char* name : {"a", "b", "c"}) {
    const auto key = a.add(name, LINE);
    scan(a.cfg, a.source(*key));
    retire(a.state, *key);
  }
  // `sweep` names the mark visited last. The walk goes on with the next name in order, wraps
  // around, and stops after a full turn or `limit` revivals.
  struct Case {
    Value sweep;
    std::vector<std::string> grown;
    std::int64_t limit, revived;
    std::string sweep_after;
  };
  // From claude:b the order is c, a, b, so a full turn ends at b again. The sweep needn't name a
  // mark: after claude:bb comes c, after zzz the walk wraps to a, and null also starts at a.
  const Case cases[] = {
      {Value("claude:b"), {"a", "c"}, 8, 2, "claude:b"},
      {Value("claude:c"), {"b"}, 8, 1, "claude:c"},
      {Value("zzz"), {}, 8, 0, "claude:c"},
      {Value("claude:bb"), {"a", "c"}, 1, 1, "claude:c"},
      {Value(), {"a", "b"}, 1, 1, "claude:a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(encoded(c.sweep));
    Archives t;
    t.state = a.state;
    // The copied marks point at journals in a's folder, so the configuration has to name those
    // archives, not t's own.
    t.cfg = a.cfg;
    for (const auto& name : c.grown) write_text(fs::canonical(a.box / "claude") / (name + ".jsonl"), LINE + LINE);
    t.state.set("sweep", c.sweep);
    EXPECT_EQ(catch_up(t.cfg, t.state, c.limit), c.revived);
    EXPECT_EQ(*t.state.string_at("sweep"), c.sweep_after);
    EXPECT_EQ(t.state.find("retired")->size(), 3u - static_cast<std::size_t>(c.revived));
    for (const auto& member : t.state.find("sources")->as_object()) {
      EXPECT_EQ(member.value.int_at("users"), 1);  // scanned once: only the new line
    }
    t.passes_load_checks();
    // Back to one line each, so in the next case only the journals it names have grown.
    for (const char* name : {"a", "b", "c"})
      write_text(fs::canonical(a.box / "claude") / (std::string(name) + ".jsonl"), LINE);
  }
  // Past the deadline of a hook's observation nothing is visited: the sweep stays for the next.
  for (const char* name : {"a", "b", "c"})
    write_text(fs::canonical(a.box / "claude") / (std::string(name) + ".jsonl"), LINE + LINE);
  Value late = a.state;
  late.set("sweep", "claude:a");
  EXPECT_EQ(catch_up(a.cfg, late, 8, platform::monotonic_ns() - 1), 0);
  EXPECT_EQ(*late.string_at("sweep"), "claude:a");
  EXPECT_EQ(late.find("retired")->size(), 3u);
  // With no marks to walk, not even a `sweep` member is added.
  Value none = empty();
  EXPECT_EQ(catch_up(a.cfg, none, 8), 0);
  EXPECT_EQ(none.find("sweep"), nullptr);
}

TEST(MapReviewJournalAt, FindsWhatIsThereOrAMovedRollout) {
  Archives a;
  a.cfg.archives.emplace_back("codex_archived", (a.box / "archived").string());
  fs::create_directories(a.box / "archived");
  const std::string name = "rollout-2026-01-25T10-32-00-0198c6a4-1111-7222-8333-944455556666.jsonl";
  // This path is never created. The rollout is found by its file name directly in the archived
  // folder, without the year, month and day folders.
  const fs::path active = a.box / "codex" / "2026" / "01" / "25" / name;
  const fs::path archived = a.box / "archived" / name;
  const fs::path dangling = a.box / "claude" / "dangling.jsonl";
  // The link itself exists but its target doesn't, and that counts as no journal. A folder, by
  // contrast, is returned as it is, so existence is the whole test.
  fs::create_symlink(a.box / "nowhere", dangling);
  write_text(archived, LINE);
  struct Case {
    std::string name;
    Value path;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"empty", Value(""), std::nullopt},
      {"not a text", Value(3), std::nullopt},
      {"a folder", Value((a.box / "claude").string()), (a.box / "claude").string()},
      {"a dangling link", Value(dangling.string()), std::nullopt},
      {"a moved rollout", Value(active.string()), archived.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(journal_at(a.cfg, c.path), c.want);
  }
}

TEST(MapReviewTotals, SumsOverSourcesOnly) {
  Archives a;
  EXPECT_EQ(totals(a.state), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  const auto one = a.add("s1", LINE + LINE);
  scan(a.cfg, a.source(*one));
  // Users come first, then characters: two questions of 8 characters each give 2 and 16.
  EXPECT_EQ(totals(a.state), std::make_pair(std::int64_t{2}, std::int64_t{16}));
}

}  // namespace
}  // namespace maps::review::map_review
