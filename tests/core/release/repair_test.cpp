/*
 * Drives a repair of an installed program folder from an official copy and checks both the JSON
 * answer and the files left on disk. The fixture builds two identical signed folders; a test
 * damages the installed one, runs the repair and looks at the program and at the set-aside folder.
 * That folder's name comes from a fixed time, so the tests can work out its path beforehand.
 * Besides the successful repairs there are refusals, which must leave the disk as it was, and a
 * system failure halfway through.
 */
#include "core/release/repair.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "core/connect/install_texts.hpp"
#include "core/release/integrity.hpp"
#include "core/release/kept_bundle.hpp"
#include "core/release/signed_list.hpp"
#include "platform/sys.hpp"
#include "program_folder.hpp"
#include "support/failing_call.hpp"
#include "support/temp_folder.hpp"

namespace core::release {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using platform_test::names_in;
using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;

constexpr std::int64_t NOON = 1'800'000'000;  // a fixed "now" for the set-aside folder's name

// Writes `files` (relative path to contents) into `folder` and signs it as `release`.
void make_program(const fs::path& folder, const std::map<std::string, std::string>& files, std::string_view release) {
  // The files must all be in place before signing, because the list is made from the folder as it
  // stands then. Files written later would count as changes.
  for (const auto& [name, text] : files) release_test::put(folder, name, text);
  release_test::sign(folder, release);
}

// The tests rely on lib having two files and share having one, so that a whole folder and a single
// file can each be put in the way.
const std::map<std::string, std::string> OFFICIAL{
    {"talvonix-core", "the program"}, {"lib/a.txt", "a"}, {"lib/b.txt", "b"}, {"share/x", "x"}};

// Every test starts from an intact program of release 1.0. The member order matters: the three
// paths are built from temp, so temp has to be declared before them.
struct Repair {
  TempFolder temp;
  fs::path home = temp / "home";
  fs::path official = temp / "official" / "talvonix";
  fs::path dest = temp / "place" / "program" / "talvonix";
  Repair() {
    fs::create_directories(home);
    make_program(official, OFFICIAL, "1.0");
    make_program(dest, OFFICIAL, "1.0");
  }
  // Without an argument the copy is the official folder. An empty string becomes nullopt, which
  // makes repair turn to the bundle kept by the install; any other string is passed on as the path
  // of the copy.
  Value run(std::optional<std::string> from = std::nullopt) const {
    if (!from) from = official.string();
    if (from->empty()) from.reset();
    return repair(dest.string(), from, home.string(), NOON);
  }
  fs::path aside(std::string_view suffix = "") const {
    return fs::path(connect::copies_folder(home.string())) / ("repair-" + stamp() + std::string(suffix));
  }
  static std::string stamp() {
    char text[32];
    const std::time_t t = NOON;
    // The name uses local time, so the expected text follows the machine's time zone. In UTC, NOON
    // gives "20270115-080000".
    std::tm local{};
    ::localtime_r(&t, &local);
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
  }
};

std::string state(const fs::path& folder) { return *check(folder.string()).string_at("state"); }

TEST(Repair, AnIntactProgramOnlyGetsItsListBack) {
  Repair r;
  // An extra line end leaves the JSON value, and so the signed content, the same, but the bytes
  // differ from the official list. The list is replaced, yet neither put_back nor set_aside
  // mentions it.
  write_text(r.dest / NAME, read_text(r.dest / NAME) + "\n");
  EXPECT_EQ(base::json::dump(r.run()),
            R"({"repaired": true, "release": "1.0", "put_back": [], "set_aside": [], "aside": null, "now": "intact"})");
  EXPECT_EQ(read_text(r.dest / NAME), read_text(r.official / NAME));
  EXPECT_FALSE(fs::exists(connect::copies_folder(r.home.string())));
}

TEST(Repair, SetsAsideWhatDiffersAndPutsTheOfficialFilesBack) {
  {
    Repair r;
    // Three kinds of damage: a changed file shows up in both lists, a missing one in put_back
    // only, and an extra one in set_aside only.
    write_text(r.dest / "lib/a.txt", "changed");
    fs::remove(r.dest / "lib/b.txt");
    write_text(r.dest / "lib/extra.txt", "mine");
    EXPECT_EQ(base::json::dump(r.run()),
              R"({"repaired": true, "release": "1.0", "put_back": ["lib/a.txt", "lib/b.txt"], )"
              R"("set_aside": ["lib/a.txt", "lib/extra.txt"], "aside": ")" +
                  r.aside().string() + R"(", "now": "intact"})");
    EXPECT_EQ(read_text(r.aside() / "lib/a.txt"), "changed");
    EXPECT_EQ(read_text(r.aside() / "lib/extra.txt"), "mine");
    EXPECT_FALSE(fs::exists(r.aside() / "lib/b.txt"));
  }
  Repair r;
  // A folder where the copy has a file, holding a file of its own; a file where it has a folder.
  fs::remove(r.dest / "share/x");
  // The file share/x had to go first, since put creates share/x as a folder and cannot do so where
  // a file stands.
  release_test::put(r.dest, "share/x/inner", "in the way");
  fs::remove_all(r.dest / "lib");
  write_text(r.dest / "lib", "a file where a folder belongs");
  const Value done = r.run();
  // The file in place of lib is one entry, while the folder in place of share/x is named after the
  // file inside it, the contents coming before the folder that held them.
  EXPECT_EQ(base::json::dump(done),
            R"({"repaired": true, "release": "1.0", "put_back": ["lib/a.txt", "lib/b.txt", "share/x"], )"
            R"("set_aside": ["lib", "share/x/inner", "share/x"], "aside": ")" +
                r.aside().string() + R"(", "now": "intact"})");
  EXPECT_EQ(state(r.dest), "intact");
  EXPECT_EQ(read_text(r.aside() / "lib"), "a file where a folder belongs");
  EXPECT_EQ(read_text(r.aside() / "share/x/inner"), "in the way");
  // The program rests read-only again.
  struct stat info {};
  ASSERT_EQ(::stat((r.dest / "lib/a.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0222, 0u);

  // A second run in the same second keeps the first run's set-aside files.
  write_text(r.dest / "extra", "second");
  const Value again = r.run();
  // NOON is the same for both runs, so both would take the same folder name; the second gets "-2"
  // instead of writing into the first.
  EXPECT_EQ(*again.string_at("aside"), r.aside("-2").string());
  EXPECT_EQ(read_text(r.aside() / "lib"), "a file where a folder belongs");
  EXPECT_EQ(read_text(r.aside("-2") / "extra"), "second");
}

TEST(Repair, RefusesBeforeChangingAnything) {
  struct Case {
    std::string name;
    std::function<void(Repair&)> prepare;
    std::optional<std::string> from;  // "" for the kept bundle
    std::string error;
  };
  const Case cases[] = {
      {"another release", [](Repair& r) { make_program(r.dest, OFFICIAL, "2.0"); }, std::nullopt,
       "the copy is release 1.0, the program is 2.0: update instead"},
      {"an unofficial copy", [](Repair& r) { write_text(r.official / "lib/a.txt", "tampered"); }, std::nullopt,
       "the copy to repair from is not an official whole release"},
      {"an archive named as the copy", [](Repair&) {}, std::string("/no/such/bundle.tar.gz"),
       "the copy to repair from is not an official whole release"},
      {"no kept bundle", [](Repair&) {}, std::string(),
       "no official copy was kept by the install: run the install of this release again"},
      {"a damaged kept bundle",
       [](Repair& r) {
         fs::create_directories(saved_folder(r.dest.string()));
         // Here a bundle is found but cannot be unpacked, which must give another message than
         // having no bundle at all.
         write_text(fs::path(saved_folder(r.dest.string())) / BUNDLE, "not gzip");
       },
       std::string(),
       "the copy kept by the install is damaged or not a bundle of Talvonix: run the install of this release again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repair r;
    // The damage gives the repair something to do, so an unchanged folder afterwards shows that it
    // refused and not that it had no work.
    write_text(r.dest / "lib/a.txt", "changed");
    c.prepare(r);
    // Read after prepare, because the "another release" case writes lib/a.txt anew as "a"; a fixed
    // "changed" would be wrong there.
    const std::string before = read_text(r.dest / "lib/a.txt");
    const Value answer = r.run(c.from);
    EXPECT_EQ(*answer.string_at("error"), c.error);
    EXPECT_FALSE(answer.find("repaired")->as_bool());
    EXPECT_EQ(read_text(r.dest / "lib/a.txt"), before);
    // The folder for set-aside copies must not even have been created by a refused run.
    EXPECT_FALSE(fs::exists(connect::copies_folder(r.home.string())));
  }
}

TEST(Repair, RepairsFromTheKeptBundle) {
  Repair r;
  // The bundle is made from the official folder and stored for this destination. The empty string
  // given to run below then keeps the official folder's path out of the call.
  ASSERT_TRUE(keep(r.official.string(), r.dest.string()));
  write_text(r.dest / "lib/a.txt", "changed");
  const Value done = r.run(std::string());
  EXPECT_TRUE(done.find("repaired")->as_bool()) << base::json::dump(done);
  EXPECT_EQ(state(r.dest), "intact");
  EXPECT_EQ(read_text(r.aside() / "lib/a.txt"), "changed");
}

TEST(Repair, AFailureOfTheSystemStopsItWhereItStood) {
  Repair r;
  write_text(r.dest / "lib/a.txt", "changed");
  // Two entries to set aside are needed, so that the second rename comes while files are still
  // being moved away.
  write_text(r.dest / "lib/extra.txt", "mine");
  // The second move fails: the first file stays set aside, the rest as it was.
  support::FailingCall<platform::sys::rename> rename_fails(2, EACCES);
  const Value stopped = r.run();
  // Shows that the planned failure was reached; without this, an error from another cause could
  // pass for it.
  EXPECT_TRUE(rename_fails.has_failed());
  EXPECT_FALSE(stopped.find("repaired")->as_bool());
  EXPECT_TRUE(stopped.string_at("error")->starts_with("the repair stopped: ")) << *stopped.string_at("error");
  // The answer reports the state after the stop: lib/a.txt has been moved away and not yet put
  // back, so the program does not count as intact.
  EXPECT_EQ(*stopped.string_at("now"), "changed");
  EXPECT_EQ(read_text(r.aside() / "lib/a.txt"), "changed");
}

}  // namespace
}  // namespace core::release
