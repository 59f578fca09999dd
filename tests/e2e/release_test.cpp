// The release checks as a person meets them: a copy of the program in a program folder of its
// own, signed with the test key, checked with `verify`, repaired with `repair` from the bundle
// its install kept, and checked once a day after `index`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "core/release/kept_bundle.hpp"
#include "core/release/program_folder.hpp"
#include "core/release/release_keys.hpp"
#include "core/release/signed_list.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::Sandbox;

// The program copied into <root>/place/program/talvonix beside a file of its own, signed.
struct Installed {
  Sandbox box;
  fs::path dest = box.root() / "place" / "program" / "talvonix";
  fs::path exe = dest / "talvonix-core";
  Installed() {
    fs::create_directories(dest / "share");
    fs::copy_file(TALVONIX_CORE_EXE, exe);
    box.write(dest / "share" / "notes.txt", "official notes\n");
    const Value list =
        core::release::make(dest.string(), "9.9", "c0ffee", release_test::test_seed(), core::release::TEST_KEY_ID);
    box.write(dest / core::release::NAME, base::json::dump(list));
  }
  support::RunOutput run(const std::vector<std::string>& words) const { return box.run_program(exe.string(), words); }
};

TEST(Release, VerifyTellsTheStateAndAnswersWithItsExitCode) {
  Installed p;
  support::RunOutput r = p.run({"verify"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"state\": \"intact\",\n  \"release\": \"9.9\",\n  \"folder\": \"" + p.dest.string() +
                       "\",\n  \"said\": \"the program matches its signed release 9.9\"\n}\n");

  p.box.write(p.dest / "share" / "notes.txt", "changed by hand\n");
  p.box.write(p.dest / "share" / "added.txt", "extra\n");
  r = p.run({"verify", p.dest.string()});
  EXPECT_EQ(r.exit_code, 1);
  const Value changed = base::json::parse(r.out);
  EXPECT_EQ(base::json::dump(*changed.find("changed")), R"(["share/notes.txt"])");
  EXPECT_EQ(base::json::dump(*changed.find("extra")), R"(["share/added.txt"])");
  EXPECT_EQ(
      *changed.string_at("said"),
      "files of the program differ from the release (2: share/notes.txt, share/added.txt) - run: talvonix repair");

  r = p.run({"verify", (p.box.root() / "nowhere").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(*base::json::parse(r.out).string_at("state"), "unsigned");

  const std::string usage =
      core::config::quoted(p.exe.string()) + " verify [FOLDER]   the program against its signed list of files\n";
  for (const std::vector<std::string>& words : {std::vector<std::string>{"verify", "-h"}, {"verify", "a", "b"}}) {
    r = p.run(words);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, usage);
  }
}

TEST(Release, RepairPutsTheProgramBackFromTheKeptBundle) {
  Installed p;
  ASSERT_TRUE(core::release::keep(p.dest.string(), p.dest.string()));
  p.box.write(p.dest / "share" / "notes.txt", "changed by hand\n");
  support::RunOutput r = p.run({"repair"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const Value done = base::json::parse(r.out);
  EXPECT_EQ(base::json::dump(*done.find("set_aside")), R"(["share/notes.txt"])");
  EXPECT_EQ(p.box.read(p.dest / "share" / "notes.txt"), "official notes\n");
  EXPECT_EQ(p.box.read(fs::path(*done.string_at("aside")) / "share" / "notes.txt"), "changed by hand\n");
  EXPECT_TRUE(
      done.string_at("aside")->starts_with((p.box.home() / ".talvonix" / "install-copies" / "repair-").string()));
  EXPECT_EQ(p.run({"verify"}).exit_code, 0);

  const std::string usage =
      core::config::quoted(p.exe.string()) + " repair [--from BUNDLE]   puts the official files of the program back\n";
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"repair", "--from"}, {"repair", "--from", "a", "b"}, {"repair", "-h"}}) {
    r = p.run(words);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, usage);
  }
  // A refusal is an answer on standard output with exit code 1.
  r = p.run({"repair", "--from", (p.box.root() / "nowhere").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(*base::json::parse(r.out).string_at("error"), "the copy to repair from is not an official whole release");
}

// A file of the program the person may not read is a changed file to verify, which repair
// puts back, not a bare "Permission denied" from both.
TEST(Release, AnUnreadableFileIsChangedAndRepaired) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Installed p;
  ASSERT_TRUE(core::release::keep(p.dest.string(), p.dest.string()));
  fs::permissions(p.dest / "share" / "notes.txt", fs::perms::none);
  support::RunOutput r = p.run({"verify"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(base::json::dump(*base::json::parse(r.out).find("changed")), R"(["share/notes.txt"])") << r.out;
  r = p.run({"repair"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(base::json::dump(*base::json::parse(r.out).find("set_aside")), R"(["share/notes.txt"])") << r.out;
  EXPECT_EQ(p.box.read(p.dest / "share" / "notes.txt"), "official notes\n");
  EXPECT_EQ(p.run({"verify"}).exit_code, 0);
}

TEST(Release, TheDailyCheckRunsAfterIndexAtMostOnceADay) {
  Installed p;
  const fs::path record = p.box.home() / ".talvonix" / "integrity.json";
  ASSERT_EQ(p.run({"index"}).exit_code, 0);
  const Value first = base::json::parse(p.box.read(record));
  EXPECT_EQ(*first.string_at("state"), "intact");
  EXPECT_EQ(*first.string_at("release"), "9.9");
  EXPECT_EQ(first.find("folder"), nullptr);
  EXPECT_TRUE(first.find("checked_at")->is_int());

  // Within the day nothing is checked: a record changed by hand stays.
  p.box.write(record, R"({"state": "kept"})");
  ASSERT_EQ(p.run({"index"}).exit_code, 0);
  EXPECT_EQ(p.box.read(record), R"({"state": "kept"})");
  // A day later the check runs again.
  const struct timespec old[2] = {{std::time(nullptr) - 86400 - 60, 0}, {std::time(nullptr) - 86400 - 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, record.c_str(), old, 0), 0);
  ASSERT_EQ(p.run({"index"}).exit_code, 0);
  EXPECT_EQ(*base::json::parse(p.box.read(record)).string_at("state"), "intact");
}

}  // namespace
