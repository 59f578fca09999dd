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

#include "support/chat_journals.hpp"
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

TEST(MappedLibraries, HooksMapOnlyTheCLibraryInAStaticBuild) {
  Sandbox box;
  box.write(box.home() / ".claude/projects/-w-shop/0a1b2c3d-old1.jsonl",
            journal_lines::claude_user("old-1", "/w/shop", "the billing-worker.py deploy broke on friday",
                                       "2026-01-10T09:00:00Z") +
                journal_lines::claude_reply("old-1", "/w/shop", "I fixed billing-worker.py after the rollback.",
                                            "2026-01-10T09:01:00Z"));
  ASSERT_EQ(box.run_core({"index"}).exit_code, 0);
  // A fresh stamp: the hook starts no indexer of its own, whose loading would be counted too.
  box.write(box.home() / ".talvonix/recall/index.stamp", "");
  box.set_env("LD_DEBUG", "libs");
  struct Case {
    std::vector<std::string> words;
    std::string event;
  };
  const Case cases[] = {
      {{"recall", "--assistant", "claude"},
       R"({"hook_event_name": "UserPromptSubmit", "session_id": "new-1", "cwd": "/w/shop", )"
       R"("prompt": "what happened with billing-worker.py?"})"},
      {{"start", "--assistant", "claude"},
       R"({"hook_event_name": "SessionStart", "session_id": "new-2", "cwd": "/w/shop", "source": "startup"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0]);
    const RunOutput r = box.run_core(c.words, c.event);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out, "");  // the hook answered, after reading the index and the journals
    const auto names = started_objects(r.err);
    ASSERT_TRUE(names.count("libc.so.6")) << r.err;
    // Every build loads the HTTP client's library only when a request is made.
    for (const char* network : {"libcurl", "libnghttp2", "libssh2", "libgssapi", "libldap", "libgnutls"}) {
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
