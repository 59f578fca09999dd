// The hybrid build updating itself: an installed hybrid package asks a fake account site on
// 127.0.0.1, hands the installation to a worker copy of itself under vuziru-workers, which
// waits for the asking process to end, and the hybrid installer puts the new package in place
// for the assistants the person connected; a package that is not the signed release offered is
// refused and the installed program stays; a hand-over that is no separate signed copy, or
// whose asking process does not end, is refused before anything is written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.hpp"
#include "base/json.hpp"
#include "core/release/program_folder.hpp"
#include "platform/owned_folder.hpp"
#include "support/fake_site.hpp"
#include "support/packages.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;

std::string hex(const std::string& bytes) { return base::digest::hex_digest(base::digest::Algorithm::sha256, bytes); }

struct Hybrid {
  support::Sandbox box;
  support::FakeSite site;
  fs::path base = box.home() / ".local" / "share" / "Talvonix";
  fs::path program = base / "program" / "talvonix";
  fs::path launcher = base / "bin" / "talvonix";
  fs::path updates = box.home() / ".talvonix" / "updates";
  fs::path workers = updates / "vuziru-workers";

  fs::path claude = box.home() / ".claude" / "settings.json";
  fs::path codex = box.home() / ".codex" / "hooks.json";

  // Installed from release 1.0.0 with `words` after "install" (such as --assistant claude);
  // with Folders::both, the folders of both assistants are there before it.
  enum class Folders { none, both };
  explicit Hybrid(Folders folders = Folders::none, const std::vector<std::string>& words = {}) {
    box.set_env("PATH", "/usr/bin:/bin");
    box.set_time_limit_ms(180'000);
    if (folders == Folders::both) {
      box.write(claude, "{}\n");
      box.write(codex, "{}\n");
    }
    std::vector<std::string> install{"install", "--source", package("first", "1.0.0").string()};
    install.insert(install.end(), words.begin(), words.end());
    const auto installed = box.run(install);
    EXPECT_EQ(installed.exit_code, 0) << installed.err;
  }

  // A hybrid package folder made from the built executable, signed as `release`, whose
  // CANDIDATE.json says `candidate_release` (the same when empty).
  fs::path package(const std::string& name, const std::string& release, const std::string& candidate_release = "") {
    const fs::path folder = box.root() / name / "talvonix.dist";
    fs::create_directories(folder);
    fs::copy_file(TALVONIX_VUZIRU_EXE, folder / "talvonix-vuziru");
    box.write(folder / "BUILD-MANIFEST.json",
              R"({"talvonix-vuziru": ")" + hex(box.read(folder / "talvonix-vuziru")) + R"("})");
    box.write(folder / "CANDIDATE.json",
              R"({"architecture": "vuziru", "platform": "linux-x86_64", "edition": "free", "release": ")" +
                  (candidate_release.empty() ? release : candidate_release) + "\"}");
    release_test::sign(folder, release);
    return folder;
  }

  support::RunOutput update(std::vector<std::string> words) const {
    words.insert(words.begin(), "update");
    return box.run_program(launcher.string(), words);
  }

