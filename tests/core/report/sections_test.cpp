// The report's sections on small fixtures: the log lines' counting rules, the projects with
// and without the map component, and the kept copies of a maps file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/config/config.hpp"
#include "core/hook/hint_features.hpp"
#include "core/report/report.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::report;

// Compares the report's lines, word for word, with what small folders built on disk should give.
// The log tests go through this fixture: it points a configuration at a temporary data folder,
// writes log files below its recall folder and takes the first line the report returns for the
// hint. The project and program tests build their own folders instead. The map component is shared
// by the whole process; one test installs it and takes it out again, so that the tests after it
// find none.
struct DataFolder {
  platform_test::TempFolder dir;
  core::config::Config cfg;
  DataFolder() { cfg.data_dir = dir.path().string(); }
  void log(std::string_view name, const std::string& text) const {
    fs::create_directories(dir.path() / "recall");
    platform_test::write_text(dir.path() / "recall" / std::string(name), text);
  }
  std::string hint() const { return _log(cfg, "recall", "hint").at(0); }
};

TEST(ReportLog, CountsOnlyTheNewestRowsAndEachFieldByItsOwnRule) {
  DataFolder d;
  std::string rows = R"({"result": "spoke", "ts": "2026-01-01T00:00:00", "v": "9"})"
                     "\n";
  // Odd i writes rule 9 and even i rule 10, 25 rows each. The oldest row, a spoken one with rule
  // 9, lies outside the newest 50; if it were counted, the line would say told 1 and 9: 26.
  for (int i = 0; i < 50; ++i) rows += R"({"result": "silent", "v": ")" + std::string(i % 2 ? "9" : "10") + "\"}\n";
  d.log("log.jsonl", rows);
  EXPECT_EQ(d.hint(), "hint: the last 50 calls of 51 · told 0, silent 50 (? 50) · ? 50 · rules 10: 25, 9: 25");

  // A bad field drops out alone while its row still counts. Of the ms values, 3600001, the text
  // "120" and true are left out; 5 and 7 remain, so the usual is 6 and the longest 7. Reasons are
  // counted for silent rows only: the missing one and the number 3 make ? 2. The numeric v counts
  // as ?, but rows without a v are not in the rules at all. The empty error is none, InstallError
  // falls under other, and of the indexing values only "failed" is told.
  d.log("log.jsonl", R"({"result": "silent", "reason": "resumed", "ms": 5, "assistant": "codex_archived"})"
                     "\n"
                     R"({"result": "silent", "reason": "no-hits", "ms": 7, "partial": 1, "indexing": "recent"})"
                     "\n"
                     R"({"result": "silent", "ms": 3600001, "error": "not-an-event"})"
                     "\n"
                     R"({"result": "silent", "reason": 3, "ms": "120", "error": "InstallError"})"
                     "\n"
                     R"({"result": "spoke", "ms": true, "error": "", "v": 23, "indexing": "failed"})"
                     "\n");
  EXPECT_EQ(d.hint(),
            "hint: the last 5 calls of 5 · told 1, silent 4 (no-hits 1, resumed 1, ? 2) · usual 6 ms, the longest 7 ms "
            "· codex_archived 1, ? 4 · rules ?: 1 · errors: not-an-event 1, other 1 · the indexing could not be "
            "started 1");
}

TEST(ReportLog, ALogWhosePlaceIsTakenOrUnreadableIsToldSo) {
  DataFolder d;
  EXPECT_EQ(d.hint(), "hint: no call in the log");
  // Blank lines are not counted as damaged rows, so a log of nothing else reads like one that does
  // not exist.
  d.log("log.jsonl", "\n   \n");
  EXPECT_EQ(d.hint(), "hint: no call in the log");
  // None of the four lines is taken as a call: broken JSON, an array, a bare number, and an object
  // behind a byte order mark. They are counted, which tells a damaged log from an empty one.
  d.log("log.jsonl", "{broken\n[1]\n7\n\xef\xbb\xbf{\"result\": \"spoke\"}\n");
  EXPECT_EQ(d.hint(), "hint: no call can be read from the log · lines that are no rows: 4");
  // A folder in the place of log.1.jsonl is enough for this answer, although log.jsonl is still a
  // file.
  fs::create_directories(d.dir.path() / "recall" / "log.1.jsonl");
  EXPECT_EQ(d.hint(), "hint: something that is no file stands in the place of the log");
}

