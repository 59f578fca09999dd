/*
 * Checks how two-language texts are cut down to the language of the configuration, with English
 * when the file is missing.
 */
#include "vuziru/mapclient/map_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/config/config.hpp"
#include "support/env_var.hpp"
#include "support/temp_folder.hpp"
#include "vuziru/mapclient/map_commands_texts.hpp"

namespace {

namespace map_commands = vuziru::mapclient::map_commands;

TEST(BilingualText, GivesTheHalfOfTheConfiguredLanguage) {
  platform_test::TempFolder home;
  support::EnvVar config("TALVONIX_CONFIG");
  config.set((home.path() / "missing" / "config.json").string());
  // The Russian half comes first and has half the lines, rounded down: four lines split 2 and 2,
  // three split 1 and 2.
  EXPECT_EQ(map_commands::one("ru1\nru2\nen1\nen2"), "en1\nen2");
  EXPECT_EQ(map_commands::one("ru1\nen1\nen2"), "en1\nen2");

  const auto path = home.path() / "config.json";
  std::ofstream(path) << R"({"version": 1, "language": "ru"})";
  config.set(path.string());
  EXPECT_EQ(map_commands::one("ru1\nru2\nen1\nen2"), "ru1\nru2");
  EXPECT_EQ(map_commands::one("ru1\nen1\nen2"), "ru1");
  // rfind with position 0 tests only for a prefix.
  EXPECT_EQ(map_commands::said(core::config::spoken(), "not-connected").rfind("Карты фактов и планов", 0), 0u);
}

}  // namespace
