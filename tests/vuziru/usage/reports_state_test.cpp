/*
 * Checks the locked read, change and write of reports.json, the folder it lives in, and the words
 * and places that reports accept. state takes the lock, gives the block a repaired copy of the
 * file's content, and writes it back only if the block returns and something changed. A block that
 * throws leaves the file as it was, and a busy lock makes the block run with a null pointer. The
 * ReportWords tests use no files and go through tables of accepted and refused values.
 */
#include "vuziru/usage/reports_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/json.hpp"
#include "base/uuid.hpp"
#include "platform/clock.hpp"
#include "platform/file_lock.hpp"
#include "platform/os_error.hpp"
#include "platform/sys.hpp"
#include "support/env_var.hpp"
#include "support/failing_call.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace reports = vuziru::usage::reports;
namespace fs = std::filesystem;
using base::json::Value;

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened reads
// as an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Makes the missing parent folders first, since a stream does not create them and would fail
// without a word.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The state a block receives after the folder's reports.json held `text` (nothing: missing).
Value opened(const fs::path& folder, const std::optional<std::string>& text) {
  // The folder's lock must be free: with Wait::no a busy one would pass null to the block below,
  // which reads through the pointer unchecked.
  if (text) write(folder / "reports.json", *text);
  Value seen;
  reports::state(
      reports::Wait::no, [&](Value* kept) { seen = *kept; }, folder.string());
  return seen;
}

// Keeps the order in which the object holds its members, so a test can check that order, which
// comparing values need not show.
std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> keys;
  for (const auto& member : object.as_object()) keys.push_back(member.key);
  return keys;
}

