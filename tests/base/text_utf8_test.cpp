/*
 * Checks the base::text functions for UTF-8, WTF-8, UTF-16 and UTF-32 against answers recorded
 * from Python and against tables written by hand. The recorded answers sit in text_python.txt:
 * records tagged "D" drive the whole-input and the stream decoding tests, records tagged "F" drive
 * the length, slice and replacement test. The decoders are held to one another as well, so that
 * direct decoding, decoding through code points and decoding in chunks must agree for the same
 * bytes. Expected bytes are mostly spelled as hex escapes, since many of them are not valid UTF-8.
 */
#include "base/text_utf8.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/repr.hpp"
#include "python_expectations.hpp"

namespace {

namespace text = base::text;
namespace pe = python_expectations;

// One input with the expected result of each error mode. The three byte strings are already
// unhexed and may hold malformed UTF-8.
struct PythonDecode {
  std::string bytes, replaced, ignored, strict;  // strict: Python's message, or "OK"
};

// Keeps the "D" records and drops the rest, so the result is empty when the data holds none.
std::vector<PythonDecode> python_decodes() {
  std::vector<PythonDecode> cases;
  for (const auto& r : pe::read_records("text_python.txt", 5)) {
    // Fields 1 to 3 are hex, which lets arbitrary bytes live in a text file; field 4 is the
    // message and is taken as written.
    if (r[0] == "D") cases.push_back({pe::unhex(r[1]), pe::unhex(r[2]), pe::unhex(r[3]), r[4]});
  }
  return cases;
}

// Turns both ways a strict decode can end into one string that compares directly with
// PythonDecode::strict. The decoded text is dropped, and an exception other than DecodeError
// passes through to the test.
std::string strict_outcome(const std::function<std::string()>& decode) {
  try {
    decode();
    return "OK";
  } catch (const text::DecodeError& e) {
    return e.what();
  }
}

// Hand-picked sequences around each rule of the decoder, plus random byte strings over the
// bytes where the rules change; text_python.txt holds Python's answers.
TEST(Utf8Decode, MatchesPythonInEveryErrorMode) {
  const auto cases = python_decodes();
  // With no cases the loop below would check nothing and the test would still pass.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(base::py_repr(c.bytes));
    EXPECT_EQ(text::decode_utf8(c.bytes, text::Errors::replace), c.replaced);
    EXPECT_EQ(text::decode_utf8(c.bytes, text::Errors::ignore), c.ignored);
    // The route through code points and back must give the same bytes as the direct decoding
    // above.
    EXPECT_EQ(text::encode_utf8(text::decode_code_points(c.bytes, text::Errors::replace)), c.replaced);
    EXPECT_EQ(text::encode_utf8(text::decode_code_points(c.bytes, text::Errors::ignore)), c.ignored);
    EXPECT_EQ(strict_outcome([&] { return text::decode_utf8(c.bytes, text::Errors::strict); }), c.strict);
    EXPECT_EQ(
        strict_outcome([&] { return text::encode_utf8(text::decode_code_points(c.bytes, text::Errors::strict)); }),
        c.strict);
    // The validity check and the strict decoder must draw the same line between good and bad
    // input.
    EXPECT_EQ(text::is_valid_utf8(c.bytes), c.strict == "OK");
  }
}

// The range is half open and counted in bytes: "ok" fills 0 and 1, the cut sequence fills 2 to 4,
// so start is 2 and end is 5. F0 opens a four-byte sequence and only three bytes are there, hence
// the end-of-data fault.
TEST(Utf8Decode, StrictErrorHoldsTheByteRange) {
  try {
    (void)text::decode_utf8("ok\xF0\x9F\x98", text::Errors::strict);
    // Reached only when the decode returns normally; without it a decoder that accepts the input
    // would pass.
    FAIL() << "no DecodeError";
  } catch (const text::DecodeError& e) {
    EXPECT_EQ(e.start(), 2u);
    EXPECT_EQ(e.end(), 5u);
    EXPECT_EQ(e.fault(), text::DecodeFault::unexpected_end_of_data);
  }
}

// Feeds the chunks in order and then calls finish, which is the only way the decoder learns that a
// sequence it still holds back will not be completed. Leaving finish out would lose that tail, or
// its error in strict mode.
std::string feed_all(text::StreamDecoder& decoder, const std::vector<std::string_view>& chunks) {
  std::string out;
  for (const auto chunk : chunks) out += decoder.feed(chunk);
  return out + decoder.finish();
}

