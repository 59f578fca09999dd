#include "core/talks/slice.hpp"

#include <gtest/gtest.h>

#include "core/talks/journal.hpp"
#include "platform/os_error.hpp"
#include "support/temp_folder.hpp"

namespace {

using core::talks::_hash_prefix;
using core::talks::_marked;
using core::talks::_seen_bytes;
using core::talks::_seen_dict;
using core::talks::_stop;
using core::talks::ResumePoint;
using core::talks::SeenKeys;
using core::talks::Slice;
using core::talks::SpeechKey;

// SHA-256 digests computed once with python3's hashlib.
constexpr std::string_view SHA_A_NL_B_NL = "911169ddaaf146aff539f58c26c489af3b892dff0fe283c1c264c65ae5aa59a2";
constexpr std::string_view SHA_A_NL = "87428fc522803d31065e7bce3cf03fe475096631e5e07bbd7a0fde60c4cf25c7";
constexpr std::string_view SHA_NOTHING = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::vector<std::string> read_all(Slice& slice) {
  std::vector<std::string> lines;
  slice.open();
  while (auto line = slice.next_line()) lines.push_back(*line);
  slice.close();
  return lines;
}

struct Journal {
  platform_test::TempFolder dir;
  std::string path = (dir / "j.jsonl").string();
  explicit Journal(std::string_view bytes) { platform_test::write_text(path, bytes); }
};

TEST(Slice, ReadsLinesAndKnowsWhereTheWholeOnesEnd) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
    std::int64_t whole_end, whole_next;
    std::string_view mark_digest;  // of the first whole_end bytes
  };
  const Case cases[] = {
      {"a\nb\n", {"a", "b"}, 4, 2, SHA_A_NL_B_NL},
      {"a\nb", {"a", "b"}, 2, 1, SHA_A_NL},  // a partial last line is read but not passed
      {"a\n\xff", {"a"}, 2, 1, SHA_A_NL},    // a partial line of nothing decodable holds no line
      {"", {}, 0, 0, SHA_NOTHING},
      {"x\xffy\n\xfe\nz\n", {"xy", "", "z"}, 8, 3, ""},  // invalid bytes leave text, offsets count them
      {"a\r\nb\rc\n\r\nd", {"a", "b", "c", "", "d"}, 9, 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Journal j(c.bytes);
    Slice slice(j.path);
    EXPECT_EQ(read_all(slice), c.lines);
    EXPECT_EQ(slice.whole_end(), c.whole_end);
    EXPECT_EQ(slice.whole_next(), c.whole_next);
    EXPECT_EQ(_stop(slice), (ResumePoint{c.whole_end, c.whole_next}));
    if (!c.mark_digest.empty()) {
      EXPECT_EQ(slice.mark(c.whole_end), std::to_string(c.whole_end) + ":" + std::string(c.mark_digest));
    }
    EXPECT_EQ(slice.mark(c.whole_end), _marked(c.whole_end, _hash_prefix(j.path, c.whole_end)));
    // A whole reading numbers the same lines the same way.
    auto whole = core::talks::open_journal(j.path);
    std::vector<std::string> direct;
    while (auto line = whole->next_line()) direct.push_back(*line);
    EXPECT_EQ(direct, c.lines);
  }
}

