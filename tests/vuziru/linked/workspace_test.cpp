/*
 * Checks how a connected profile becomes a working folder and a configuration for one project. A
 * profile is found and read, given a cache folder and joined with the device session; its owner
 * key then names the folder that holds the project, the data and the maps page. Several steps
 * change the profile object in place, so the tests call them in that order and look at the object
 * afterwards. The last step hands the configuration to process-wide state, which its test has to
 * undo.
 */
#include "vuziru/linked/workspace.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "platform/files.hpp"
#include "support/env_var.hpp"
#include "support/temp_folder.hpp"
#include "vuziru/places/program_places.hpp"
#include "vuziru/state/state.hpp"

namespace {

namespace workspace = vuziru::linked::workspace;
namespace fs = std::filesystem;
using base::json::Object;
using base::json::Value;

Object object_of(std::string_view json) { return base::json::parse(json).as_object(); }

// Creates missing parents and replaces earlier content. The stream is a temporary, so the bytes
// are flushed and the file closed before the function returns; binary mode keeps them exact.
void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Turns an exception into its text, so a message can be compared like a value. The marker "(no
// error)" lets a test demand a failure without fixing its wording.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// The variable names the profile directly; unset, the program's usual place applies. A missing
// cache_dir is derived from the profile's name: alt/mine.json gives alt/mine.cache.
TEST(Workspace, ProfileFromTheVariableWithItsCacheBesideIt) {
  platform_test::TempFolder dir;
  support::EnvVar variable("EXPERIMENT_PROFILE");
  const fs::path profile = dir.path() / "alt" / "mine.json";
  put(profile, R"({"url": "https://zez.example", "project": "p"})");
  variable.set(profile.string());
  EXPECT_EQ(workspace::profile_path(), profile.string());
  variable.unset();
  EXPECT_EQ(workspace::profile_path(), vuziru::places::profile());

  Object sel = workspace::read_profile(profile.string());
  workspace::default_cache(sel, profile.string());
  // The temp folder is resolved on the expected side too, because the derived cache path comes out
  // resolved.
  EXPECT_EQ(*Value(sel).string_at("cache_dir"), (platform::resolve_path(dir.path()) / "alt" / "mine.cache").string());

  // A relative cache folder belongs to the profile, wherever the tool runs; a given absolute
  // one stays as it is.
  Object relative = object_of(R"({"cache_dir": "here/cache"})");
  workspace::default_cache(relative, profile.string());
  EXPECT_EQ(*Value(relative).string_at("cache_dir"),
            (platform::resolve_path(dir.path()) / "alt" / "here/cache").string());
  Object absolute = object_of(R"({"cache_dir": "/elsewhere/c"})");
  workspace::default_cache(absolute, profile.string());
  EXPECT_EQ(*Value(absolute).string_at("cache_dir"), "/elsewhere/c");

  put(dir.path() / "list.json", "[1]");
  // The lone byte E9 is Latin-1 and no valid UTF-8, so reading has to fail before any value is
  // used.
  put(dir.path() / "latin1.json", "{\"name\": \"\xE9\"}");
  EXPECT_EQ(error_of([&] { workspace::read_profile((dir.path() / "list.json").string()); }),
            "the profile is not a JSON object");
  EXPECT_NE(error_of([&] { workspace::read_profile((dir.path() / "latin1.json").string()); }), "(no error)");
  EXPECT_NE(error_of([&] { workspace::read_profile((dir.path() / "none.json").string()); }), "(no error)");
}

TEST(Workspace, SessionJoinsOnlyItsOwnServer) {
  platform_test::TempFolder dir;
  const fs::path session = dir.path() / "session.json";
  // The profile and the session carry different ids, dev-p against dev-s, so the result shows
  // which of them won.
  const auto joined = [&](std::string_view url, std::string_view server) {
    put(session, std::string(R"({"device_id": "dev-s", "account_id": "acc-s", "token": "t", "server": ")") +
                     std::string(server) + "\"}");
    Object sel;
    sel.set("url", Value(url));
    sel.set("session_file", Value(session.string()));
    sel.set("device_id", Value("dev-p"));
    sel.set("account_id", Value("acc-p"));
    workspace::join_session(sel);
    return sel;
  };
  // Trailing slashes on either side do not matter, but another port, scheme or path is another
  // server. A mismatch throws instead of quietly keeping the profile's ids.
  const Object same = joined("https://zez.example", "https://zez.example/");
  EXPECT_EQ(*Value(same).string_at("device_id"), "dev-s");
  EXPECT_EQ(*Value(same).string_at("account_id"), "acc-s");
  EXPECT_FALSE(same.contains("token"));  // the workspace takes only the ids
  EXPECT_EQ(*Value(joined("https://zez.example//", "https://zez.example")).string_at("device_id"), "dev-s");
  for (const auto& other : {"https://zez.example:444", "http://zez.example", "https://zez.example/x"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(error_of([&] { joined("https://zez.example", other); }), "server mismatch");
  }

  // Without a session file the profile's own ids stay, and the owner key is made of them.
  Object own = object_of(R"({"url": "https://zez.example", "project": "p", "device_id": "dev-p",
                             "account_id": "acc-p", "cache_dir": "/c"})");
  workspace::join_session(own);
  EXPECT_EQ(*Value(own).string_at("device_id"), "dev-p");
  EXPECT_EQ(workspace::owner_folder(own), fs::path("/c") / vuziru::state::owner(own));
  // An empty session_file means the same as none: the ids in the profile stay.
  own.set("session_file", Value(""));
  workspace::join_session(own);
  EXPECT_EQ(*Value(own).string_at("account_id"), "acc-p");
}

// Values are looked up in a fixed order: the profile's own setting first, then the inherited
// configuration or the event, then a default.
TEST(Workspace, ProjectAndOneProjectConfiguration) {
  const fs::path owner = "/cache/0123";
  core::config::Config inherited;
  inherited.language = "en";
  inherited.archives = {{"claude", "/home/u/.claude/projects"}};

  // The profile's own project without an alias is "trial", and so is its review.
  const Object trial = object_of(R"({"project": "p-1", "folder": "/work/app"})");
  const auto project = workspace::project(trial, owner, "/event/cwd");
  EXPECT_EQ(project.id, "trial");
  EXPECT_EQ(project.name, "trial");
  EXPECT_EQ(project.root, "/work/app");
  EXPECT_EQ(project.maps_dir, "/cache/0123/project");
  // The paths hang below the owner folder, while language and archives come from the inherited
  // configuration. An inherited language is not marked as given.
  const auto cfg = workspace::one_project(trial, inherited, project, owner);
  EXPECT_EQ(cfg.path, "/cache/0123/config.json");
  EXPECT_EQ(cfg.data_dir, "/cache/0123/data");
  EXPECT_EQ(cfg.language, "en");
  EXPECT_FALSE(cfg.language_given);
  EXPECT_EQ(cfg.archives, inherited.archives);
  ASSERT_EQ(cfg.projects.size(), 1u);
  EXPECT_EQ(cfg.projects[0].as_dict(), project.as_dict());
  EXPECT_EQ(cfg.map_review, base::json::parse(R"({"projects": ["trial"]})"));
  EXPECT_EQ(cfg.serve_port, 8781);
  EXPECT_TRUE(cfg.recall && cfg.start && cfg.map_sources.empty() && cfg.named_archives.empty());

  // Without a folder: the event's folder, else the owner folder.
  const Object named = object_of(R"({"project": "p-2", "project_alias": "app", "project_name": "My app"})");
  // With no folder in the profile, the root is the event's directory, and without that the owner
  // folder, so it is never left empty.
  EXPECT_EQ(workspace::project(named, owner, "/event/cwd").root, "/event/cwd");
  EXPECT_EQ(workspace::project(named, owner, std::nullopt).root, owner.string());
  EXPECT_EQ(workspace::project(named, owner, std::nullopt).id, "app");
  EXPECT_EQ(workspace::project(named, owner, std::nullopt).name, "My app");

  // The profile's own settings win over the inherited ones.
  const Object ru = object_of(R"({"project": "p", "language": "ru", "archives": {"codex": "/x/sessions"},
                                  "map_review": {"projects": []}})");
  // Own settings replace, they do not merge: the inherited claude archive is gone. The empty
  // project list in map_review also stays and is not filled with the default trial entry.
  const auto ru_cfg = workspace::one_project(ru, inherited, workspace::project(ru, owner, std::nullopt), owner);
  EXPECT_EQ(ru_cfg.language, "ru");
  EXPECT_EQ(ru_cfg.archives, (std::vector<std::pair<std::string, std::string>>{{"codex", "/x/sessions"}}));
  EXPECT_EQ(ru_cfg.map_review, base::json::parse(R"({"projects": []})"));
}

TEST(Workspace, FoldersAreOwnerOnly) {
  platform_test::TempFolder dir;
  const fs::path owner = dir.path() / "cache" / "owner";
  EXPECT_EQ(workspace::make_folders(owner), owner / "project");
  // The mask 0777 cuts off the file type bits and leaves the permissions to compare. The parent
  // and the inner folder are checked one by one, as each needs its own mode.
  for (const auto& folder : {owner, owner / "project"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(platform::file_info(folder).mode & 0777, 0700u);
  }
  EXPECT_EQ(workspace::make_folders(owner), owner / "project");  // again: nothing to do

  // The cache folder the snapshot read makes.
  Object sel = object_of(R"({"url": "https://zez.example", "project": "p"})");
  sel.set("cache_dir", Value((dir.path() / "c2").string()));
  // There is no snapshot to return yet, but the call still creates the cache folder, and it must
  // be as private as the one from make_folders.
  EXPECT_FALSE(vuziru::state::snapshot(sel).has_value());
  EXPECT_EQ(platform::file_info(dir.path() / "c2").mode & 0777, 0700u);
}

TEST(Workspace, MapsFileIsReplacedOnlyWhenItDiffers) {
  platform_test::TempFolder dir;
  const fs::path maps = dir.path();
  const fs::path target = maps / "maps.html";
  workspace::write_maps(maps, "<html>1</html>");
  EXPECT_EQ(platform::read_file(target), "<html>1</html>");

  // Equal: not written, its time kept.
  const std::int64_t old_ns = 1'000'000'000LL * 1'600'000'000;
  // A time far in the past makes any write visible. 1.6e18 nanoseconds fits in 64 bits, and the LL
  // suffix makes the multiplication 64-bit from the start.
  platform::set_times(target, old_ns, old_ns);
  const auto before = platform::file_info(target);
  workspace::write_maps(maps, "<html>1</html>");
  EXPECT_EQ(platform::file_info(target).mtime_ns, old_ns);
  // The time alone could be restored after a write; the unchanged inode shows that the file was
  // not replaced either.
  EXPECT_EQ(platform::file_info(target).inode, before.inode);

  // Different, also a file that is no UTF-8: a new file renamed over the old one.
  for (const std::string_view old_bytes : {std::string_view("<html>1</html>"), std::string_view("\xFF\xFE broken")}) {
    put(target, old_bytes);
    const auto old_file = platform::file_info(target);
    workspace::write_maps(maps, "<html>2 \xD0\xAF</html>");
    EXPECT_EQ(platform::read_file(target), "<html>2 \xD0\xAF</html>");
    // A write in place would keep the inode, so a new one shows the rename, through which a reader
    // sees the old page or the new one but no half-written file.
    EXPECT_NE(platform::file_info(target).inode, old_file.inode);
  }
  const auto listing = platform::list_folder(maps);
  ASSERT_EQ(listing.entries.size(), 1u);  // no temporary file left
}

// After the hand-over, load() without arguments gives this configuration, and command texts
// written for python3 -m talvonix name the installed command instead.
TEST(Workspace, HandOverPointsLoadAndTheCommandAtTheWorkspace) {
  core::config::Config cfg;
  cfg.path = "/cache/o/config.json";
  cfg.language = "ru";
  cfg.data_dir = "/cache/o/data";
  workspace::hand_over(cfg);
  EXPECT_EQ(core::config::load().data_dir, "/cache/o/data");
  EXPECT_EQ(core::config::command_name(), vuziru::places::command());
  EXPECT_EQ(core::config::cmd("run: python3 -m talvonix help"), "run: " + vuziru::places::command() + " help");
  // The hand-over outlives the test body, so the configuration and the command name are taken back
  // here; otherwise later tests in this process would still see them.
  core::config::_take_back();
  core::config::set_command_name({});
  core::config::_forget_command();
}

}  // namespace