TEST(ReportState, ANewStateIsWrittenPrivateWithItsMembersInOrder) {
  platform_test::TempFolder temp;
  // Neither of the two levels exists yet, so state has to make both.
  const fs::path folder = temp.path() / "profile" / "dir";
  reports::state(
      reports::Wait::no, [](Value*) {}, folder.string());

  // The lock file carries no data; it exists only to be locked.
  EXPECT_EQ(fs::file_size(folder / "reports.lock"), 0u);
  const Value kept = base::json::parse(read(folder / "reports.json"));
  EXPECT_EQ(keys_of(kept), (std::vector<std::string>{"install", "auto", "first", "uses", "errors"}));
  EXPECT_TRUE(base::uuid::is_canonical_version4(kept.find("install")->as_string()));
  EXPECT_EQ(*kept.find("auto"), Value(true));
  // The allowed 60 seconds cover the time between the write and this check.
  EXPECT_NEAR(kept.find("first")->as_number(), platform::wall_seconds(), 60);
  EXPECT_EQ(read(folder / "reports.json").find('\n'), std::string::npos) << "one line, no line end";
  for (const char* name : {"reports.json", "reports.lock"}) {
    struct stat info {};
    ASSERT_EQ(::stat((folder / name).c_str(), &info), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 2u) << "no temporary file stays";
}

TEST(ReportState, DamagedFilesTurnTheReportsOffAndKeepWhatIsValid) {
  struct Case {
    std::string text;
    bool is_auto;
  };
  // Content that is no JSON object, or no JSON at all, turns auto off. An object without auto
  // counts as on, and uses or errors of the wrong type are replaced without touching auto.
  const Case cases[] = {
      {"[1, 2]", false},    {"\"text\"", false},   {"3", false}, {"null", false},
      {"{not json", false}, {"\xff\xfe{}", false}, {"{}", true}, {R"({"auto": true, "uses": [], "errors": {}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    platform_test::TempFolder temp;
    const Value kept = opened(temp.path(), c.text);
    EXPECT_EQ(*kept.find("auto"), Value(c.is_auto));
    EXPECT_EQ(*kept.find("uses"), Value::object());
    EXPECT_EQ(*kept.find("errors"), Value::array());
    EXPECT_TRUE(base::uuid::is_canonical_version4(kept.find("install")->as_string()));
  }

  platform_test::TempFolder temp;
  const std::string install = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const Value kept = opened(
      temp.path(), R"({"auto": 1, "uses": {"find": 3}, "sent": 100, "install": ")" + install + R"(", "mine": [1]})");
  // Only a real true keeps the reports on; the number 1 does not.
  EXPECT_EQ(*kept.find("auto"), Value(false));
  // The counts are emptied here although uses was a valid object, while sent, install and the
  // unknown member survive.
  EXPECT_EQ(*kept.find("uses"), Value::object());
  EXPECT_EQ(*kept.find("sent"), Value(100));
  EXPECT_EQ(kept.find("install")->as_string(), install);
  EXPECT_EQ(*kept.find("mine"), base::json::parse("[1]")) << "members of others stay";
}

TEST(ReportState, TimesAndIdsThatFailTheirTestAreReplaced) {
  const double now = platform::wall_seconds();
  // A time may lie up to a day ahead. This one is ten minutes past that bound and near is 400
  // seconds inside it, so a slow run does not tip either over.
  const std::string far = std::to_string(static_cast<long long>(now) + 86400 + 600);
  const std::string near = std::to_string(static_cast<long long>(now) + 86000);
  for (const std::string& bad : {std::string("true"), std::string("-0.5"), std::string("\"100\""), far}) {
    SCOPED_TRACE(bad);
    platform_test::TempFolder temp;
    const Value kept =
        opened(temp.path(), R"({"auto": true, "sent": )" + bad + R"(, "tried": )" + bad + R"(, "first": )" + bad + "}");
    // A bad sent or tried is removed, as its absence has a meaning of its own, while first must be
    // there and is set to the present time.
    EXPECT_EQ(kept.find("sent"), nullptr);
    EXPECT_EQ(kept.find("tried"), nullptr);
    EXPECT_NEAR(kept.find("first")->as_number(), now, 60);
  }
  platform_test::TempFolder temp;
  const Value kept = opened(temp.path(), R"({"auto": true, "sent": )" + near + R"(, "first": 5})");
  EXPECT_EQ(kept.find("sent")->int_text(), near);
  // Being very old is no reason for refusal; of the low values only the negative one above fails.
  EXPECT_EQ(*kept.find("first"), Value(5));

  // Only the canonical lower-case form of version 4 is kept. Refused here are upper case, braces,
  // missing hyphens, a version digit of 1 (169f) and plain text.
  for (const char* id : {"0F8FAD5B-D9CB-469F-A165-70867728950E", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                         "0f8fad5bd9cb469fa16570867728950e", "0f8fad5b-d9cb-169f-a165-70867728950e", "x"}) {
    SCOPED_TRACE(id);
    platform_test::TempFolder folder;
    const Value got = opened(folder.path(), std::string(R"({"auto": true, "install": ")") + id + "\"}");
    EXPECT_NE(got.find("install")->as_string(), id);
    EXPECT_TRUE(base::uuid::is_canonical_version4(got.find("install")->as_string()));
  }
}

TEST(ReportState, WritesOnlyAChangeAndNothingAfterAFailedBlock) {
  platform_test::TempFolder temp;
  const fs::path file = temp.path() / "reports.json";
  reports::state(
      reports::Wait::no, [](Value*) {}, temp.path().string());
  const std::string written = read(file);
  // A write puts a new file in place by rename, so a changed inode reveals a rewrite even when the
  // bytes are the same.
  const auto inode = [&] {
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_ino;
  };
  const auto before = inode();

  // Removing a member and adding it back moves it, which is no change.
  reports::state(
      reports::Wait::no,
      [](Value* kept) {
        // Copied before the erase, which destroys the member that find points to.
        const Value uses = *kept->find("uses");
        kept->as_object().erase("uses");
        kept->set("uses", uses);
      },
      temp.path().string());
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(read(file), written);

  EXPECT_THROW(reports::state(
                   reports::Wait::no,
                   [](Value* kept) {
                     // Changes the state before the throw, so that there is something that could
                     // wrongly be written.
                     kept->set("auto", false);
                     throw std::runtime_error("the block fails");
                   },
                   temp.path().string()),
               std::runtime_error);
  EXPECT_EQ(read(file), written);

  // Repairs of a block that fails are not written either.
  write(file, "[]");
  EXPECT_THROW(
      reports::state(
          reports::Wait::no, [](Value*) { throw std::runtime_error("the block fails"); }, temp.path().string()),
      std::runtime_error);
  EXPECT_EQ(read(file), "[]");
}

TEST(ReportState, AFailedWriteLeavesTheOldFileAndNoTemporaryOne) {
  // The two faults hit different stages: write fails while the temporary file is being filled,
  // rename when it is complete and about to replace the old one. Both must end in the same folder
  // content.
  for (const bool fails_rename : {true, false}) {
    SCOPED_TRACE(fails_rename ? "rename" : "write");
    platform_test::TempFolder temp;
    write(temp.path() / "reports.json", "{}");
    const auto change = [](Value* kept) { kept->set("auto", false); };
    if (fails_rename) {
      // A named object, so that the fault still stands while state runs. The starting file was
      // written before it.
      const support::FailingCall<platform::sys::rename> fault(1, EIO);
      EXPECT_THROW(reports::state(reports::Wait::no, change, temp.path().string()), platform::OsError);
    } else {
      const support::FailingCall<platform::sys::write> fault(1, ENOSPC);
      EXPECT_THROW(reports::state(reports::Wait::no, change, temp.path().string()), platform::OsError);
    }
    EXPECT_EQ(read(temp.path() / "reports.json"), "{}");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(temp.path())) names.push_back(e.path().filename().string());
    // A directory is listed in no set order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"reports.json", "reports.lock"}));
  }
}

TEST(ReportState, ABusyLockGivesNothingWithoutWaiting) {
  platform_test::TempFolder temp;
  const platform::UniqueFd holder = platform::open_lock_file(temp.path() / "reports.lock");
  ASSERT_TRUE(platform::try_lock(holder.get()));
  // Without this flag the check inside the block would pass unnoticed if the block were never
  // called.
  bool was_called = false;
  reports::state(
      reports::Wait::no,
      [&](Value* kept) {
        was_called = true;
        // Blocks used with Wait::no have to test for null before they touch the state.
        EXPECT_EQ(kept, nullptr);
      },
      temp.path().string());
  EXPECT_TRUE(was_called);
  // Not even a fresh state is written without the lock.
  EXPECT_FALSE(fs::exists(temp.path() / "reports.json"));
}

TEST(ReportState, FolderFollowsTheProfileInUseAndNeverTheCurrentFolder) {
  support::EnvVar profile("EXPERIMENT_PROFILE");
  support::EnvVar home("HOME");
  home.set("/home/someone");
  profile.set("/p/q/profile.json");
  EXPECT_EQ(reports::folder(), "/p/q");
  // The parent of an empty path is empty, which would mean the current folder; an empty variable
  // is therefore treated like an unset one and HOME decides.
  profile.set("");
  EXPECT_EQ(reports::folder(), "/home/someone/.talvonix/vuziru");
  profile.unset();
  EXPECT_EQ(reports::folder(), "/home/someone/.talvonix/vuziru");
}

TEST(ReportWords, CommandLinesAndTheWordTheyAreCountedUnder) {
  struct Case {
    std::vector<std::string> args;
    // No value means that the run is not counted at all, unlike "other", which counts it without
    // keeping what was typed.
    std::optional<std::string> word;
  };
  // The first argument mostly decides. An empty command line counts as help and an unknown word as
  // "other". --retry is left out only when it stands alone, so --retry=3 is "other", while
  // --profile is left out with its value attached.
  const Case cases[] = {
      {{}, "help"},
      {{"-h"}, "help"},
      {{"--help"}, "help"},
      {{"help"}, "help"},
      {{"--version"}, "version"},
      {{"find", "x", "--json"}, "find"},
      {{"update"}, "update"},
      {{"review"}, "review"},
      {{"frobnicate"}, "other"},
      {{""}, "other"},
      {{"--retry=3"}, "other"},
      {{"_prepare"}, std::nullopt},
      {{"__report_send"}, std::nullopt},
      {{"__local_hook", "--claude"}, std::nullopt},
      {{"--profile=/p", "fact"}, std::nullopt},
      {{"--retry"}, std::nullopt},
      {{"watch"}, std::nullopt},
      {{"watch", "--once"}, std::nullopt},
      {{"update", "automatic"}, std::nullopt},
      {{"update", "--hybrid-worker", "x"}, std::nullopt},
      {{"review", "_observe"}, std::nullopt},
      {{"update", "status", "--wor"}, std::nullopt},
      {{"update", "--worker"}, std::nullopt},
      {{"update", "--"}, "update"},
      {{"update", "--w"}, std::nullopt},
      {{"update", "--workers"}, "update"},
      {{"find", "--worker"}, "find"},
  };
  // After update, any beginning of --worker with at least one letter stops the count: --w and
  // --wor do, the bare -- and the longer --workers do not. The rule does not reach find, where
  // --worker changes nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(reports::word(c.args), c.word);
  }
}

