#include "base/path_text.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/repr.hpp"
#include "support/python.hpp"

namespace base::path_text {
namespace {

using support::to_hex;

// Paths that trip a hand-made path function: empty, bare and repeated roots, trailing and
// inner double slashes, dots, non-ASCII and invalid UTF-8 names, a backslash (no separator
// here) and the home mark.
const std::vector<std::string> TRICKY = {
    "",
    "/",
    "//",
    "///",
    "///x",
    "a",
    "a/",
    "a/b",
    "a/b/",
    "a//b",
    "/a/b",
    "/a//b/",
    "//a/b",
    ".",
    "..",
    "./a",
    "../a",
    "../../a",
    "a/../b",
    "/..",
    "/a/./b/..",
    "a/b/..",
    "h\xc3\xa9/\xe2\x82\xac",
    "/caf\xc3\xa9//x/",
    "a\\b/c",
    "\xff/x",
    "~//etc",
    "...",
};

// Each line: an operation, then its arguments in hex ("-" for empty). Python answers with the
// result in hex, a list as hex joined by ",", or ERR. relpath runs from two made-up current
// folders of different depths: where their answers differ, the answer needs the current
// folder, and the second field says so.
constexpr std::string_view ORACLE = R"py(
import os, posixpath, sys
def unhex(h): return b'' if h == '-' else bytes.fromhex(h)
def out(b): return b.hex() or '-'
def relpath_from(cwd, p, s):
    os.getcwdb = lambda: cwd
    try:
        return out(posixpath.relpath(p, s))
    except ValueError:
        return 'ERR'
for line in sys.stdin.read().splitlines():
    op, *args = line.split(' ')
    a = [unhex(x) for x in args]
    if op == 'join': print(out(posixpath.join(*a)))
    elif op == 'dirname': print(out(posixpath.dirname(a[0])))
    elif op == 'basename': print(out(posixpath.basename(a[0])))
    elif op == 'normpath': print(out(posixpath.normpath(a[0])))
    elif op == 'components': print(','.join(x.hex() for x in a[0].split(b'/') if x) or '-')
    elif op == 'relpath':
        one = relpath_from(b'/c/d/e/f/g', a[0], a[1])
        two = relpath_from(b'/p/q/r/s/t/u', a[0], a[1])
        print(one if one == two else 'CWD')
)py";

std::string hex_or_dash(std::string_view bytes) { return bytes.empty() ? "-" : to_hex(bytes); }

std::string ours(const std::string& op, const std::vector<std::string>& a) {
  if (op == "join") return hex_or_dash(a.size() == 2 ? join(a[0], a[1]) : join(a[0], a[1], a[2]));
  if (op == "dirname") return hex_or_dash(dirname(a[0]));
  if (op == "basename") return hex_or_dash(basename(a[0]));
  if (op == "normpath") return hex_or_dash(normpath(a[0]));
  if (op == "components") {
    std::string list;
    for (const std::string_view name : components(a[0])) list += (list.empty() ? "" : ",") + to_hex(name);
    return list.empty() ? "-" : list;
  }
  try {
    return hex_or_dash(relpath(a[0], a[1]));
  } catch (const ValueError&) {
    // Ours refuses where Python's answer hangs on the current folder, and for an empty path.
    return a[0].empty() ? "ERR" : "CWD";
  }
}

TEST(PathText, MatchesPosixpathOnTrickyPaths) {
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;
  for (const std::string& a : TRICKY) {
    for (const char* op : {"dirname", "basename", "normpath", "components"}) calls.push_back({op, {a}});
    for (const std::string& b : TRICKY) {
      calls.push_back({"join", {a, b}});
      calls.push_back({"relpath", {a, b}});
    }
    calls.push_back({"join", {a, "b", "/c"}});
    calls.push_back({"join", {"x", a, ""}});
  }
  std::string input;
  for (const auto& [op, args] : calls) {
    input += op;
    for (const std::string& arg : args) input += " " + hex_or_dash(arg);
    input += "\n";
  }
  const std::optional<std::string> answers = support::run_python(ORACLE, input);
  if (!answers) GTEST_SKIP() << "no python3";
  std::istringstream lines(*answers);
  for (const auto& [op, args] : calls) {
    std::string want;
    ASSERT_TRUE(std::getline(lines, want)) << "python answered too few lines";
    std::string shown = op;
    for (const std::string& arg : args) shown += " " + py_repr(arg);
    SCOPED_TRACE(shown);
    EXPECT_EQ(ours(op, args), want);
  }
}

// join lets an absolute part win; join_below keeps "~//etc" under the home folder.
TEST(PathText, AbsoluteSecondPartReplacesTheFirstUnlessKeptBelow) {
  struct Case {
    std::string_view a, b, joined, below;
  };
  const Case cases[] = {
      {"a", "/b", "/b", "a/b"},
      {"a/", "b", "a/b", "a/b"},
      {"", "b", "b", "b"},
      {"a", "", "a/", "a/"},
      {"/h", "//etc", "//etc", "/h/etc"},
      {"/h", "///", "///", "/h/"},
      {"/h", "x//y/", "/h/x//y/", "/h/x//y/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " + " + std::string(c.b));
    EXPECT_EQ(join(c.a, c.b), c.joined);
    EXPECT_EQ(join_below(c.a, c.b), c.below);
  }
}

TEST(PathText, RelpathRefusesWhatNeedsTheCurrentFolder) {
  struct Case {
    std::string_view path, start;
  };
  const Case cases[] = {
      {"", "/a"}, {"/a", "b"}, {"a", "/"}, {"/x", ""}, {"x", "../y"}, {"x", ".."}, {"x", "a/../.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " from " + std::string(c.start));
    EXPECT_THROW((void)relpath(c.path, c.start), ValueError);
  }
  EXPECT_EQ(relpath("../x", "a"), "../../x");  // a climbing `path` needs no folder names
  EXPECT_EQ(relpath("x", ""), "x");
}

}  // namespace
}  // namespace base::path_text
