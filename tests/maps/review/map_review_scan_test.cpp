// The map review's access to chat journals and its scan: the checked opening of a source at
// its cursor, the counts and cut a scan leaves, and the one outcome each scan records.
#include "maps/review/map_review_scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "platform/clock.hpp"
#include "support/chat_journals.hpp"
#include "support/temp_folder.hpp"

namespace maps::review::map_review {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using platform_test::write_text;

// A temporary data folder and four journal folders, of which three are configured as archives.
// "elsewhere" is left out of the configuration on purpose, so that a journal in it lies outside
// every archive.
struct Archives {
  platform_test::TempFolder box;
  core::config::Config cfg;
  Archives() {
    for (const char* name : {"claude", "codex", "archived", "elsewhere"}) fs::create_directories(box / name);
    cfg.archives = {{"claude", (box / "claude").string()},
                    {"codex", (box / "codex").string()},
                    {"codex_archived", (box / "archived").string()}};
    cfg.data_dir = (box / "data").string();
  }
  // Writes the text as a journal in the given folder and returns its path, which source_of then
  // takes.
  fs::path journal(const std::string& name, const std::string& text, const std::string& folder = "claude") {
    const fs::path path = box / folder / name;
    write_text(path, text);
    return path;
  }
};

// A source as it stands before its first scan: cursor and counts at zero, no error. It has no
// "head", "head_size" or "cut", so where a test finds these, the scan has put them there.
Value source_of(const fs::path& path, const std::string& client = "claude", const std::string& session = "s1") {
  Value source = Value::object();
  source.set("path", path.string());
  source.set("client", client);
  source.set("session", session);
  source.set("project", "web");
  source.set("pos", 0);
  source.set("boundary", 0);
  source.set("line", 0);
  source.set("users", 0);
  source.set("chars", 0);
  // The mark is the digest of the last bytes before `pos`, up to 256 of them. At position 0 there
  // are none, hence the digest of the empty text.
  source.set("mark", digest(""));
  source.set("error", Value());
  return source;
}

// Gives "" when the source opens, otherwise the refusal's words. An exception of another type gets
// the prefix "other: ", so it cannot pass for the expected ReviewError even with the same text.
std::string open_failure(const core::config::Config& cfg, const Value& source) {
  try {
    (void)source_file(cfg, source);
    return "";
  } catch (const ReviewError& error) {
    return error.what();
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
}

// A missing key, a null and a value of another type all read as "", which lets the tables below
// write "" for "no error".
std::string text_at(const Value& v, std::string_view key) {
  const Value* found = v.find(key);
  return found != nullptr && found->is_string() ? found->as_string() : "";
}

// A missing number reads as -1, so a check against 0 also proves that the key was stored.
std::int64_t int_at(const Value& v, std::string_view key) { return v.int_at(key).value_or(-1); }

// The spoken texts are 14 and 24 characters long; the character counts expected further down are
// sums of these two numbers.
const std::string A = journal_lines::claude_user("s1", "/w", "first question");
const std::string B = journal_lines::claude_reply("s1", "/w", "an answer of some length");

// Opens one journal through two kinds of cursor, a fresh one and one that a scan has moved to the
// end of A + B, after a different change to the files each time.
TEST(MapReviewSourceFile, ChecksTheJournalAgainstTheCursorInOrder) {
  Archives a;
  const fs::path path = a.journal("chat.jsonl", A + B);
  // This cursor holds a real mark and head for A + B. The cases return copies of it, so no case
  // alters it for the next.
  Value scanned = source_of(path);
  scan(a.cfg, scanned);
  ASSERT_EQ(int_at(scanned, "pos"), static_cast<std::int64_t>((A + B).size()));
  const std::string pos_text = std::to_string((A + B).size());

  struct Case {
    std::string name;
    std::function<Value()> source;
    std::function<void()> change;  // what happens to the journal before the opening
    std::string want;
  };
  const fs::path outside = a.box / "elsewhere" / "chat.jsonl";
  write_text(outside, A);
  const fs::path link = a.box / "claude" / "link.jsonl";
  // The link itself sits inside the claude archive while its target does not, so the case passes
  // only if the place the link leads to is what counts.
  fs::create_symlink(outside, link);
  const fs::path fifo = a.box / "claude" / "pipe.jsonl";
  // Opening a FIFO for reading normally blocks until a writer comes, and there is none here: a
  // check made only after such an opening would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Case cases[] = {
      {"a fresh cursor opens any journal", [&] { return source_of(path); }, [] {}, ""},
      {"a grown journal opens", [&] { return scanned; }, [&] { write_text(path, A + B + A); }, ""},
      {"a rewritten byte before pos", [&] { return scanned; },
       [&] {
         std::string text = A + B;
         // The third byte from the end lies among the 256 bytes the mark covers. The size and the
         // first line stay the same, so only the mark can show the change.
         text[text.size() - 3] = 'X';
         write_text(path, text);
       },
       "journal truncated/replaced at byte " + pos_text},
      {"a journal cut short", [&] { return scanned; }, [&] { write_text(path, A); },
       "journal truncated/replaced at byte " + pos_text},
      {"outside the archives", [&] { return source_of(outside); }, [] {}, "source is outside configured archives"},
      {"a link leading out", [&] { return source_of(link); }, [] {}, "source is outside configured archives"},
      {"a FIFO", [&] { return source_of(fifo); }, [] {}, "source is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same journal, whatever the one before it did to the file.
    write_text(path, A + B);
    c.change();
    EXPECT_EQ(open_failure(a.cfg, c.source()), c.want);
  }
  // Only the head differs: the bytes before pos are the same, the first line is not.
  write_text(path, A + B);
  Value headed = scanned;
  headed.set("head", digest("another first line\n"));
  EXPECT_EQ(open_failure(a.cfg, headed), "journal header changed");
  // A stored head size that is negative or above HEAD_BYTES must count as a changed header and not
  // be used as a length to read. The last value, 2 to the power of 40, would be a terabyte.
  for (const std::int64_t size : {std::int64_t{-1}, HEAD_BYTES + 1, std::int64_t{1} << 40}) {
    SCOPED_TRACE(size);
    Value odd = scanned;
    odd.set("head_size", size);
    EXPECT_EQ(open_failure(a.cfg, odd), "journal header changed");
  }
}

// Only bytes that are gone for good count as lost: a review may give up a part for them, never
// for an access refused or an archive folder that the configuration no longer names.
TEST(MapReviewJournalTrouble, TellsBytesGoneForGoodFromAFailureThatMayPass) {
  // Checks the verdict on one journal against both a cursor and a span: nothing, a loss for good,
  // or a failure that may pass. The reason's text is compared too, as it tells which of the two
  // checks failed.
  Archives a;
  // A span of two lines, frozen while the journal went on by a line longer than a marker's.
  const std::string later = journal_lines::claude_reply("s1", "/w", std::string(400, 'w'));
  // The cursor ends up after `later`, whose 400 letters alone exceed the 256 bytes of the cursor's
  // mark. A change inside A + B therefore leaves that mark valid.
  const std::string journal = A + B + later;
  const std::size_t end = A.size() + B.size();
  const fs::path path = a.journal("chat.jsonl", journal);
  Value scanned = source_of(path);
  scan(a.cfg, scanned);
  Value span = Value::object();
  span.set("start", 0);
  span.set("end", static_cast<std::int64_t>(end));
  // The span's mark covers the 256 bytes before its end. A and B together must be at least that
  // long, or `end - 256` would wrap round and substr would throw.
  span.set("mark", digest(journal.substr(end - 256, 256)));
  std::string inside = journal;
  // Lies inside the span's mark but outside the cursor's, so this change can be noticed only
  // through the span.
  inside[end - 3] = 'X';
  struct Case {
    std::string name;
    std::function<void()> change;
    std::optional<JournalTrouble> want;
  };
  // The cursor's failures name the end of the whole journal, the span's failure names `end`; the
  // two numbers tell the cases apart.
  const std::string pos_text = std::to_string(journal.size());
  const Case cases[] = {
      {"as recorded", [] {}, std::nullopt},
      {"deleted", [&] { fs::remove(path); },
       JournalTrouble{true, "[Errno 2] No such file or directory: '" + path.string() + "'"}},
      {"a folder in its place",
       [&] {
         fs::remove(path);
         fs::create_directory(path);
       },
       JournalTrouble{true, "[Errno 21] Is a directory: '" + path.string() + "'"}},
      {"cut short", [&] { write_text(path, A); },
       JournalTrouble{true, "journal truncated/replaced at byte " + pos_text}},
      {"rewritten inside the span, the cursor's bytes kept", [&] { write_text(path, inside); },
       JournalTrouble{true, "journal truncated/replaced at byte " + std::to_string(end)}},
      {"its archive folder no longer configured",
       [&] {
         // Changes the shared configuration and not the file, which is why the loop puts the
         // archives back before each case.
         a.cfg.archives = {{"codex", (a.box / "codex").string()}};
       },
       JournalTrouble{false, "source is outside configured archives"}},
      {"access refused", [&] { fs::permissions(path, fs::perms::none); },
       JournalTrouble{false, "[Errno 13] Permission denied: '" + path.string() + "'"}},
  };
  const auto archives = a.cfg.archives;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder case leaves an empty directory at this path, and a file cannot be written over
    // it.
    if (fs::is_directory(path)) fs::remove(path);
    write_text(path, journal);
    a.cfg.archives = archives;
    c.change();
    if (c.name == "access refused" && ::geteuid() == 0) continue;  // root reads it all the same
    const std::optional<JournalTrouble> got = journal_trouble(a.cfg, scanned, &span);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // For "as recorded" there is no trouble to compare, and reading through the empty optional
    // would be undefined.
    if (!got) continue;
    EXPECT_EQ(got->is_lost, c.want->is_lost);
    EXPECT_EQ(got->reason, c.want->reason);
    // Gives the owner the read and write bits back, because the journal is written and read once
    // more after the loop.
    if (c.name == "access refused") fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  }
  // Without a span only the cursor is checked.
  write_text(path, inside);
  // The same altered bytes that counted as a loss with the span pass here, since they lie before
  // the 256 bytes of the cursor's mark.
  EXPECT_FALSE(journal_trouble(a.cfg, scanned).has_value());
}

// A codex source whose recorded path has no file is still opened when the rollout of that name
// lies in the archived folder.
TEST(MapReviewSourceFile, FindsAMovedCodexRolloutOnlyForCodex) {
  Archives a;
  const std::string name = "rollout-2026-01-25T10-32-00-0198c6a4-1111-7222-8333-944455556666.jsonl";
  const fs::path active = a.box / "codex" / "2026" / "01" / "25" / name;
  const fs::path archived = a.journal(name, journal_lines::codex_meta("x", "/w"), "archived");
  // Only the dated folders are made, not the file, so an opening of `active` can succeed only
  // through the archived copy.
  fs::create_directories(active.parent_path());
  // Makes sure first that the configuration offers another place for this path, so that a failure
  // below points to the opening and not to the name.
  ASSERT_FALSE(a.cfg.journal_aliases(active.string()).empty());
  EXPECT_EQ(open_failure(a.cfg, source_of(active, "codex")), "");
  (void)archived;
  // The file exists and its folder is configured, yet for codex: the client decides which archives
  // a source may lie in.
  EXPECT_EQ(open_failure(a.cfg, source_of(archived, "claude")), "source is outside configured archives");
}

// One scan over six records: question, reply, tool result, side message, compaction, question. All
// six move the cursor and count as lines, but only the questions and the reply count as speech.
TEST(MapReviewScan, CountsSpeechNotesTheCutAndMovesTheCursor) {
  Archives a;
  const std::string compact = R"({"type":"system","subtype":"compact_boundary","timestamp":"2026-02-03T04:05:09.5Z"})"
                              "\n";
  const std::string tool_result =
      R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":"ok"}]}})"
      "\n";
  const std::string side = R"({"type":"user","isSidechain":true,"message":{"content":"aside"}})"
                           "\n";
  // The order matters: one question stands before the compaction and one after it, so the counts
  // at the cut differ from the final ones.
  const std::string text = A + B + tool_result + side + compact + A;
  const fs::path path = a.journal("chat.jsonl", text);
  Value source = source_of(path);
  scan(a.cfg, source);
  // The cut is the byte where the compaction record begins, not where it ends.
  const std::int64_t cut_at = static_cast<std::int64_t>((A + B + tool_result + side).size());
  EXPECT_EQ(int_at(source, "users"), 2);
  // The two questions and the reply, 52 in all; the tool result's "ok" and the side message's
  // "aside" add nothing.
  EXPECT_EQ(int_at(source, "chars"), 14 + 24 + 14);
  EXPECT_EQ(int_at(source, "line"), 6);
  EXPECT_EQ(int_at(source, "pos"), static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(text_at(source, "mark"), digest(text.substr(text.size() - 256)));
  EXPECT_EQ(text_at(source, "head"), digest(A));
  // The head is the first line with its line end, here all of A, and its size is kept beside the
  // digest.
  EXPECT_EQ(int_at(source, "head_size"), static_cast<std::int64_t>(A.size()));
  const Value* cut = source.object_at("cut");
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(int_at(*cut, "at"), cut_at);
  EXPECT_EQ(int_at(*cut, "users"), 1);
  // The counts as they stood when the compaction was met: 14 for the question and 24 for the
  // reply.
  EXPECT_EQ(int_at(*cut, "chars"), 38);
  // The cut has a mark of its own over the 256 bytes before it, in the same way as the cursor.
  EXPECT_EQ(text_at(*cut, "mark"), digest(text.substr(cut_at - 256, 256)));
  EXPECT_EQ(int_at(source, "last_marker"), cut_at);
  // Counts the person's messages after the compaction, here the closing A alone.
  EXPECT_EQ(int_at(source, "since_cut"), 1);
  // The record's time, 2026-02-03T04:05:09.5Z, in milliseconds since 1970; the half second is kept
  // as the final 500.
  EXPECT_EQ(int_at(source, "marker_ms"), 1770091509500);
  EXPECT_TRUE(source.find("error")->is_null());
  EXPECT_TRUE(source.find("error_kind")->is_null());
  // A clean end stores 0 here and nulls above, so the keys are present even without an error.
  EXPECT_EQ(int_at(source, "error_at"), 0);
}

// Each way a scan can end, with the error, its kind and the place of the cursor. "pending"
// outcomes store the byte in error_at; "damage" leaves error_at at 0 and names the byte, where
// there is one, only in the text.
TEST(MapReviewScan, RecordsOneOutcomePerScan) {
  Archives a;
  const std::int64_t a_size = static_cast<std::int64_t>(A.size());
  struct Case {
    std::string name, text;
    std::size_t budget;
    bool is_past_deadline;
    std::string client, error, kind;
    std::int64_t error_at, pos;
  };
  // Ends inside a string and without a line end, as a journal does while its writer is in the
  // middle of a record.
  const std::string half = R"({"type":"user","message":{"content":"half)";
  // The brackets are balanced, so nothing but the depth of 5000 makes this line unreadable.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']') + "\n";
  const std::string not_object = "[1, 2]\n";
  const std::string string_message = R"({"type":"user","message":"plain"})"
                                     "\n";
  const std::string other_session = journal_lines::codex_meta("another", "/w");
  const std::string legacy = R"({"type":"event_msg","payload":{"type":"user_message","message":"hi"}})"
                             "\n";
  const std::string invalid_b = "invalid journal record at byte " + std::to_string(a_size);
  // A budget of one byte still takes the whole first record, so the cursor stops after A, while a
  // budget of 0 or a past deadline takes none. The event-only rollout is read to its end before it
  // is judged, so its cursor stands at the full size; one canonical row beside the event row lifts
  // the error.
  const Case cases[] = {
      {"empty journal", "", READ_BYTES, false, "claude", "", "", 0, 0},
      {"half-written tail", A + half, READ_BYTES, false, "claude",
       "incomplete journal tail at byte " + std::to_string(a_size) + "; retry when flushed", "pending", a_size, a_size},
      {"a budget of one byte", A + B, 1, false, "claude", "unread journal bytes; run review open again", "pending",
       a_size, a_size},
      {"a budget of nothing", A + B, 0, false, "claude", "unread journal bytes; run review open again", "pending", 0,
       0},
      {"a past deadline", A + B, READ_BYTES, true, "claude", "unread journal bytes; run review open again", "pending",
       0, 0},
      {"a record nested too deep", A + deep + B, READ_BYTES, false, "claude", invalid_b, "damage", 0, a_size},
      {"a record that is no object", A + not_object, READ_BYTES, false, "claude", invalid_b, "damage", 0, a_size},
      {"a message that is no object", A + string_message, READ_BYTES, false, "claude", invalid_b, "damage", 0, a_size},
      {"a rollout of another session", journal_lines::codex_user("x") + other_session, READ_BYTES, false, "codex",
       "invalid journal record at byte " + std::to_string(journal_lines::codex_user("x").size()), "damage", 0,
       static_cast<std::int64_t>(journal_lines::codex_user("x").size())},
      {"an event-only rollout", legacy, READ_BYTES, false, "codex",
       "unsupported event-only Codex journal; canonical response_item/message required", "damage", 0,
       static_cast<std::int64_t>(legacy.size())},
      {"an event row beside a canonical one", legacy + journal_lines::codex_user("x"), READ_BYTES, false, "codex", "",
       "", 0, static_cast<std::int64_t>((legacy + journal_lines::codex_user("x")).size())},
  };
  // Numbers the files, so each case has a journal of its own.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path =
        a.journal("chat" + std::to_string(n++) + ".jsonl", c.text, c.client == "codex" ? "codex" : "claude");
    Value source = source_of(path, c.client, "s1");
    // One nanosecond before now, so the deadline has passed before the scan starts; nullopt sets
    // no deadline.
    const std::optional<std::int64_t> deadline =
        c.is_past_deadline ? std::optional<std::int64_t>(platform::monotonic_ns() - 1) : std::nullopt;
    scan(a.cfg, source, c.budget, deadline);
    EXPECT_EQ(text_at(source, "error"), c.error);
    EXPECT_EQ(text_at(source, "error_kind"), c.kind);
    EXPECT_EQ(int_at(source, "error_at"), c.error_at);
    EXPECT_EQ(int_at(source, "pos"), c.pos);
    // Whatever stopped it, the cursor stands before the first record not consumed, and the
    // same scan again stops at the same place.
    Value again = source;
    scan(a.cfg, again, c.budget, deadline);
    // Only damage has to stay in place. A pending scan may go on: after a budget of one byte, the
    // second scan starts at B and reads it.
    if (c.kind == "damage") {
      EXPECT_EQ(int_at(again, "pos"), c.pos);
      EXPECT_EQ(text_at(again, "error"), c.error);
    }
  }
}

