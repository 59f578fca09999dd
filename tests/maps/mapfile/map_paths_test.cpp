/*
 * Checks that the paths of a maps folder are formed from its name alone, without the folder
 * existing, and that JSON values get the right kind word for an error message.
 */
#include "maps/mapfile/map_paths.hpp"

#include <gtest/gtest.h>

#include "base/percent_format.hpp"

namespace {

TEST(MapPaths, JoinsOneSeparatorAndTouchesNothing) {
  // The trailing slash stays in dir but is not doubled in the joined paths.
  const maps::mapfile::map_paths::MapPaths paths("/no/such/maps/");
  EXPECT_EQ(paths.dir, "/no/such/maps/");
  EXPECT_EQ(paths.file, "/no/such/maps/maps.html");
  EXPECT_EQ(paths.backups, "/no/such/maps/backups");
  EXPECT_EQ(paths.history, "/no/such/maps/history");
  EXPECT_EQ(paths.lock, "/no/such/maps/.maps.lock");
  EXPECT_EQ(maps::mapfile::map_paths::MapPaths("rel/maps").file, "rel/maps/maps.html");
  EXPECT_EQ(maps::mapfile::map_paths::MapPaths("a"), maps::mapfile::map_paths::MapPaths("a"));
  // Equality goes by the spelling of the path, so "a" and "./a" differ although they lead to the
  // same place.
  EXPECT_NE(maps::mapfile::map_paths::MapPaths("a"), maps::mapfile::map_paths::MapPaths("./a"));
}

TEST(MapPaths, KindWordsFillTheSavedMessage) {
  struct Case {
    const char* json;
    const char* word;
  };
  // Whole and fractional numbers share the word "number".
  const Case cases[] = {{"{}", "object"},  {"[]", "list"},      {"\"x\"", "text"}, {"1", "number"},
                        {"1.5", "number"}, {"true", "boolean"}, {"null", "null"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(base::percent_format("saved: expected a JSON list, got %s",
                                   {std::string(maps::mapfile::map_paths::_kind(base::json::parse(c.json)))}),
              std::string("saved: expected a JSON list, got ") + c.word);
  }
}

}  // namespace
