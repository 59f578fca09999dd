#include "core/talks/journal.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "core/talks/record.hpp"
#include "core/talks/slice.hpp"
#include "platform/os_error.hpp"
#include "support/temp_folder.hpp"

namespace {

using core::talks::open_journal;

struct Read {
  std::int64_t skipped;
  std::vector<std::string> lines;
  bool operator==(const Read&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Read& r) {
  os << "skipped " << r.skipped << ":";
  for (const auto& l : r.lines) os << " [" << l << "]";
  return os;
}

template <class Source>
Read read_all(Source& source) {
  Read r{source.skipped(), {}};
  while (auto line = source.next_line()) r.lines.push_back(*line);
  return r;
}

TEST(JournalStream, LinesEndOnlyAtLfCrLfAndLoneCr) {
  platform_test::TempFolder dir;
  const std::string p = (dir.path() / "j.jsonl").string();
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\rc", {"a", "b", "c"}},
      {"a\u2028b\x0b\x0c\x1c\xc2\x85z\n", {"a\u2028b\x0b\x0c\x1c\xc2\x85z"}},
      {"\n\n", {"", ""}},
      {"x\xff\xc3y\xe2\x82\n", {"xy"}},  // invalid bytes are dropped
      {"a\n\xff\xfe", {"a"}},            // and a last line of them is no line
      {"", {}},
      {std::string(1 << 20, 'q') + "\r\nafter", {std::string(1 << 20, 'q'), "after"}},  // CR LF across pieces
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 20));
    std::ofstream(p, std::ios::binary) << c.bytes;
    auto stream = open_journal(p);
    EXPECT_EQ(read_all(*stream), (Read{0, c.lines}));
  }
}

// Pieces are sized to what the file held when it was opened; lines written after that, even
// ones far longer than a piece asked for past that size, still come whole.
TEST(JournalStream, ReadsLinesWrittenAfterOpening) {
  platform_test::TempFolder dir;
  const std::string p = (dir.path() / "j.jsonl").string();
  std::ofstream(p, std::ios::binary) << "a\nb";
  auto stream = open_journal(p);
  EXPECT_EQ(stream->next_line(), "a");
  const std::string long_line(300 * 1024, 'x');
  std::ofstream(p, std::ios::binary | std::ios::app) << long_line << "\r\nz\n";
  EXPECT_EQ(read_all(*stream), (Read{0, {"b" + long_line, "z"}}));
  EXPECT_EQ(stream->offset(), static_cast<std::int64_t>(3 + long_line.size() + 4));
}