// Cutting the input anywhere, into two pieces or into single bytes, must not change the
// result: a sequence split by a read is completed by the next one.
TEST(Utf8StreamDecoder, GivesTheWholeInputsResultWhereverItIsCut) {
  for (const auto& c : python_decodes()) {
    SCOPED_TRACE(base::py_repr(c.bytes));
    // The chunks are views into c.bytes, which stays alive because the range-for holds the
    // returned vector until the loop ends.
    const std::string_view bytes = c.bytes;
    std::vector<std::vector<std::string_view>> cuts;
    // The bound is inclusive so that an empty first or last chunk is tried too: three bytes give
    // cuts at 0, 1, 2 and 3. Empty input still gives one cut, made of two empty chunks.
    for (std::size_t at = 0; at <= bytes.size(); ++at) {
      cuts.push_back({bytes.substr(0, at), bytes.substr(at)});
    }
    std::vector<std::string_view> single_bytes;
    for (std::size_t at = 0; at < bytes.size(); ++at) single_bytes.push_back(bytes.substr(at, 1));
    // For empty input this is a list without chunks, so finish is called with no feed before it.
    cuts.push_back(single_bytes);
    for (const auto& chunks : cuts) {
      // A decoder carries state from chunk to chunk, so each mode and each cut starts with a new
      // one.
      text::StreamDecoder replacing(text::Errors::replace);
      EXPECT_EQ(feed_all(replacing, chunks), c.replaced);
      text::StreamDecoder ignoring(text::Errors::ignore);
      EXPECT_EQ(feed_all(ignoring, chunks), c.ignored);
      text::StreamDecoder strict(text::Errors::strict);
      // Python's message names byte positions in the whole input, so the stream decoder has to
      // count from the start of the stream and not from the start of the current chunk.
      EXPECT_EQ(strict_outcome([&] { return feed_all(strict, chunks); }), c.strict);
    }
  }
}

TEST(Utf8StreamDecoder, HoldsBackOnlyTheCutSequence) {
  text::StreamDecoder decoder(text::Errors::strict);
  // E2 82 are the first two of the three bytes of U+20AC, so "ab" comes out at once and those two
  // wait.
  EXPECT_EQ(decoder.feed("ab\xE2\x82"), "ab");
  // The literal is split because a hex escape takes as many hex digits as follow: "\xACc" would be
  // read as one escape.
  EXPECT_EQ(decoder.feed("\xAC"
                         "c"),
            "\u20AC"
            "c");
  // A lone F0 may still be completed, so feed neither returns anything nor throws; finish is what
  // turns it into an error.
  EXPECT_EQ(decoder.feed("\xF0"), "");
  EXPECT_THROW(decoder.finish(), text::DecodeError);
}

