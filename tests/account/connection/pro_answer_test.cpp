/*
 * Checks how pro::answer turns a parsed server status into the object shown to the person and the
 * copy kept in last_status.json. The fixture gives each test its own temporary data folder,
 * answer_for passes the status text through the JSON parser into the call, and the tests compare
 * the returned object, the order of its members and the kept file.
 */
#include "account/connection/pro_answer.hpp"

#include <gtest/gtest.h>

#include "account/connection/pro_errors.hpp"
#include "account/connection/pro_files.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace pro = account::connection::pro;
using base::json::Object;
using base::json::Value;

class ProAnswer : public testing::Test {
 protected:
  // The body runs after home and cfg are built, so the folder exists; the kept file then lands
  // under it as pro/last_status.json.
  ProAnswer() { cfg.data_dir = home.path().string(); }
  Object answer_for(std::string_view st, const std::optional<std::string>& word = std::nullopt,
                    const std::optional<std::string>& handoff = std::nullopt) {
    return pro::answer(cfg, "https://zez.example", base::json::parse(st), word, handoff);
  }
  // Keeps the order of the object, so comparing the result with a list checks order as well as
  // presence.
  static std::vector<std::string> names(const Object& o) {
    std::vector<std::string> out;
    for (const auto& [name, value] : o) out.push_back(name);
    return out;
  }

  platform_test::TempFolder home;
  core::config::Config cfg;
};

TEST_F(ProAnswer, TheWriterIsConnectedWithItsLinks) {
  const auto got = answer_for(R"({"device": {"is_writer": true, "replacement": "letter-stale", "x": 1}})");
  // Comparing the dumped text pins the member order, and shows that "replacement" and the unknown
  // "x" are left out for the writer. The last pieces use the delimiter x because the text holds a
  // bracket followed by a quote, which would end a plain raw string.
  EXPECT_EQ(base::json::dump(Value(got)),
            R"({"connection": "connected", "device": {"is_writer": true}, "message": )" +
                base::json::dump(Value(pro::say(cfg, "connected"))) +
                R"(, "server": "https://zez.example", "actions": {"maps": "https://zez.example/maps", )"
                R"x("manage": "https://zez.example/pro/manage"}, "secret_store": "file-0600 (the keychain of the )x"
                R"x(system is not connected yet)"})x");
  const auto kept = pro::_read(cfg, "last_status.json");
  ASSERT_TRUE(kept && kept->is_object());
  // The time differs from run to run, so only its place is checked; the member after it must equal
  // what the caller got.
  EXPECT_EQ(kept->as_object().key_at(0), "checked_at");
  EXPECT_EQ(kept->as_object().value_at(1), Value(got));
  EXPECT_EQ(platform_test::mode_of(home.path() / "pro" / "last_status.json") & 0777, 0600u);
}

TEST_F(ProAnswer, WordsAndMessagesOfAComputerThatIsNotTheWriter) {
  struct Case {
    std::string st;
    std::optional<std::string> word;
    std::string connection;
    Value message;
  };
  const std::string sent_named =
      "A letter was sent to your email: press “Replace computer” in it. The previous computer “Desk” will be "
      "disconnected.";
  // A blank name ("  ") gives the same message as no name. A word passed in wins over the status,
  // even for a writer; one without a text gives a null message, and an empty one counts as not
  // given.
  const Case cases[] = {
      {R"({"device": {"is_writer": false, "replacement": "letter-sent", "replaces": "Desk"}})",
       {},
       "letter_sent",
       Value(sent_named)},
      {R"({"device": {"is_writer": false, "replacement": "letter-sent", "replaces": "  "}})",
       {},
       "letter_sent",
       Value(pro::say(cfg, "letter_sent"))},
      {R"({"device": {"is_writer": false, "replacement": "letter-sent"}})",
       {},
       "letter_sent",
       Value(pro::say(cfg, "letter_sent"))},
      {R"({"device": {"is_writer": false, "replacement": "letter-stale"}})",
       {},
       "letter_stale",
       Value(pro::say(cfg, "letter_stale"))},
      {R"({"device": {"is_writer": false, "replacement": null}})",
       {},
       "device_confirmation_required",
       Value(pro::say(cfg, "device_confirmation_required"))},
      {R"({"device": {"is_writer": true}})", "letter_wait_over", "letter_wait_over",
       Value(pro::say(cfg, "letter_wait_over"))},
      {R"({"device": {"is_writer": true}})", "no-such-word", "no-such-word", Value()},
      {R"({"device": {"is_writer": true}})", "", "connected", Value(pro::say(cfg, "connected"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.st + " " + c.word.value_or("-"));
    const auto got = answer_for(c.st, c.word);
    EXPECT_EQ(*got.find("connection"), Value(c.connection));
    EXPECT_EQ(*got.find("message"), c.message);
    // A writer with the word "letter_wait_over" gets no links either: they depend on the resulting
    // word, not on is_writer.
    EXPECT_EQ(got.contains("actions"), c.connection == "connected");
    EXPECT_FALSE(got.contains("account_key"));
  }
}

TEST_F(ProAnswer, HandoffResultAndLanguage) {
  cfg.language = "ru";
  const auto got = answer_for(R"({"device": {"is_writer": false, "replacement": "letter-sent", "replaces": "Desk"}})",
                              std::nullopt, "none");
  EXPECT_EQ(names(got),
            (std::vector<std::string>{"connection", "device", "message", "server", "account_key", "secret_store"}));
  EXPECT_EQ(*got.find("account_key"), Value("none"));
  EXPECT_EQ(*got.find("message"), Value("Письмо отправлено на вашу почту: нажмите в нём «Заменить компьютер». "
                                        "Прежний компьютер «Desk» отключится."));
  // The number is copied out within this statement, since the object read from the file is a
  // temporary.
  const double first = pro::_read(cfg, "last_status.json")->as_object().find("checked_at")->as_float();
  (void)answer_for(R"({"device": {"is_writer": true}})");
  const auto kept = *pro::_read(cfg, "last_status.json");
  // Not strictly greater, because both writes may fall on the same clock reading.
  EXPECT_GE(kept.as_object().find("checked_at")->as_float(), first);
  EXPECT_EQ(*kept.as_object().find("answer")->as_object().find("connection"), Value("connected"));
}

}  // namespace
