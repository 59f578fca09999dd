// What a killed or failed run leaves: each kill point stops a real run where it has made its
// work folder or temporary file, and the next run of the same command (or uninstall) must
// leave none of it, while a run that is still alive keeps its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.hpp"
#include "core/release/program_folder.hpp"
#include "platform/faults.hpp"
#include "support/fake_site.hpp"
#include "support/hybrid_package.hpp"
#include "support/packages.hpp"
#include "support/sandbox.hpp"
#include "support/stopped_run.hpp"
#include "support/test_bundle.hpp"

namespace {

namespace fs = std::filesystem;
using support::RunOutput;

std::string hex(const std::string& bytes) { return base::digest::hex_digest(base::digest::Algorithm::sha256, bytes); }

// The names in `folder` that start with `prefix`; none when the folder is missing.
std::vector<std::string> starting(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> found;
  if (!fs::is_directory(folder)) return found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) found.push_back(name);
  }
  return found;
}

struct Hybrid {
  support::Sandbox box;
  support::FakeSite site;
  fs::path base = box.home() / ".local" / "share" / "Talvonix";
  fs::path program = base / "program" / "talvonix";
  fs::path launcher = base / "bin" / "talvonix";
  fs::path updates = box.home() / ".talvonix" / "updates";
  fs::path temp = box.root() / "tmp";

  Hybrid() {
    box.set_env("PATH", "/usr/bin:/bin");
    box.set_env("TMPDIR", temp.string());
    fs::create_directories(temp);
    box.set_time_limit_ms(180'000);
    box.write(box.home() / ".claude" / "settings.json", "{}\n");
    const RunOutput installed = box.run({"install", "--source", package("first", "1.0.0").string()});
    EXPECT_EQ(installed.exit_code, 0) << installed.err;
  }

  fs::path package(const std::string& name, const std::string& release) const {
    const fs::path folder = box.root() / name / "talvonix.dist";
    fs::create_directories(folder);
    fs::copy_file(TALVONIX_VUZIRU_EXE, folder / "talvonix-vuziru");
    box.write(folder / "BUILD-MANIFEST.json",
              R"({"talvonix-vuziru": ")" + hex(box.read(folder / "talvonix-vuziru")) + R"("})");
    box.write(
        folder / "CANDIDATE.json",
        R"({"architecture": "vuziru", "platform": "linux-x86_64", "edition": "free", "release": ")" + release + "\"}");
    release_test::sign(folder, release);
    return folder;
  }

  RunOutput run(const std::vector<std::string>& words) const { return box.run_program(launcher.string(), words); }

  // Runs `words` with the kill point `fault`; the run must have died there.
  void killed(const std::vector<std::string>& words, const std::string& fault) {
    box.set_env("TALVONIX_FAULT", fault + ":1");
    const RunOutput r = words.front() == "install" ? box.run(words) : run(words);
    box.unset_env("TALVONIX_FAULT");
    EXPECT_EQ(r.exit_code, -SIGKILL) << r.out << r.err;
  }
};

// Each kind of leftover: the run killed where it holds it, what it left, and the next run
// that must clear it. Each case is a test of its own, in a sandbox of its own: one after the
// other they took more than a test's time limit on a busy machine.
struct KilledRun {
  std::string name;  // the test's name
  std::string fault;
  std::function<std::vector<std::string>(Hybrid&)> killed_run;  // the words of the run to kill
  std::function<fs::path(Hybrid&)> folder;                      // where it leaves something
  std::string prefix;                                           // the leftover's name begins so
  std::function<RunOutput(Hybrid&)> next;                       // the run that clears it
};

std::vector<std::string> newer(Hybrid& h) { return {"install", "--source", h.package("newer", "1.0.1").string()}; }
fs::path program_parent(Hybrid& h) { return h.base / "program"; }
RunOutput uninstall(Hybrid& h) { return h.run({"uninstall"}); }
RunOutput install_again(Hybrid& h) { return h.box.run({"install", "--source", h.package("again", "1.0.2").string()}); }

