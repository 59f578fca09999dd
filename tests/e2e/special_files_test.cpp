// What a FIFO or a link to a device, put where install, uninstall and the update check read
// their own files, does to them: each command ends at once, with an error naming the file or
// by going on without it, instead of waiting for a writer that never comes or reading until
// memory runs out. Also the hybrid install that cannot write a settings folder, refused
// before anything is placed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "core/release/program_folder.hpp"
#include "platform/environment.hpp"
#include "support/beside_reference.hpp"
#include "support/fake_site.hpp"
#include "support/packages.hpp"
#include "support/sandbox.hpp"
#include "support/shipped_timing.hpp"
#include "support/test_bundle.hpp"

namespace {

namespace fs = std::filesystem;
using support::RunOutput;

// How much longer than the same command over the files as installed the commands may take; a
// hang is cut by the sandbox's own limit. The sanitizer build, several times slower and run
// beside the other suites, gets more room: a command that waits on a special file waits for
// ever, not a few seconds.
constexpr auto AT_ONCE = std::chrono::seconds(support::IS_SANITIZER_BUILD ? 10 : 2);

std::string hex(const std::string& bytes) { return base::digest::hex_digest(base::digest::Algorithm::sha256, bytes); }

enum class Special { fifo, dev_zero };

// Puts a FIFO, or a link to /dev/zero, at `path` in place of what stood there.
void put_special(const fs::path& path, Special kind) {
  fs::remove(path);
  if (kind == Special::fifo) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
  } else {
    fs::create_symlink("/dev/zero", path);
  }
}

struct Timed {
  RunOutput run;
  std::chrono::steady_clock::duration took;
};

double seconds(std::chrono::steady_clock::duration took) { return std::chrono::duration<double>(took).count(); }

// An installed hybrid package whose update channel is connected to a fake site offering the
// installed release.
struct Hybrid {
  support::Sandbox box;
  support::FakeSite site;
  fs::path base = box.home() / ".local" / "share" / "Talvonix";
  fs::path program = base / "program" / "talvonix";
  fs::path marker = base / "program" / "talvonix.vuziru.json";
  fs::path launcher = base / "bin" / "talvonix";