TEST(JournalStream, TailsKeepTrueLineNumbers) {
  platform_test::TempFolder dir;
  const std::string p = (dir.path() / "j.jsonl").string();
  std::ofstream(p, std::ios::binary) << "a\nb\n";
  struct Case {
    std::int64_t tail;
    bool numbered;
    Read want;
  };
  const Case cases[] = {
      {2, true, {1, {"b"}}},      {2, false, {0, {"b"}}},       {1, true, {2, {}}},    {0, true, {2, {}}},
      {4, true, {0, {"a", "b"}}}, {100, true, {0, {"a", "b"}}}, {3, true, {1, {"b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    auto stream = open_journal(p, c.tail, c.numbered);
    EXPECT_EQ(read_all(*stream), c.want);
  }
  // A lone CR ends a line in a numbered tail as it does in a whole read.
  std::ofstream(p, std::ios::binary) << "one\rtwo\r\nthree\nfour";
  auto whole = open_journal(p);
  EXPECT_EQ(read_all(*whole), (Read{0, {"one", "two", "three", "four"}}));
  auto tail = open_journal(p, 4, true);
  EXPECT_EQ(read_all(*tail), (Read{3, {"four"}}));
  auto slice = core::talks::Slice(p, 4, 1);
  EXPECT_EQ(read_all(slice), (Read{1, {"two", "three", "four"}}));
  EXPECT_THROW(open_journal(p, -1), std::invalid_argument);
  EXPECT_THROW(open_journal(dir.path().string()), platform::OsError);
  EXPECT_THROW(open_journal((dir.path() / "missing").string()), platform::OsError);
}

TEST(CountLineEnds, CountsEachEndOnceAcrossPieces) {
  platform_test::TempFolder dir;
  const std::string p = (dir.path() / "j.jsonl").string();
  const std::string piece_less_one((1 << 20) - 1, 'x');
  struct Case {
    const char* name;
    std::string text;
    std::int64_t size;
    std::int64_t ends;
  };
  const Case cases[] = {
      {"each kind of end", "a\nb\r\nc\rd\n\n\r\r", -1, 7},
      {"a CR LF split by the size", "a\r\nb", 2, 1},
      {"a CR LF split between pieces", piece_less_one + "\r\nb\n", -1, 2},
      {"a lone CR at a piece's end", piece_less_one + "\rb\r", -1, 2},
      {"an LF opening a piece", piece_less_one + "x\n\r", -1, 2},
      {"no end", "abc", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << c.text;
    const std::int64_t size = c.size < 0 ? static_cast<std::int64_t>(c.text.size()) : c.size;
    EXPECT_EQ(core::talks::count_line_ends(p, size), c.ends);
    std::int64_t calls = 0;
    EXPECT_EQ(core::talks::count_line_ends(p, size, [&] { ++calls; }), c.ends);
    EXPECT_EQ(calls, (size - 1) / (1 << 20));  // between pieces only
  }
}

TEST(CountLineEnds, WhatTheCallBetweenPiecesThrowsEndsTheCount) {
  platform_test::TempFolder dir;
  const std::string p = (dir.path() / "j.jsonl").string();
  std::ofstream(p, std::ios::binary) << std::string(4 << 20, '\n');
  std::int64_t calls = 0;
  const auto stop_at_second = [&] {
    if (++calls == 2) throw std::runtime_error("late");
  };
  EXPECT_THROW(core::talks::count_line_ends(p, 3 << 20, stop_at_second), std::runtime_error);
  EXPECT_EQ(calls, 2);
  calls = 0;
  EXPECT_THROW(open_journal(p, 1 << 20, true, stop_at_second), std::runtime_error);
  EXPECT_EQ(calls, 2);
}

TEST(CountTextLines, CountsWhatAWholeReadingGives) {
  platform_test::TempFolder dir;
  const std::string p = (dir.path() / "j.jsonl").string();
  const std::string mib_of_junk(1 << 20, '\xff');
  struct Case {
    std::string bytes;
    std::int64_t size;
    std::int64_t lines;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"a", 1, 1},
      {"a\n", 2, 1},
      {"a\r\n", 3, 1},
      {"a\rb", 3, 2},
      {"\n\n", 2, 2},
      {"a\n\xff", 3, 1},  // a last line of nothing decodable is no line
      {"\xff\n", 2, 1},   // a line end makes a line, empty or not
      {"a\n\xe2\x82", 4, 1},
      {"a\n\xe2\x82\xac", 5, 2},
      {"a\n\xe2\xc3\xa9", 5, 2},
      {"a\nb\nc\n", 3, 2},                                      // only the first `size` bytes
      {"\n" + mib_of_junk + "\xc3\xa9", 1 + (1 << 20) + 2, 2},  // a character after a piece's end
      {"\n" + mib_of_junk, 1 + (1 << 20), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 12));
    std::ofstream(p, std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(core::talks::count_text_lines(p, c.size), c.lines);
  }
  EXPECT_THROW(core::talks::count_text_lines(dir.path().string(), 1), platform::OsError);
}

TEST(Record, MakingARecordSettlesOddValues) {
  using base::json::Value;
  core::talks::RawFields raw;
  raw.ts = Value();
  raw.role = Value(5);
  raw.text =
      Value(std::string("\xED\xA0\x80"
                        "a\xED\xB0\x80\xED\xA0\x80"));
  raw.call_id = Value::array();
  const struct {
    Value in;
    std::optional<std::int64_t> want;
  } codes[] = {
      {Value(true), std::nullopt}, {Value(0), 0},   {Value(2.0), std::nullopt},
      {Value("3"), std::nullopt},  {Value(-1), -1}, {Value::integer("123456789012345678901234567890"), std::nullopt},
  };
  for (const auto& c : codes) {
    raw.exit_code = c.in;
    const auto r = core::talks::make_record(raw, "claude", "speech", "/j", 3);
    EXPECT_EQ(r.exit_code, c.want);
    EXPECT_EQ(r.ts, "");
    EXPECT_EQ(r.role, "");
    EXPECT_EQ(r.call_id, "");
    EXPECT_EQ(r.text,
              "\uFFFD"
              "a\uFFFD\uFFFD");
    EXPECT_EQ(r.sub, 0);
    EXPECT_EQ(r.origin, "");
  }
  EXPECT_EQ(core::talks::whole("😀"), "😀");
}

}  // namespace