const std::vector<KilledRun>& killed_runs() {
  static const std::vector<KilledRun> cases = {
      {"SetupStageAtUninstall", "setup.staged", newer, program_parent, ".vuziru-", uninstall},
      {"SetupStageAtTheNextInstall", "setup.staged", newer, program_parent, ".vuziru-", install_again},
      {"LauncherTemporaryAtUninstall", "setup.launcher_written", newer, [](Hybrid& h) { return h.base / "bin"; },
       ".talvonix.", uninstall},
      {"KeptBundleTemporaryAtTheNextInstall", "keep.written", newer, [](Hybrid& h) { return h.base / "release"; },
       ".talvonix-", install_again},
      {"RepairWorkFolderAtTheNextRepair", "repair.unpacked",
       [](Hybrid& h) {
         h.box.write(h.program / "CANDIDATE.json", "changed");
         return std::vector<std::string>{"repair"};
       },
       [](Hybrid& h) { return h.temp; }, "talvonix-repair-", [](Hybrid& h) { return h.run({"repair"}); }},
  };
  return cases;
}

class KilledHybridRun : public ::testing::TestWithParam<std::size_t> {};

TEST_P(KilledHybridRun, WhatItLeftGoesWithTheNextRun) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  const KilledRun& c = killed_runs().at(GetParam());
  Hybrid h;
  h.killed(c.killed_run(h), c.fault);
  EXPECT_EQ(starting(c.folder(h), c.prefix).size(), 1u) << "the kill left it";
  const RunOutput next = c.next(h);
  EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
  EXPECT_EQ(starting(c.folder(h), c.prefix), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Leftovers, KilledHybridRun, ::testing::Range<std::size_t>(0, killed_runs().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return killed_runs().at(info.param).name;
                         });

// The worker that installs an update, killed while it unpacks the download, leaves its
// package folder; the next check of the same command clears it.
TEST(Leftovers, AKilledUpdateWorkersPackageFolderGoesWithTheNextCheck) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  Hybrid h;
  ASSERT_EQ(h.run({"update", "configure", "--server", h.site.address(), "--free"}).exit_code, 0);
  h.site.offer(support::package_of(h.package("second", "1.0.1")), "1.0.1");
  h.box.set_env("TALVONIX_FAULT", "update.unpack:1");
  ASSERT_EQ(h.run({"update", "install"}).exit_code, 0);
  h.box.unset_env("TALVONIX_FAULT");
  // The worker runs on its own, from a copy of the program under vuziru-workers: wait until no
  // process runs from there, so it has ended.
  const auto runs_a_worker = [&] {
    const std::string prefix = (h.updates / "vuziru-workers").string() + "/";
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::error_code error;
      const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
      if (!error && exe.string().starts_with(prefix)) return true;
    }
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  while (std::chrono::steady_clock::now() < until &&
         (starting(h.updates, "package-").empty() || !starting(h.updates, "runner-").empty() || runs_a_worker())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(starting(h.updates, "package-").size(), 1u) << "the kill left it";
  const RunOutput checked = h.run({"update", "check"});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  EXPECT_EQ(starting(h.updates, "package-"), std::vector<std::string>{});
}