TEST(ReportProjects, TellFoldersByNumberAndMapsByTheComponentsPresence) {
  platform_test::TempFolder dir;
  core::config::Config cfg;
  const fs::path maps = dir.path() / "maps";
  cfg.projects = {{"a", "A", dir.path().string(), maps.string()},
                  {"b", "B", std::nullopt, (dir.path() / "none").string()},
                  {"c", "C", (dir.path() / "gone").string(), (dir.path() / "taken").string()}};
  // A folder whose name fits a copy: it is counted apart, as the one that is no file.
  fs::create_directories(maps / "backups" / "maps-old.html");
  // Only the first three count as copies; the upper-case name, the .htm ending and notes.html do
  // not match.
  for (const char* name : {"maps-1.html", "maps-2.html", "maps-3.html", "MAPS-4.HTML", "maps-5.htm", "notes.html"}) {
    platform_test::write_text(maps / "backups" / name, "x");
  }
  platform_test::write_text(maps / "maps.html", std::string(2000, 'm'));
  fs::create_directories(dir.path() / "taken" / "maps.html");

  // Without the component each project gets the same words about its maps, whatever stands at the
  // path, even the folder in the place of maps.html.
  EXPECT_EQ(_projects(cfg),
            (std::vector<std::string>{
                "projects: 3", "project 1: folder there · maps: editor not installed; existing data retained",
                "project 2: folder not required · maps: editor not installed; existing data retained",
                "project 3: folder absent · maps: editor not installed; existing data retained"}));

  core::hook::hint_features::install_provider(std::make_shared<core::hook::hint_features::Provider>());
  const std::vector<std::string> told = _projects(cfg);
  // The provider would stay installed for later tests in the same process, so it is taken out as
  // soon as the lines are kept in `told`.
  core::hook::hint_features::install_provider(nullptr);
  EXPECT_EQ(told, (std::vector<std::string>{
                      "projects: 3",
                      "project 1: folder there · maps: the helper works with them, 2 KB, copies 3 (and 1 that are no "
                      "files)",
                      "project 2: folder not required · maps: none",
                      "project 3: folder absent · maps: something that is no file stands in their place"}));
  EXPECT_EQ(_copies((dir.path() / "nowhere").string()), "copies 0");
  // A file where the folder is expected holds no copies and is no error.
  EXPECT_EQ(_copies((maps / "maps.html").string()), "copies 0");
}

}  // namespace

namespace {

// A folder the install would take for a placed program: the marker with `release` and an
// executable entry.
void placed(const fs::path& folder, const std::string& release) {
  fs::create_directories(folder);
  platform_test::write_text(
      folder / "talvonix-bundle.json",
      R"({"owner": "talvonix-standalone", "format": 1, "entry": "talvonix-core", "release": ")" + release + "\"}\n");
  platform_test::write_text(folder / "talvonix-core", "#!/bin/sh\n");
  fs::permissions(folder / "talvonix-core", fs::perms(0755));
}

TEST(ReportProgram, TellsThePlacedCopyAndItsLauncherByVerdictsOnly) {
  platform_test::TempFolder dir;
  const fs::path dest = dir.path() / "talvonix";
  struct Case {
    std::function<void()> make;
    std::string want;
  };
  // The actions hold `dest` by reference and run in the loop below, so each state is made only
  // when its turn comes.
  const std::vector<Case> cases = {
      {[] {}, "nothing"},
      {[&] { fs::create_directories(dest); }, "a folder that is not Talvonix's stands in its place"},
      {[&] { fs::create_directories(dest / "talvonix-bundle.json"); },
       "a folder that is not Talvonix's stands in its place"},
      {[&] { platform_test::write_text(dest, "a file"); }, "a folder that is not Talvonix's stands in its place"},
      {[&] {
         // The marker is valid JSON but names no owner: its presence alone does not make the
         // folder a placed program.
         fs::create_directories(dest);
         platform_test::write_text(dest / "talvonix-bundle.json", "{}");
       },
       "a folder that is not Talvonix's stands in its place"},
      {[&] { placed(dest, "1.4.2"); }, "release 1.4.2"},
      {[&] { placed(dest, "1.4.2-rc.1"); }, "release 1.4.2 with a word after the number"},
      {[&] { placed(dest, std::string(41, '1')); }, "a program without a number of a release"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Each case must start from an empty place, or a marker left by one case would change the
    // verdict on the next.
    fs::remove_all(dest);
    c.make();
    EXPECT_EQ(_installed(dest.string()), c.want);
  }

  const fs::path launcher = dir.path() / "bin" / "talvonix";
  EXPECT_EQ(_launcher(launcher.string()), "absent");
  fs::create_directories(launcher);
  EXPECT_EQ(_launcher(launcher.string()), "a file that is not Talvonix's stands in its place");
  // Removes the empty folder but leaves `bin`, where the script is written next.
  fs::remove(launcher);
  platform_test::write_text(launcher, "#!/bin/sh\necho another tool\n");
  EXPECT_EQ(_launcher(launcher.string()), "a file that is not Talvonix's stands in its place");
}

}  // namespace