  Hybrid() {
    box.set_env("PATH", "/usr/bin:/bin");
    box.set_time_limit_ms(60'000);
    box.write(box.home() / ".claude" / "settings.json", "{}\n");
    const RunOutput installed = box.run({"install", "--source", package("pkg").string()});
    EXPECT_EQ(installed.exit_code, 0) << installed.err;
    EXPECT_EQ(run({"update", "configure", "--server", site.address(), "--free"}).run.exit_code, 0);
    site.offer("bytes", "1.0.0");
  }

  // A signed hybrid package folder of release 1.0.0 under the name `name`.
  fs::path package(const std::string& name) const {
    const fs::path folder = box.root() / name / "talvonix.dist";
    fs::create_directories(folder);
    fs::copy_file(TALVONIX_VUZIRU_EXE, folder / "talvonix-vuziru");
    box.write(folder / "BUILD-MANIFEST.json",
              R"({"talvonix-vuziru": ")" + hex(box.read(folder / "talvonix-vuziru")) + R"("})");
    box.write(folder / "CANDIDATE.json",
              R"({"architecture": "vuziru", "platform": "linux-x86_64", "edition": "free", "release": "1.0.0"})");
    release_test::sign(folder, "1.0.0");
    return folder;
  }

  Timed run(const std::vector<std::string>& words) const {
    const auto start = std::chrono::steady_clock::now();
    RunOutput r = box.run_program(launcher.string(), words);
    return {std::move(r), std::chrono::steady_clock::now() - start};
  }
};

TEST(SpecialFiles, TheHybridsMarkerAndCandidateNeverHoldACommand) {
  struct Case {
    std::string name;
    std::string file;  // "marker" or "candidate"
    Special kind;
    std::vector<std::string> words;
    int code;
    std::string told;  // in stdout or stderr; empty: the command goes on
  };
  const std::string fifo_error = "[Errno 22] Invalid argument: ";
  const Case cases[] = {
      {"install over a FIFO marker", "marker", Special::fifo, {"install"}, 0, ""},
      {"install over a /dev/zero marker", "marker", Special::dev_zero, {"install"}, 0, ""},
      {"uninstall with a FIFO marker", "marker", Special::fifo, {"uninstall"}, 0, ""},
      {"uninstall with a /dev/zero marker", "marker", Special::dev_zero, {"uninstall"}, 0, ""},
      {"update check with a FIFO marker", "marker", Special::fifo, {"update", "check"}, 0, ""},
      {"update check with a FIFO candidate", "candidate", Special::fifo, {"update", "check"}, 1, fifo_error},
      {"update check with a /dev/zero candidate", "candidate", Special::dev_zero, {"update", "check"}, 1, fifo_error},
      {"uninstall with a FIFO candidate", "candidate", Special::fifo, {"uninstall"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same command in a twin whose files are as installed, timed just before: what a busy
    // machine adds to the install and to the commands falls into both. The sanitizer build's
    // wide bound needs none (a twin there takes a quarter of a minute).
    const auto as_installed = [&] {
      if (support::IS_SANITIZER_BUILD) return 0.0;
      const Hybrid twin;
      return seconds(twin.run(c.words).took);
    };
    const auto over_special = [&] {
      const Hybrid h;
      const fs::path at = c.file == "marker" ? h.marker : h.program / "CANDIDATE.json";
      put_special(at, c.kind);
      const Timed t = h.run(c.words);
      EXPECT_EQ(t.run.exit_code, c.code) << t.run.out << t.run.err;
      if (!c.told.empty()) {
        const std::string said = t.run.out + t.run.err;
        EXPECT_NE(said.find(c.told), std::string::npos) << said;
        EXPECT_NE(said.find(at.string()), std::string::npos) << "names the file: " << said;
      }
      // Mend: a marker that is no regular file stopped both halfway, the uninstall after the
      // hooks had gone. The install puts a real marker in its place; the uninstall takes all
      // away.
      if (c.file == "marker" && c.words.front() == "install") {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(h.marker)));
        EXPECT_NE(h.box.read(h.marker).find("\"launcher_sha256\": "), std::string::npos);
        EXPECT_EQ(h.run({"--version"}).run.exit_code, 0);
      } else if (c.file == "marker" && c.words.front() == "uninstall") {
        EXPECT_FALSE(fs::exists(fs::symlink_status(h.base))) << t.run.err;
        EXPECT_FALSE(fs::exists(fs::symlink_status(h.box.home() / ".local" / "bin" / "talvonix")));
        EXPECT_EQ(h.box.read(h.box.home() / ".claude" / "settings.json"), "{}\n");
      }
      return seconds(t.took);
    };
    EXPECT_LT(support::excess_beside_reference(as_installed, over_special, seconds(AT_ONCE)), seconds(AT_ONCE));
  }
}

// A FIFO left inside the installed program folder: an install over it, of either edition,
// places the program anew instead of waiting to read the FIFO, and the FIFO goes with the
// copy it replaced. An install that waited for good is ended by the sandbox's time limit and
// fails on its exit code in every build; one that waited a while is caught by the 30 s, held
// in the Release build only: under the sanitizers a busy machine made one install alone take
// longer (36 s at three times as many busy processes as cores).
TEST(SpecialFiles, AFifoInsideTheProgramFolderDoesNotHoldTheInstall) {
  const bool is_timed = !support::IS_SANITIZER_BUILD;
  {
    SCOPED_TRACE("the hybrid");
    Hybrid h;
    ASSERT_EQ(::mkfifo((h.program / "pipe").c_str(), 0644), 0);
    const auto start = std::chrono::steady_clock::now();
    const RunOutput r = h.box.run({"install", "--source", h.package("again").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (is_timed) EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(fs::exists(fs::symlink_status(h.program / "pipe")));
  }
  {
    SCOPED_TRACE("the free edition");
    support::Sandbox box;
    box.set_time_limit_ms(60'000);
    box.set_env("XDG_DATA_HOME", (box.root() / "data").string());
    box.set_env("PATH", "/usr/bin:/bin");
    box.write(box.home() / ".claude" / "settings.json", "{}\n");
    const fs::path bundle = support::make_test_bundle(box.root() / "bundle" / "talvonix");
    const fs::path dest = box.root() / "data" / "Talvonix" / "program" / "talvonix";
    ASSERT_EQ(box.run_program((bundle / "talvonix-core").string(), {"install"}).exit_code, 0);
    ASSERT_EQ(::mkfifo((dest / "pipe").c_str(), 0644), 0);
    const auto start = std::chrono::steady_clock::now();
    const RunOutput r = box.run_program((bundle / "talvonix-core").string(), {"install"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (is_timed) EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_NE(r.out.find("Talvonix is installed."), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "pipe")));
  }
}

// A settings folder the install may not write into stops the hybrid install before the
// program is placed (it failed late, leaving the 63 MB program behind), with the free
// road's text.
TEST(SpecialFiles, TheHybridInstallChecksTheSettingsFolderBeforeItPlacesTheProgram) {
  support::Sandbox box;
  const fs::path claude = box.write(box.home() / ".claude" / "settings.json", "{}\n");
  // Root writes into any folder by its mode; an immutable folder refuses even root.
  const bool is_root = platform::user_id() == 0;
  const std::string folder = claude.parent_path().string();
  if (is_root) {
    if (std::system(("chattr +i '" + folder + "' 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no chattr here";
  } else {
    fs::permissions(claude.parent_path(), fs::perms(0555));
  }
  const fs::path source = box.root() / "pkg" / "talvonix.dist";
  fs::create_directories(source);
  fs::copy_file(TALVONIX_VUZIRU_EXE, source / "talvonix-vuziru");
  box.write(source / "BUILD-MANIFEST.json",
            R"({"talvonix-vuziru": ")" + hex(box.read(source / "talvonix-vuziru")) + R"("})");
  release_test::sign(source, "1.0.0");
  const RunOutput r = box.run({"install", "--source", source.string()});
  if (is_root) {
    (void)std::system(("chattr -i '" + folder + "'").c_str());
  } else {
    fs::permissions(claude.parent_path(), fs::perms(0755));
  }
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.ends_with("Talvonix: nothing can be written beside " + claude.string() +
                              ", the settings file; nothing is changed\n"))
      << r.err;
  EXPECT_FALSE(fs::exists(box.home() / ".local" / "share" / "Talvonix" / "program"));
  EXPECT_EQ(box.read(claude), "{}\n");
}

// A free install over the hybrid said only that another program named talvonix holds the
// launcher's place; it names the hybrid and the uninstall that frees the place, and changes
// nothing.
TEST(SpecialFiles, AFreeInstallOverTheHybridSaysToUninstallTheHybridFirst) {
  Hybrid h;
  const fs::path bundle = support::make_test_bundle(h.box.root() / "bundle" / "talvonix");
  const std::string claude = h.box.read(h.box.home() / ".claude" / "settings.json");
  const RunOutput r = h.box.run_program((bundle / "talvonix-core").string(), {"install"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "talvonix: not done: the hybrid Talvonix is installed in " + h.program.string() +
                       "; run its uninstall first (" + h.launcher.string() +
                       " uninstall), then this install again; nothing is changed\n");
  EXPECT_EQ(h.box.read(h.box.home() / ".claude" / "settings.json"), claude);
  EXPECT_TRUE(fs::exists(h.program / "talvonix-vuziru"));
}

}  // namespace