// A backup or a restore killed while it copies leaves a hidden copy of the chats beside its
// destination; the next backup or restore there removes it.
TEST(Leftovers, AKilledBackupOrRestoreLeavesNoPendingCopyAfterTheNext) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  support::Sandbox box;
  box.write(box.home() / ".talvonix" / "config.json", R"({"version": 1, "language": "en"})");
  box.write(box.home() / ".claude" / "projects" / "-w" / "0a1b2c3d-one.jsonl", "{}\n");
  const fs::path copies = box.root() / "copies";
  const fs::path restored = box.root() / "restored";
  struct Case {
    std::string name;
    std::string fault;
    std::vector<std::string> killed, next;
    fs::path parent;
  };
  const Case cases[] = {
      {"backup", "backup.copied", {"backup", (copies / "one").string()}, {"backup", (copies / "two").string()}, copies},
      {"restore",
       "restore.copied",
       {"restore", (copies / "two").string(), (restored / "a").string()},
       {"restore", (copies / "two").string(), (restored / "b").string()},
       restored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    box.set_env("TALVONIX_FAULT", c.fault + ":1");
    const RunOutput died = box.run_core(c.killed);
    box.unset_env("TALVONIX_FAULT");
    EXPECT_EQ(died.exit_code, -SIGKILL) << died.out << died.err;
    EXPECT_EQ(starting(c.parent, ".talvonix-pending-").size(), 1u) << "the kill left it";
    const RunOutput next = box.run_core(c.next);
    EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
    EXPECT_EQ(starting(c.parent, ".talvonix-pending-"), std::vector<std::string>{});
  }

  // A backup still running (held at the same point) keeps its pending copy through another
  // backup beside it, and ends as it would have.
  box.set_env("TALVONIX_FAULT", "backup.copied:1:STOP");
  support::StoppedRun live(box.start_core({"backup", (copies / "three").string()}));
  box.unset_env("TALVONIX_FAULT");
  ASSERT_TRUE(live.wait_stopped());
  const std::vector<std::string> held = starting(copies, ".talvonix-pending-");
  ASSERT_EQ(held.size(), 1u);
  const RunOutput beside = box.run_core({"backup", (copies / "four").string()});
  EXPECT_EQ(beside.exit_code, 0) << beside.out << beside.err;
  EXPECT_EQ(starting(copies, ".talvonix-pending-"), held);
  EXPECT_EQ(live.finish(), 0);
  EXPECT_TRUE(fs::exists(copies / "three" / "manifest.json"));
}

