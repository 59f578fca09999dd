/*
 * Checks how a revoked session leaves a record in the data folder, and how later calls find and
 * clear it. The record's name comes from a digest of the session, with revoked.json as the plain
 * name when no digest can be formed. The fixture tests work on files in a temporary folder and on
 * a local fake account server, so a refusal can be followed from the HTTP answer to the record and
 * the erased account key. The last two tests cover a computer waiting for a letter: first the two
 * predicates on a state, then the polling that uses such states.
 */
#include "account/connection/pro_revocation.hpp"

#include <gtest/gtest.h>

#include "account/connection/fake_account.hpp"
#include "account/connection/pro_device.hpp"
#include "account/connection/pro_errors.hpp"
#include "account/connection/pro_files.hpp"
#include "account/connection/pro_session.hpp"
#include "account/connection/pro_sign_in.hpp"
#include "base/json.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace pro = account::connection::pro;
using account_test::FakeAccount;
using base::json::Object;
using base::json::Value;

Value session_of(std::string_view json) { return base::json::parse(json); }

constexpr std::string_view KEPT =
    R"({"server": "https://zez.example", "token": "t\u00f6k", "account_id": "acc-1", "device_id": "dev-1", )"
    R"("saved_at": 1700000000.25})";

TEST(SessionIdentity, IsTheDigestOfTheFiveMembersInTheirOrder) {
  // python3: hashlib.sha256(json.dumps([server, token, account_id, device_id, saved_at])
  //          .encode("ascii")).hexdigest()
  EXPECT_EQ(pro::session_identity(session_of(KEPT)),
            "3d56b08baa8a28616b14a6eb14f88db507d913508af282d41f63d30a2092f60d");
  // The record name is the same digest between "revoked-" and ".json", so two different sessions
  // do not share an own record.
  EXPECT_EQ(pro::revocation_name(session_of(KEPT)),
            "revoked-3d56b08baa8a28616b14a6eb14f88db507d913508af282d41f63d30a2092f60d.json");
  // The members are taken in their fixed order, whatever order the file has them in.
  EXPECT_EQ(pro::session_identity(session_of(
                R"({"saved_at": 1700000000.25, "device_id": "dev-1", "account_id": "acc-1", "token": "t\u00f6k", )"
                R"("server": "https://zez.example"})")),
            pro::session_identity(session_of(KEPT)));
  // Two sign-ins that differ only in when they were saved are two sessions.
  EXPECT_NE(
      pro::session_identity(session_of(R"({"server": "https://zez.example", "token": "t\u00f6k", )"
                                       R"("account_id": "acc-1", "device_id": "dev-1", "saved_at": 1700000000.5})")),
      pro::session_identity(session_of(KEPT)));

  // Without an object holding a non-empty string token there is no identity, and the name falls
  // back to revoked.json. The last row shows that a server alone is not enough.
  for (const auto* none : {"null", "\"tok\"", "[1]", "{}", R"({"token": ""})", R"({"token": false})",
                           R"({"token": null, "server": "s"})"}) {
    SCOPED_TRACE(none);
    EXPECT_EQ(pro::session_identity(session_of(none)), std::nullopt);
    EXPECT_EQ(pro::revocation_name(session_of(none)), "revoked.json");
  }
}

// Each test gets a new fixture, and so an empty data folder: records, session and keys cannot leak
// from one test to the next.
class Revocation : public testing::Test {
 protected:
  Revocation() { cfg.data_dir = home.path().string(); }
  // The text is parsed before it is stored, so it has to be valid JSON. A damaged file cannot be
  // set up through this helper.
  void write(std::string_view name, std::string_view json) { pro::_write(cfg, name, base::json::parse(json)); }

  platform_test::TempFolder home;
  core::config::Config cfg;
};

TEST_F(Revocation, TakesTheSessionsOwnRecordThenThePlainOne) {
  const std::string own = pro::revocation_name(session_of(KEPT));
  // In the two inputs nullopt means that the file does not exist; in want it means that no record
  // is found.
  struct Case {
    std::optional<std::string_view> own_json, plain_json;
    std::optional<std::string_view> want;
  };
  // An empty object counts differently in the two places: as own record it is passed over, as
  // plain record it is returned as it is. A plain value that is no object gives nothing.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {R"({"replaced_by": "Desk", "at": 1})", R"({"replaced_by": null, "at": 2})",
       R"({"replaced_by": "Desk", "at": 1})"},
      // An empty own record, or one that is no object, falls back to the plain one.
      {"{}", R"({"replaced_by": null, "at": 2})", R"({"replaced_by": null, "at": 2})"},
      {"[1]", R"({"at": 2})", R"({"at": 2})"},
      {std::nullopt, "{}", "{}"},
      {std::nullopt, "\"revoked\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.own_json.value_or("-")) + " / " + std::string(c.plain_json.value_or("-")));
    // All rows share one data folder, so both files are dropped first. Otherwise a row with
    // nullopt would still see the file of the row before.
    pro::_drop(cfg, own);
    pro::_drop(cfg, "revoked.json");
    if (c.own_json) write(own, *c.own_json);
    if (c.plain_json) write("revoked.json", *c.plain_json);
    const auto got = pro::revocation(cfg, session_of(KEPT));
    if (c.want) {
      ASSERT_TRUE(got);
      EXPECT_EQ(Value(*got), base::json::parse(*c.want));
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
  }
  // A null session means the kept one.
  write("session.json", KEPT);
  // The own name was derived from KEPT, which is now also session.json. Getting at 3 back shows
  // that the null session was replaced by the kept one before the name was formed.
  write(own, R"({"at": 3})");
  EXPECT_EQ(Value(*pro::revocation(cfg, Value())), base::json::parse(R"({"at": 3})"));
}

// Follows one refusal through all its effects: the error thrown, the record written and the
// account key erased.
TEST_F(Revocation, ARevokedAnswerKeepsItsRecordAndErasesTheAccountKeys) {
  FakeAccount site;
  site.get("/v1/pro/status", FakeAccount::json(R"({"error": "access-revoked", "replaced_by": "New\u0007 Desk"})", 403));
  site.start();
  // The session has to name the fake server, because server_state refuses a session that belongs
  // to another address. The changed server also changes the identity, so the record is later
  // looked up with this session and not with KEPT.
  Object session = session_of(KEPT).as_object();
  session.set("server", Value(site.address()));
  pro::_write(cfg, "session.json", Value(session));
  const auto keys = pro::_device_keys(cfg);
  // The key is shown to be present before the call, so its absence afterwards can only come from
  // the refusal.
  keys->remember_account_key(Value("acct-1"), Value(1), std::string(32, '\x01'));
  ASSERT_TRUE(keys->account_key());

  try {
    pro::server_state(site.address(), session, cfg);
    FAIL() << "no failure";
  } catch (const pro::Failed& e) {
    // The name loses its control character but keeps the inner space, and the same cleaned text
    // goes into both the error and the record.
    EXPECT_EQ(e.word(), "device_revoked");
    EXPECT_EQ(base::json::dump(Value(e.extra())), R"({"replaced_by": "New Desk"})");
  }
  const auto record = pro::_read(cfg, pro::revocation_name(Value(session)));
  ASSERT_TRUE(record);
  EXPECT_EQ(*record->string_at("replaced_by"), "New Desk");
  EXPECT_TRUE(record->find("at")->is_float());
  EXPECT_FALSE(keys->account_key());
  // A session with an identity gets its record under its own name alone; the plain file is not
  // written beside it.
  EXPECT_FALSE(pro::_read(cfg, "revoked.json"));
}

// Three sign-ins in a row: over a session with both records, with no session but a plain record,
// and with no record at all. The order matters, since each step starts from the files the one
// before left.
TEST_F(Revocation, ASignInClearsWhatTheRevokedSessionLeft) {
  FakeAccount site;
  site.post("/oauth/token", FakeAccount::json(R"({"access_token": "new", "account_id": "a", "device_id": "d"})"));
  site.start();
  Object previous = session_of(KEPT).as_object();
  pro::_write(cfg, "session.json", Value(previous));
  // The name is taken from the old session before the sign-in replaces session.json, so the test
  // can still look for the old record afterwards.
  const std::string own = pro::revocation_name(Value(previous));
  write(own, R"({"replaced_by": null, "at": 1})");
  write("revoked.json", R"({"replaced_by": null, "at": 1})");
  const auto keys = pro::_device_keys(cfg);
  keys->remember_account_key(Value("acct-1"), Value(1), std::string(32, '\x02'));

  // The code given as last argument leads straight to /oauth/token, the one endpoint this fake
  // site answers.
  const auto session = pro::sign_in(cfg, {}, {}, site.address(), 5, std::string("CODE"));
  EXPECT_EQ(*Value(session).string_at("token"), "new");
  EXPECT_FALSE(pro::_read(cfg, own));
  EXPECT_FALSE(pro::_read(cfg, "revoked.json"));
  EXPECT_FALSE(keys->account_key());
  // same_session compares with what is kept now, so the new session matches and the replaced one
  // does not.
  EXPECT_TRUE(pro::same_session(cfg, Value(session)));
  EXPECT_FALSE(pro::same_session(cfg, Value(previous)));

  // A first sign-in still takes away a revoked.json from before.
  pro::_drop(cfg, "session.json");
  // With session.json gone there is no previous session to derive an own name from, so this covers
  // the plain record by itself.
  write("revoked.json", R"({"at": 1})");
  pro::sign_in(cfg, {}, {}, site.address(), 5, std::string("CODE"));
  EXPECT_FALSE(pro::_read(cfg, "revoked.json"));

  // Without any record the account keys stay.
  keys->remember_account_key(Value("acct-1"), Value(2), std::string(32, '\x03'));
  // Both records are gone by now, and the key survives. Erasing it depends on a revocation record,
  // not on signing in.
  pro::sign_in(cfg, {}, {}, site.address(), 5, std::string("CODE"));
  EXPECT_TRUE(keys->account_key());
}

// Both answers need is_writer to be false; then letter-sent means waiting and letter-stale means
// put out. A writer gets false twice, whatever its replacement says.
TEST(LetterWait, OnlyAComputerThatDoesNotWriteWaitsOrIsPutOut) {
  struct Case {
    std::string_view state;
    bool waits, put_out;
  };
  const Case cases[] = {
      {R"({"device": {"is_writer": false, "replacement": "letter-sent"}})", true, false},
      {R"({"device": {"is_writer": false, "replacement": "letter-stale"}})", false, true},
      {R"({"device": {"is_writer": true, "replacement": "letter-sent"}})", false, false},
      {R"({"device": {"is_writer": true, "replacement": "letter-stale"}})", false, false},
      {R"({"device": {"is_writer": false, "replacement": null}})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(pro::letter_waits(base::json::parse(c.state)), c.waits);
    EXPECT_EQ(pro::letter_put_out(base::json::parse(c.state)), c.put_out);
  }
}

TEST(LetterWait, PollsUntilTheLetterNoLongerWaitsOrTimeIsUp) {
  FakeAccount site;
  // The counter is atomic because the handler runs on a thread of the HTTP server while the test
  // reads it.
  std::atomic<int> asked{0};
  site.get("/v1/pro/status", [&](const httplib::Request&, httplib::Response& r) {
    // Requests 1 and 2 answer with a waiting letter; from request 3 on the computer is the writer
    // and the wait is over.
    const bool waits = ++asked < 3;
    r.set_content(std::string(R"({"device": {"is_writer": )") + (waits ? "false" : "true") + R"(, "replacement": )" +
                      (waits ? "\"letter-sent\"" : "null") + R"(, "replaces": null}})",
                  "application/json");
  });
  site.start();
  core::config::Config cfg;
  Object session;
  session.set("server", Value(site.address()));
  session.set("token", Value("t"));
  const platform::Environment fast = {{"TALVONIX_PRO_POLL", "0.05"}};
  // A wait of 0 asks once.
  EXPECT_TRUE(pro::letter_waits(pro::wait_for_letter(cfg, fast, site.address(), session, 0)));
  EXPECT_EQ(asked.load(), 1);
  // The 30 seconds are an upper limit. Request 2 still waits and request 3 ends the loop, which
  // makes three in all with the single one from before.
  EXPECT_FALSE(pro::letter_waits(pro::wait_for_letter(cfg, fast, site.address(), session, 30)));
  EXPECT_EQ(asked.load(), 3);
}

}  // namespace
