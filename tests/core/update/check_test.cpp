// The update check against a fake site, for a small signed program folder: what it answers
// before any download, and every refusal of an offered package with its own text, the
// installed program and the updates folder left as they were.
#include "core/update/check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/errors.hpp"
#include "core/release/program_folder.hpp"
#include "core/update/updates.hpp"
#include "support/fake_site.hpp"
#include "support/packages.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using namespace core::update;

// A signed bundle folder whose entry is a script, with the marker's edition and release.
fs::path bundle(const fs::path& folder, const std::string& release, const std::string& marker_release = "",
                const std::string& edition = "free") {
  // The folder is made first and signed last, since the signed list has to describe the files as
  // they finally stand. A file changed after signing makes the check answer repair-required.
  fs::create_directories(folder);
  platform_test::write_text(folder / "talvonix-core", "#!/bin/sh\nexit 0\n");
  fs::permissions(folder / "talvonix-core", fs::perms(0755));
  // An empty marker_release means the marker repeats the signed release. Passing another one gives
  // a folder whose signature is intact but whose two releases disagree.
  platform_test::write_text(folder / "talvonix-bundle.json",
                            R"({"owner": "talvonix-standalone", "format": 1, "entry": "talvonix-core", "edition": ")" +
                                edition + R"(", "release": ")" + (marker_release.empty() ? release : marker_release) +
                                "\"}");
  release_test::sign(folder, release);
  return folder;
}

// Each test gets its own installed program at 1.0.9, its own data folder and its own fake site.
// The temporary folder is declared first because the program's initializer already builds inside
// it.
class UpdateCheck : public ::testing::Test {
 protected:
  platform_test::TempFolder temp;
  support::FakeSite site;
  core::config::Config cfg;
  fs::path program = bundle(temp.path() / "program" / "talvonix", "1.0.9");
  // Numbers the folders of offered packages, so that several packages built in one test never
  // share files.
  int made = 0;

