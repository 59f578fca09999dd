#include "platform/faults.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/sys.hpp"

namespace {

// The variable is read once per process, so each case runs this test binary again as a child
// with TALVONIX_FAULT set (and a filter that selects a test, or no environment is set up). After a
// marker line the child passes three named points and makes five unlink calls of a
// file that is not there, printing (and flushing) a line after each, then exits 0.
class FaultChild : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!platform::get_env("FAULTS_TEST_CHILD")) return;
    std::printf("<<<\n");
    std::fflush(stdout);
    for (int i = 1; i <= 3; ++i) {
      platform::faults::point("test.point");
      std::printf("point %d\n", i);
      std::fflush(stdout);
    }
    for (int i = 1; i <= 5; ++i) {
      const int rc = platform::sys::unlink("/nonexistent-faults-test/file");
      std::printf("unlink %d %s\n", i,
                  rc == 0           ? "ok"
                  : errno == ENOENT ? "ENOENT"
                  : errno == ENOSPC ? "ENOSPC"
                                    : "other");
      std::fflush(stdout);
    }
    std::_Exit(0);
  }
};

[[maybe_unused]] ::testing::Environment* const FAULT_CHILD = ::testing::AddGlobalTestEnvironment(new FaultChild);

// The child's run, with only what it printed after its marker as `out`.
platform::RunResult run_child(const std::string& fault) {
  platform::Environment env = platform::env_snapshot();
  env["FAULTS_TEST_CHILD"] = "1";
  env["TALVONIX_FAULT"] = fault;
  auto r = platform::run({platform::self_exe().string(), "--gtest_filter=Faults.*"}, "", 60'000, env);
  const size_t marker = r.out.find("<<<\n");
  r.out = marker == std::string::npos ? r.out : r.out.substr(marker + 4);
  return r;
}

const std::string POINTS = "point 1\npoint 2\npoint 3\n";

TEST(Faults, KillAtTheNthHitOrFailFromItOn) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  struct Case {
    std::string fault, out;
    int signal;
  };
  const Case cases[] = {
      {"", POINTS + "unlink 1 ENOENT\nunlink 2 ENOENT\nunlink 3 ENOENT\nunlink 4 ENOENT\nunlink 5 ENOENT\n", 0},
      {"test.point:1", "", SIGKILL},
      {"test.point:3", "point 1\npoint 2\n", SIGKILL},
      {"test.point:4",
       POINTS + "unlink 1 ENOENT\nunlink 2 ENOENT\nunlink 3 ENOENT\nunlink 4 ENOENT\n"
                "unlink 5 ENOENT\n",
       0},
      {"unlink:2", POINTS + "unlink 1 ENOENT\n", SIGKILL},
      {"unlink:4:ENOSPC",
       POINTS + "unlink 1 ENOENT\nunlink 2 ENOENT\nunlink 3 ENOENT\nunlink 4 ENOSPC\nunlink 5 ENOSPC\n", 0},
      {"rename:1", POINTS + "unlink 1 ENOENT\nunlink 2 ENOENT\nunlink 3 ENOENT\nunlink 4 ENOENT\nunlink 5 ENOENT\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const auto r = run_child(c.fault);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.signal, c.signal) << r.err;
    if (c.signal == 0) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
    }
  }
}

// A stop leaves the process stopped at that hit, and once continued it runs to its end.
TEST(Faults, StopAtTheNthHitAndGoOnWhenContinued) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  for (const std::string fault : {"test.point:2:STOP", "unlink:5:STOP"}) {
    SCOPED_TRACE(fault);
    platform::Environment env = platform::env_snapshot();
    env["FAULTS_TEST_CHILD"] = "1";
    env["TALVONIX_FAULT"] = fault;
    const int pid = platform::spawn_detached({platform::self_exe().string(), "--gtest_filter=Faults.*"}, env);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_EQ(WSTOPSIG(status), SIGSTOP);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(Faults, AMistypedFaultStopsTheProcess) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  for (const std::string fault :
       {"unlink", "unlink:", "unlink:0", "unlink:2x", ":3", "unlink:1:ENOPE", "unlink:1:stop"}) {
    SCOPED_TRACE(fault);
    const auto r = run_child(fault);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("TALVONIX_FAULT=" + fault + ": expected name:N"), std::string::npos) << r.err;
  }
}

}  // namespace
