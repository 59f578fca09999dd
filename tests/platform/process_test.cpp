#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "platform/clock.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/sys.hpp"
#include "support/temp_folder.hpp"

namespace platform {
namespace {

using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;

constexpr std::int64_t GENEROUS_MS = 60'000;  // a deadline only a hang would reach

// The SigIgn mask (hex) from a /proc/<pid>/status text.
unsigned long long ignored_signals(const std::string& status_text) {
  std::istringstream lines(status_text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("SigIgn:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

bool has_bit(unsigned long long mask, int signal_number) { return (mask >> (signal_number - 1)) & 1; }

// A process that has ended: gone from /proc, or a zombie nobody has reaped yet.
bool is_dead(int pid) {
  const auto stat_text = read_if_present("/proc/" + std::to_string(pid) + "/stat");
  if (!stat_text) return true;
  const std::size_t paren = stat_text->rfind(')');
  return paren != std::string::npos && stat_text->compare(paren + 2, 1, "Z") == 0;
}

TEST(Run, ExitCodesAndSignals) {
  struct Case {
    std::vector<std::string> argv;
    int exit_code, signal;
  };
  const Case cases[] = {
      {{"true"}, 0, 0},
      {{"sh", "-c", "exit 3"}, 3, 0},
      {{"sh", "-c", "exit 255"}, 255, 0},
      {{"sh", "-c", "kill -TERM $$"}, -SIGTERM, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    const RunResult r = run(c.argv, "", GENEROUS_MS);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_FALSE(r.timed_out);
  }
}

// Megabytes in and out at once: a loop that wrote all of stdin before reading would
// deadlock with the child blocked on a full stdout pipe.
TEST(Run, LargeInputAndOutputBothWays) {
  std::string input;
  for (int i = 0; input.size() < 3'000'000; ++i) input += static_cast<char>(i * 7 % 256);
  const RunResult r = run({"sh", "-c", "tee /dev/stderr"}, input, GENEROUS_MS);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out == input) << r.out.size() << " bytes out";
  EXPECT_TRUE(r.err == input) << r.err.size() << " bytes on stderr";
}

TEST(Run, KeepsAtMostTheLimitOfEachOutputAndStillReadsToTheEnd) {
  // Far more than a pipe holds: a child left blocked on a full pipe would end at the deadline.
  const RunResult r = run({"sh", "-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; exit 4"}, "",
                          GENEROUS_MS, std::nullopt, std::nullopt, 1000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, std::string(1000, '\0'));
  EXPECT_EQ(r.err, std::string(1000, '\0'));
}

TEST(Run, ChildThatIgnoresItsInputIsNoError) {
  const RunResult r = run({"true"}, std::string(2'000'000, 'x'), GENEROUS_MS);
  EXPECT_EQ(r.exit_code, 0);
}

// The grandchild holds the output pipe; only killing the whole group ends the wait.
TEST(Run, DeadlineKillsTheWholeGroup) {
  const std::int64_t start = monotonic_ns();
  const RunResult r = run({"sh", "-c", "sleep 100 & echo $!; sleep 100"}, "", 300);
  EXPECT_LT(monotonic_ns() - start, 30'000'000'000);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  ASSERT_FALSE(r.out.empty());  // what it wrote before the deadline is kept
  const int grandchild = std::stoi(r.out);
  for (int i = 0; i < 200 && !is_dead(grandchild); ++i) sleep_ms(10);
  EXPECT_TRUE(is_dead(grandchild));
}

TEST(Run, DeadlineAlsoCoversAChildThatClosedItsPipes) {
  const RunResult r = run({"sh", "-c", "exec >&- 2>&-; sleep 100"}, "", 300);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
}

TEST(Run, EnvironmentAndFolder) {
  TempFolder dir;
  write_text(dir / "hello", "#!/bin/sh\necho hello from \"$0\"\n");
  ::chmod((dir / "hello").c_str(), 0755);
  const Environment env{{"FOO", "bar baz"}, {"PATH", dir.path().native() + ":/usr/bin:/bin"}};
  const RunResult r =
      run({"sh", "-c", "echo \"$FOO\"; pwd -P; echo \"${HOME-unset}\"; hello"}, "", GENEROUS_MS, env, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string folder = std::filesystem::canonical(dir.path()).native();
  EXPECT_EQ(r.out, "bar baz\n" + folder + "\nunset\nhello from " + (dir / "hello").native() + "\n");
}

TEST(Run, ProgramThatCannotStartIsAnError) {
  TempFolder dir;
  write_text(dir / "plain", "not a program");
  ::chmod((dir / "plain").c_str(), 0644);
  struct Case {
    std::string program;
    int errnum;
  };
  const Case cases[] = {
      {"/nonexistent/program", ENOENT},
      {"no-such-program-on-path", ENOENT},
      {(dir / "plain").native(), EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    for (const bool is_detached : {false, true}) {
      try {
        if (is_detached) {
          (void)spawn_detached({c.program});
        } else {
          (void)run({c.program}, "", GENEROUS_MS);
        }
        ADD_FAILURE() << "no error";
      } catch (const OsError& e) {
        EXPECT_EQ(e.call(), "posix_spawn");
        EXPECT_EQ(e.errnum(), c.errnum);
        EXPECT_EQ(e.path(), c.program);
      }
    }
  }
}

// Our ignored SIGPIPE must not leak into children: `yes | head` in their scripts relies on it.
TEST(Run, ChildrenGetSigpipeBackAtDefault) {
  ignore_sigpipe();
  EXPECT_TRUE(has_bit(ignored_signals(read_file("/proc/self/status")), SIGPIPE));
  const RunResult r = run({"cat", "/proc/self/status"}, "", GENEROUS_MS);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_FALSE(has_bit(ignored_signals(r.out), SIGPIPE));
}

TEST(IgnoreSigpipe, ClosedReaderIsAnOrdinaryError) {
  ignore_sigpipe();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  const UniqueFd writer(fds[1]);
  try {
    write_all(writer.get(), "x", "<pipe>");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.errnum(), EPIPE);
  }
}

// Polls /proc until `pid` shows exactly descriptors 0, 1 and 2 (a starting program may open
// and close files for a moment); gives what it saw last.
std::vector<std::string> settled_descriptors(int pid) {
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) {
    names.clear();
    for (const auto& e : list_folder("/proc/" + std::to_string(pid) + "/fd").entries) {
      names.push_back(e.name);
    }
    if (names == std::vector<std::string>{"0", "1", "2"}) break;
    sleep_ms(10);
  }
  return names;
}

TEST(EndProcessNow, EndsWithTheCodeWithoutExitHandlers) {
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("exit handler ran", stderr); });
        end_process_now(3);
      },
      testing::ExitedWithCode(3), "^$");
}

TEST(SpawnDetached, NewSessionDevNullAndNothingInherited) {
  // A descriptor opened the careless way, without O_CLOEXEC, must still stay with us.
  const int careless = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(careless, 3);
  const int pid = spawn_detached({"sleep", "30"});
  ::close(careless);
  const std::string proc = "/proc/" + std::to_string(pid);

  EXPECT_EQ(settled_descriptors(pid), (std::vector<std::string>{"0", "1", "2"}));
  for (const char* fd : {"0", "1", "2"}) {
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/" + fd), "/dev/null") << fd;
  }
  // /proc/<pid>/stat: "pid (comm) state ppid pgrp session ..."
  const std::string stat_text = read_file(proc + "/stat");
  std::istringstream fields(stat_text.substr(stat_text.rfind(')') + 2));
  std::string state;
  int ppid = 0, pgrp = 0, session = 0;
  fields >> state >> ppid >> pgrp >> session;
  EXPECT_EQ(session, pid);
  EXPECT_EQ(pgrp, pid);

  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(SpawnDetached, EnvironmentAndFolder) {
  TempFolder dir;
  const Environment env{{"FOO", "bar"}, {"PATH", "/usr/bin:/bin"}};
  const int pid = spawn_detached({"sh", "-c", "pwd -P > out; echo \"$FOO\" >> out"}, env, dir.path());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_text(dir / "out"), std::filesystem::canonical(dir.path()).native() + "\nbar\n");
}

// A process that runs past the time is still running; one that ends, even one nobody has reaped
// yet, has ended; a number that names no process, or one already reaped, is not waited for.
TEST(WaitForExit, TellsEndedRunningAndGone) {
  const int pid = spawn_detached({"sleep", "30"});
  const std::int64_t started_ns = monotonic_ns();
  EXPECT_EQ(wait_for_exit(pid, 200), ProcessWait::not_ended);
  EXPECT_GE(monotonic_ns() - started_ns, 200'000'000);

  ::kill(pid, SIGKILL);
  EXPECT_EQ(wait_for_exit(pid, 30'000), ProcessWait::ended);  // a zombie: not reaped yet
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(wait_for_exit(pid, 30'000), ProcessWait::not_opened);
  EXPECT_EQ(wait_for_exit(0, 30'000), ProcessWait::not_opened);
  EXPECT_EQ(wait_for_exit(-1, 30'000), ProcessWait::not_opened);
}

// The posix_spawn setup calls watched for one test: each call counts, the one numbered
// `fail_at` (1 for the first; 0 for none) fails with ENOMEM, and every object an init made is
// kept track of until it is destroyed, so a test sees one left over or destroyed twice.
struct SpawnSetupWatch {
  inline static int calls = 0;
  inline static int fail_at = 0;
  inline static std::set<const void*> live;
  inline static int stray_destroys = 0;

  static bool is_failing() { return ++calls == fail_at; }
};

// One setup helper through the watch: it fails when its turn comes, else does its work.
template <auto& entry>
class WatchedStep {
  using Pointer = std::remove_reference_t<decltype(entry)>;
  template <typename>
  struct Fake;
  template <typename... Args>
  struct Fake<int (*)(Args...)> {
    static int call(Args... args) { return SpawnSetupWatch::is_failing() ? ENOMEM : s_real(args...); }
  };

 public:
  WatchedStep() : m_saved(entry) {
    s_real = entry;
    entry = &Fake<Pointer>::call;
  }
  ~WatchedStep() { entry = m_saved; }
  WatchedStep(const WatchedStep&) = delete;
  WatchedStep& operator=(const WatchedStep&) = delete;

 private:
  inline static Pointer s_real = nullptr;
  Pointer m_saved;
};

// An init and destroy pair through the watch. A destroy of an object that is not live is
// counted and not passed on: the real one could free twice.
template <typename Object, auto& init, auto& destroy>
class WatchedObject {
 public:
  WatchedObject() : m_saved_init(init), m_saved_destroy(destroy) {
    s_init = init;
    s_destroy = destroy;
    init = [](Object* object) {
      if (SpawnSetupWatch::is_failing()) return ENOMEM;
      const int err = s_init(object);
      if (err == 0) SpawnSetupWatch::live.insert(object);
      return err;
    };
    destroy = [](Object* object) {
      if (SpawnSetupWatch::live.erase(object) == 0) {
        ++SpawnSetupWatch::stray_destroys;
        return 0;
      }
      return s_destroy(object);
    };
  }
  ~WatchedObject() {
    init = m_saved_init;
    destroy = m_saved_destroy;
  }
  WatchedObject(const WatchedObject&) = delete;
  WatchedObject& operator=(const WatchedObject&) = delete;

 private:
  inline static int (*s_init)(Object*) = nullptr;
  inline static int (*s_destroy)(Object*) = nullptr;
  int (*m_saved_init)(Object*);
  int (*m_saved_destroy)(Object*);
};

// A setup step that threw out of the setup's constructor used to leave the attribute and
// file-action objects undestroyed (and the file actions' memory leaked).
TEST(SpawnSetup, FailingPartWayDestroysEachObjectOnce) {
  const WatchedObject<posix_spawnattr_t, sys::posix_spawnattr_init, sys::posix_spawnattr_destroy> attributes;
  const WatchedObject<posix_spawn_file_actions_t, sys::posix_spawn_file_actions_init,
                      sys::posix_spawn_file_actions_destroy>
      actions;
  const WatchedStep<sys::posix_spawnattr_setflags> setflags;
  const WatchedStep<sys::posix_spawnattr_setsigdefault> setsigdefault;
  const WatchedStep<sys::posix_spawnattr_setsigmask> setsigmask;
  const WatchedStep<sys::posix_spawnattr_setpgroup> setpgroup;
  const WatchedStep<sys::posix_spawn_file_actions_adddup2> adddup2;
  const WatchedStep<sys::posix_spawn_file_actions_addopen> addopen;
  const WatchedStep<sys::posix_spawn_file_actions_addclosefrom_np> addclosefrom;
  const WatchedStep<sys::posix_spawn_file_actions_addchdir_np> addchdir;
  const WatchedStep<sys::posix_spawn> spawn;

  TempFolder dir;
  struct Case {
    const char* name;
    std::function<void()> start;
  };
  const Case cases[] = {
      {"run", [&] { EXPECT_EQ(run({"true"}, "", GENEROUS_MS, std::nullopt, dir.path()).exit_code, 0); }},
      {"spawn_detached",
       [&] {
         const int pid = spawn_detached({"true"}, std::nullopt, dir.path());
         ::waitpid(pid, nullptr, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A run that goes through counts the calls, and destroys what it made too.
    SpawnSetupWatch::calls = 0;
    SpawnSetupWatch::fail_at = 0;
    SpawnSetupWatch::stray_destroys = 0;
    c.start();
    const int steps = SpawnSetupWatch::calls;
    EXPECT_GE(steps, 8);
    EXPECT_EQ(SpawnSetupWatch::live.size(), 0u);
    for (int n = 1; n <= steps; ++n) {
      SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(steps) + " fails");
      SpawnSetupWatch::calls = 0;
      SpawnSetupWatch::fail_at = n;
      try {
        c.start();
        ADD_FAILURE() << "no error";
      } catch (const OsError& e) {
        EXPECT_EQ(e.call(), "posix_spawn");
        EXPECT_EQ(e.errnum(), ENOMEM);
      }
      EXPECT_EQ(SpawnSetupWatch::live.size(), 0u);
      SpawnSetupWatch::live.clear();
    }
    EXPECT_EQ(SpawnSetupWatch::stray_destroys, 0);
  }
}

}  // namespace
}  // namespace platform