// The expected text covers both wordings: one surrogate gives "character" with a single position,
// while two in a row give "characters" with the range 0-1. The pair D83D DE00 is not joined into
// one code point, because the input is already a sequence of code points.
TEST(Utf8Encode, RefusesSurrogatesAsPythonDoes) {
  struct Case {
    std::u32string in;
    std::string_view message;
  };
  const Case cases[] = {
      {U"a\xD800",
       "'utf-8' codec can't encode character '\\ud800' in position 1: surrogates "
       "not allowed"},
      {U"\xD83D\xDE00!",
       "'utf-8' codec can't encode characters in position 0-1: surrogates not "
       "allowed"},
  };
  for (const auto& c : cases) {
    try {
      (void)text::encode_utf8(c.in);
      // ADD_FAILURE, unlike FAIL, lets the remaining cases run.
      ADD_FAILURE() << "no EncodeError for " << c.message;
    } catch (const text::EncodeError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // 0x110000 is one past the last code point. The WTF-8 encoder accepts surrogates but refuses
  // this value as well. The \x escape is needed because a universal character name cannot express
  // it.
  EXPECT_THROW(text::encode_utf8(U"\x110000"), std::invalid_argument);
  EXPECT_THROW(text::encode_wtf8(U"\x110000"), std::invalid_argument);
}

// Takes the code points on both sides of each change in length: 7F is the last with one byte and
// 80 the first with two, 7FF and 800 part two from three, FFFF and 10000 part three from four, and
// 10FFFF is the last of all. For 800 the bits split into 0, 20 and 0, which gives E0 A0 80.
TEST(Utf8Encode, WritesEachBoundaryForm) {
  EXPECT_EQ(text::encode_utf8(U"\x7F\x80\x7FF\x800\xFFFF\x10000\x10FFFF"),
            "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
  // A pair of surrogates stays two code points, as in a Python str.
  EXPECT_EQ(text::encode_wtf8(U"\xD83D\xDE00"), "\xED\xA0\xBD\xED\xB8\x80");
  std::string out = "x";
  // Appending does not throw: a surrogate is written in its three-byte form, and a value past
  // 10FFFF becomes U+FFFD, EF BF BD. The "x" shows that text already in the string is kept.
  text::append_code_point(out, 0xDFFF);
  text::append_code_point(out, 0x110000);
  EXPECT_EQ(out, "x\xED\xBF\xBF\xEF\xBF\xBD");
}

TEST(Wtf8, FindsAndReplacesLoneSurrogates) {
  struct Case {
    std::string_view in;
    // True only for a complete three-byte surrogate; other malformed bytes do not count.
    bool has_surrogate;
    // The results with the default replacement and with "?". The argument applies to surrogates
    // alone: a stray byte such as FF becomes U+FFFD in both columns, which is why the last row
    // expects U+FFFD followed by "?".
    std::string_view fffd, question;
  };
  const Case cases[] = {
      {"plain \u00e9", false, "plain \u00e9", "plain \u00e9"},
      {"a\xED\xA0\x80z", true, "a\uFFFDz", "a?z"},
      {"\xED\xA0\xBD\xED\xB8\x80", true, "\uFFFD\uFFFD", "??"},
      {"\xED\x9F\xBF", false, "\xED\x9F\xBF", "\xED\x9F\xBF"},  // U+D7FF
      {"\xED\xA0", false, "\uFFFD\uFFFD", "\uFFFD\uFFFD"},      // cut short: not a surrogate
      {"\xFF\xED\xBF\xBF", true, "\uFFFD\uFFFD", "\uFFFD?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::py_repr(c.in));
    EXPECT_EQ(text::has_lone_surrogate(c.in), c.has_surrogate);
    EXPECT_EQ(text::replace_lone_surrogates(c.in), c.fffd);
    EXPECT_EQ(text::replace_lone_surrogates(c.in, "?"), c.question);
  }
}

// In an "F" record field 1 names the operation, field 2 is the input in hex, field 3 holds the
// arguments and field 4 the answer, which is a decimal number for len and hex for the others.
TEST(CodePoints, MatchPythonLenAndSlices) {
  std::size_t checked = 0;
  for (const auto& r : pe::read_records("text_python.txt", 5)) {
    if (r[0] != "F") continue;
    const std::string input = pe::unhex(r[2]);
    SCOPED_TRACE(r[1] + " " + base::py_repr(input) + " " + r[3]);
    if (r[1] == "len") {
      EXPECT_EQ(text::length(input), std::stoul(r[4]));
    } else if (r[1] == "slice") {
      const auto colon = r[3].find(':');
      const std::ptrdiff_t start = std::stol(r[3].substr(0, colon));
      const std::string stop = r[3].substr(colon + 1);
      // A lone "-" means that no stop was given. The whole string is compared, so "-2:-1" still
      // gives start -2 and stop -1.
      const auto got = stop == "-" ? text::slice(input, start) : text::slice(input, start, std::stol(stop));
      EXPECT_EQ(got, pe::unhex(r[4]));
    } else if (r[1] == "encode_replace") {
      EXPECT_EQ(text::replace_lone_surrogates(input, "?"), pe::unhex(r[4]));
    } else {
      // Skips the counter, so that checked counts only records that were really compared.
      continue;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

TEST(CodePoints, ConvertOffsets) {
  const std::string_view s = "a\u00e9\u20ac\U0001F600z";  // byte offsets 0 1 3 6 10, size 11
  struct Case {
    std::size_t code_points, bytes;
  };
  // A count past the end gives the size of the text: 99 gives 11, as 5 does.
  const Case forward[] = {{0, 0}, {1, 1}, {2, 3}, {3, 6}, {4, 10}, {5, 11}, {99, 11}};
  for (const auto& c : forward) EXPECT_EQ(text::byte_offset(s, c.code_points), c.bytes);
  // An offset inside a character gives the index of that character: the euro sign fills bytes 3 to
  // 5, so 3 and 5 both give 2. The two conversions undo each other only at character boundaries.
  const Case backward[] = {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 5}, {3, 6}, {3, 9}, {4, 10}, {5, 11}, {5, 99}};
  for (const auto& c : backward) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(text::code_point_offset(s, c.bytes), c.code_points);
  }
  EXPECT_EQ(text::first_code_points(s, 3), "a\u00e9\u20ac");
  EXPECT_EQ(text::first_code_points(s, 0), "");
  EXPECT_EQ(text::first_code_points(s, 50), s);
  // Long ASCII stretches take the word-at-a-time path; the count must stay exact.
  const std::string ascii(1000, 'x');
  // 1000 letters and the two-byte letter after them make 1001 code points in 1002 bytes.
  EXPECT_EQ(text::first_code_points(ascii + "\u00e9" + ascii, 1001).size(), 1002u);
  EXPECT_EQ(text::length(ascii + "\u00e9" + ascii), 2001u);
  // Byte 1001 is the second byte of the accented letter, whose index is 1000.
  EXPECT_EQ(text::code_point_offset(ascii + "\u00e9" + ascii, 1001), 1000u);
}

// Bytes outside a well-formed sequence count one code point each, U+DC80 + (byte - 0x80),
// forwards and backwards alike.
TEST(CodePoints, ReadStrayBytesOneByOne) {
  struct Case {
    std::string_view text;
    std::u32string forward;
  };
  // A surrogate in its three-byte form reads as one code point, but F4 90 80 80 would be 0x110000
  // and falls apart into four stray bytes. In E2 C3 A9 the byte E2 lacks its continuation and
  // stands alone, and the pair after it is still read as one letter.
  const Case cases[] = {
      {"\xFF", U"\xDCFF"},
      {"\xE2\x82", U"\xDCE2\xDC82"},
      {"\xE2\x82\xAC\x80", U"\x20AC\xDC80"},
      {"\xC3\xA9\xA9", U"\xE9\xDCA9"},
      {"\xE2\xC3\xA9", U"\xDCE2\xE9"},
      {"\xED\xA0\x80", U"\xD800"},
      {"\xF4\x90\x80\x80", U"\xDCF4\xDC90\xDC80\xDC80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::py_repr(c.text));
    std::u32string forward;
    for (std::size_t i = 0; i < c.text.size();) {
      const auto cp = text::code_point_at(c.text, i);
      forward += cp.value;
      i += cp.size_bytes;
    }
    EXPECT_EQ(forward, c.forward);
    std::u32string backward;
    // Reading from the end must find the same boundaries: in C3 A9 A9 the last byte is stray and
    // the two before it form U+E9. Each value goes to the front because the last one is met first.
    for (std::size_t end = c.text.size(); end > 0;) {
      const auto cp = text::code_point_before(c.text, end);
      backward.insert(backward.begin(), cp.value);
      end -= cp.size_bytes;
    }
    EXPECT_EQ(backward, c.forward);
    EXPECT_EQ(text::length(c.text), c.forward.size());
  }
}

TEST(WideDecoding, Utf16AndUtf32AsWtf8) {
  using base::text::ByteOrder;
  using namespace std::string_literals;
  struct Case {
    // A std::string built with the s suffix, since the data holds zero bytes at which a plain
    // literal would be cut.
    std::string bytes;
    int width;  // 2: UTF-16, 4: UTF-32
    ByteOrder order;
    // Empty when the decoder refuses the input; empty input is not refused and gives an empty
    // string.
    std::optional<std::string> want;
  };
  // D83D DD11 joins as 0x10000 + (0x3D << 10) + 0x111 = 0x1F511, the same code point that the
  // UTF-32 rows spell as 00 01 F5 11.
  const Case cases[] = {
      {"", 2, ByteOrder::big_endian, ""},
      {"\0a\x04\x3a"s, 2, ByteOrder::big_endian, "a\xD0\xBA"},
      {"a\0\x3a\x04"s, 2, ByteOrder::little_endian, "a\xD0\xBA"},
      // A pair is one code point; a lone half, or halves in the wrong order, stay as they are.
      {"\xD8\x3D\xDD\x11"s, 2, ByteOrder::big_endian, "\xF0\x9F\x94\x91"},
      {"\x3D\xD8\x11\xDD"s, 2, ByteOrder::little_endian, "\xF0\x9F\x94\x91"},
      {"\xD8\x3D\0a"s, 2, ByteOrder::big_endian,
       "\xED\xA0\xBD"
       "a"},
      {"\xDD\x11\xD8\x3D"s, 2, ByteOrder::big_endian, "\xED\xB4\x91\xED\xA0\xBD"},
      {"\0a\0"s, 2, ByteOrder::big_endian, std::nullopt},  // a cut unit
      {"\0\0\0a\0\x01\xF5\x11"s, 4, ByteOrder::big_endian, "a\xF0\x9F\x94\x91"},
      {"a\0\0\0\x11\xF5\x01\0"s, 4, ByteOrder::little_endian, "a\xF0\x9F\x94\x91"},
      {"\0\0\xD8\0"s, 4, ByteOrder::big_endian, "\xED\xA0\x80"},
      {"\0\x11\0\0"s, 4, ByteOrder::big_endian, std::nullopt},  // above U+10FFFF
      {"\0\0\0a\0"s, 4, ByteOrder::big_endian, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::py_repr(c.bytes));
    EXPECT_EQ(c.width == 2 ? text::decode_utf16(c.bytes, c.order) : text::decode_utf32(c.bytes, c.order), c.want);
  }
}

}  // namespace
