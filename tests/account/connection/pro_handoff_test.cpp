/*
 * Tests how a device takes over an account key that the server offers to it in sealed form.
 * take_handoff asks the fake server for the offer, checks its shape, opens it with the device's
 * box key, compares it with the signed-in account, stores the key in the keyring and then confirms
 * the version to the server. Most outcomes come back as a word; a sign-in that can't be used is
 * thrown as pro::Failed.
 */
#include "account/connection/pro_handoff.hpp"

#include <gtest/gtest.h>

#include "account/cipher/account_key.hpp"
#include "account/cipher/cipher.hpp"
#include "account/connection/fake_account.hpp"
#include "account/connection/pro_device.hpp"
#include "account/connection/pro_errors.hpp"
#include "account/handoffs.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace pro = account::connection::pro;
namespace cipher = account::cipher;
using account_test::FakeAccount;
using base::json::Object;
using base::json::Value;

// Two different account keys of 32 bytes, fixed so that a stored key can be compared byte for
// byte.
const std::string KEY(32, '\x42');
const std::string OTHER_KEY(32, '\x43');

// The fake server answers with whatever offer() set last. httplib runs the handlers on its own
// threads, so the offered status and body are changed and read under m_mutex.
class TakeHandoff : public testing::Test {
 protected:
  TakeHandoff() {
    cfg.data_dir = home.path().string();
    site.get("/v1/account/handoff", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard lock(m_mutex);
      r.status = m_status;
      r.set_content(m_body, "application/json");
    });
    site.post("/v1/account/handoff/taken", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard lock(m_mutex);
      r.status = m_taken_status;
    });
    site.start();
    // The session must name the same server that take() passes, otherwise take_handoff throws
    // login_required before it looks at an offer.
    session.set("server", Value(site.address()));
    session.set("token", Value("tok"));
    session.set("account_id", Value("acct-1"));
  }

  void offer(int status, std::string body) {
    std::lock_guard lock(m_mutex);
    m_status = status;
    m_body = std::move(body);
  }
  // A sound handoff of `key` as version `version`, sealed for `to_box` (this device by default).
  std::string answer(std::string_view key, std::int64_t version, std::string to_box = "",
                     std::string account = "acct-1") {
    // box_key creates the device's keyring on first use, so building an answer for this device
    // also prepares the keys that will open it.
    if (to_box.empty()) to_box = pro::box_key(cfg);
    Object out;
    out.set("version", Value(version));
    out.set("public_key", Value(cipher::account_public(key)));
    // The version and the account are also given to the seal, so a test can make the open part of
    // the answer disagree with the sealed one.
    out.set("sealed_b64", Value(cipher::_b64(account_test::handoff(to_box, Value(account), Value(version), key))));
    return base::json::dump(Value(out));
  }
  std::string take() { return pro::take_handoff(cfg, site.address(), session); }
  std::size_t confirmations() const {
    std::size_t count = 0;
    for (const auto& s : site.seen()) count += s.path == "/v1/account/handoff/taken";
    return count;
  }
  std::optional<cipher::HeldAccountKey> held(std::int64_t version) {
    return pro::_device_keys(cfg)->account_key(Value(version));
  }

  platform_test::TempFolder home;
  core::config::Config cfg;
  FakeAccount site;
  Object session;
  int m_taken_status = 200;

 private:
  std::mutex m_mutex;
  // Until offer() is called the server answers 404, which take_handoff reports as "none".
  int m_status = 404;
  std::string m_body;
};

TEST_F(TakeHandoff, TakesKeepsAndConfirmsTheKey) {
  offer(200, answer(KEY, 1));
  EXPECT_EQ(take(), "taken");
  ASSERT_TRUE(held(1));
  EXPECT_EQ(held(1)->account, "acct-1");
  // The keyring holds the private key as base64 text, so it is decoded before the comparison.
  EXPECT_EQ(*cipher::_unb64(Value(held(1)->private_key), "x"), KEY);
  ASSERT_EQ(confirmations(), 1u);
  // The confirmation names only the version; the key itself is not sent back.
  EXPECT_EQ(site.seen().back().body, R"({"version": 1})");
  EXPECT_EQ(site.seen().back().header("Authorization"), "Bearer tok");

  // A second version of the same account stays beside the first.
  offer(200, answer(OTHER_KEY, 2));
  EXPECT_EQ(take(), "taken");
  EXPECT_TRUE(held(1));
  EXPECT_TRUE(held(2));

  // A key of another account drops every key kept before.
  session.set("account_id", Value("acct-2"));
  offer(200, answer(KEY, 3, "", "acct-2"));
  EXPECT_EQ(take(), "taken");
  EXPECT_FALSE(held(1));
  EXPECT_FALSE(held(2));
  EXPECT_EQ(held(3)->account, "acct-2");
}

