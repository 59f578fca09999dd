#include "core/lang.hpp"

#include <gtest/gtest.h>

namespace {

using Env = platform::Environment;
namespace lang = core::lang;

TEST(Lang, SetAcceptsOnlyTheExactCodes) {
  EXPECT_EQ(lang::set("ru"), "ru");
  EXPECT_TRUE(lang::ru());
  EXPECT_EQ(lang::t(std::string_view("да"), std::string_view("yes")), "да");
  for (auto bad : {std::optional<std::string_view>("RU"), std::optional<std::string_view>("de"),
                   std::optional<std::string_view>("ru "), std::optional<std::string_view>()}) {
    lang::set("ru");
    EXPECT_EQ(lang::set(bad), "en");
    EXPECT_EQ(lang::current(), "en");
  }
  EXPECT_EQ(lang::t(std::string_view("да"), std::string_view("yes")), "yes");
}

TEST(Lang, PickFallsBackToEnglish) {
  lang::set("ru");
  EXPECT_EQ(lang::pick({{"en", "hello"}, {"ru", ""}}), "hello");
  EXPECT_EQ(lang::pick({{"en", "hello"}, {"ru", "привет"}}), "привет");
  lang::set("en");
  EXPECT_THROW(lang::pick({{"ru", "привет"}}), std::out_of_range);
}

TEST(Lang, SystemLanguageFromLocaleThenTestId) {
  struct Case { Env env; std::string_view want; };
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
