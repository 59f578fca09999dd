// The one rule that names the current chat from the environment.
#include "core/config/this_chat.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using core::config::who;
using core::config::Who;

TEST(Who, TakesTheFirstVariableThatNamesAChat) {
  struct Case {
    const char* what;
    platform::Environment env;
    Who want;
  };
  // The order is own variable, Codex, Claude. A value made only of blanks counts as unset, and the
  // one taken is trimmed, so " s-1 " gives "s-1". The own variable comes without an assistant's
  // name, which leaves the second member empty even though a chat was found.
  const Case cases[] = {
      {"none set", {}, {"", ""}},
      {"own variable first",
       {{"TALVONIX_CHAT", "mine"}, {"CODEX_THREAD_ID", "t-1"}, {"CLAUDE_CODE_SESSION_ID", "s-1"}},
       {"mine", ""}},
      {"blank own variable passes to codex",
       {{"TALVONIX_CHAT", " \t"}, {"CODEX_THREAD_ID", "t-1"}, {"CLAUDE_CODE_SESSION_ID", "s-1"}},
       {"t-1", "codex"}},
      {"empty codex passes to claude",
       {{"CODEX_THREAD_ID", ""}, {"CLAUDE_CODE_SESSION_ID", " s-1 "}},
       {"s-1", "claude"}},
      {"all blank", {{"TALVONIX_CHAT", ""}, {"CODEX_THREAD_ID", " "}, {"CLAUDE_CODE_SESSION_ID", "\n"}}, {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(who(c.env), c.want);
  }
}

}  // namespace