  // Whether a process runs an executable from below `folder`.
  static bool runs_from(const fs::path& folder) {
    const std::string prefix = folder.string() + "/";
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::error_code error;
      const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
      if (!error && exe.string().starts_with(prefix)) return true;
    }
    return false;
  }

  // Waits until the worker has recorded its outcome, its runner folder is gone and no worker
  // copy runs any more.
  Value worker_outcome() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (std::chrono::steady_clock::now() < until) {
      if (fs::exists(updates / "last.json")) {
        const Value now = base::json::parse(box.read(updates / "last.json"));
        const std::string* state = now.string_at("state");
        bool has_runner = false;
        for (const auto& entry : fs::directory_iterator(updates)) {
          has_runner = has_runner || entry.path().filename().string().starts_with("runner-");
        }
        if (state && *state != "scheduled" && *state != "checking" && !has_runner && !runs_from(workers)) return now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the worker did not finish";
    return Value::object();
  }

  // The names of the worker copies, in order.
  std::vector<std::string> worker_copies() const {
    std::vector<std::string> names;
    if (!fs::is_directory(workers)) return names;
    for (const auto& entry : fs::directory_iterator(workers)) {
      if (entry.is_directory()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Asked to install, the check copies the program into vuziru-workers and answers "scheduled";
// the copy waits for the asking process to end, installs, and connects only the assistant the
// person installed for, though the other's folder is there too.
TEST(HybridUpdate, InstallsTheNewPackageThroughTheWorker) {
  Hybrid h(Hybrid::Folders::both, {"--assistant", "claude"});
  const std::string record = (h.box.home() / ".talvonix" / "install-connections.json").string();
  ASSERT_NE(h.box.read(h.claude).find("talvonix-vuziru"), std::string::npos);
  ASSERT_EQ(h.box.read(h.codex), "{}\n");
  const auto not_connected = h.update({"check"});
  EXPECT_EQ(not_connected.out, "{\"state\": \"not-connected\", \"next\": \"" + h.launcher.string() +
                                   " update configure --server https://talvonix.example --free\"}\n")
      << not_connected.err;
  ASSERT_EQ(h.update({"configure", "--server", h.site.address(), "--free"}).exit_code, 0);

  h.site.offer(support::package_of(h.package("second", "1.0.1")), "1.0.1");
  const auto available = h.update({"check"});
  EXPECT_EQ(available.out, "{\"state\": \"available\", \"release\": \"1.0.1\", \"next\": \"" + h.launcher.string() +
                               " update install\"}\n");

  const auto scheduled = h.update({"install"});
  ASSERT_EQ(scheduled.exit_code, 0) << scheduled.err;
  EXPECT_EQ(scheduled.out, "{\"state\": \"scheduled\", \"release\": \"1.0.1\", \"next\": \"" + h.launcher.string() +
                               " update status\"}\n");
  const std::vector<std::string> copies = h.worker_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(std::regex_match(copies[0], std::regex("[0-9a-f]{32}"))) << copies[0];
  const Value outcome = h.worker_outcome();
  EXPECT_EQ(base::json::dump(*outcome.find("state")), "\"installed\"") << base::json::dump(outcome);
  EXPECT_EQ(base::json::dump(*outcome.find("release")), "\"1.0.1\"");
  EXPECT_TRUE(outcome.find("previous"));
  EXPECT_NE(h.box.read(h.program / "CANDIDATE.json").find("\"1.0.1\""), std::string::npos);
  EXPECT_EQ(h.update({"check"}).out, "{\"state\": \"current\", \"release\": \"1.0.1\"}\n");
  // The check after the worker has ended takes its copy away.
  EXPECT_TRUE(h.worker_copies().empty());
  EXPECT_TRUE(fs::is_empty(h.workers));
  // Only the assistant the person connected.
  EXPECT_EQ(h.box.read(h.codex), "{}\n");
  EXPECT_NE(h.box.read(h.claude).find("talvonix-vuziru"), std::string::npos);
  EXPECT_EQ(base::json::dump(*base::json::parse(h.box.read(record)).find("assistants")), R"(["claude"])");
}

// Each hybrid update leaves a whole program copy behind it: the next check removes the copies
// whose worker has ended and leaves the one whose worker runs, and a memory copy carries none.
TEST(HybridUpdate, WorkerCopiesGoOnceTheirWorkerHasEndedAndStayOutOfABackup) {
  Hybrid h;
  ASSERT_EQ(h.update({"configure", "--server", h.site.address(), "--free"}).exit_code, 0);
  h.site.offer(support::package_of(h.package("second", "1.0.1")), "1.0.1");
  ASSERT_EQ(h.update({"install"}).exit_code, 0);
  EXPECT_EQ(*h.worker_outcome().string_at("state"), "installed");
  const std::vector<std::string> first = h.worker_copies();
  ASSERT_EQ(first.size(), 1u);

  // A copy whose worker still runs stays: here the test holds it as a worker does.
  const fs::path running = h.workers / "0123456789abcdef0123456789abcdef";
  ASSERT_EQ(h.box.run_program("/bin/cp", {"-a", h.program.string(), running.string()}).exit_code, 0);
  platform::OwnedFolder holder = platform::OwnedFolder::adopt(running);
  h.site.offer(support::package_of(h.package("third", "1.0.2")), "1.0.2");
  ASSERT_EQ(h.update({"install"}).exit_code, 0);
  EXPECT_EQ(*h.worker_outcome().string_at("state"), "installed");
  std::vector<std::string> left = h.worker_copies();
  EXPECT_EQ(left.size(), 2u);
  EXPECT_EQ(std::count(left.begin(), left.end(), first[0]), 0) << "the first worker's copy stayed";
  EXPECT_EQ(std::count(left.begin(), left.end(), running.filename().string()), 1);

  const fs::path copy = h.box.root() / "memory-copy";
  const auto made = h.box.run_program(h.launcher.string(), {"backup", copy.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(h.box.read(copy / "manifest.json").find("vuziru-workers"), std::string::npos);
  EXPECT_FALSE(fs::exists(copy / "payload" / "r000" / "updates" / "vuziru-workers"));
  holder.release();
  EXPECT_EQ(h.update({"check"}).out, "{\"state\": \"current\", \"release\": \"1.0.2\"}\n");
  EXPECT_TRUE(h.worker_copies().empty());
}

// The one assistant installed for has lost its folder since: the update still installs, and
// connects neither it nor the one the person left out.
TEST(HybridUpdate, AnUpdateConnectsNoneOnceTheRecordedAssistantsFolderIsGone) {
  Hybrid h(Hybrid::Folders::both, {"--assistant", "claude"});
  const std::string record = (h.box.home() / ".talvonix" / "install-connections.json").string();
  ASSERT_EQ(h.update({"configure", "--server", h.site.address(), "--free"}).exit_code, 0);
  fs::remove_all(h.claude.parent_path());
  h.site.offer(support::package_of(h.package("second", "1.0.1")), "1.0.1");
  ASSERT_EQ(h.update({"install"}).exit_code, 0);
  const Value outcome = h.worker_outcome();
  EXPECT_EQ(base::json::dump(*outcome.find("state")), "\"installed\"") << base::json::dump(outcome);
  EXPECT_EQ(h.box.read(h.codex), "{}\n");
  EXPECT_FALSE(fs::exists(h.claude.parent_path()));
  EXPECT_EQ(base::json::dump(*base::json::parse(h.box.read(record)).find("assistants")), R"(["claude"])");
}

// The hybrid folder the build script makes is one the update check can read: its release,
// edition and platform come from the CANDIDATE.json the script writes and signs.
TEST(HybridUpdate, TheBuildScriptsFolderCanCheckForUpdates) {
  support::Sandbox box;
  support::FakeSite site;
  box.set_env("PATH", "/usr/bin:/bin");
  const fs::path made = box.root() / "made";
  const std::string source = TALVONIX_SOURCE_DIR;
  const auto built =
      box.run_program("/usr/bin/env", {"TALVONIX_BUILD=" + fs::path(TALVONIX_VUZIRU_EXE).parent_path().string(), "sh",
                                       source + "/scripts/make-bundle.sh", "hybrid", made.string(),
                                       source + "/tests/core/release/data/test-release-key.b64", "test-release-1"});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  const Value candidate = base::json::parse(box.read(made / "CANDIDATE.json"));
  const Value list = base::json::parse(box.read(made / "RELEASE.json"));
  EXPECT_EQ(*candidate.string_at("release"), *list.string_at("release"));
  EXPECT_TRUE(list.find("files")->find("CANDIDATE.json")) << "the metadata is signed with the program";

  const std::string exe = (made / "talvonix-vuziru").string();
  ASSERT_EQ(box.run_program(exe, {"update", "configure", "--server", site.address(), "--free"}).exit_code, 0);
  site.offer(support::package_of(made), *list.string_at("release"));
  const auto checked = box.run_program(exe, {"update", "check"});
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_EQ(*base::json::parse(checked.out).string_at("state"), "current") << checked.out;
}

TEST(HybridUpdate, RefusesAPackageThatIsNotTheOfferedRelease) {
  Hybrid h;
  ASSERT_EQ(h.update({"configure", "--server", h.site.address(), "--free"}).exit_code, 0);
  const std::string before = h.box.read(h.program / "CANDIDATE.json");
  h.site.offer(support::package_of(h.package("second", "1.0.1", "1.0.2")), "1.0.1");
  ASSERT_EQ(h.update({"install"}).exit_code, 0);
  const Value outcome = h.worker_outcome();
  EXPECT_EQ(base::json::dump(*outcome.find("error")), "\"ValueError\"") << base::json::dump(outcome);
  EXPECT_EQ(h.box.read(h.program / "CANDIDATE.json"), before);
}

// The hand-over refuses, before anything is written, a worker that runs from the program folder
// it would replace or from a copy that is not intact (without waiting for the live process it
// names), words it cannot read, and an asking process still running after 30 s.
TEST(HybridUpdate, HandOverRefusesWhatIsNoSeparateWorkerOrWaitsInVain) {
  Hybrid h;
  ASSERT_EQ(h.update({"configure", "--server", h.site.address(), "--free"}).exit_code, 0);
  const fs::path exe = h.program / "talvonix-vuziru";
  const fs::path changed = h.box.root() / "changed";
  const fs::path intact = h.box.root() / "intact";
  for (const fs::path& copy : {changed, intact}) {
    ASSERT_EQ(h.box.run_program("/bin/cp", {"-a", h.program.string(), copy.string()}).exit_code, 0);
  }
  h.box.write(changed / "extra.txt", "not signed\n");
  const int asking = h.box.start_program("/bin/sleep", {"90"});
  const std::string live = std::to_string(asking);
  const fs::path last = h.updates / "last.json";
  ASSERT_FALSE(fs::exists(last));

  struct Case {
    fs::path exe;
    std::vector<std::string> words;
    std::string err;
  };
  const Case cases[] = {
      {exe, {"--hybrid-worker", h.program.string(), live, "install"}, "Worker must be a separate signed package"},
      {changed / "talvonix-vuziru",
       {"--hybrid-worker", h.program.string(), live, "install"},
       "Worker must be a separate signed package"},
      {intact / "talvonix-vuziru", {"--hybrid-worker", h.program.string()}, "list index out of range"},
      {intact / "talvonix-vuziru",
       {"--hybrid-worker", h.program.string(), "12x", "install"},
       "invalid literal for int() with base 10: '12x'"},
      {intact / "talvonix-vuziru",
       {"--hybrid-worker", h.program.string(), live, "install"},
       "Updater parent did not exit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe.string() + " " + c.words.back());
    std::vector<std::string> words{"update"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const auto r = h.box.run_program(c.exe.string(), words);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "talvonix: " + c.err + "\n");
    EXPECT_FALSE(fs::exists(last));
  }
  ::kill(asking, SIGKILL);
  ::waitpid(asking, nullptr, 0);

  // Not the first word: no hand-over, an ordinary word the command does not take.
  const auto later = h.update({"install", "--hybrid-worker"});
  EXPECT_EQ(later.exit_code, 2);
  EXPECT_FALSE(fs::exists(last));
  EXPECT_TRUE(h.worker_copies().empty());
}

}  // namespace
