/*
 * Runs the two sign-in flows against a scripted account server: the device code, which asks for an
 * authorization and then polls for a token, and the install code, which makes one token request.
 * SignInSite plays the answers in turn and counts the polls, while the fixture catches the failure
 * and the text written to stderr. The tests check the requests sent, when polling stops, and what
 * the person is shown. The last one covers sign_in, which chooses a flow and keeps the session on
 * success only.
 */
#include "account/connection/pro_sign_in.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>

#include "account/connection/fake_account.hpp"
#include "account/connection/pro_api.hpp"
#include "account/connection/pro_device.hpp"
#include "account/connection/pro_errors.hpp"
#include "account/connection/pro_files.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace pro = account::connection::pro;
using account_test::FakeAccount;
using base::json::Object;
using base::json::Value;

// Builds the one-member object that a failure's extra is compared with.
Object one(std::string name, Value value) {
  Object out;
  out.set(std::move(name), std::move(value));
  return out;
}

// The additional member shows that both flows hand back the whole token answer, not a selection of
// it.
constexpr std::string_view TOKEN = R"({"access_token": "t", "account_id": "a", "device_id": "d", "extra": 1})";

// Both numbers are put into the JSON unquoted, so a caller can pass any JSON value, such as true,
// 1e3 or a number of 400 digits.
std::string authorization(std::string_view expires_in = "600", std::string_view interval = "1") {
  return R"({"verification_uri": "https://zez.example/device", "user_code": "ABCD-EFGH", "device_code": "dc", )"
         R"("expires_in": )" +
         std::string(expires_in) + R"(, "interval": )" + std::string(interval) + "}";
}

// An account server whose token endpoint gives the scripted answers in turn (the last again).
class SignInSite {
 public:
  // The list of polls needs at least one entry, because the handler reads its front without
  // checking. It is filled before the server starts, so no request can meet it empty.
  SignInSite(std::string authorization_body, std::deque<std::pair<int, std::string>> polls,
             int authorization_status = 200) {
    site.post("/oauth/device_authorization", FakeAccount::json(std::move(authorization_body), authorization_status));
    m_polls = std::move(polls);
    // The handler runs on the server's threads, so the list is read and shortened under the lock.
    // The answer is copied out before its entry is removed.
    site.post("/oauth/token", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard lock(m_mutex);
      const auto [status, body] = m_polls.front();
      // The last entry stays in the list, so a single authorization_pending stands for a server
      // that never stops saying so.
      if (m_polls.size() > 1) m_polls.pop_front();
      r.status = status;
      r.set_content(body, "application/json");
    });
    site.start();
  }
  // Counts requests to the token endpoint only; the authorization request before them is left out.
  std::size_t polls() const {
    std::size_t count = 0;
    for (const auto& s : site.seen()) count += s.path == "/oauth/token";
    return count;
  }
  FakeAccount site;

 private:
  std::mutex m_mutex;
  std::deque<std::pair<int, std::string>> m_polls;
};

// Each test has its own data folder, so a session or box key from one test is not there in the
// next.
class SignIn : public testing::Test {
 protected:
  SignIn() { cfg.data_dir = home.path().string(); }

  // As long as word is empty the call succeeded and token holds its result. err has the captured
  // stderr text in both cases.
  struct Outcome {
    std::string word;
    Object extra;
    Value token;
    std::string err;
  };
  // The capture is ended after the try block, so the text is kept for failures too. GoogleTest
  // allows one stderr capture at a time, so calls of this helper must not be nested.
  template <typename Call>
  static Outcome outcome_of(Call call) {
    Outcome out;
    testing::internal::CaptureStderr();
    try {
      out.token = call();
    } catch (const pro::Failed& e) {
      out.word = e.word();
      out.extra = e.extra();
    }
    out.err = testing::internal::GetCapturedStderr();
    return out;
  }
  // wait is the person's own limit in seconds. The lifetime sent by the server limits the polling
  // as well.
  Outcome device(SignInSite& s, double wait) {
    return outcome_of([&] { return pro::sign_in_device(cfg, {}, s.site.address(), wait); });
  }

