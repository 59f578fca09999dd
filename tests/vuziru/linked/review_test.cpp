/*
 * Checks the request body built for a review check: its key order, the chat and assistant taken
 * from environment variables, and a fresh id for each call.
 */
#include "vuziru/linked/review.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/json.hpp"
#include "support/env_var.hpp"
#include "vuziru/mapclient/profile_rpc.hpp"

namespace {

using base::json::Value;

TEST(ReviewCheck, TheRequestNamesTheChatOfTheAssistantAndIsNewEachTime) {
  struct Case {
    const char* codex;   // nullptr: unset
    const char* claude;  // nullptr: unset
    std::string session, assistant;
  };
  // The codex variable wins when both are set, and an empty value counts as unset. With neither,
  // the session is "review" and the assistant codex.
  const Case cases[] = {
      {"th-1", "cl-1", "th-1", "codex"},  {nullptr, "cl-1", "cl-1", "claude"},   {"", "cl-1", "cl-1", "claude"},
      {"th-1", nullptr, "th-1", "codex"}, {nullptr, nullptr, "review", "codex"}, {"", "", "review", "codex"},
  };
  support::EnvVar codex("CODEX_THREAD_ID");
  support::EnvVar claude("CLAUDE_CODE_SESSION_ID");
  std::set<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session + " " + c.assistant);
    c.codex ? codex.set(c.codex) : codex.unset();
    c.claude ? claude.set(c.claude) : claude.unset();
    const auto body = vuziru::linked::review::check_request(
        base::json::parse(R"([{"map": "fact", "id": "F1", "fields": {"name": "x"}}])"), base::json::parse(R"(["old"])"),
        7);
    std::vector<std::string> keys;
    for (const auto& member : body) keys.push_back(member.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"op", "records", "known", "base_revision", "request_id", "session",
                                              "assistant"}));
    EXPECT_EQ(*body.find("op"), Value("review-check"));
    EXPECT_EQ(*body.find("base_revision"), Value(7));
    EXPECT_EQ(*body.find("known"), base::json::parse(R"(["old"])"));
    EXPECT_EQ(*body.find("session"), Value(c.session));
    EXPECT_EQ(*body.find("assistant"), Value(c.assistant));
    EXPECT_TRUE(vuziru::mapclient::profile_rpc::is_write(body));
    const std::string& id = body.find("request_id")->as_string();
    // A version 4 UUID in text form has 36 characters, and its version digit sits at index 14: 8 +
    // 1 + 4 + 1 characters stand before it.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    ids.insert(id);
  }
  // The set drops repeats, so six different ids prove that none was reused, even by rows with
  // equal sessions.
  EXPECT_EQ(ids.size(), std::size(cases));
}

}  // namespace
