#include "platform/child_tree.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "support/temp_folder.hpp"

namespace platform {
namespace {

using platform_test::TempFolder;

constexpr std::size_t NO_LIMIT = 1 << 20;
constexpr std::int64_t WAIT_MS = 2000;

std::int64_t in_ms(std::int64_t ms) { return monotonic_ns() + ms * 1'000'000; }

// A process that has ended: gone from /proc, or a zombie nobody has reaped yet.
bool is_dead(int pid) {
  const auto stat_text = read_if_present("/proc/" + std::to_string(pid) + "/stat");
  if (!stat_text) return true;
  const std::size_t paren = stat_text->rfind(')');
  return paren != std::string::npos && stat_text->compare(paren + 2, 1, "Z") == 0;
}

ChildTree shell(const std::string& script, std::size_t limit = NO_LIMIT, const std::filesystem::path& cwd = "/") {
  return ChildTree({"/bin/sh", "-c", script}, env_snapshot(), cwd, limit);
}

TEST(ChildTree, EndingReachesAGrandchildThatLeftTheGroup) {
  // The grandchild starts a session of its own, out of the child's group, and tells us its
  // pid; then the child waits for ever. A group kill alone would leave the grandchild alive.
  ChildTree tree = shell("setsid sleep 60 & echo $!; sleep 60");
  const OutputLine got = tree.read_line(in_ms(10'000));
  ASSERT_EQ(got.kind, OutputLine::Kind::line);
  const int grandchild = std::stoi(got.text);
  const int child = tree.pid();
  ASSERT_FALSE(is_dead(grandchild));
  tree.end(WAIT_MS, WAIT_MS);
  EXPECT_TRUE(is_dead(child));
  EXPECT_TRUE(is_dead(grandchild));
  EXPECT_EQ(tree.read_line(in_ms(10)).kind, OutputLine::Kind::end);
}

TEST(ChildTree, LimitCoversTheWholeConversation) {
  using Kind = OutputLine::Kind;
  struct Case {
    std::string output;
    std::size_t limit;
    std::vector<std::string> lines;
    Kind after;  // what the next read gives; the child stays alive unless the output is cut
  };
  const Case cases[] = {
      {"abc\ndefg\nhi\n", 12, {"abc\n", "defg\n", "hi\n"}, Kind::time_out},
      {"abc\ndefg\nhi\n", 11, {"abc\n", "defg\n"}, Kind::end},  // the line that crosses ends it
      {"abc\ndefg\nhi\n", 3, {}, Kind::end},
      {"abc\nlast", 8, {"abc\n", "last"}, Kind::end},  // at end of file, without its line feed
      {"abc\nlast", 7, {"abc\n"}, Kind::end},
      {std::string(100'000, 'x') + "\nok\n", 50, {}, Kind::end},  // one long line ends it too
  };
  TempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output.substr(0, 20) + " / " + std::to_string(c.limit));
    platform_test::write_text(dir / "out", c.output);
    ChildTree tree = shell(c.output.back() == '\n' ? "cat out; sleep 60" : "cat out", c.limit, dir.path());
    std::vector<std::string> lines;
    OutputLine got;
    while ((got = tree.read_line(in_ms(lines.size() < c.lines.size() ? 10'000 : 100))).kind == Kind::line) {
      lines.push_back(got.text);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(got.kind, c.after);
    tree.end(WAIT_MS, WAIT_MS);
  }
}

TEST(ChildTree, EarlyExitEndsOutputAndRefusesInput) {
  ChildTree tree = shell("exit 0");
  EXPECT_EQ(tree.read_line(in_ms(10'000)).kind, OutputLine::Kind::end);
  // The end of its output can come before an exiting child has closed its input too; once it
  // is a zombie every descriptor of it is closed.
  for (int i = 0; i < 1000 && !is_dead(tree.pid()); ++i) platform::sleep_ms(10);
  ASSERT_TRUE(is_dead(tree.pid()));
  try {
    tree.write_input("hello\n", in_ms(10'000));
    FAIL() << "a write to a child that has gone succeeded";
  } catch (const OsError& e) {
    EXPECT_EQ(e.errnum(), EPIPE);
  }
  tree.end(WAIT_MS, WAIT_MS);
}

TEST(ChildTree, SilenceIsATimeOutAndAStuckReaderDoesNotHangAWrite) {
  ChildTree tree = shell("sleep 60");
  EXPECT_EQ(tree.read_line(in_ms(20)).kind, OutputLine::Kind::time_out);
  // More than a pipe holds, to a child that never reads: the deadline ends the write.
  try {
    tree.write_input(std::string(1 << 20, 'x'), in_ms(100));
    FAIL() << "the write claimed to be done";
  } catch (const OsError& e) {
    EXPECT_EQ(e.errnum(), ETIMEDOUT);
  }
  tree.end(WAIT_MS, WAIT_MS);
}

TEST(ChildTree, TalksBothWaysInTheGivenFolderAndEnvironment) {
  TempFolder dir;
  Environment env{{"PATH", "/usr/bin:/bin"}, {"ONLY_THIS", "x y"}};
  ChildTree tree({"/bin/sh", "-c", "read line; echo \"$line|$ONLY_THIS|$(pwd)|$(env | wc -l)\"; echo oops >&2"}, env,
                 dir.path(), NO_LIMIT);
  tree.write_input("hi there\n", in_ms(10'000));
  const OutputLine got = tree.read_line(in_ms(10'000));
  ASSERT_EQ(got.kind, OutputLine::Kind::line);
  // sh adds PWD, SHLVL and _ of its own to what it was given.
  EXPECT_EQ(got.text.substr(0, got.text.rfind('|')), "hi there|x y|" + real_path(dir.path()).string());
  EXPECT_EQ(tree.read_line(in_ms(10'000)).kind, OutputLine::Kind::end);  // stderr is not ours
  tree.end(WAIT_MS, WAIT_MS);
}

TEST(ChildTree, StartFailureIsAnOsError) {
  TempFolder dir;
  EXPECT_THROW(ChildTree({(dir / "missing").string()}, env_snapshot(), dir.path(), NO_LIMIT), OsError);
  EXPECT_THROW(ChildTree({"/bin/true"}, env_snapshot(), dir / "no-such-folder", NO_LIMIT), OsError);
}

}  // namespace
}  // namespace platform
