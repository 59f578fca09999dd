/*
 * Checks how a journal file is read line by line and how single lines are classified, using
 * temporary files for the reading and tables of sample lines for the rest. The reading test
 * depends on the order of its calls, since read_record goes on from where the call before it
 * stopped. The classifiers take either the raw bytes of a line or a row already parsed by _row,
 * and the tables show where the two answers differ.
 */
#include "maps/review/review_digest_lines.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_folder.hpp"

namespace {

using base::json::Value;
namespace rd = maps::review::review_digest;

// Three results must stay distinct: a line with its text, an over-long line that has a prefix but
// no text, and the end of the file, where the text is present but empty.
TEST(ReviewLines, ReadRecordBoundsEveryLine) {
  platform_test::TempFolder dir;
  const std::string exact(rd::LINE_BYTES - 1, 'a');         // with its line feed: LINE_BYTES
  const std::string over(rd::LINE_BYTES, 'b');              // with its line feed: one more
  const std::string huge(rd::LINE_BYTES + 3'000'000, 'c');  // read past in pieces
  platform_test::write_text(dir / "j", "{}\n" + exact + "\n" + over + "\n" + huge + "\nlast");
  rd::JournalFile f(dir / "j");
  rd::LineRead r = rd::read_record(f);
  EXPECT_EQ(r.line, "{}\n");
  EXPECT_EQ(r.prefix, "{}\n");
  EXPECT_TRUE(r.whole);
  r = rd::read_record(f);
  ASSERT_TRUE(r.line);
  EXPECT_EQ(r.line->size(), rd::LINE_BYTES);
  EXPECT_EQ(r.prefix, std::string(rd::PREFIX, 'a'));
  for (const std::string* skipped : {&over, &huge}) {
    r = rd::read_record(f);
    EXPECT_FALSE(r.line);
    EXPECT_EQ(r.prefix, skipped->substr(0, rd::PREFIX));
    EXPECT_TRUE(r.whole);
  }
  // A skipped line is still consumed through its line feed. Otherwise the next read would start
  // inside it and return the remainder as a line of its own. The leading 3 is the length of the
  // first line, two braces and a line feed.
  EXPECT_EQ(f.tell(), 3 + exact.size() + 1 + over.size() + 1 + huge.size() + 1);
  r = rd::read_record(f);
  EXPECT_EQ(r.line, "last");
  EXPECT_FALSE(r.whole);
  r = rd::read_record(f);
  EXPECT_EQ(r.line, "");
  EXPECT_EQ(r.prefix, "");
  EXPECT_FALSE(r.whole);

  platform_test::write_text(dir / "tail", huge);  // an over-long last line without line end
  rd::JournalFile g(dir / "tail");
  r = rd::read_record(g);
  EXPECT_FALSE(r.line);
  // Not whole is what tells this line from the skipped ones above, which had their line feed. The
  // position still moves to the end of the file.
  EXPECT_FALSE(r.whole);
  EXPECT_EQ(g.tell(), huge.size());
}

TEST(ReviewLines, CompactionAndSpeechFromTheFirstBytes) {
  struct Case {
    const char* client;
    const char* line;
    bool compaction;  // byte test
    bool parsed;      // the same line parsed
    bool speech;
  };
  // The byte test tolerates spaces around the colon but gives up once a nested object comes before
  // the subtype, so the second case is found only when parsed. The speech test may also miss: a
  // message that merely mentions tool_result is turned down, as is a user line whose type comes
  // after its message.
  const Case cases[] = {
      {"claude", R"({"type":"system","subtype" : "compact_boundary","x":{}})", true, true, false},
      {"claude", R"({"type":"system","x":{},"subtype":"compact_boundary"})", false, true, false},
      {"codex", R"({"type":"system","subtype":"compact_boundary"})", false, false, false},
      {"codex", R"({"timestamp":"t","type":"compacted","payload":{}})", true, true, false},
      {"claude", R"({"type":"user","message":{"content":"hi"}})", false, false, true},
      {"claude", R"({"type":"user","isMeta": true,"message":{}})", false, false, false},
      {"claude", R"({"type":"user","isMeta":false,"message":{}})", false, false, true},
      {"claude", R"({"type":"user","message":{"content":"what is tool_result?"}})", false, false, false},
      {"claude", R"({"message":{"role":"user"},"type":"user"})", false, false, false},
      {"codex", R"({"type":"response_item","payload":{"type":"message","role":"user"}})", false, false, true},
      {"codex", R"({"type":"response_item","payload":{"role":"user","id":1,"type":"message"}})", false, false, true},
      {"codex", R"({"type":"event_msg","payload":{"type":"user_message"}})", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(rd::is_compaction(c.client, c.line), c.compaction);
    const std::optional<Value> row = rd::_row(c.line);
    ASSERT_TRUE(row);
    // The row alone has to decide here. In the second case it yields true where the bytes gave
    // false.
    EXPECT_EQ(rd::is_compaction(c.client, "", &*row), c.parsed);
    EXPECT_EQ(rd::maybe_speech(c.client, c.line), c.speech);
  }
}

TEST(ReviewLines, StampsInMilliseconds) {
  struct Case {
    const char* stamp;
    std::optional<std::int64_t> want;
  };
  // Digits past the millisecond are dropped, not rounded, and more than nine of them are refused.
  // Times before 1970, month 13, year 0 and a numeric offset give no value. Days and hours that
  // run over are carried instead: February 30 and March 1 at 24:00 both become March 2, 2025 at
  // midnight.
  const Case cases[] = {
      {"1970-01-01T00:00:01Z", 1000},           {"1970-01-01T00:00:01.5Z", 1500},
      {"1970-01-01T00:00:01.123456789Z", 1123}, {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", std::nullopt},   {"2025-13-01T00:00:00Z", std::nullopt},
      {"0000-01-01T00:00:00Z", std::nullopt},   {"2025-03-01T12:00:00+00:00", std::nullopt},
      {"2025-03-01 12:00:00Z", std::nullopt},   {"2025-03-01T12:00:00.1234567890Z", std::nullopt},
      {"2025-02-30T00:00:00Z", 1740873600000},  // 2025-03-02
      {"2025-03-01T24:00:00Z", 1740873600000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    const std::string line = std::string(R"({"timestamp": ")") + c.stamp + R"(","type":"x"})";
    EXPECT_EQ(rd::stamp_ms(line), c.want);
    const std::optional<Value> row = rd::_row(line);
    EXPECT_EQ(rd::stamp_ms("", &*row), c.want);
  }
  // Parsed: a final line feed passes and digits of other scripts count; as bytes they do not.
  const Value row = base::json::parse("{\"timestamp\":\"1970-01-01T00:00:0\u0663Z\\n\"}");
  EXPECT_EQ(rd::stamp_ms("", &row), 3000);
  EXPECT_EQ(rd::stamp_ms("{\"timestamp\":\"1970-01-01T00:00:0\u0663Z\"}"), std::nullopt);
  // As with the compaction test, a nested object before the key ends the search in the bytes.
  EXPECT_EQ(rd::stamp_ms(R"({"a":{},"timestamp":"1970-01-01T00:00:01Z"})"), std::nullopt);
}

TEST(ReviewLines, RowsAndOutputTexts) {
  // A row must be a JSON object in valid UTF-8. An array, a stray 0xff byte and an unclosed brace
  // all give no row.
  EXPECT_FALSE(rd::_row("[1]\n"));
  EXPECT_EQ(rd::_row("{}\n"), Value::object());
  EXPECT_FALSE(rd::_row("{\"a\":\"\xff\"}"));
  EXPECT_FALSE(rd::_row("{"));
  struct Case {
    const char* json;
    const char* want;
  };
  // Blocks without text are left out of the join, so they add no blank line. Other values come
  // back as JSON text with non-ASCII letters kept, except that null becomes empty and a string
  // stands as it is.
  const Case cases[] = {{R"([{"text":"a"},{"x":1},{"text":"b"}])", "a\nb"},
                        {"[]", ""},
                        {"42", "42"},
                        {"null", ""},
                        {R"("plain")", "plain"},
                        {R"({"k":"é","n":[1,2]})", R"({"k": "é", "n": [1, 2]})"}};
  for (const Case& c : cases) {
    const Value value = base::json::parse(c.json);
    EXPECT_EQ(rd::output_text(&value), c.want);
  }
  EXPECT_EQ(rd::output_text(nullptr), "");
}

}  // namespace
