/*
 * Checks how a status request with a kept session turns into either a state or a pro::Failed with
 * a word and extra members. Most cases put one scripted answer on a local server, call
 * server_state and compare the outcome. The others cover what happens before and around that:
 * sessions refused without a request, the plainer session_api that hands an error answer back, and
 * the cleaning of the computer name shown to the person.
 */
#include "account/connection/pro_session.hpp"

#include <gtest/gtest.h>

#include "account/connection/fake_account.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace pro = account::connection::pro;
using account_test::FakeAccount;
using base::json::Object;
using base::json::Value;

// The server defaults to the address under test in most callers, because a session for another
// address is refused before anything is sent. An empty token makes the session unusable in the
// same way.
Object session_for(const std::string& server, const std::string& token = "tok") {
  Object session;
  session.set("server", Value(server));
  session.set("token", Value(token));
  session.set("account_id", Value("acc"));
  session.set("device_id", Value("dev"));
  return session;
}

// The folder is static, so it outlives the configs that hold only its path as text; calls in one
// process share it.
core::config::Config in_language(std::string language) {
  // A revoked answer keeps its record in the data folder: one of our own, never the working one.
  static const platform_test::TempFolder data;
  core::config::Config cfg;
  cfg.data_dir = data.path().string();
  cfg.language = std::move(language);
  return cfg;
}

// An empty word means success, and then state holds the answer. After a failure state stays null
// and word and extra describe it.
struct Outcome {
  std::string word;
  Object extra;
  Value state;
};

// Each call starts a server of its own. Only pro::Failed becomes an outcome; any other exception
// ends the test as an error.
Outcome state_from(int status, std::string body) {
  FakeAccount site;
  site.get("/v1/pro/status", FakeAccount::json(std::move(body), status));
  site.start();
  try {
    return Outcome{"", {}, pro::server_state(site.address(), session_for(site.address()), in_language("en"))};
  } catch (const pro::Failed& e) {
    return Outcome{e.word(), e.extra(), Value()};
  }
}

Object with(std::string name, Value value) {
  Object out;
  out.set(std::move(name), std::move(value));
  return out;
}

