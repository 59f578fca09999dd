// The hybrid build's own pieces of the update: the worker word, the checks of CANDIDATE.json,
// the answers of the check before any download, and the entry name put back after scheduling.
#include "vuziru/setup/vuziru_updates.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/errors.hpp"
#include "core/bundle/native.hpp"
#include "core/release/program_folder.hpp"
#include "core/update/updates.hpp"
#include "support/env_var.hpp"
#include "support/fake_site.hpp"
#include "support/refusal.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::refusal;
using namespace vuziru::setup::vuziru_updates;

// The option may stand anywhere among the words and may be cut short down to "--w". A bare "--", a
// single dash, a longer word and a value joined with "=" do not count, and neither does an empty
// list.
TEST(HybridUpdateWords, WorkerIsAnyShortenedWorkerOption) {
  EXPECT_TRUE(worker({"install", "--w"}));
  EXPECT_TRUE(worker({"--worker", "automatic"}));
  EXPECT_TRUE(worker({"--work"}));
  for (const auto& words :
       std::vector<std::vector<std::string>>{{"install"}, {"--"}, {"-w"}, {"--workers"}, {"--worker=1"}, {}}) {
    // The empty list needs its own text, since words[0] would read past its end.
    EXPECT_FALSE(worker(words)) << (words.empty() ? "(none)" : words[0]);
  }
}

TEST(HybridUpdateMetadata, ChecksArchitecturePlatformAndRelease) {
  platform_test::TempFolder temp;
  struct Case {
    std::string name, json, want;
  };
  // An empty want stands for no refusal. Architecture and platform share one message, while a
  // missing release gives just the quoted key and a two-part one is called invalid.
  const Case cases[] = {
      {"good", R"({"architecture": "vuziru", "platform": "linux-x86_64", "release": "1.2.3"})", ""},
      {"other architecture", R"({"architecture": "core", "platform": "linux-x86_64", "release": "1.2.3"})",
       "Wrong hybrid package platform"},
      {"no platform", R"({"architecture": "vuziru", "release": "1.2.3"})", "Wrong hybrid package platform"},
      {"Windows", R"({"architecture": "vuziru", "platform": "windows-x86_64", "release": "1.2.3"})",
       "Wrong hybrid package platform"},
      {"short release", R"({"architecture": "vuziru", "platform": "linux-x86_64", "release": "1.2"})",
       "Invalid release version."},
      {"no release", R"({"architecture": "vuziru", "platform": "linux-x86_64"})", "'release'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so metadata() has to read it afresh on every call.
    platform_test::write_text(temp.path() / "CANDIDATE.json", c.json);
    EXPECT_EQ(refusal([&] { (void)metadata(temp.path().string()); }), c.want);
  }
}

TEST(HybridUpdateCheck, AnswersBeforeAnyDownload) {
  platform_test::TempFolder temp;
  support::EnvVar xdg("XDG_DATA_HOME");
  xdg.set((temp.path() / "share").string());  // no launcher there: the command is "talvonix"
  support::FakeSite site;
  core::config::Config cfg;
  cfg.data_dir = (temp.path() / "data").string();
  const fs::path program = temp.path() / "program";
  release_test::put(program, "CANDIDATE.json",
                    R"({"architecture": "vuziru", "platform": "linux-x86_64", "edition": "free", "release": "1.2.9"})");
  // Signed as 1.2.9, the release that CANDIDATE.json names. The last step of this test spoils this
  // state on purpose.
  release_test::sign(program, "1.2.9");
  // Two ways to ask the same question: this one gives the text of a refusal, said_by the JSON of
  // an answer. said_by lets an exception through, so it suits only calls that should succeed.
  auto answer = [&](bool apply, bool automatic) {
    return refusal([&] { (void)check(cfg, apply, automatic, program.string()); });
  };
  auto said_by = [&](bool apply, bool automatic) {
    return base::json::dump(check(cfg, apply, automatic, program.string()));
  };
  // Nothing has been written for the account yet, so the answer is the command that connects it.
  EXPECT_EQ(
      said_by(false, false),
      R"({"state": "not-connected", "next": "talvonix update configure --server https://talvonix.example --free"})");
  Value channel = Value::object();
  channel.set("server", site.address());
  channel.set("free", true);
  // Mode off stops the automatic run below before it contacts the site. The later calls, which are
  // not automatic, still get real answers with the same setting.
  channel.set("mode", "off");
  core::update::write(cfg, core::update::ACCOUNT, channel);
  EXPECT_EQ(said_by(true, true), R"({"state": "off"})");
  // Must come before the first offer and check, as those calls do reach the site.
  EXPECT_TRUE(site.seen().empty());

  site.offer("x", "1.2.9");
  EXPECT_EQ(said_by(false, false), R"({"state": "current", "release": "1.2.9"})");
  // 1.2.10 is newer than 1.2.9 only when the parts are compared as numbers; as text it would sort
  // before it.
  site.offer("x", "1.2.10");
  EXPECT_EQ(said_by(false, false), R"({"state": "available", "release": "1.2.10", "next": "talvonix update install"})");
  site.offer("x", "1.2.10", "pro");
  EXPECT_EQ(answer(false, false), "Wrong update target");

  // The matching offer is put back first, so that the refusal below can come only from the program
  // folder.
  site.offer("x", "1.2.10");
  // One file outside the signed list is enough to stop an update that is to be applied, even
  // though the signed files are unchanged.
  release_test::put(program, "extra.txt", "not signed\n");
  EXPECT_EQ(answer(true, false), "Restore the signed installed program before updating");
}

TEST(HybridUpdateSchedule, PutsTheEntryNameBackAlsoWhenSchedulingFails) {
  platform_test::TempFolder temp;
  support::EnvVar xdg("XDG_DATA_HOME");
  xdg.set((temp.path() / "share").string());  // no installed program: no kept bundle either
  core::config::Config cfg;
  cfg.data_dir = (temp.path() / "data").string();
  // Made beforehand because the count at the end iterates over this folder, and a missing one
  // would throw there.
  core::update::make_folder(cfg);
  EXPECT_EQ(refusal([&] { (void)schedule(cfg, "install"); }), "Reinstall the official package from your account.");
  // Read after the failed call, so it shows that the name is restored on the error path as well.
  EXPECT_EQ(core::bundle::entry_name(), "talvonix-core");
  // A failed schedule must leave no half-prepared files in the update folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(core::update::folder(cfg)), fs::directory_iterator()), 0);
}

}  // namespace