// The same source goes through both scans, so the second has to go on from the end of A and clear
// the error the first one left.
TEST(MapReviewScan, AHalfWrittenTailIsReadOnceItsLineEndArrives) {
  Archives a;
  const fs::path path = a.journal("chat.jsonl", A + B.substr(0, 30));
  Value source = source_of(path);
  scan(a.cfg, source);
  EXPECT_EQ(text_at(source, "error_kind"), "pending");
  // The bytes of A are written again unchanged, so the mark taken before the cursor still fits and
  // only the tail is new.
  write_text(path, A + B);
  scan(a.cfg, source);
  EXPECT_EQ(int_at(source, "pos"), static_cast<std::int64_t>((A + B).size()));
  EXPECT_TRUE(source.find("error")->is_null());
  // One line from each scan: the half line was not counted the first time.
  EXPECT_EQ(int_at(source, "line"), 2);
}

// Two records of more than 17 MiB stand between two short questions. The scan must still tell a
// message from a compaction, although it does not hold the record whole.
TEST(MapReviewScan, ARecordTooLongToHoldIsJudgedByItsFirstBytes) {
  Archives a;
  // The type stands at the front and the long filler at the end, so the first bytes are enough to
  // tell the kind.
  const std::string big_user = R"({"type":"user","message":{"content":")" + std::string(17u << 20, 'x') + "\"}}\n";
  const std::string big_cut =
      R"({"type":"system","subtype":"compact_boundary","junk":")" + std::string(17u << 20, 'y') + "\"}\n";
  const fs::path path = a.journal("chat.jsonl", A + big_user + big_cut + A);
  Value source = source_of(path);
  // 64 MiB leaves room for both long records, about 34 MiB together, so the budget does not end
  // the scan early.
  scan(a.cfg, source, 64u << 20);
  EXPECT_EQ(int_at(source, "users"), 3);  // A, the big message, A
  EXPECT_EQ(int_at(source, "since_cut"), 1);
  EXPECT_EQ(int_at(source, "oversized"), 2);
  // Twice the 14 characters of A. The big message counts as a message, but its length is not
  // added.
  EXPECT_EQ(int_at(source, "chars"), 28);
  // A long compaction still makes a cut, placed at the byte where its record begins.
  EXPECT_EQ(int_at(*source.object_at("cut"), "at"), static_cast<std::int64_t>((A + big_user).size()));
  // The long compaction carries no timestamp, and the key is then absent, not null or 0.
  EXPECT_EQ(source.find("marker_ms"), nullptr);
  EXPECT_EQ(int_at(source, "line"), 4);
}