  platform_test::TempFolder home;
  core::config::Config cfg;
};

// Neither authorization_pending nor slow_down ends the flow; the third poll brings the token.
TEST_F(SignIn, DeviceCodePollsUntilTheTokenComes) {
  SignInSite s(authorization(), {{400, R"({"error": "authorization_pending"})"},
                                 {400, R"({"error": "slow_down", "interval": 1})"},
                                 {200, std::string(TOKEN)}});
  const auto got = device(s, 30);
  EXPECT_EQ(got.word, "");
  EXPECT_EQ(got.token, base::json::parse(TOKEN));
  EXPECT_EQ(got.err,
            "On another device open https://zez.example/device and enter the code ABCD-EFGH (valid for 10 min).\n");
  const auto seen = s.site.seen();
  // One authorization request and three polls.
  ASSERT_EQ(seen.size(), 4u);
  // form_encoded turns the one-member object into "k=" and the encoded value; substr(2) cuts off
  // the "k=" and leaves the value as it must appear in the body.
  EXPECT_EQ(seen[0].body, "client_id=talvonix-desktop&device_name=" + pro::device_name() +
                              "&box_key=" + pro::form_encoded(one("k", Value(pro::box_key(cfg)))).substr(2));
  EXPECT_EQ(
      seen[1].body,
      "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=dc&client_id=talvonix-desktop");
  EXPECT_FALSE(seen[1].has_header("Authorization"));

  cfg.language = "ru";
  // Minutes are rounded down, so a lifetime of 59 seconds is shown as 0.
  SignInSite short_code(authorization("59"), {{200, std::string(TOKEN)}});
  EXPECT_EQ(device(short_code, 30).err,
            "На другом устройстве откройте https://zez.example/device и введите код ABCD-EFGH (действует 0 мин).\n");
}

