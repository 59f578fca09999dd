/*
 * Compares the character properties, case mappings, stripping and splitting of base::text with
 * Python's str methods. The tests over whole Unicode ranges expand the compact runs of
 * unicode_python.txt and collect the differences, while the sample-text test looks up each
 * recorded function by name and compares its result in the hex notation of text_python.txt.
 * Smaller tables then pin down single rules: final sigma, independence from the process locale,
 * malformed bytes, line ends and decimal digits. The helpers at the top turn results into the
 * notation the data files use, so both must change together.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/repr.hpp"
#include "base/text_utf8.hpp"
#include "python_expectations.hpp"

namespace {

namespace text = base::text;
namespace pe = python_expectations;

// WTF-8 rather than strict UTF-8, because the loops over code points also pass surrogates: U+D800
// becomes the bytes ED A0 80.
std::string one(char32_t c) { return text::encode_wtf8(std::u32string(1, c)); }

// The inverse of pe::unhex, including "-" for the empty string.
std::string hex(std::string_view bytes) {
  if (bytes.empty()) return "-";
  std::string out;
  char pair[3];
  for (const char b : bytes) {
    // Where char is signed, a byte such as A0 would be sign-extended without the cast and print as
    // ffffffa0, of which the buffer keeps only "ff".
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(b));
    out += pair;
  }
  return out;
}

// Writes the form pe::unhex_list reads: the items "a" and "" give "2:61,-". The count tells an
// empty list, "0:", from a list of one empty string, "1:-".
std::string hex_list(const std::vector<std::string_view>& items) {
  std::string out = std::to_string(items.size()) + ":";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + hex(items[i]);
  return out;
}

std::string boolean(bool value) { return value ? "True" : "False"; }

// Python 3.11 calls these unassigned; ICU 72 (Unicode 15.0) assigns them. Such code points are
// left out of the comparisons: they follow Unicode 15.0 here.
bool is_new_in_unicode_15(std::string_view python_category, char32_t c) {
  // Both conditions are needed: a code point that is unassigned on both sides is still compared.
  return python_category == "Cn" && text::category(c) != "Cn";
}

// Unicode 15.0 gave these modifier letters the Lowercase property (Other_Lowercase); Python
// 3.11's Unicode 14.0 has them as not lower.
bool became_lowercase_in_unicode_15(char32_t c) { return c == 0x10FC || (c >= 0xA7F2 && c <= 0xA7F4) || c == 0xAB69; }

// A run of code points, `first` and `last` both included, that share one category and one set of
// flags.
struct PythonProperties {
  char32_t first, last;
  std::string category, flags;
};

std::vector<PythonProperties> python_properties() {
  std::vector<PythonProperties> runs;
  // A property record reads "P first last category flags", with the bounds in hex. Records with
  // other tags hold case mappings and are read by the case mapping test.
  for (const auto& r : pe::read_records("unicode_python.txt", 5)) {
    if (r[0] != "P") continue;
    runs.push_back({static_cast<char32_t>(std::stoul(r[1], nullptr, 16)),
                    static_cast<char32_t>(std::stoul(r[2], nullptr, 16)), r[3], r[4]});
  }
  return runs;
}

// The flag letters of unicode_python.txt, in its order.
constexpr std::string_view FLAG_LETTERS = "sadgnxwpul";

std::string our_flags(char32_t c) {
  // Paired with FLAG_LETTERS by index, so a new property needs an entry at the same place in both.
  // For '0' the tests for decimal, digit, numeric, alnum, word and printable hold, which gives
  // "dgnxwp".
  const bool tests[] = {
      text::is_space(c), text::is_alpha(c), text::is_decimal(c),   text::is_digit(c), text::is_numeric(c),
      text::is_alnum(c), text::is_word(c),  text::is_printable(c), text::is_upper(c), text::is_lower(c),
  };
  std::string flags;
  for (std::size_t i = 0; i < FLAG_LETTERS.size(); ++i) {
    if (tests[i]) flags += FLAG_LETTERS[i];
  }
  // The result is compared as text with the flags field, so a code point without flags must be
  // written as "-" and not left empty.
  return flags.empty() ? "-" : flags;
}

TEST(TextProperties, MatchPythonAtEveryCodePoint) {
  const auto runs = python_properties();
  // Must stop the test here, as runs.back() on an empty vector is undefined.
  ASSERT_FALSE(runs.empty());
  // Notices a data file that was cut off before the last code point.
  EXPECT_EQ(runs.back().last, 0x10FFFFu);
  std::vector<std::string> mismatches;
  for (const auto& run : runs) {
    for (char32_t c = run.first; c <= run.last; ++c) {
      if (is_new_in_unicode_15(run.category, c)) continue;
      const std::string_view ours_category = text::category(c);
      std::string ours = our_flags(c);
      std::string python = run.flags;
      // "l" is the last of FLAG_LETTERS, so appending it keeps the letters in the order our_flags
      // writes them.
      if (became_lowercase_in_unicode_15(c)) python += "l";
      if (ours_category != run.category || ours != python) {
        char line[96];
        std::snprintf(line, sizeof line, "U+%04X ours %s %s python %s %s", static_cast<unsigned>(c),
                      std::string(ours_category).c_str(), ours.c_str(), run.category.c_str(), python.c_str());
        // Differences are collected instead of failing one by one, so a wrong table gives one
        // report with the total and the first 40 lines.
        mismatches.push_back(line);
      }
    }
  }
  std::string shown;
  for (std::size_t i = 0; i < mismatches.size() && i < 40; ++i) shown += mismatches[i] + "\n";
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " code points differ:\n" << shown;
}

TEST(TextCaseMapping, MatchesPythonAtEveryCodePoint) {
  // Expected results for the code points that change; all others map to themselves.
  std::map<std::string, std::map<char32_t, std::u32string>> expected;
  // Two layouts share the tags L, U and F. "tag first = code points" gives one mapping in full,
  // and "tag first last stride delta" gives a run of single ones. Six fields leave room for three
  // mapped code points, the longest expansion Unicode's full case mappings have.
  for (const auto& r : pe::read_records("unicode_python.txt", 6)) {
    if (r[0] == "P") continue;
    const auto first = static_cast<char32_t>(std::stoul(r[1], nullptr, 16));
    auto& table = expected[r[0]];
    if (r[2] == "=") {
      std::u32string mapped;
      // Mapped code points start at the fourth field: with 53 53 there, the sharp s U+00DF maps to
      // "SS".
      for (std::size_t i = 3; i < r.size(); ++i) {
        mapped.push_back(static_cast<char32_t>(std::stoul(r[i], nullptr, 16)));
      }
      table[first] = mapped;
      continue;
    }
    const auto last = static_cast<char32_t>(std::stoul(r[2], nullptr, 16));
    const auto stride = std::stoul(r[3]);
    // Signed, since a mapping may go to a lower code point.
    const auto delta = std::stol(r[4]);
    // Expands a run: first 0x100, last 0x104, stride 2 and delta 1 map 0x100, 0x102 and 0x104 to
    // 0x101, 0x103 and 0x105. A stride of zero would never end.
    for (char32_t c = first; c <= last; c += stride) {
      table[c] = std::u32string(1, static_cast<char32_t>(static_cast<long>(c) + delta));
    }
  }
  // One table for each mapping below. If a tag were absent, expected[tag] would create an empty
  // table and demand that every code point map to itself.
  ASSERT_EQ(expected.size(), 3u);

  const auto runs = python_properties();
  const std::pair<std::string, std::function<std::string(std::string_view)>> mappings[] = {
      {"L", text::lower}, {"U", text::upper}, {"F", text::casefold}};
  std::vector<std::string> mismatches;
  for (const auto& run : runs) {
    // Unassigned and private-use code points have no case in any version; leaving them out
    // keeps the test fast.
    if (run.category == "Cn" || run.category == "Co") continue;
    for (char32_t c = run.first; c <= run.last; ++c) {
      const std::string input = one(c);
      for (const auto& [tag, mapping] : mappings) {
        const auto& table = expected[tag];
        const auto hit = table.find(c);
        // A code point without an entry must come back unchanged, so mappings that change too much
        // are caught as well.
        const std::string want = hit == table.end() ? input : text::encode_wtf8(hit->second);
        if (mapping(input) != want) {
          char line[64];
          std::snprintf(line, sizeof line, "%s U+%04X", tag.c_str(), static_cast<unsigned>(c));
          mismatches.push_back(line + (" ours " + base::py_repr(mapping(input))) + " python " + base::py_repr(want));
        }
      }
    }
  }
  std::string shown;
  for (std::size_t i = 0; i < mismatches.size() && i < 40; ++i) shown += mismatches[i] + "\n";
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " mappings differ:\n" << shown;
}

// Every str method of text_python.txt, on sample texts chosen for white space, line ends,
// sigma, special casing, quotes and surrogates.
TEST(TextFunctions, MatchPythonOnSampleTexts) {
  using Fn = std::function<std::string(std::string_view, const std::string&)>;
  // Splits an argument such as "2c/-1" into the separator "," and the maxsplit -1. Hex digits
  // contain no slash, so the last slash is the one between the two parts.
  auto split_arg = [](const std::string& arg) {
    const auto slash = arg.rfind('/');
    return std::pair{pe::unhex(arg.substr(0, slash)), std::stoi(arg.substr(slash + 1))};
  };
  // Keyed by the function name in the data file. Each entry takes the decoded text and the
  // argument still as written, decodes the argument if it needs one, and returns the result in the
  // notation of the answer field.
  const std::map<std::string, Fn> functions = {
      {"strip", [](auto t, auto&) { return hex(text::strip(t)); }},
      {"lstrip", [](auto t, auto&) { return hex(text::lstrip(t)); }},
      {"rstrip", [](auto t, auto&) { return hex(text::rstrip(t)); }},
      {"strip_chars", [](auto t, auto& a) { return hex(text::strip(t, pe::unhex(a))); }},
      {"lstrip_chars", [](auto t, auto& a) { return hex(text::lstrip(t, pe::unhex(a))); }},
      {"rstrip_chars", [](auto t, auto& a) { return hex(text::rstrip(t, pe::unhex(a))); }},
      {"split_whitespace", [](auto t, auto& a) { return hex_list(text::split_whitespace(t, std::stoi(a))); }},
      {"split",
       [&](auto t, auto& a) {
         const auto [sep, maxsplit] = split_arg(a);
         return hex_list(text::split(t, sep, maxsplit));
       }},
      {"splitlines", [](auto t, auto&) { return hex_list(text::splitlines(t)); }},
      {"splitlines_keep", [](auto t, auto&) { return hex_list(text::splitlines(t, text::LineEnds::keep)); }},
      {"split_line_ends", [](auto t, auto&) { return hex_list(text::split_line_ends(t)); }},
      {"split_line_ends_keep", [](auto t, auto&) { return hex_list(text::split_line_ends(t, text::LineEnds::keep)); }},
      {"lower", [](auto t, auto&) { return hex(text::lower(t)); }},
      {"upper", [](auto t, auto&) { return hex(text::upper(t)); }},
      {"casefold", [](auto t, auto&) { return hex(text::casefold(t)); }},
      {"isspace", [](auto t, auto&) { return boolean(text::is_space_only(t)); }},
      {"isalnum", [](auto t, auto&) { return boolean(text::isalnum(t)); }},
      {"isprintable", [](auto t, auto&) { return boolean(text::isprintable(t)); }},
  };
  std::size_t checked = 0;
  // Fields after the tag are the function name, the input in hex, the argument and the expected
  // result. The result is compared as written, without decoding.
  for (const auto& r : pe::read_records("text_python.txt", 5)) {
    if (r[0] != "F") continue;
    const auto fn = functions.find(r[1]);
    if (fn == functions.end()) continue;  // checked in text_utf8_test.cpp and repr_test.cpp
    const std::string input = pe::unhex(r[2]);
    SCOPED_TRACE(r[1] + " " + base::py_repr(input) + " " + r[3]);
    EXPECT_EQ(fn->second(input, r[3]), r[4]);
    ++checked;
  }
  // A renamed tag or set of function names would otherwise skip all records and still pass.
  EXPECT_GT(checked, 0u);
}

TEST(TextCaseMapping, SigmaIsFinalOnlyAfterACasedLetter) {
  struct Case {
    std::string_view in, want;
  };
  // Sigma becomes the final form when a cased letter precedes it and none follows, looking past
  // characters such as the apostrophe and the full stop. So "ΑΣ'Α" keeps the ordinary form, "'Σ"
  // has no letter before it, and in "ΣΣ" only the second is final. The digit in "ΑΣ1" is not
  // cased, so it does not continue the word.
  const Case cases[] = {
      {"ΑΣ", "ας"},     {"Σ", "σ"},   {"ΑΣΑ", "ασα"}, {"ΑΣ.", "ας."}, {"Α'Σ", "α'ς"},
      {"ΑΣ'Α", "ασ'α"}, {"'Σ", "'σ"}, {"ΑΣ1", "ας1"}, {"ΣΣ", "σς"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(text::lower(c.in), c.want);
  }
}

// ICU case mapping takes a locale; the process default could be Turkish or Lithuanian,
// where I, İ and i map differently. Python's str methods know no locale.
TEST(TextCaseMapping, IgnoresTheDefaultLocale) {
  // Copied into a string before the default changes, because ICU returns a pointer to its own
  // storage.
  const std::string saved = uloc_getDefault();
  // ICU functions do nothing when handed a status that already holds a failure, so it has to start
  // as U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("tr_TR", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(text::lower("Iİ"), "ii\u0307");
  EXPECT_EQ(text::upper("iı"), "II");
  EXPECT_EQ(text::casefold("Iİ"), "ii\u0307");
  // The default is shared by the whole process. The mapping checks use EXPECT, so a failed one
  // still gets here and the locale does not leak into later tests.
  uloc_setDefault(saved.c_str(), &status);
}

TEST(TextCaseMapping, KeepsSurrogatesAndStrayBytes) {
  // The literals are cut after the escapes because a hex escape takes in all hex digits that
  // follow: "\xFF" directly before "C" would be read as one longer escape.
  EXPECT_EQ(text::lower("A\xED\xA0\x80"
                        "B\xFF"
                        "C"),
            "a\xED\xA0\x80"
            "b\xFF"
            "c");
  EXPECT_EQ(text::upper("a\xC3"
                        "b"),
            "A\xC3"
            "B");
  EXPECT_EQ(text::casefold("\xE2\x82"
                           "A"),
            "\xE2\x82"
            "a");
}

TEST(TextStrip, TreatsStrayBytesAsText) {
  EXPECT_EQ(text::strip(" \xA0 "), "\xA0");  // a lone A0 byte is not U+00A0
  EXPECT_EQ(text::strip(" \xC2\xA0x\xC2\xA0 "), "x");
  // The last byte belongs to no character and counts as text, so it shields the U+3000 before it.
  // In the next line the order is reversed and only the U+3000 goes.
  EXPECT_EQ(text::rstrip("x\xE3\x80\x80\x80"), "x\xE3\x80\x80\x80");  // U+3000 then a stray byte
  EXPECT_EQ(text::rstrip("x\x80\xE3\x80\x80"), "x\x80");
}

TEST(TextSplit, EmptySeparatorIsRefused) { EXPECT_THROW(text::split("abc", ""), std::invalid_argument); }

// Words of Cyrillic and CJK text are passed over without decoding them; white space next to
// them, stray bytes and lone surrogates are read as before.
TEST(TextSplit, WhiteSpaceBesideOtherCodePointsAndStrayBytes) {
  struct Case {
    std::string_view in;
    std::vector<std::string_view> want;
  };
  const Case cases[] = {
      {"\u043c\u044b\u00a0\u0432\u044b\u043a\u0430\u0442\u3000x",
       {"\u043c\u044b", "\u0432\u044b\u043a\u0430\u0442", "x"}},
      {"\u0434\u0430\u2028\u043d\u0435\u0442\u1680\u65e5\u205f\u672c",
       {"\u0434\u0430", "\u043d\u0435\u0442", "\u65e5", "\u672c"}},
      {"\u65e5\u672c\u3000\u8a9e", {"\u65e5\u672c", "\u8a9e"}},
      {"a\x85"
       "b",
       {"a\x85"
        "b"}},                                              // a stray continuation byte is no U+0085
      {"\xc2\x85x y", {"x", "y"}},                          // U+0085 is
      {"\xf0\xe2\x80\xa8y", {"\xf0", "y"}},                 // a stray lead byte, then U+2028
      {"\xed\xa0\x80 \u65e5", {"\xed\xa0\x80", "\u65e5"}},  // a lone surrogate
      {"a\u2014b c\u00b0", {"a\u2014b", "c\u00b0"}},        // E2 and C2 begin other code points too
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    EXPECT_EQ(text::split_whitespace(cases[i].in), cases[i].want);
  }
}

// Claude Code writes U+2028 raw inside JSON strings; a journal line must not break there.
TEST(TextSplit, JournalLinesBreakOnlyAtLfCrlfAndCr) {
  // Holds three line ends that count for journals, CRLF, CR and LF, and four characters inside the
  // strings at which only splitlines breaks: U+2028, 0C, 1C and U+0085.
  const std::string_view journal = "{\"a\":\"x\u2028y\"}\r\n{\"b\":\"\x0c\x1c\u0085\"}\r{}\n";
  const std::vector<std::string_view> lines = text::split_line_ends(journal);
  // The LF at the very end closes the third line and opens no empty fourth one.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "{\"a\":\"x\u2028y\"}");
  EXPECT_EQ(lines[1], "{\"b\":\"\x0c\x1c\u0085\"}");
  EXPECT_EQ(lines[2], "{}");
  // Seven pieces: two from the first object, four from the second, two of them empty between its
  // adjacent separators, and "{}".
  EXPECT_EQ(text::splitlines(journal).size(), 7u);
}

}  // namespace

// Expected columns from Python 3.11's str.isupper() and str.islower().
TEST(TextCaseTests, TellUpperAndLowerTextsAsPython) {
  struct Case {
    std::string_view in;
    bool is_upper, is_lower;
  };
  // Each test needs at least one cased character and none of another case, so "ABC1" is upper
  // while "123" and "" are neither. The titlecase letter U+01C5 rules out both. Case is not
  // limited to letters: the Roman numerals U+2160 and U+2170 count too.
  const Case cases[] = {
      {"API", true, false},      {"Api", false, false},         {"", false, false},
      {"123", false, false},     {"ABC1", true, false},         {"\u01C5", false, false},
      {"\u01C5a", false, false}, {"\u00DF", false, true},       {"abc", false, true},
      {"aBc", false, false},     {"\u2160", true, false},       {"\u2170", false, true},
      {"\u00AAb", false, true},  {"\u0132\u0416", true, false}, {"\u0451\u0436", false, true},
      {"\u04011", true, false},  {"_", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::py_repr(c.in));
    EXPECT_EQ(text::isupper(c.in), c.is_upper);
    EXPECT_EQ(text::islower(c.in), c.is_lower);
  }
}

TEST(TextProperties, DecimalValueReadsEveryRunOfTen) {
  struct Case {
    char32_t c;
    int want;
  };
  // The mathematical digits from U+1D7CE to U+1D7FF are five runs of ten without a gap, so U+1D7D7
  // is 9 and the next code point is 0 again. The low hex digit therefore does not give the value.
  // Superscript two and circled one are digits or numerals but not decimals, hence -1.
  const Case cases[] = {
      {U'0', 0},    {U'9', 9},    {0x0661, 1}, {0x0F29, 9}, {0x1D7CE, 0}, {0x1D7D7, 9},
      {0x1D7D8, 0}, {0x1D7FF, 9}, {0xFF15, 5}, {U'a', -1},  {0x00B2, -1}, {0x2460, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(text::decimal_value(c.c), c.want);
  }
}