TEST(Slice, LinesOfOnePhysicalLineShareItsStart) {
  // Ten bytes before the line, which is read as lines 5 and 6.
  Journal j("0123456789x\ry\nz\n");
  Slice slice(j.path, 10, 5, {}, {}, _hash_prefix(j.path, 10));
  EXPECT_EQ(read_all(slice), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(slice.start_of(5), (ResumePoint{10, 5}));
  EXPECT_EQ(slice.start_of(6), (ResumePoint{10, 5}));
  EXPECT_EQ(slice.start_of(7), (ResumePoint{14, 7}));
  EXPECT_EQ(slice.start_of(4), std::nullopt);
  EXPECT_EQ(slice.start_of(8), std::nullopt);
  // The running digest covers the prefix handed in and everything read after it.
  EXPECT_EQ(slice.mark(16), _marked(16, _hash_prefix(j.path, 16)));
  slice.waiting = {6};
  EXPECT_EQ(_stop(slice), (ResumePoint{10, 5}));
  EXPECT_EQ(slice.mark(10), "10:" + _hash_prefix(j.path, 10).hex_digest());
}

TEST(Slice, StopMovesBackForWaitingAndAnsweredEdits) {
  // Twelve one-line physical lines; line 3's physical line also holds line 4.
  std::string bytes = "l0\nl1\nl2\nl3\rl4\n";
  for (int i = 5; i < 12; ++i) bytes += "l" + std::to_string(i) + "\n";
  Journal j(bytes);
  using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;
  struct Case {
    std::string_view name;
    std::vector<std::int64_t> waiting;
    Pairs answered;
    std::int64_t line;
  };
  const Case cases[] = {
      {"nothing held: after the last whole line", {}, {}, 12},
      {"the first waiting edit", {9, 7}, {}, 7},
      {"waiting on 7 inside an answered pair (5, 9)", {7}, {{5, 9}}, 5},
      {"pairs tested again after a move", {8}, {{5, 9}, {3, 6}}, 3},
      {"a result before the point does not move it", {10}, {{5, 9}}, 10},
      {"the edit itself is read again", {5}, {{5, 9}}, 5},
      {"back to the start of a physical line", {4}, {}, 3},
      {"waiting on an answer line", {11}, {{6, 11}}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Slice slice(j.path);
    (void)read_all(slice);
    ASSERT_EQ(slice.whole_next(), 12);
    slice.waiting = c.waiting;
    slice.answered = c.answered;
    const ResumePoint stop = _stop(slice);
    EXPECT_EQ(stop.line, c.line);
    EXPECT_EQ(stop.offset, c.line < 12 ? slice.start_of(c.line)->offset : slice.whole_end());
    // A point before the end is marked from the file read again.
    EXPECT_EQ(slice.mark(stop.offset), _marked(stop.offset, _hash_prefix(j.path, stop.offset)));
  }
}

TEST(Slice, ResumingGivesTheLinesAndMarkOfOneWholeReading) {
  Journal j("one\r\ntwo\rthree\nfour\n");
  Slice whole(j.path);
  const auto all = read_all(whole);
  // Byte 5 begins "two\rthree\n", which holds lines 1 and 2.
  Slice rest(j.path, 5, 1, {}, {}, _hash_prefix(j.path, 5));
  EXPECT_EQ(read_all(rest), (std::vector<std::string>(all.begin() + 1, all.end())));
  EXPECT_EQ(rest.mark(rest.whole_end()), whole.mark(whole.whole_end()));
  EXPECT_EQ(rest.start_of(2), (ResumePoint{5, 1}));

  // Nothing new since the stored point: no line, the stop is where it was, the mark too.
  Slice none(j.path, 20, 4, {}, {}, _hash_prefix(j.path, 20));
  EXPECT_TRUE(read_all(none).empty());
  EXPECT_EQ(_stop(none), (ResumePoint{20, 4}));
  EXPECT_EQ(none.mark(20), whole.mark(20));
}

TEST(Slice, ReadsNoFurtherThanTheSizeTakenBeforeReading) {
  // Bytes written after the size was taken are left for the next pass, so a line still being
  // written there counts as partial and the point stays before it.
  Journal j("a\nbc\nd\n");
  Slice slice(j.path, 0, 0, {}, {}, {}, 3);
  EXPECT_EQ(read_all(slice), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(_stop(slice), (ResumePoint{2, 1}));
  EXPECT_EQ(slice.mark(2), "2:" + std::string(SHA_A_NL));
}

TEST(Slice, OpeningAMissingJournalFails) {
  platform_test::TempFolder dir;
  Slice missing((dir / "gone.jsonl").string());
  EXPECT_THROW(missing.open(), platform::OsError);
  Slice folder(dir.path().string());
  EXPECT_THROW(folder.open(), platform::OsError);
}

TEST(HashPrefix, CoversAtMostTheFile) {
  Journal j("a\nb\n");
  const struct {
    std::int64_t end;
    std::string_view digest;
  } cases[] = {
      {0, SHA_NOTHING},
      {2, SHA_A_NL},
      {4, SHA_A_NL_B_NL},
      {1000, SHA_A_NL_B_NL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    EXPECT_EQ(_hash_prefix(j.path, c.end).hex_digest(), c.digest);
  }
  EXPECT_EQ(_marked(12, _hash_prefix(j.path, 2)), "12:" + std::string(SHA_A_NL));
  platform_test::TempFolder dir;
  EXPECT_THROW(_hash_prefix((dir / "missing").string(), 1), platform::OsError);
}

SpeechKey key(std::uint8_t fill) {
  SpeechKey k;
  k.fill(fill);
  return k;
}

TEST(SeenKeys, PackOnlyKeysBeforeTheLineInTheOrderFirstSeen) {
  SeenKeys seen;
  EXPECT_TRUE(seen.try_emplace(key(0xb0), 2));
  EXPECT_TRUE(seen.try_emplace(key(0xa0), 9));
  EXPECT_TRUE(seen.try_emplace(key(0x10), 4));
  EXPECT_FALSE(seen.try_emplace(key(0xa0), 1));  // known: keeps its first line

  const std::string packed = _seen_bytes(seen, 5);
  ASSERT_EQ(packed.size(), 40u);
  EXPECT_EQ(packed.substr(0, 16), std::string(16, '\xb0'));
  EXPECT_EQ(packed.substr(16, 4), std::string("\0\0\0\x02", 4));
  EXPECT_EQ(packed.substr(20, 16), std::string(16, '\x10'));
  EXPECT_EQ(packed.substr(36, 4), std::string("\0\0\0\x04", 4));
  EXPECT_EQ(_seen_bytes(seen, 0), "");
  EXPECT_EQ(_seen_bytes(SeenKeys(), 100), "");

  // Unpacking keeps the order; a last entry that is not whole is passed over.
  SeenKeys two;
  two.try_emplace(key(0xb0), 2);
  two.try_emplace(key(0x10), 4);
  EXPECT_EQ(_seen_dict(packed + "12345"), two);
  EXPECT_TRUE(_seen_dict("").empty());
  const std::string big = std::string(16, 'k') + "\x01\x02\x03\x04";
  EXPECT_EQ(_seen_dict(big).begin()->second, 0x01020304);
}

}  // namespace
