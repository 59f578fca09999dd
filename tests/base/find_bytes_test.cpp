#include "base/find_bytes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using base::find_bytes;
constexpr size_t NONE = std::string_view::npos;

// Places that test the edges of what is compared at once: the needle at the beginning, at the
// very end, across the places tested together, overlapping itself, and texts that hold its
// first and last bytes the right way apart around other bytes; bytes past ASCII and NUL bytes;
// needles too short to be tested that way, empty, or longer than the text.
TEST(FindBytes, FindsTheFirstPlaceAtOrAfterTheStart) {
  struct Case {
    std::string text, needle;
    size_t from, want;
  };
  const std::string filler(40, 'x');
  const Case cases[] = {
      {"cache index", "cache", 0, 0},
      {filler + "cache", "cache", 0, 40},
      {filler + "cach", "cache", 0, NONE},
      {filler.substr(0, 14) + "cache" + filler, "cache", 0, 14},  // across the first 16 places
      {filler.substr(0, 15) + "cache" + filler, "cache", 0, 15},
      {"cxxxe cyyye " + filler + "cache", "cache", 0, 52},  // first and last bytes without the middle
      {"aaaaaaaaaaaaaaaaaaaaaaaaab", "aab", 0, 23},
      {"abababababababababababab", "abab", 3, 4},
      {"t1cache t2cache t3cache t4cache t5cache", "cache", 3, 10},
      {"cache", "cache", 1, NONE},
      {"cache", "cache", 5, NONE},
      {"cache", "cache", 6, NONE},
      {"\xc3\xa9t\xc3\xa9 " + filler + "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", 1, 46},
      {std::string("a\0b\0c", 5) + filler + std::string("\0c\0", 3), std::string("\0c\0", 3), 4, 45},
      {filler + "ab", "ab", 0, 40},
      {filler + "b", "b", 0, 40},
      {"abc", "", 2, 2},
      {"abc", "", 4, NONE},
      {"ab", "abc", 0, NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needle + " in " + c.text + " from " + std::to_string(c.from));
    EXPECT_EQ(find_bytes(c.text, c.needle, c.from), c.want);
  }
}

// A needle at each place of texts full of its first and last bytes, from each start: the
// place string_view::find gives.
TEST(FindBytes, GivesWhatFindGivesAtEveryPlace) {
  for (const std::string needle : {"abc", "abca", "index", "timeout", "aaaa"}) {
    for (size_t place = 0; place <= 40; ++place) {
      std::string text(48, 'a');
      for (size_t i = 0; i < text.size(); i += 3) text[i] = needle.back();
      text.replace(place, needle.size(), needle);
      for (size_t from = 0; from <= text.size() + 1; ++from) {
        SCOPED_TRACE(needle + " at " + std::to_string(place) + " from " + std::to_string(from));
        EXPECT_EQ(find_bytes(text, needle, from), std::string_view(text).find(needle, from));
      }
    }
  }
}

}  // namespace
