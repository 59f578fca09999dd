// Install, uninstall and the update's install run one at a time, and a run killed at any step
// leaves a place the next run takes: two installs at once, an install beside an uninstall and
// beside the update's worker, each made to overlap by a run stopped at a named step, end at one
// release, the program and its kept bundle alike, with the hooks as the run that ended last
// reported them; an uninstall killed at each step of its removal leaves install and uninstall
// working; a lock file left by a run as another user does not stop every command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "core/connect/merge.hpp"
#include "core/connect/settings_file.hpp"
#include "core/release/kept_bundle.hpp"
#include "platform/faults.hpp"
#include "support/fake_site.hpp"
#include "support/packages.hpp"
#include "support/sandbox.hpp"
#include "support/stopped_run.hpp"
#include "support/test_bundle.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::RunOutput;

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> found;
  if (!fs::is_directory(folder)) return found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

struct Place {
  support::Sandbox box;
  fs::path data = box.root() / "data";
  fs::path base = data / "Talvonix";
  fs::path dest = base / "program" / "talvonix";
  fs::path launcher = base / "bin" / "talvonix";
  fs::path claude = box.home() / ".claude" / "settings.json";
  fs::path record = box.home() / ".talvonix" / "install-connections.json";
  std::string cmd = core::config::quoted(launcher.string());
  int bundles = 0;

  Place() {
    box.set_env("XDG_DATA_HOME", data.string());
    box.set_env("PATH", "/usr/bin:/bin");
    box.write(claude, "{}\n");
  }

  // A signed bundle of `release`, with a subfolder so that a removal has depth.
  fs::path bundle(const std::string& release) {
    return support::make_test_bundle(box.root() / ("bundle-" + std::to_string(++bundles)) / "talvonix",
                                     support::Signing::signed_list, {"share/notes.txt"}, release);
  }
  RunOutput install(const fs::path& from) const {
    return box.run_program((from / "talvonix-core").string(), {"install"});
  }
  RunOutput uninstall() const { return box.run_program(launcher.string(), {"uninstall"}); }

  std::string program_release() const {
    return *base::json::parse(box.read(dest / "talvonix-bundle.json")).string_at("release");
  }
  // The release of the kept bundle, unpacked; "" when there is none or it does not unpack.
  std::string kept_release() const {
    const fs::path packed = base / "release" / "talvonix.tar.gz";
    if (!fs::exists(packed)) return "";
    const fs::path work = box.root() / ("kept-" + std::to_string(::getpid()) + "-" + std::to_string(++unpacked));
    fs::create_directories(work);
    if (!core::release::_unpack(packed.string(), work.string())) return "";
    return *base::json::parse(box.read(work / "talvonix" / "talvonix-bundle.json")).string_at("release");
  }
  bool hooked() const { return core::connect::connected(core::connect::read(claude.string()).document, "claude", cmd); }

  // One release throughout: the program, the one kept bundle, nothing of a swap beside them.
  void expect_one_release(const std::string& release) const {
    EXPECT_EQ(program_release(), release);
    EXPECT_EQ(kept_release(), release);
    EXPECT_EQ(names(base / "release"), std::vector<std::string>{"talvonix.tar.gz"});
    EXPECT_EQ(names(base / "program"), (std::vector<std::string>{"AGENTS.md", "CLAUDE.md", "talvonix"}));
    EXPECT_EQ(box.run_program(launcher.string(), {"verify"}).exit_code, 0);
  }
  // Nothing of the program is left: no program place, no hooks, no record, no lock file.
  void expect_gone() const {
    EXPECT_FALSE(fs::exists(base)) << testing::PrintToString(names(base / "program"));
    EXPECT_FALSE(hooked());
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists(record.string() + ".lock"));
  }

 private:
  mutable int unpacked = 0;
};

// Starts `program install` (or the launcher's uninstall) stopped at the fault point `stop`.
int start_stopped(Place& w, const std::string& program, const std::string& word, const std::string& stop) {
  w.box.set_env("TALVONIX_FAULT", stop + ":1:STOP");
  const int pid = w.box.start_program(program, {word});
  w.box.unset_env("TALVONIX_FAULT");
  return pid;
}