TEST_F(TakeHandoff, ALostConfirmationKeepsTheKey) {
  // The key is stored before the confirmation goes out, so a failed confirmation still ends in
  // "taken" and the server may offer the key again.
  m_taken_status = 500;
  offer(200, answer(KEY, 1));
  EXPECT_EQ(take(), "taken");
  EXPECT_TRUE(held(1));
  EXPECT_EQ(take(), "taken");  // offered again: the same key is kept again and confirmed once more
  EXPECT_EQ(confirmations(), 2u);
}

TEST_F(TakeHandoff, AnswersWithoutAKeyGiveTheirWord) {
  struct Case {
    int status;
    std::string body, want;
  };
  // A 404 means that nothing is offered. For other failures a non-empty "error" string is passed
  // on as the word, and anything else, even a body that is not JSON, becomes handoff-refused. In a
  // 200 answer the version must be an integer of at least 1, so true, 0, -1, 1.5 and "2" are all
  // bad.
  const Case cases[] = {
      {404, "", "none"},
      {500, R"({"error": "not-writer"})", "not-writer"},
      {500, R"({"error": ""})", "handoff-refused"},
      {500, R"({"error": 3})", "handoff-refused"},
      {409, "oops", "handoff-refused"},
      {200, R"({"version": true, "public_key": "p", "sealed_b64": "s"})", "bad-handoff"},
      {200, R"({"version": 0, "public_key": "p", "sealed_b64": "s"})", "bad-handoff"},
      {200, R"({"version": -1, "public_key": "p", "sealed_b64": "s"})", "bad-handoff"},
      {200, R"({"version": 1.5, "public_key": "p", "sealed_b64": "s"})", "bad-handoff"},
      {200, R"({"version": "2", "public_key": "p", "sealed_b64": "s"})", "bad-handoff"},
      {200, R"({"version": 1, "sealed_b64": "s"})", "bad-handoff"},
      {200, R"({"version": 1, "public_key": "p", "sealed_b64": ""})", "bad-handoff"},
      {200, "[]", "bad-handoff"},
  };
  // The shape is checked before the keyring is read: an unreadable one changes nothing here.
  std::filesystem::create_directories(home.path() / "pro");
  platform_test::write_text(home.path() / "pro" / "device.keys", "not json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    offer(c.status, c.body);
    EXPECT_EQ(take(), c.want);
  }
  EXPECT_EQ(confirmations(), 0u);
  EXPECT_EQ(platform_test::read_text(home.path() / "pro" / "device.keys"), "not json");
}

TEST_F(TakeHandoff, AHandoffThatDoesNotOpenOrMatchIsBad) {
  const std::string sound = answer(KEY, 2);
  // Replaces one member of a sound answer, so each case fails for that member alone.
  const auto with = [&](const std::string& name, Value value) {
    Value out = base::json::parse(sound);
    out.as_object().set(name, std::move(value));
    return base::json::dump(out);
  };
  const std::string b64 = base::json::parse(sound).as_object().find("sealed_b64")->as_string();
  std::string url_safe = b64;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  // The third case puts a line break inside the base64, which a lenient decoder would skip.
  const std::string cases[] = {
      with("version", Value(3)),                                     // sealed for version 2
      with("public_key", Value(cipher::account_public(OTHER_KEY))),  // names another key
      with("sealed_b64", Value(b64.substr(0, 20) + "\n" + b64.substr(20))),
      answer(KEY, 2, cipher::account_public(OTHER_KEY)),  // sealed for another device
  };
  for (const auto& body : cases) {
    SCOPED_TRACE(body);
    offer(200, body);
    EXPECT_EQ(take(), "bad-handoff");
  }
  // A sealed text with neither "+" nor "/" is the same in both alphabets and would be a sound
  // handoff, so the case is left out then.
  if (url_safe != b64) {
    offer(200, with("sealed_b64", Value(url_safe)));
    EXPECT_EQ(take(), "bad-handoff");
  }
  // Without an account in the session there is nothing to match the handoff against, so even the
  // sound one is bad. This step comes last because it would make every earlier case fail too.
  session.erase("account_id");
  offer(200, sound);
  EXPECT_EQ(take(), "bad-handoff");
  EXPECT_FALSE(held(2));
  EXPECT_EQ(confirmations(), 0u);
}

TEST_F(TakeHandoff, UnusableSignInsRiseAndOtherFailuresAreWords) {
  // The prefix separates a thrown word from a returned one, which would otherwise look alike.
  const auto word_of = [&](std::string_view server) {
    try {
      return pro::take_handoff(cfg, server, session);
    } catch (const pro::Failed& e) {
      return "raised " + e.word();
    }
  };
  offer(403, R"({"error": "access-revoked"})");
  EXPECT_EQ(word_of(site.address()), "raised device_revoked");
  EXPECT_EQ(word_of("http://127.0.0.1:1"), "raised login_required");  // a sign-in of another server
  // Now the session and the argument agree, so the request is really tried. Nothing is expected to
  // listen on port 1, and the failed connection is returned as a word, not thrown.
  session.set("server", Value("http://127.0.0.1:1"));
  EXPECT_EQ(word_of("http://127.0.0.1:1"), "offline");
  EXPECT_FALSE(held(1));
}

}  // namespace