  void SetUp() override {
    cfg.data_dir = (temp.path() / "data").string();
    make_folder(cfg);
  }
  // Writes the account record that makes the installation connected. A second call replaces the
  // mode, which lets one test go from off to notify.
  void connect(const std::string& mode = "notify") {
    Value channel = Value::object();
    channel.set("server", site.address());
    channel.set("free", true);
    channel.set("mode", mode);
    write(cfg, ACCOUNT, channel);
  }
  // Gives the answer as JSON text, or the message of the exception when the check refuses, so both
  // outcomes can be compared as one string.
  std::string answer(bool apply = false, bool automatic = false) {
    try {
      return base::json::dump(check(cfg, apply, automatic, program.string()));
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  std::string package(const std::string& release, const std::string& marker_release = "",
                      const std::string& edition = "free") {
    return support::package_of(
        bundle(temp.path() / ("new-" + std::to_string(++made)), release, marker_release, edition));
  }
};

// A check killed on the way leaves its package folder; the next installing check clears it
// away (under the update lock no other check is using one) and leaves everything else.
TEST_F(UpdateCheck, AWorkspaceLeftByAKilledCheckIsRemovedByTheNext) {
  const fs::path updates = folder(cfg);
  fs::create_directories(updates / "package-Ab3dE5gH" / "talvonix");
  platform_test::write_text(updates / "package-Ab3dE5gH" / "talvonix" / "talvonix-core", "x");
  // Only folders named as packages are cleared: this plain file shares the prefix and the runner
  // folder below has another one, and both must stay.
  platform_test::write_text(updates / "package-file", "kept");
  fs::create_directories(updates / "runner-Zz9yX8wV");
  std::string made_path;
  {
    // The constructor clears the leftovers and makes a new folder, and the end of this block
    // removes that folder. The path is copied out because the object is gone when it is looked for
    // again.
    const Workspace work(cfg);
    made_path = work.path();
    EXPECT_TRUE(fs::is_directory(made_path));
    EXPECT_FALSE(fs::exists(updates / "package-Ab3dE5gH"));
  }
  EXPECT_FALSE(fs::exists(made_path));
  EXPECT_TRUE(fs::exists(updates / "package-file"));
  EXPECT_TRUE(fs::exists(updates / "runner-Zz9yX8wV"));
}

TEST_F(UpdateCheck, AnswersWithoutDownloading) {
  EXPECT_EQ(answer(), R"({"state": "not-connected", "next": "Sign in on the site and use its installation command."})");
  connect("off");
  // Off wins even over a request to apply, and it is decided before the site is asked, as the
  // empty request list shows.
  EXPECT_EQ(answer(true, true), R"({"state": "off"})");
  EXPECT_TRUE(site.seen().empty());

  connect("notify");
  site.offer("bytes", "1.0.9");
  EXPECT_EQ(answer(true, true), R"({"state": "current", "release": "1.0.9"})");
  // Releases compare number by number: 10 is above 9 here, though as text "1.0.10" would sort
  // before "1.0.9".
  site.offer("bytes", "1.0.10");
  const std::string available =
      R"({"state": "available", "release": "1.0.10", "current": "1.0.9", "next": "talvonix update install"})";
  EXPECT_EQ(answer(), available);
  EXPECT_EQ(answer(true, true), available);  // notify: the daily run only tells
  // Every request so far went to the release question, so the run with apply set did not fetch the
  // package either.
  for (const auto& seen : site.seen()) EXPECT_EQ(seen.target, "/updates/latest?edition=free&platform=linux-x86_64");

  site.set("/updates/latest", support::FakeSite::latest("b", "1.0.10", "free", "/download/x", "windows-x86_64"));
  EXPECT_EQ(answer(), "The update targets a different edition or platform.");
  site.set("/updates/latest", support::FakeSite::latest("b", "1.0.10", "pro", "/download/x"));
  EXPECT_EQ(answer(), "The update targets a different edition or platform.");
  site.set("/updates/latest", support::FakeSite::latest("b", "1.0", "free", "/download/x"));
  EXPECT_EQ(answer(), "Invalid release version.");

  // The entry is changed without signing again. The site still offers the malformed release "1.0",
  // so this answer also shows that the installed program is judged before the offer.
  release_test::put(program, "talvonix-core", "#!/bin/sh\nexit 1\n");
  EXPECT_EQ(answer(), R"({"state": "repair-required", "next": "talvonix repair"})");
  fs::remove(program / "talvonix-bundle.json");
  // Signing again makes the folder intact without its marker, so the refusal can come only from
  // the missing marker and not from a broken signature.
  release_test::sign(program, "1.0.9");
  EXPECT_EQ(answer(), "Updates install only into a native Talvonix installation.");
}

TEST_F(UpdateCheck, RefusesAPackageThatIsNotTheSignedRelease) {
  connect();
  // The marker names the installed release, so its unchanged text after each refusal shows that
  // the program was not replaced.
  const std::string before = platform_test::read_text(program / "talvonix-bundle.json");
  struct Case {
    std::string name, package, want;
  };
  std::string unsigned_package;
  {
    const fs::path folder = bundle(temp.path() / "unsigned", "1.0.10");
    fs::remove(folder / "RELEASE.json");
    unsigned_package = support::package_of(folder);
  }
  // Each row breaks one agreement. The marker row has 1.0.10 in the list and 1.0.11 in the marker,
  // while the 1.0.12 package agrees with itself and fails only against the offered 1.0.10.
  const Case cases[] = {
      {"no signed list", unsigned_package, "The update is not an intact signed Talvonix release."},
      {"marker and list disagree", package("1.0.10", "1.0.11"), "The signed bundle does not match this installation."},
      {"another edition", package("1.0.10", "", "pro"), "The signed bundle does not match this installation."},
      {"another release than offered", package("1.0.12"), "The signed bundle does not match this installation."},
      {"a hostile member", support::gzip(support::tar_member("talvonix.dist/../x", "x") + support::tar_end()),
       "Unsafe package path."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site.offer(c.package, "1.0.10");
    // Apply is set but automatic is not: a person's own install goes on to the package even though
    // the channel only notifies.
    EXPECT_EQ(answer(true), c.want);
    EXPECT_EQ(platform_test::read_text(program / "talvonix-bundle.json"), before);
    // The workspace is gone after every call.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder(cfg)), fs::directory_iterator()), 1);  // account.json
  }
  EXPECT_FALSE(fs::exists(temp.path() / "x"));
}

}  // namespace