TEST(ServerState, SortsTheServersAnswers) {
  struct Case {
    int status;
    std::string body, word;
    Object extra;
  };
  // A 403 alone is no revocation: it needs the access-revoked word in a JSON body. A name that is
  // missing, blank or no string still gives device_revoked, with replaced_by present as null. A
  // 200 is refused too when the body is no object or its device is empty.
  const Case cases[] = {
      {403, R"({"error": "access-revoked", "replaced_by": "  Office PC\u0007"})", "device_revoked",
       with("replaced_by", Value("Office PC"))},
      {403, R"({"error": "access-revoked", "replaced_by": 5})", "device_revoked", with("replaced_by", Value())},
      {403, R"({"error": "access-revoked", "replaced_by": "   "})", "device_revoked", with("replaced_by", Value())},
      {403, R"({"error": "access-revoked"})", "device_revoked", with("replaced_by", Value())},
      {403, R"({"error": "forbidden"})", "server_error", with("status", Value(403))},
      {403, "no json", "server_error", with("status", Value(403))},
      // The out-of-date words win over the status; Linux has no install command.
      {401, R"({"error": "upgrade-required"})", "update_required", with("update", Value())},
      {200, R"({"error": "unsupported-protocol", "device": {"is_writer": true}})", "update_required",
       with("update", Value())},
      {401, R"({"error": "expired"})", "login_required", {}},
      {500, "", "server_error", with("status", Value(500))},
      {200, "[]", "server_error", pro::bad_answer().extra()},
      {200, R"({"device": {}})", "server_error", pro::bad_answer().extra()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto got = state_from(c.status, c.body);
    EXPECT_EQ(got.word, c.word);
    EXPECT_EQ(got.extra, c.extra);
  }
  // A good state comes back with members this test's rules do not concern, such as plan.
  const auto good = state_from(200, R"({"device": {"is_writer": false, "replacement": "letter-sent"}, "plan": 1})");
  EXPECT_EQ(good.word, "");
  EXPECT_EQ(good.state.as_object().find("plan")->as_int64(), 1);
}

// A cut answer was "offline": the person was shown the last checked state instead of being
// asked to sign in again, or told of a refusal.
TEST(ServerState, ACutErrorAnswerIsJudgedByItsStatus) {
  struct Case {
    std::string reply, word;
    Object extra;
  };
  // The header promises 100 bytes, but the first body has 20 and the second 27, so both count as
  // cut. The 401 is still clear from its status. The 403 is not: its access-revoked word is
  // ignored, and it ends as server_error instead of device_revoked.
  const Case cases[] = {
      {"HTTP/1.1 401 No\r\nContent-Length: 100\r\n\r\n{\"error\": \"expired\"}", "login_required", {}},
      {"HTTP/1.1 403 No\r\nContent-Length: 100\r\n\r\n{\"error\": \"access-revoked\"}", "server_error",
       with("status", Value(403))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // The raw server sends the reply text as it stands, which allows a Content-Length that does
    // not fit the body.
    account_test::RawServer raw([&] { return std::optional<std::string>(c.reply); });
    try {
      (void)pro::server_state(raw.address(), session_for(raw.address()), in_language("en"));
      ADD_FAILURE() << "no failure";
    } catch (const pro::Failed& e) {
      EXPECT_EQ(e.word(), c.word);
      EXPECT_EQ(e.extra(), c.extra);
    }
  }
}

// One good call sets the count of requests to 1, and the three refused ones must leave it there.
TEST(ServerState, SendsTheTokenOnlyToItsOwnServer) {
  FakeAccount site;
  site.get("/v1/pro/status", FakeAccount::json(R"({"device": {"is_writer": true}})"));
  site.start();
  const auto cfg = in_language("en");
  (void)pro::server_state(site.address(), session_for(site.address(), "secret"), cfg);
  ASSERT_EQ(site.seen().size(), 1u);
  EXPECT_EQ(site.seen()[0].header("Authorization"), "Bearer secret");

  Object no_token = session_for(site.address());
  no_token.erase("token");
  // The three sessions belong to another server, have an empty token, or have none. All are
  // refused with login_required, the word a 401 also gives, and is_unusable holds for them.
  for (const Object& session : {session_for("http://127.0.0.1:1"), session_for(site.address(), ""), no_token}) {
    try {
      (void)pro::server_state(site.address(), session, cfg);
      ADD_FAILURE() << "no failure";
    } catch (const pro::Failed& e) {
      EXPECT_EQ(e.word(), "login_required");
      EXPECT_TRUE(pro::is_unusable(e));
    }
  }
  EXPECT_EQ(site.seen().size(), 1u);  // nothing more was sent
}

// Where server_state throws on a 403, session_api returns the status and the parsed body, so its
// caller decides what the refusal means.
TEST(ServerState, SessionCallsGiveEveryOtherAnswerBack) {
  FakeAccount site;
  site.post("/v1/x", FakeAccount::json(R"({"error": "nope"})", 403));
  site.start();
  const auto got = pro::session_api(in_language("en"), site.address(), session_for(site.address()), "POST", "/v1/x",
                                    with("version", Value(2)));
  EXPECT_EQ(got.status, 403);
  EXPECT_EQ(got.answer, Value(with("error", Value("nope"))));
  // The object passed in is sent as the JSON body of the request.
  EXPECT_EQ(site.seen()[0].body, R"({"version": 2})");
}

// The name is cleaned before it goes into the sentence: outer spaces and the bell character
// disappear. With null, an empty text or a number there is no name to show, and the general
// device_revoked text is used.
TEST(ServerState, RevokedLineNamesTheNewComputer) {
  EXPECT_EQ(pro::revoked_line(in_language("en"), Value("  Office PC\a")),
            "Talvonix moved to “Office PC”: this computer is disconnected. To come back: talvonix connect (a letter "
            "will be needed).");
  EXPECT_EQ(pro::revoked_line(in_language("ru"), Value("Дом")),
            "Talvonix перенесён на «Дом»: этот компьютер отключён. Вернуться — talvonix connect (понадобится письмо).");
  for (const Value& none : {Value(), Value(""), Value(3)}) {
    EXPECT_EQ(pro::revoked_line(in_language("en"), none), pro::say(in_language("en"), "device_revoked"));
  }
}

TEST(ServerState, NamedKeepsPrintableCharactersCutThenStripped) {
  struct Case {
    Value name;
    std::optional<std::string> want;
  };
  // The order shows in the second row: three spaces and 60 letters are first cut to 60 characters
  // and then stripped, which leaves 57. Stripping first would leave 60. In the fifth row the cut
  // keeps 59 letters and one space, and the strip takes that space away. The no-break space and
  // the zero-width joiner count as unprintable and are dropped, even inside a name.
  const Case cases[] = {
      {Value(std::string(70, 'a')), std::string(60, 'a')},
      {Value("   " + std::string(60, 'b')), std::string(57, 'b')},
      {Value("Office\u00a0PC\u200d"), "OfficePC"},
      {Value("a\tb"), "ab"},
      {Value(std::string(59, 'c') + "   d"), std::string(59, 'c')},
      {Value("\xed\xa0\x80x"), "x"},  // a lone surrogate
      {Value(), std::nullopt},
      {Value(""), std::nullopt},
      {Value(7), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::json::dump(c.name));
    EXPECT_EQ(pro::_named(c.name), c.want);
  }
}

}  // namespace
