/*
 * Exercises how a profile's JSON becomes a list of projects and how one of them is chosen: by the
 * working folder, by an explicit id or by words in a text. The first project lives in the
 * profile's top-level fields and has the fixed alias "trial"; the others come from its "projects"
 * list. The tests share no state: each parses a small profile and compares the results, and only
 * the folder test needs real directories, for its symbolic link.
 */
#include "vuziru/state/state_projects.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace state = vuziru::state;
namespace fs = std::filesystem;
using base::json::Object;
using base::json::Value;

Object object_of(const std::string& json) { return base::json::parse(json).as_object(); }

TEST(ProfileProjects, ListsTheFirstProjectFirstAndSkipsIncompleteOnes) {
  // Of the five list items only p1 and p3 have both an id and an alias. With p0 from the top level
  // that makes three; the bare number is skipped without an error.
  const auto raw = object_of(R"({"project": "p0", "projects": [{"id": "p1", "alias": "web", "name": "Web"},
      {"id": "p2"}, {"alias": "lost"}, 7, {"id": "p3", "alias": "api", "folder": "/w/api"}]})");
  const auto list = state::projects(raw);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(base::json::dump(Value(list[0])), R"({"id": "p0", "alias": "trial", "name": null, "folder": null})");
  EXPECT_EQ(*list[1].find("alias"), Value("web"));
  EXPECT_EQ(*list[2].find("folder"), Value("/w/api"));
  // A "projects" value that is an object and not a list counts as no projects, even if it looks
  // like a single one.
  EXPECT_TRUE(state::projects(object_of(R"({"projects": {"id": "x"}})")).empty());
  // The alias of an item without id is not taken.
  EXPECT_EQ(state::new_alias(raw, "lost"), "lost");
}

TEST(ProfileProjects, BindsTheDeepestFolderAndRefusesTooWideOnes) {
  platform_test::TempFolder root;
  // The temporary folder may itself be reached through a link, so its real path is taken before
  // paths are built from it.
  const fs::path top = fs::canonical(root.path());
  for (const auto* sub : {"work/api/src", "work/docs", "work2", "home/u/Desktop/proj", "home/u/Videos"}) {
    fs::create_directories(top / sub);
  }
  fs::create_directory_symlink(top / "work", top / "link");
  // Project a names its folder through the link, and b and c name the same folder. p0 has none, so
  // it can never be bound by folder.
  const auto raw = object_of(R"({"project": "p0", "projects": [
      {"id": "a", "alias": "a", "folder": ")" +
                             (top / "link").string() + R"("},
      {"id": "b", "alias": "b", "folder": ")" +
                             (top / "work/api").string() + R"("},
      {"id": "c", "alias": "c", "folder": ")" +
                             (top / "work/api").string() + R"("}]})");
  struct Case {
    std::string cwd, want;
  };
  // work/api/src lies under both a and b, and the deeper b wins; c has the same depth but comes
  // later in the list. work2 shares only leading letters with work, so whole path parts must
  // match. link/api resolves to work/api.
  const Case cases[] = {
      {"work/api/src", "b"}, {"work/docs", "a"}, {"work", "a"}, {"work2", ""}, {"link/api", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd);
    const auto got = state::bound(raw, (top / c.cwd).string());
    // An empty string stands for no bound project.
    EXPECT_EQ(got ? got->find("id")->as_string() : "", c.want);
  }
  const std::string home = (top / "home/u").string();
  struct Wide {
    std::string cwd;
    bool is_wide;
  };
  // The root, the home and what lies above it are too wide, and so are some well-known folders
  // directly in the home, whatever their letter case or suffix. A project inside Desktop is fine.
  // Several of these paths do not exist, so the answer does not depend on the disk.
  const Wide wides[] = {
      {"/", true},
      {home, true},
      {(top / "home").string(), true},
      {home + "/Desktop", true},
      {home + "/documents", true},
      {home + "/OneDrive - Acme Corp", true},
      {home + "/Videos", false},
      {home + "/Desktop/proj", false},
      {home + "/projects", false},
  };
  for (const auto& w : wides) {
    SCOPED_TRACE(w.cwd);
    EXPECT_EQ(state::wide(w.cwd, home), w.is_wide);
  }
}