// Whether the run `pid` comes to hold the lock file `lock` open, as it does while it waits for
// the lock, before it ends; `status` gets its exit status when it ended first.
bool waits_at_lock(int pid, const fs::path& lock, int& status) {
  const fs::path wanted = fs::weakly_canonical(lock);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      std::error_code unread;
      if (fs::read_symlink(fd.path(), unread) == wanted) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SetupLock, TwoInstallsAtOnceEndAtTheReleaseOfTheOneThatEndedLast) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  Place w;
  ASSERT_EQ(w.install(w.bundle("1.0.0")).exit_code, 0);
  const fs::path second = w.bundle("2.0.0");
  const fs::path third = w.bundle("3.0.0");
  // The first has swapped its program in and not yet kept its bundle; the second comes now and
  // waits at the lock until the first has ended.
  support::StoppedRun first(start_stopped(w, (second / "talvonix-core").string(), "install", "place.swapped"));
  ASSERT_TRUE(first.wait_stopped());
  const int later = w.box.start_program((third / "talvonix-core").string(), {"install"});
  int status = -1;
  const bool waits = waits_at_lock(later, w.record.string() + ".lock", status);
  EXPECT_TRUE(waits) << "the second install ran past the first";
  EXPECT_EQ(first.finish(), 0);
  if (waits) ::waitpid(later, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  w.expect_one_release("3.0.0");
  EXPECT_TRUE(w.hooked());
}

