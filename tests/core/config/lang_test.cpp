/*
 * Pins how one of two languages, "ru" or "en", is chosen from an explicit code, from environment
 * variables and from a piece of text. The chosen code outlives the call to set and is read back by
 * current, so the tests of that pair must put it in a known state first. The other two functions
 * take their whole input as an argument, which lets plain tables of cases drive them.
 */
#include "core/config/lang.hpp"

#include <gtest/gtest.h>

namespace {

using Env = platform::Environment;
namespace lang = core::config::lang;

TEST(Lang, SetAcceptsOnlyTheExactCodes) {
  EXPECT_EQ(lang::set("ru"), "ru");
  EXPECT_EQ(lang::current(), "ru");
  for (auto bad : {std::optional<std::string_view>("RU"), std::optional<std::string_view>("de"),
                   std::optional<std::string_view>("ru "), std::optional<std::string_view>()}) {
    // Puts "ru" back in each round, so the "en" below can only come from the refused code and not
    // from the round before.
    lang::set("ru");
    EXPECT_EQ(lang::set(bad), "en");
    EXPECT_EQ(lang::current(), "en");
  }
}

TEST(Lang, SystemLanguageFromLocaleThenTestId) {
  struct Case {
    Env env;
    std::string_view want;
  };
  // "C", "POSIX" and an empty value are passed over, but "C.utf8" ends the search with "en". The
  // test id counts only when no locale decides: 0x419, 1049 and 0b10000011001 are one number, and
  // 0x819 has the same low ten bits, 0x19.
  const Case cases[] = {
      {{{"LC_ALL", "C"}, {"LANG", "ru_RU.UTF-8"}}, "ru"},
      {{{"LC_ALL", "en_US.UTF-8"}, {"LANG", "ru_RU"}}, "en"},
      {{{"LANGUAGE", "ru:en"}}, "ru"},
      {{{"LANG", "C.utf8"}, {"LANGUAGE", "ru"}}, "en"},
      {{{"LC_MESSAGES", "RU"}}, "ru"},
      {{{"LC_ALL", ""}, {"LANG", "POSIX"}, {"LANGUAGE", "ru_RU"}}, "ru"},
      {{{"TALVONIX_TEST_LANGID", "0x419"}}, "ru"},
      {{{"TALVONIX_TEST_LANGID", "1049"}}, "ru"},
      {{{"TALVONIX_TEST_LANGID", "0x819"}}, "ru"},
      {{{"TALVONIX_TEST_LANGID", " 0X4_19 "}}, "ru"},
      {{{"TALVONIX_TEST_LANGID", "0b10000011001"}}, "ru"},
      {{{"TALVONIX_TEST_LANGID", "0x409"}}, "en"},
      {{{"TALVONIX_TEST_LANGID", "0419"}}, "en"},
      {{{"TALVONIX_TEST_LANGID", "abc"}}, "en"},
      {{{"TALVONIX_TEST_LANGID", ""}}, "en"},
      {{{"TALVONIX_TEST_LANGID", "10__49"}}, "en"},
      {{{"LANG", "en_GB"}, {"TALVONIX_TEST_LANGID", "1049"}}, "en"},
      {{}, "en"},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& [k, v] : c.env) trace += k + "=" + v + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(lang::of_system(c.env), c.want);
  }
}

}  // namespace

namespace {

TEST(LangOfText, CountsOnlyThePersonsOwnWords) {
  struct Case {
    std::string text;
    std::optional<std::string_view> want;
  };
  const std::string forty(40, 'a');
  const std::string many_latin = "one two three four five six seven eight nine ten";  // 39 letters
  // A capitalised Latin word inside a sentence is left out: in "Я Docker" six Latin letters would
  // beat 3*1 = 3.
  const Case cases[] = {
      {"", std::nullopt},
      {"`code only`", std::nullopt},
      {"123 /usr/bin --dry-run file.txt", std::nullopt},
      {"Привет", "ru"},
      {"Hello", "en"},
      {"Я использую Docker и Kubernetes.", "ru"},
      {"«Hello world»", "en"},
      {"«Hello world» сказал он", "ru"},
      {"«Hello world сказал", "ru"},  // no closing mark: the rest counts
      {forty, "en"},
      {forty + "a", std::nullopt},
      {"e.g., key=value snake_case utf8 me@host", std::nullopt},
      {"`Привет\nмир` hello", "ru"},  // a span across a line feed is no span
      {std::string(20000, ' ') + "Привет", std::nullopt},
      {"привет " + many_latin, "en"},  // 6 against 39: 3*6 = 18 < 39
      {"мир abc", "ru"},
      {"--flag, word", "en"},
      {"Я. Docker", "en"},  // Docker starts a sentence: it counts
      {"Я Docker", "ru"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(core::config::lang::of_text(c.text), c.want);
  }
}

TEST(LangOfText, RatioOfThreeToOne) {
  // Ten Cyrillic letters against thirty Latin ones is Russian, against thirty-one English.
  const std::string ru10 = "абвгдежзик";
  // Both runs stay under the forty-letter word limit, so they count in full; the tie at 3*10 = 30
  // goes to Russian.
  EXPECT_EQ(core::config::lang::of_text(ru10 + " " + std::string(30, 'a')), "ru");
  EXPECT_EQ(core::config::lang::of_text(ru10 + " " + std::string(31, 'a')), "en");
}

}  // namespace
