// Storage roots and slots, containment, remapping and the JSON writer.
#include <gtest/gtest.h>

#include "core/backup/world.hpp"
#include "platform/os_error.hpp"

namespace backup_test {
namespace {

using core::backup::_inside;
using core::backup::_mapped;
using core::backup::_roots;
using core::backup::Root;

// Builds a configuration with just the folders that the root tests vary. Each entry of maps
// becomes a project with no other member, and the default gives an empty project list.
Value config_with(const std::string& data, const std::vector<std::pair<std::string, std::string>>& archives,
                  const std::vector<std::string>& maps = {}) {
  Value raw = Value::object();
  raw.set("data_dir", data);
  Value a = Value::object();
  for (const auto& [name, folder] : archives) a.set(name, folder);
  raw.set("archives", a);
  Value projects = Value::array();
  for (const std::string& folder : maps) {
    Value p = Value::object();
    p.set("maps", folder);
    projects.push_back(p);
  }
  raw.set("projects", projects);
  return raw;
}

// Joins slot and source into one string, so a single comparison checks the numbering, the order
// and the folders.
std::vector<std::string> sources(const std::vector<Root>& roots) {
  std::vector<std::string> out;
  for (const Root& root : roots) out.push_back(root.slot + "=" + root.source);
  return out;
}

// Whatever lies inside the data folder is copied with it, and a root of its own would store it
// twice. Slots are numbered after such folders are dropped, so the remaining archive gets r001
// with no gap.
TEST(Roots, MapsAndArchivesInsideTheDataFolderAreNoRoots) {
  const auto roots =
      _roots(config_with("/h/.talvonix", {{"claude", "/h/.claude/projects"}, {"codex", "/h/.talvonix/codex"}},
                         {"/h/.talvonix/projects/a", "/h/.talvonix/projects/b"}));
  EXPECT_EQ(sources(roots), (std::vector<std::string>{"r000=/h/.talvonix", "r001=/h/.claude/projects"}));
}

// The twins lie inside each other by the rule that a folder is inside itself, so dropping must
// leave one of them rather than remove both.
TEST(Roots, ADataFolderInsideAnArchiveIsNoRootAndTwinsGiveOne) {
  const auto roots = _roots(config_with("/a/chats/data", {{"claude", "/a/chats"}, {"codex", "/a/chats"}}));
  EXPECT_EQ(sources(roots), (std::vector<std::string>{"r000=/a/chats"}));
}

TEST(Roots, SlotsCountOnPastThreeDigits) {
  std::vector<std::pair<std::string, std::string>> none;
  std::vector<std::string> maps;
  for (int i = 0; i < 10; ++i) maps.push_back("/m/" + std::to_string(i));
  const auto roots = _roots(config_with("/data", none, maps));
  // An ASSERT, because front and back on an empty vector are undefined. The data folder and ten
  // maps folders make 11 roots, r000 to r010.
  ASSERT_EQ(roots.size(), 11u);
  EXPECT_EQ(roots.front().slot, "r000");
  EXPECT_EQ(roots.back().slot, "r010");
  // Three digits are a minimum width and not a limit.
  EXPECT_EQ(core::backup::slot_name(1000), "r1000");
}

// The comparison works on whole path components: "/h/data2" starts with the text "/h/data", but no
// slash follows it. The root "/" needs care because it already ends in a slash.
TEST(Inside, SelfIsInsideAndASiblingWithALongerNameIsNot) {
  EXPECT_TRUE(_inside("/h/data", "/h/data"));
  EXPECT_TRUE(_inside("/h/data/x/y", "/h/data"));
  EXPECT_TRUE(_inside("/h/data/", "/h/data"));
  EXPECT_FALSE(_inside("/h/data2", "/h/data"));
  EXPECT_FALSE(_inside("/h", "/h/data"));
  EXPECT_FALSE(_inside("h/data", "/h/data"));
  EXPECT_TRUE(_inside("/anything", "/"));
}

// The folder of the matching root is replaced by the target, "storage" and the slot, and the rest
// of the path is kept: "/p/s.jsonl" ends up below r001.
TEST(Mapped, ARootMapsToItsSlotAndAPathOutsideIsRefused) {
  const std::vector<Root> roots = {{"r000", "/h/.talvonix"}, {"r001", "/h/.claude/projects"}};
  EXPECT_EQ(_mapped("/h/.talvonix", roots, "/new"), "/new/storage/r000");
  EXPECT_EQ(_mapped("/h/.claude/projects/p/s.jsonl", roots, "/new"), "/new/storage/r001/p/s.jsonl");
  EXPECT_EQ(World::refusal([&] { (void)_mapped("/elsewhere", roots, "/new"); }), "no storage root for /elsewhere");
  // A path that climbs out of its root by ".." lies in no root: nothing can land outside.
  EXPECT_EQ(World::refusal([&] { (void)_mapped("/h/.talvonix/../../etc", roots, "/new"); }),
            "no storage root for /h/.talvonix/../../etc");
}

TEST(WriteJson, KeepsNonAsciiWritesOneLineBreakAndNeverOverwrites) {
  World w;
  const fs::path file = w.dir / "m.json";
  Value v = Value::object();
  v.set("name", "Ёлка/папка");
  // A time in nanoseconds is larger than 2^53, so passing it through a double would change its
  // last digits.
  v.set("mtime_ns", std::int64_t{1798367490415081278});
  core::backup::_write_json(file.string(), v);
  EXPECT_EQ(platform_test::read_text(file), "{\n  \"name\": \"Ёлка/папка\",\n  \"mtime_ns\": 1798367490415081278\n}\n");
  EXPECT_THROW(core::backup::_write_json(file.string(), Value::object()), platform::OsError);
  // The refused write must also leave the old content alone, so the file may not be truncated
  // before its existence is noticed.
  EXPECT_NE(platform_test::read_text(file).find("Ёлка"), std::string::npos);
}

}  // namespace
}  // namespace backup_test
