/*
 * Runs append_line on real files in a temporary folder. The first test puts a table of starting
 * contents through both CutLine modes and compares the whole file. The second forks writers onto
 * one log, waits for them, then reads it back.
 */
#include "platform/append_line.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_folder.hpp"

namespace platform {
namespace {

using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;

TEST(AppendLine, EndsACutLastLineFirstWhenAsked) {
  struct Case {
    std::string_view name, before, keep, end_first;
  };
  // Only a line feed ends a line: "x\r" counts as cut, so end_first gives "x\r\n{}\n".
  const Case cases[] = {
      {"no file yet", "", "{}\n", "{}\n"},
      {"whole lines", "x\n", "x\n{}\n", "x\n{}\n"},
      {"cut last line", "x\n{\"half", "x\n{\"half{}\n", "x\n{\"half\n{}\n"},
      {"lone CR at the end", "x\r", "x\r{}\n", "x\r\n{}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const CutLine mode : {CutLine::keep, CutLine::end_first}) {
      TempFolder dir;
      // With an empty before no file exists, so append_line must create it.
      if (!c.before.empty()) write_text(dir / "log.jsonl", c.before);
      append_line(dir / "log.jsonl", "{}", Access::normal, mode);
      EXPECT_EQ(read_text(dir / "log.jsonl"), mode == CutLine::keep ? c.keep : c.end_first);
    }
  }
}

// Concurrent writers that mend cut lines never tear one another's lines, and never take a
// row being written for a cut one (which put an empty line after it).
TEST(AppendLine, MendingWritersNeverInterleave) {
  TempFolder dir;
  const auto log = dir / "log.jsonl";
  constexpr int WRITERS = 4;
  constexpr int LINES = 200;
  std::vector<pid_t> children;
  for (int w = 0; w < WRITERS; ++w) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // An exception must not unwind into the forked copy of the test runner, so it becomes exit
      // status 1.
      try {
        const std::string line(3000, static_cast<char>('a' + w));
        for (int i = 0; i < LINES; ++i) append_line(log, line, Access::normal, CutLine::end_first);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream lines(read_text(log));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ASSERT_FALSE(line.empty()) << "after " << count << " lines";
    // Each writer repeats one letter, so a torn row shows as mixed letters or a wrong length.
    ASSERT_EQ(line, std::string(3000, line[0]));
    ++count;
  }
  // Lost rows pass the checks above; only the total, 4 * 200 = 800, reveals them.
  EXPECT_EQ(count, WRITERS * LINES);
}

}  // namespace
}  // namespace platform