TEST_F(SignIn, DeviceCodeRefusesAnUnusableAuthorization) {
  struct Case {
    int status;
    std::string body, word;
    Object extra;
  };
  // The interval has to be a JSON integer above zero: 5.0, true and 0 are all refused, and so is
  // 1e3 as a lifetime. The fifth row lacks user_code. For an error status the server's word goes
  // into detail, and a body that is no object leaves extra empty.
  const Case cases[] = {
      {200, authorization("600", "5.0"), "server_error", pro::bad_answer().extra()},
      {200, authorization("600", "true"), "server_error", pro::bad_answer().extra()},
      {200, authorization("600", "0"), "server_error", pro::bad_answer().extra()},
      {200, authorization("1e3", "1"), "server_error", pro::bad_answer().extra()},
      {200, R"({"verification_uri": "u", "device_code": "d", "expires_in": 9, "interval": 1})", "server_error",
       pro::bad_answer().extra()},
      {400, R"({"error": "invalid_client"})", "login-failed", one("detail", Value("invalid_client"))},
      {400, "[]", "login-failed", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    SignInSite s(c.body, {{200, std::string(TOKEN)}}, c.status);
    const auto got = device(s, 30);
    EXPECT_EQ(got.word, c.word);
    EXPECT_EQ(got.extra, c.extra);
    // The site would have given a token at the first poll, so a count of 0 shows that the flow
    // stopped at the authorization.
    EXPECT_EQ(s.polls(), 0u);
  }
}

TEST_F(SignIn, DeviceCodeEndsAtARefusalOfThePoll) {
  struct Case {
    int status;
    std::string body, word;
  };
  // In the first row the description decides: authorization_pending alone would go on polling, but
  // too-many-letters ends it. In the second, transfer_required likewise turns a denial into
  // transfer-changed. A 500 ends as login-expired, with or without JSON. The last row is a 200
  // without account_id, which is a bad answer and no sign-in.
  const Case cases[] = {
      {400, R"({"error": "authorization_pending", "error_description": "too-many-letters"})", "too-many-letters"},
      {400, R"({"error": "access_denied", "error_description": "transfer_required"})", "transfer-changed"},
      {400, R"({"error": "access_denied"})", "login-denied"},
      {400, R"({"error": "expired_token"})", "login-expired"},
      {500, "{}", "login-expired"},
      {500, "not json", "login-expired"},
      {200, R"({"access_token": "t", "device_id": "d"})", "server_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    SignInSite s(authorization(), {{c.status, c.body}});
    const auto got = device(s, 30);
    EXPECT_EQ(got.word, c.word);
    // An end caused by the server has no waited member; running out of time adds one, as the next
    // test shows.
    if (c.word == "login-expired") {
      EXPECT_TRUE(got.extra.empty());
    }
    EXPECT_EQ(s.polls(), 1u);
  }
}

// Three limits are tried: no time at all, a pause longer than the person's time, and a code that
// expires before the person's time is up.
TEST_F(SignIn, DeviceCodeNeverWaitsPastThePersonsTime) {
  SignInSite none(authorization(), {{400, R"({"error": "authorization_pending"})"}});
  const auto at_once = device(none, 0);
  EXPECT_EQ(at_once.word, "login-expired");
  EXPECT_EQ(at_once.extra, one("waited", Value(0)));
  EXPECT_EQ(none.polls(), 0u);

  // The server asks for a pause of a billion seconds. The sleep is cut at the 3 seconds the person
  // allows, and the bound of 4.5 leaves some room for a slow machine.
  SignInSite slow(authorization("900", "1000000000"), {{400, R"({"error": "authorization_pending"})"}});
  const auto start = std::chrono::steady_clock::now();
  const auto got = device(slow, 3);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 4.5);
  EXPECT_EQ(got.word, "login-expired");
  EXPECT_EQ(got.extra, one("waited", Value(3)));
  // The sleep ended at the deadline, and no last request is sent there.
  EXPECT_EQ(slow.polls(), 0u);

  // The smaller limit counts: the code lives 2 seconds, so waited is 2 although the person would
  // have waited 900.5.
  SignInSite short_life(authorization("2", "1"), {{400, R"({"error": "authorization_pending"})"}});
  const auto expired = device(short_life, 900.5);
  EXPECT_EQ(expired.extra, one("waited", Value(2)));
  EXPECT_EQ(short_life.polls(), 1u);  // at 1 s; the sleep to 2 s meets the deadline
}

// The address and the code went to the terminal as the server sent them: an escape sequence
// in them set the window title and cleared the screen, and a line break started a line that
// looked like the program's own.
TEST_F(SignIn, DeviceCodeLineShowsOnlyPrintableServerTexts) {
  struct Case {
    std::string uri, code, want_uri, want_code;
  };
  // The literals are raw, so the escapes are decoded by the JSON parser and the real control
  // characters reach the code under test. Only the unprintable characters go: after the escape
  // character is dropped, the rest of its sequence, such as "[2J", stays as harmless text. Line
  // breaks are removed without a space in their place, which joins "d" and "Done".
  const Case cases[] = {
      {R"(https://zez.example/d\u001b]0;owned\u0007)", "AB", "https://zez.example/d]0;owned", "AB"},
      {"https://zez.example/d", R"(\u001b[2J\u001b[HAB)", "https://zez.example/d", "[2J[HAB"},
      {R"(https://zez.example/d\r\nDone: signed in)", R"(AB\u2028CD\u0085)", "https://zez.example/dDone: signed in",
       "ABCD"},
      {R"(https://zez.example/d\u009b31m\t)", R"(A\u200eB\ud800)", "https://zez.example/d31m", "AB"},
      // Bidi overrides and isolates would show the code in another order than it is typed.
      {R"(https://zez.example/\u202ed\u202c)", R"(\u2066AB\u202eCD\u2069\u202a)", "https://zez.example/d", "ABCD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri + " " + c.code);
    SignInSite s(R"({"verification_uri": ")" + c.uri + R"(", "user_code": ")" + c.code +
                     R"(", "device_code": "dc", "expires_in": 600, "interval": 1})",
                 {{400, R"({"error": "authorization_pending"})"}});
    // The line is written before the first pause, so a wait of 0 is enough to see it and the test
    // does not sleep.
    const auto got = device(s, 0);
    EXPECT_EQ(got.word, "login-expired");
    EXPECT_EQ(got.err,
              "On another device open " + c.want_uri + " and enter the code " + c.want_code + " (valid for 10 min).\n");
  }
}

