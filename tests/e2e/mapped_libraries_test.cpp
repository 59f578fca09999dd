// Which shared libraries a process of the free entry maps, as the loader itself reports them
// (LD_DEBUG=libs): the hooks run on every question and chat start, and each library mapped is
// paid for at every start. A hook maps no library it does not use; the HTTP client's library
// is loaded by the command that talks to a server, and only there (the account and update
// tests run those commands against their stand-in servers).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using support::RunOutput;
using support::Sandbox;

// The file names of the objects whose start the loader reported in `err`.
std::set<std::string> started_objects(const std::string& err) {
  static const std::string MARK = "calling init: ";
  std::set<std::string> names;
  for (std::size_t at = err.find(MARK); at != std::string::npos; at = err.find(MARK, at)) {
    at += MARK.size();
    const std::size_t end = err.find('\n', at);
    names.insert(fs::path(err.substr(at, end - at)).filename().string());
  }
  return names;
}

bool has_prefix(const std::set<std::string>& names, const std::string& prefix) {
  for (const auto& name : names) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::string listed(const std::set<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += name + " ";
  return out;
}

std::string claude_line(const std::string& role, const std::string& text) {
  return R"({"type": ")" + role + R"(", "timestamp": "2026-01-10T10:00:00Z", "sessionId": "old-1", "cwd": "/w/shop", )" +
         R"("message": {"role": ")" + role + R"(", "content": ")" + text + "\"}}\n";
}

TEST(MappedLibraries, HooksMapOnlyTheCLibraryInAStaticBuild) {
  Sandbox box;
  box.write(box.home() / ".claude/projects/-w-shop/old-1.jsonl",
            claude_line("user", "the nginx deploy broke with a 502") +
                claude_line("assistant", "the nginx upstream port was wrong, fixed it"));
  ASSERT_EQ(box.run_core({"index"}).exit_code, 0);
  box.set_env("LD_DEBUG", "libs");
  struct Case {
    std::vector<std::string> words;
    std::string event;
  };
  const Case cases[] = {
      {{"recall", "--assistant", "claude"},
       R"({"hook_event_name": "UserPromptSubmit", "session_id": "new-1", "cwd": "/w/shop", )"
       R"("prompt": "why did the nginx deploy break last time?"})"},
      {{"start", "--assistant", "claude"},
       R"({"hook_event_name": "SessionStart", "session_id": "new-2", "cwd": "/w/shop", "source": "startup"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0]);
    const RunOutput r = box.run_core(c.words, c.event);
    EXPECT_EQ(r.exit_code, 0);
    const auto names = started_objects(r.err);
    ASSERT_TRUE(names.count("libc.so.6")) << r.err;
    // Every build loads the HTTP client's library only when a request is made.
    for (const char* network : {"libcurl", "libssl", "libnghttp2", "libssh2", "libgssapi", "libldap"}) {
      EXPECT_FALSE(has_prefix(names, network)) << network << " in " << listed(names);
    }
#ifdef TALVONIX_LINKED_STATIC
    // The libraries with archives are linked in; only the C library stays shared.
    const std::set<std::string> floor = {"ld-linux-x86-64.so.2", "libc.so.6", "libm.so.6"};
    EXPECT_EQ(names, floor) << listed(names);
#endif
  }
}

}  // namespace