// The free edition: a fresh install whose placed copy fails its probe keeps no bundle for a
// program that is not installed; and its notices go when the hybrid installed over it is
// uninstalled.
TEST(Leftovers, TheFreeEditionsBundleAndNoticesGoWithTheirInstall) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  support::Sandbox box;
  box.set_env("PATH", "/usr/bin:/bin");
  box.set_time_limit_ms(120'000);
  box.write(box.home() / ".claude" / "settings.json", "{}\n");
  const fs::path base = box.home() / ".local" / "share" / "Talvonix";
  const fs::path bundle = support::make_test_bundle(box.root() / "bundle" / "talvonix");
  const std::string core = (bundle / "talvonix-core").string();

  box.set_env("TALVONIX_FAULT", "version:1");
  const RunOutput failed = box.run_program(core, {"install"});
  box.unset_env("TALVONIX_FAULT");
  EXPECT_EQ(failed.exit_code, 1) << failed.out << failed.err;
  EXPECT_FALSE(fs::exists(base / "release")) << "no bundle kept for a failed fresh install";

  ASSERT_EQ(box.run_program(core, {"install"}).exit_code, 0);
  ASSERT_TRUE(fs::exists(base / "program" / "CLAUDE.md"));
  const fs::path hybrid = box.root() / "hybrid" / "talvonix.dist";
  fs::create_directories(hybrid);
  fs::copy_file(TALVONIX_VUZIRU_EXE, hybrid / "talvonix-vuziru");
  box.write(hybrid / "BUILD-MANIFEST.json",
            R"({"talvonix-vuziru": ")" + hex(box.read(hybrid / "talvonix-vuziru")) + R"("})");
  release_test::sign(hybrid, "1.0.0");
  const RunOutput installed = box.run({"install", "--source", hybrid.string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  const RunOutput removed = box.run_program((base / "bin" / "talvonix").string(), {"uninstall"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_FALSE(fs::exists(base)) << "nothing of either edition stays";
}

}  // namespace

namespace {

// Every entry below `folder`, as paths relative to it; none when it is missing.
std::vector<std::string> everything_in(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    found.push_back(fs::relative(it->path(), folder).string());
  }
  return found;
}

bool holds(const std::vector<std::string>& names, const std::string& part) {
  for (const std::string& name : names) {
    if (name.find(part) != std::string::npos) return true;
  }
  return false;
}

struct Edition {
  std::string name;
  std::vector<std::string> expected;  // leftovers the kills must have shown
};

// A fresh install of either edition killed before each of its renames leaves the temporary
// file it was about to move (the launcher's, the notices', the record's, the hybrid marker's);
// only a next install cleared them, and the uninstall left them for good, with the folders
// that held them. So did it leave the runner folder of an update worker whose script was killed.
// A hybrid one killed before its launcher stood left a program folder without a marker, which the
// uninstall kept and every next install refused as unrelated.
void uninstall_takes_what_killed_installs_left(const Edition& edition) {
  const bool is_free = edition.name == "free";
  // The kill points run in strands side by side, each in a sandbox of its own: one after the
  // other they took most of the test's time limit on a busy machine. A strand stops at the
  // first rename past the one at which an install ended by itself.
  constexpr int STRANDS = 3;
  constexpr int LAST_RENAME = 15;
  std::mutex mutex;
  std::vector<std::string> seen;
  std::atomic<int> ended_at = LAST_RENAME + 1;
  const auto strand = [&](int first) {
    for (int n = first; n <= LAST_RENAME && n < ended_at.load(); n += STRANDS) {
      SCOPED_TRACE("rename:" + std::to_string(n));
      support::Sandbox box;
      box.set_env("PATH", "/usr/bin:/bin");
      box.set_time_limit_ms(120'000);
      box.write(box.home() / ".claude" / "settings.json", "{}\n");
      const fs::path base = box.home() / ".local" / "share" / "Talvonix";
      const fs::path memory = box.home() / ".talvonix";
      fs::path installer;
      std::vector<std::string> words{"install"};
      if (is_free) {
        installer = support::make_test_bundle(box.root() / "bundle" / "talvonix") / "talvonix-core";
      } else {
        installer = TALVONIX_VUZIRU_EXE;
        words = {"install", "--source", support::hybrid_package(box).string()};
      }
      box.set_env("TALVONIX_FAULT", "rename:" + std::to_string(n));
      const RunOutput killed = box.run_program(installer.string(), words);
      box.unset_env("TALVONIX_FAULT");
      if (killed.exit_code == 0) {
        int was = ended_at.load();
        while (n < was && !ended_at.compare_exchange_weak(was, n)) {
        }
      } else {
        EXPECT_EQ(killed.exit_code, -SIGKILL) << killed.out << killed.err;
      }
      {
        const std::lock_guard lock(mutex);
        for (const std::string& name : everything_in(base)) seen.push_back(name);
        for (const std::string& name : everything_in(memory)) seen.push_back(".talvonix/" + name);
      }
      // A worker's runner whose script is gone: nobody holds it.
      box.write(memory / "updates" / "runner-k1lled" / "talvonix" / "talvonix-core", "a copy of the program");

      const RunOutput removed = box.run_program(installer.string(), {"uninstall"});
      EXPECT_EQ(removed.exit_code, 0) << removed.out << removed.err;
      EXPECT_EQ(everything_in(base), std::vector<std::string>{});
      EXPECT_FALSE(fs::exists(base));
      for (const std::string& name : everything_in(memory)) {
        EXPECT_FALSE(name.ends_with(".tmp")) << name;
        EXPECT_FALSE(name.starts_with("updates/runner-")) << name;
      }
      // Nothing the killed install left stands in the way of the next one.
      if (!is_free) {
        const RunOutput again = box.run_program(installer.string(), words);
        EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
      }
    }
  };
  std::vector<std::thread> strands;
  for (int first = 1; first <= STRANDS; ++first) strands.emplace_back(strand, first);
  for (std::thread& t : strands) t.join();
  EXPECT_LE(ended_at.load(), LAST_RENAME) << "the install never ended within the renames tried";
  for (const std::string& leftover : edition.expected) EXPECT_TRUE(holds(seen, leftover)) << leftover;
  EXPECT_TRUE(holds(seen, ".talvonix/install-connections.json.")) << "the record's temporary file";
}

TEST(Leftovers, WhatAKilledFreshInstallLeftGoesWithTheUninstall) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  uninstall_takes_what_killed_installs_left(
      {"free", {"bin/.talvonix.", "program/AGENTS.md.tmp", "program/CLAUDE.md.tmp"}});
}

TEST(Leftovers, WhatAKilledFreshHybridInstallLeftGoesWithTheUninstall) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  uninstall_takes_what_killed_installs_left({"hybrid", {"program/.talvonix.vuziru.json."}});
}

}  // namespace