// Checks on single rows what the scan adds up: whether a row is a message of the person, and how
// many characters of speech it holds.
TEST(MapReviewSpeech, CountsThePersonAndTheCharactersOfSpeech) {
  struct Case {
    std::string name, client, row;
    std::int64_t users, chars;
  };
  // " привет " gives 6: the spaces around it are dropped and letters are counted, not their 12
  // bytes in UTF-8. An image alone or an empty codex question is still one message with no
  // characters. Tool results, meta rows, summaries and service texts count for nothing, though
  // they carry the user's role.
  const Case cases[] = {
      {"claude question", "claude", R"({"type":"user","message":{"content":" привет "}})", 1, 6},
      {"claude reply", "claude", R"({"type":"assistant","message":{"content":[{"type":"text","text":"abc"}]}})", 0, 3},
      {"claude image alone", "claude", R"({"type":"user","message":{"content":[{"type":"image"}]}})", 1, 0},
      {"claude tool result", "claude",
       R"({"type":"user","message":{"content":[{"type":"tool_result","content":"x"}]}})", 0, 0},
      {"claude meta", "claude", R"({"type":"user","isMeta":true,"message":{"content":"x"}})", 0, 0},
      {"claude compact summary", "claude", R"({"type":"user","isCompactSummary":true,"message":{"content":"x"}})", 0,
       0},
      {"claude origin of a task", "claude", R"({"type":"user","origin":{"kind":"task"},"message":{"content":"x"}})", 0,
       0},
      {"claude origin human", "claude", R"({"type":"user","origin":{"kind":"human"},"message":{"content":"x"}})", 1, 1},
      {"claude system", "claude", R"({"type":"system","message":{"content":"x"}})", 0, 0},
      {"codex question", "codex", journal_lines::codex_user("hello"), 1, 5},
      {"codex empty question", "codex",
       R"({"type":"response_item","payload":{"type":"message","role":"user","content":[]}})", 1, 0},
      {"codex reply", "codex", journal_lines::codex_reply(std::string(120, 'r')), 0, 120},
      {"codex service text", "codex", journal_lines::codex_user("<environment_context> cwd"), 0, 0},
      {"codex developer", "codex",
       R"({"type":"response_item","payload":{"type":"message","role":"developer","content":"x"}})", 0, 0},
      {"codex event", "codex", R"({"type":"event_msg","payload":{"type":"user_message","message":"x"}})", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = speech(base::json::parse(c.row), c.client);
    EXPECT_EQ(got.first, c.users);
    EXPECT_EQ(got.second, c.chars);
  }
  // A message that is not an object is refused and not counted as 0; the scan's table above shows
  // such a row recorded as damage.
  EXPECT_THROW(speech(base::json::parse(R"({"type":"user","message":"x"})"), "claude"), ReviewError);
}

// The real journals of both assistants read whole: every record is understood (no damage),
// the cursor reaches the end, and the source passes the state's own load checks.
TEST(MapReviewScan, RealJournalsOfBothAssistantsReadToTheirEnd) {
  const fs::path real = fs::path(TALVONIX_SHARED_DIR) / "fixtures/real";
  // Without the folder of journals the test is reported as skipped, not as passed.
  if (!fs::exists(real)) GTEST_SKIP() << "no real journals here";
  core::config::Config cfg;
  cfg.archives = {{"claude", (real / "claude").string()}, {"codex", (real / "codex").string()}};
  int journals = 0;
  std::int64_t users = 0;
  for (const auto& entry : fs::recursive_directory_iterator(real)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".jsonl") continue;
    SCOPED_TRACE(entry.path().string());
    const bool is_codex = entry.path().string().find("/codex/") != std::string::npos;
    // A rollout's name ends with its session id.
    const std::string stem = entry.path().stem().string();
    // The id is the last 36 characters, the length of a UUID with its dashes. It has to be right,
    // because a rollout whose own id differs from the source's is recorded as damage.
    const std::string session = is_codex ? stem.substr(stem.size() - 36) : stem;
    Value source = source_of(entry.path(), is_codex ? "codex" : "claude", session);
    // A budget of 1 GiB, so that a journal below that size is read in one scan and the cursor can
    // be compared with the file's size.
    scan(cfg, source, std::size_t{1} << 30);
    EXPECT_NE(text_at(source, "error_kind"), "damage") << text_at(source, "error");
    EXPECT_EQ(int_at(source, "pos"), static_cast<std::int64_t>(fs::file_size(entry.path())));
    // Each source is put alone into a fresh state under a made-up key, so a refusal by the load
    // checks concerns this journal.
    Value state = empty();
    state.find("sources")->set("aaaaaaaaaaaa", source);
    EXPECT_NO_THROW(_check_v2(state));
    users += int_at(source, "users");
    ++journals;
  }
  // Guards against a pass over an empty folder, or over journals in which no message of the person
  // was recognized.
  EXPECT_GT(journals, 1);
  EXPECT_GT(users, 0);
}

// Three projects, each with a different lack: "web" is listed and has its maps.html, "api" is
// listed without the file, and "docs" has the file but is not listed. Only "web" may come back.
TEST(MapReviewEligible, OnlyProjectsUnderReviewWithAMapsFile) {
  Archives a;
  for (const char* id : {"web", "api", "docs"}) {
    core::config::Project project;
    project.id = id;
    project.maps_dir = (a.box / id).string();
    fs::create_directories(project.maps_dir);
    a.cfg.projects.push_back(project);
  }
  write_text(a.box / "web" / "maps.html", "<html></html>");
  write_text(a.box / "docs" / "maps.html", "<html></html>");
  const Value got = eligible(a.cfg, base::json::parse(R"({"projects": ["api", "web"]})"));
  ASSERT_EQ(got.size(), 1u);
  // The answer holds the resolved path, so the expected one is resolved too; the temporary folder
  // may itself be reached through a link.
  EXPECT_EQ(text_at(got, "web"), fs::canonical(a.box / "web" / "maps.html").string());
}

}  // namespace
}  // namespace maps::review::map_review