TEST(ProfileProjects, SelectNarrowsTheProfileToOneProject) {
  const auto raw = object_of(R"({"url": "u", "project": "p0", "project_name": "Main", "folder": "/nowhere/main",
      "projects": [{"id": "p1", "alias": "api", "name": null, "folder": null}]})");
  // This folder belongs to no project, so the first one is the fallback.
  auto cfg = state::select(raw, "/elsewhere");
  EXPECT_EQ(*cfg.find("project"), Value("p0"));
  EXPECT_EQ(*cfg.find("project_alias"), Value("trial"));
  EXPECT_EQ(*cfg.find("project_name"), Value("Main"));
  // The folder lies inside the main project, yet the explicit id wins. p1's name and folder are
  // null, so those keys disappear and the main project's values do not leak into the result.
  cfg = state::select(raw, "/nowhere/main/x", std::string("p1"));
  EXPECT_EQ(base::json::dump(Value(cfg)), R"({"url": "u", "project": "p1", "projects": [{"id": "p1", "alias": "api", )"
                                          R"("name": null, "folder": null}], "project_alias": "api"})");
  try {
    state::select(raw, std::nullopt, std::string("nosuch"));
    // Reached only when nothing was thrown; a different exception type would fail the test as
    // well.
    FAIL();
  } catch (const base::ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "unknown project nosuch; the projects of this computer: --project trial, --project api; how to work "
                 "with several projects: talvonix help");
  }
  try {
    // An empty string is a choice that matches nothing, not the same as no choice. With no
    // projects to list, the message points to init.
    state::select(object_of("{}"), std::nullopt, std::string(""));
    FAIL();
  } catch (const base::ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "unknown project ; the projects of this computer: none yet, run init; how to work with several "
                 "projects: talvonix help");
  }
}

TEST(ProfileProjects, StemsMentionsAndNewAliases) {
  using Stems = std::vector<std::string>;
  // Endings are cut so that inflected words still match: seven letters become five here, and
  // "portal" goes from six to four, while four-letter words stay whole and three-letter ones are
  // dropped. The Cyrillic case shows that letters are counted, not bytes.
  EXPECT_EQ(state::_stems(Value("Billing-Service")), (Stems{"billi", "servi"}));
  EXPECT_EQ(state::_stems(Value("Service-Portal-Service")), (Stems{"servi", "port", "servi"}));
  EXPECT_EQ(state::_stems(Value("a bc def")), Stems{});
  EXPECT_EQ(state::_stems(Value("Платёжный_шлюз")), (Stems{"платёжн", "шлюз"}));
  EXPECT_EQ(state::_stems(Value()), Stems{});

  // p1 can be found through its folder name, as it has no name of its own. p2 has only short
  // words, so it yields no stems and is never mentioned.
  const auto raw = object_of(R"({"project": "p0", "project_name": "Billing Service", "projects": [
      {"id": "p1", "alias": "web-shop", "name": null, "folder": "/w/storefront"},
      {"id": "p2", "alias": "abc", "name": "Ab Cd", "folder": null}]})");
  // Joins the ids in the order returned, so the expectations check order too. The optional current
  // project is left out of the result.
  const auto ids = [&](std::string_view text, std::optional<std::string> current = std::nullopt) {
    std::string out;
    for (const auto& e : state::mentioned(raw, Value(std::string(text)), current))
      out += e.find("id")->as_string() + " ";
    return out;
  };
  // The stems "billi" and "servi" may appear in any order, but both are needed: "billing" alone
  // finds nothing.
  EXPECT_EQ(ids("the services of billing broke"), "p0 ");
  EXPECT_EQ(ids("billing only"), "");
  // The result follows the order of the profile and not of the text, which names the storefront
  // first.
  EXPECT_EQ(ids("the storefronts and billing services"), "p0 p1 ");
  EXPECT_EQ(ids("the storefronts and billing services", "p0"), "p1 ");
  EXPECT_EQ(ids("ab cd abc"), "");

  // The cleaned text "my-project" is already taken, so a number is added.
  EXPECT_EQ(state::new_alias(object_of(R"({"projects": [{"id": "x", "alias": "my-project"}]})"), "My Project!"),
            "my-project-2");
  // Nothing usable is left of the text, so a fixed word takes its place.
  EXPECT_EQ(state::new_alias(object_of("{}"), "!!!"), "project");
  // "trial" is reserved for the first project, even while the profile has none.
  EXPECT_EQ(state::new_alias(object_of("{}"), "Trial"), "trial-2");
  // Dashes and underscores go at both ends but stay inside, and lower-casing covers Cyrillic too.
  EXPECT_EQ(state::new_alias(object_of("{}"), "__Ёж__сайт--"), "ёж__сайт");
}

}  // namespace