// An expires_in beyond a machine word went through a double into a long: the line showed a
// garbage count of minutes, and the conversion itself is undefined.
TEST_F(SignIn, DeviceCodeLineShowsAHugeLifetimeInWholeMinutes) {
  struct Case {
    std::string expires_in, minutes;
  };
  // The division by 60 has to be exact at any length. The first two values lie on both sides of
  // the signed 64-bit limit and leave remainders 7 and 8, so they give the same minutes. The last
  // is a 1 with 400 zeros, more than a double can hold, and its quotient has 399 digits.
  const Case cases[] = {
      {"9223372036854775807", "153722867280912930"},
      {"9223372036854775808", "153722867280912930"},
      {"100000000000000000000000000000000000000", "1666666666666666666666666666666666666"},
      {"1" + std::string(400, '0'), "1" + std::string(398, '6')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_in);
    SignInSite s(authorization(c.expires_in), {{400, R"({"error": "authorization_pending"})"}});
    const auto got = device(s, 0);
    EXPECT_EQ(got.err, "On another device open https://zez.example/device and enter the code ABCD-EFGH (valid for " +
                           c.minutes + " min).\n");
    EXPECT_EQ(got.word, "login-expired");
    EXPECT_EQ(got.extra, one("waited", Value(0)));
  }
  // Even with such a lifetime the person's 1.5 seconds are the limit, and waited reports them as
  // whole seconds, rounded down to 1.
  SignInSite short_wait(authorization("1" + std::string(40, '0')), {{400, R"({"error": "authorization_pending"})"}});
  EXPECT_EQ(device(short_wait, 1.5).extra, one("waited", Value(1)));
}

// The result has three forms: a token, an empty optional after a line on stderr when the server
// refuses the code, and pro::Failed when a success answer is unusable.
TEST_F(SignIn, InstallCodeGivesTheTokenOrSaysWhyNot) {
  SignInSite ok(authorization(), {{200, std::string(TOKEN)}});
  const auto got = outcome_of([&] { return *pro::sign_in_code(cfg, {}, ok.site.address(), "K 1"); });
  EXPECT_EQ(got.token, base::json::parse(TOKEN));
  EXPECT_EQ(got.err, "");
  // The token request is the first one the site sees, so no authorization comes before it. The
  // space in the code is form-encoded as a plus sign.
  EXPECT_EQ(ok.site.seen()[0].body,
            "grant_type=urn%3Atalvonix%3Aparams%3Aoauth%3Agrant-type%3Ainstall-code&code=K+1"
            "&client_id=talvonix-desktop&device_name=" +
                pro::device_name());

  struct Case {
    std::string body, key;
  };
  // A known description picks its own text, even without an error member. Anything else gets
  // code_refused: the match is case-sensitive, as "Expired" shows, and an array is not searched
  // for words. too-many-letters has a meaning in the device poll but not here.
  const Case cases[] = {
      {R"({"error": "invalid_grant", "error_description": "has-computer"})", "code_has-computer"},
      {R"({"error_description": "transfer_required"})", "code_transfer_required"},
      {R"({"error_description": "account-key-required"})", "code_account-key-required"},
      {R"({"error_description": "Expired"})", "code_refused"},
      {R"({"error_description": "too-many-letters"})", "code_refused"},
      {R"(["expired"])", "code_refused"},
  };
  cfg.language = "ru";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    SignInSite s(authorization(), {{400, c.body}});
    // The start value is not empty, so finding nullopt afterwards proves that the call returned
    // it.
    std::optional<Value> token = Value("unset");
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(token = pro::sign_in_code(cfg, {}, s.site.address(), "K"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), pro::say(cfg, c.key) + "\n");
    EXPECT_EQ(token, std::nullopt);
  }
  // A 200 without account_id is not reported as a refused code. It throws, so the caller can tell
  // a broken server from a wrong code.
  SignInSite no_account(authorization(), {{200, R"({"access_token": "t", "device_id": "d"})"}});
  const auto broken = outcome_of([&] { return *pro::sign_in_code(cfg, {}, no_account.site.address(), "K"); });
  EXPECT_EQ(broken.word, "server_error");
  EXPECT_EQ(broken.extra, pro::bad_answer().extra());
}