TEST(ReportWords, CountedKeysAndErrorPlaces) {
  for (const char* yes : {"find", "find-fail", "other", "other-fail", "where"})
    EXPECT_TRUE(reports::counted(Value(yes))) << yes;
  // A key is a known word with at most one -fail after it, so the bare suffix, a doubled one and a
  // capital letter are refused.
  for (const char* no : {"-fail", "find-fail-fail", "frobnicate", "", "Find"})
    EXPECT_FALSE(reports::counted(Value(no))) << no;
  // A value that is no string answers false rather than throwing.
  EXPECT_FALSE(reports::counted(Value(3)));
  EXPECT_TRUE(reports::counted(Value("find")));

  // The longest part a place may have; the table also tries it with one more character.
  const std::string part40(40, 'a');
  struct Case {
    std::string place;
    bool is_place;
  };
  // A place is a known root, up to four parts of 1 to 40 characters, then a colon and 1 to 6
  // digits. So a.b.c.d passes and a fifth part fails, as 123456 passes and 1234567 fails. The
  // whole text has to match, which rules out the trailing line feed, and only ASCII digits count,
  // which rules out the last row.
  const Case cases[] = {
      {"talvonix:1", true},          {"vuziru.reports:123456", true},
      {"kestro.a.b.c.d:9", true},    {"talvonix." + part40 + ":9", true},
      {"runtime:0", true},           {"kestro.a.b.c.d.e:9", false},
      {"talvonix.x:1234567", false}, {"talvonix.x:", false},
      {"talvonix.x:12\n", false},    {"talvonix." + part40 + "a:9", false},
      {"talvonix.a-b:1", false},     {"talvonix..a:1", false},
      {"other.x:1", false},          {"runtimes:0", false},
      {"talvonix.x:١", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    EXPECT_EQ(reports::is_place(c.place), c.is_place);
  }
}

}  // namespace