// Either order: the run that ends last is the one whose report holds. The uninstall is held
// before and after the record goes: the record's removal took the lock file with it, and an
// install that came then made a new one, took it at once and ran beside the removal of the
// program, which swept away the kept bundle it was writing.
TEST(SetupLock, AnInstallBesideAnUninstallEndsAsTheLastOneReported) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  for (const std::string stop : {"uninstall.settings", "uninstall.program_aside"}) {
    SCOPED_TRACE("the uninstall first, held at " + stop + ", the install waits");
    Place w;
    ASSERT_EQ(w.install(w.bundle("1.0.0")).exit_code, 0);
    const fs::path newer = w.bundle("2.0.0");
    const fs::path lock = w.record.string() + ".lock";
    support::StoppedRun uninstall(start_stopped(w, w.launcher.string(), "uninstall", stop));
    ASSERT_TRUE(uninstall.wait_stopped());
    EXPECT_TRUE(fs::exists(lock)) << "the uninstall let its lock file go before its end";
    const fs::path told = w.box.root() / "install-out.txt";
    const int out = ::open(told.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    const int later = w.box.start_program_on((newer / "talvonix-core").string(), {"install"}, out);
    ::close(out);
    int status = -1;
    const bool waits = waits_at_lock(later, lock, status);
    EXPECT_TRUE(waits) << "the install ran past the uninstall";
    EXPECT_EQ(uninstall.finish(), 0);
    if (waits) ::waitpid(later, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << w.box.read(told);
    EXPECT_NE(w.box.read(told).find("Claude Code: the hint and the thread at the start are connected in"),
              std::string::npos)
        << w.box.read(told);
    w.expect_one_release("2.0.0");
    EXPECT_TRUE(w.hooked());
  }
}

// The pid of a process that stopped itself at a fault point and runs a program from inside
// `root` (not a child of ours: the update's worker runs the install); 0 when none does so
// within two minutes.
int stopped_under(const fs::path& root) {
  const std::string prefix = fs::weakly_canonical(root).string() + "/";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code unread;
      const fs::path exe = fs::read_symlink(entry.path() / "exe", unread);
      if (unread || !exe.string().starts_with(prefix)) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const std::size_t end = line.rfind(')');
      if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T') return std::stoi(name);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

// An uninstall that waited for the lock while an install held it, by hand or the update's:
// that install swapped out and deleted the very program the uninstall runs from, and the
// uninstall then took the hooks out, left the program, the launcher and the short command,
// and said "removed". Whichever install it waited for, all it put in goes.
TEST(SetupLock, AnUninstallThatWaitedForAnInstallRemovesWhatThatInstallPut) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  for (const bool by_update : {false, true}) {
    SCOPED_TRACE(by_update ? "the update's install" : "an install by hand");
    Place w;
    w.box.set_time_limit_ms(180'000);
    support::FakeSite site;
    ASSERT_EQ(w.install(w.bundle("1.0.0")).exit_code, 0);
    const fs::path link = w.box.home() / ".local" / "bin" / "talvonix";
    ASSERT_TRUE(fs::is_symlink(link));
    const fs::path newer = w.bundle("2.0.0");
    std::optional<support::StoppedRun> by_hand;
    int held = 0;  // the install stopped with the lock held, before it swaps the program
    if (by_update) {
      ASSERT_EQ(w.box.run_program(w.launcher.string(), {"update", "configure", "--server", site.address(), "--free"})
                    .exit_code,
                0);
      const fs::path offered = support::make_test_bundle(w.box.root() / "package" / "talvonix.dist",
                                                         support::Signing::signed_list, {"NEW.txt"}, "2.0.0");
      site.offer(support::package_of(offered), "2.0.0");
      w.box.set_env("TALVONIX_FAULT", "install.held:1:STOP");
      const RunOutput scheduled = w.box.run_program(w.launcher.string(), {"update", "install"});
      w.box.unset_env("TALVONIX_FAULT");
      ASSERT_EQ(scheduled.exit_code, 0) << scheduled.err;
      held = stopped_under(w.box.home() / ".talvonix" / "updates");
      ASSERT_NE(held, 0) << "the worker's install never stopped with the lock";
    } else {
      by_hand.emplace(start_stopped(w, (newer / "talvonix-core").string(), "install", "install.held"));
      ASSERT_TRUE(by_hand->wait_stopped());
    }
    const fs::path told = w.box.root() / "uninstall-out.txt";
    const int out = ::open(told.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    const int uninstall = w.box.start_program_on(w.launcher.string(), {"uninstall"}, out);
    ::close(out);
    int status = -1;
    const bool waits = waits_at_lock(uninstall, w.record.string() + ".lock", status);
    EXPECT_TRUE(waits) << "the uninstall ran past the install";
    if (by_update) {
      ::kill(held, SIGCONT);
    } else {
      EXPECT_EQ(by_hand->finish(), 0);
    }
    if (waits) ::waitpid(uninstall, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const std::string said = w.box.read(told);
    if (WEXITSTATUS(status) == 0) {
      EXPECT_TRUE(said.starts_with("Talvonix is removed.\n")) << said;
      EXPECT_NE(said.find("  the program is removed from " + w.dest.string() + "\n"), std::string::npos) << said;
      w.expect_gone();
      EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 1) << said;
      EXPECT_EQ(said.find("Talvonix is removed."), std::string::npos) << said;
    }
  }
}

// A kill at each step of the uninstall: the settings written, the record gone, the launcher
// gone, the program folder set aside, halfway through its files. A half-removed program folder
// read as another package, and both install and uninstall refused it from then on; a launcher
// left behind the program set aside ended every command with "not found" and 127.
TEST(SetupLock, AnUninstallKilledAtEachStepLeavesInstallAndUninstallWorking) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  // The counted removals fall, in this order of the road, after the record's removal and
  // among the program's files.
  for (const std::string fault : {"uninstall.settings:1", "unlink:2", "uninstall.launcher_out:1",
                                  "uninstall.program_aside:1", "unlink:6", "unlink:12"}) {
    SCOPED_TRACE(fault);
    Place w;
    const fs::path from = w.bundle("1.0.0");
    ASSERT_EQ(w.install(from).exit_code, 0);
    w.box.set_env("TALVONIX_FAULT", fault);
    const RunOutput killed = w.uninstall();
    w.box.unset_env("TALVONIX_FAULT");
    EXPECT_TRUE(killed.exit_code == -SIGKILL || killed.exit_code == 0) << killed.exit_code << killed.err;
    if (fs::exists(fs::symlink_status(w.launcher))) {
      const RunOutput version = w.box.run_program(w.launcher.string(), {"--version"});
      EXPECT_EQ(version.exit_code, 0) << "a launcher stands without its program: " << version.err;
    }

    const RunOutput again = w.install(from);
    ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
    w.expect_one_release("1.0.0");
    EXPECT_TRUE(w.hooked());
    const RunOutput out = w.uninstall();
    EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
    w.expect_gone();
  }
}

// The new bundle is kept before the swap: a kill on either side of the swap leaves the program
// beside the bundle of its own release, which repair takes, and the next install ends at one.
TEST(SetupLock, AKillAroundTheSwapLeavesTheProgramBesideItsOwnBundle) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  struct Case {
    std::string fault;
    std::string release;  // of the program after the kill
  };
  for (const Case& c : {Case{"install.kept:1", "1.0.0"}, Case{"place.swapped:1", "2.0.0"}}) {
    SCOPED_TRACE(c.fault);
    Place w;
    ASSERT_EQ(w.install(w.bundle("1.0.0")).exit_code, 0);
    const fs::path newer = w.bundle("2.0.0");
    w.box.set_env("TALVONIX_FAULT", c.fault);
    const RunOutput killed = w.install(newer);
    w.box.unset_env("TALVONIX_FAULT");
    ASSERT_EQ(killed.exit_code, -SIGKILL) << killed.err;
    EXPECT_EQ(w.program_release(), c.release);

    const RunOutput repaired = w.box.run_program(w.launcher.string(), {"repair"});
    EXPECT_EQ(repaired.exit_code, 0) << repaired.out << repaired.err;
    EXPECT_EQ(repaired.out.find("update instead"), std::string::npos) << repaired.out;
    EXPECT_EQ(w.kept_release(), c.release);

    ASSERT_EQ(w.install(newer).exit_code, 0);
    w.expect_one_release("2.0.0");
  }
}

// A repair putting files back holds the lock too: an install of a newer release waits for it
// and is not undone by it.
TEST(SetupLock, AnInstallWaitsForARepairAndStands) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  Place w;
  ASSERT_EQ(w.install(w.bundle("1.0.0")).exit_code, 0);
  const fs::path newer = w.bundle("2.0.0");
  w.box.write(w.dest / "stray.txt", "not ours\n");
  support::StoppedRun repair(start_stopped(w, w.launcher.string(), "repair", "repair.unpacked"));
  ASSERT_TRUE(repair.wait_stopped());
  const int later = w.box.start_program((newer / "talvonix-core").string(), {"install"});
  int status = -1;
  const bool waits = waits_at_lock(later, w.record.string() + ".lock", status);
  EXPECT_TRUE(waits) << "the install ran beside the repair";
  EXPECT_EQ(repair.finish(), 0);
  if (waits) ::waitpid(later, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  w.expect_one_release("2.0.0");
  EXPECT_TRUE(w.hooked());
}

// The daily worker found 1.0.0 installed and the site offering 1.0.1; while it downloaded, a
// person installed 2.0.0 by hand. The worker reads the installed release again under the lock
// and leaves the newer one: it took the program back to 1.0.1 before.
TEST(SetupLock, TheUpdateWorkerLeavesANewerReleaseThatAPersonInstalledMeanwhile) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  Place w;
  w.box.set_time_limit_ms(180'000);
  support::FakeSite site;
  ASSERT_EQ(w.install(w.bundle("1.0.0")).exit_code, 0);
  const fs::path updates = w.box.home() / ".talvonix" / "updates";
  const std::string core = (w.dest / "talvonix-core").string();
  ASSERT_EQ(w.box.run_program(core, {"update", "configure", "--server", site.address(), "--free"}).exit_code, 0);
  const fs::path offered = support::make_test_bundle(w.box.root() / "package" / "talvonix.dist",
                                                     support::Signing::signed_list, {"NEW.txt"}, "1.0.1");
  site.offer(support::package_of(offered), "1.0.1");
  const fs::path newer = w.bundle("2.0.0");

  support::StoppedRun by_hand(start_stopped(w, (newer / "talvonix-core").string(), "install", "install.held"));
  ASSERT_TRUE(by_hand.wait_stopped());
  const RunOutput scheduled = w.box.run_program(core, {"update", "install"});
  ASSERT_EQ(scheduled.exit_code, 0) << scheduled.err;
  // The worker has read the installed release and fetched the package: it waits for the lock.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool fetched = false;
  while (!fetched && std::chrono::steady_clock::now() < until) {
    for (const auto& seen : site.seen()) fetched = fetched || seen.target.starts_with("/download/");
    if (!fetched) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fetched);
  EXPECT_EQ(by_hand.finish(), 0);

  Value outcome;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(updates / "last.json")) {
      outcome = base::json::parse(w.box.read(updates / "last.json"));
      const std::string* state = outcome.string_at("state");
      const std::vector<std::string> left = names(updates);
      const bool is_running =
          std::any_of(left.begin(), left.end(), [](const std::string& name) { return name.starts_with("runner-"); });
      if (state && *state != "scheduled" && *state != "checking" && !is_running) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(outcome.string_at("state"), nullptr);
  EXPECT_EQ(*outcome.string_at("state"), "current") << base::json::dump(outcome);
  EXPECT_EQ(outcome.string_at("release") ? *outcome.string_at("release") : "", "2.0.0");
  w.expect_one_release("2.0.0");
  EXPECT_TRUE(w.hooked());
}

// A run as root with HOME kept left the record's lock file root's own: every command and hook
// said "not done", and uninstall refused. A lock file we may replace is replaced; where its
// folder lets nobody else replace it, the message says what to do.
TEST(SetupLock, ALockFileThatCannotBeOpenedIsReplacedOrNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens every file";
  Place w;
  ASSERT_EQ(w.install(w.bundle("1.0.0")).exit_code, 0);
  const fs::path lock = w.record.string() + ".lock";
  const fs::path folder = w.record.parent_path();
  w.box.write(lock, "");
  fs::permissions(lock, fs::perms::none);

  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  const RunOutput refused = w.uninstall();
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "talvonix: not done: " + lock.string() +
                             " belongs to another user, and its folder lets nobody else replace it: remove it as "
                             "that user (sudo rm, when it was a run as root) and run the command again\n");
  EXPECT_TRUE(w.hooked());

  const RunOutput where = w.box.run_program(w.launcher.string(), {"where"});
  EXPECT_EQ(where.exit_code, 0);
  EXPECT_EQ(where.err, "");
  const RunOutput out = w.uninstall();
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.err, "");
  w.expect_gone();
}

}  // namespace