// The later parts compare with the session kept by the first, so they show that a failed sign-in
// leaves an existing session alone.
TEST_F(SignIn, TheSignInStepKeepsTheSessionForItsServerOnly) {
  SignInSite accepted(authorization(), {{200, std::string(TOKEN)}});
  const auto session = pro::sign_in(cfg, {}, {"--no-browser"}, accepted.site.address(), 30, std::string("K"));
  // An accepted install code: no other flow runs, whatever the words say.
  EXPECT_EQ(accepted.site.seen().size(), 1u);
  const auto kept = pro::_read(cfg, "session.json");
  ASSERT_TRUE(kept);
  // rfind with position 0 tests for a prefix. The time in saved_at differs on each run, so the
  // text is compared only up to that member. The prefix also fixes the order of the members and
  // shows access_token stored as token.
  EXPECT_EQ(base::json::dump(*kept).rfind(R"({"server": ")" + accepted.site.address() +
                                              R"(", "token": "t", "account_id": "a", "device_id": "d", "saved_at": )",
                                          0),
            0u)
      << base::json::dump(*kept);
  EXPECT_EQ(*kept, Value(session));
  EXPECT_TRUE(session.find("saved_at")->is_float());

  // A token answer that is not UTF-8 is no answer: nothing of it is kept.
  SignInSite latin(authorization(), {{200,
                                      "{\"access_token\": \"t\xff\", \"account_id\": \"a\", "
                                      "\"device_id\": \"d\"}"}});
  // The byte 0xff can't occur in UTF-8, so the whole body is refused as not-json despite its
  // status of 200.
  const auto not_text = outcome_of(
      [&] { return Value(pro::sign_in(cfg, {}, {"--no-browser"}, latin.site.address(), 30, std::string("K"))); });
  EXPECT_EQ(not_text.word, "server_error");
  EXPECT_EQ(not_text.extra, [] {
    Object extra;
    extra.set("status", Value(200));
    extra.set("problem", Value("not-json"));
    return extra;
  }());
  // The old session is compared as a whole, so a partly overwritten file would fail here as well.
  EXPECT_EQ(pro::_read(cfg, "session.json"), kept);

  // A flow that fails writes nothing; the session kept before stays as it was.
  SignInSite refused(authorization(), {{400, R"({"error": "access_denied"})"}});
  // Without an install code and with --no-browser the device code flow runs. The authorization
  // succeeds and the first poll is denied.
  const auto got = outcome_of(
      [&] { return Value(pro::sign_in(cfg, {}, {"--no-browser"}, refused.site.address(), 30, std::nullopt)); });
  EXPECT_EQ(got.word, "login-denied");
  EXPECT_EQ(pro::_read(cfg, "session.json"), kept);
}

}  // namespace
