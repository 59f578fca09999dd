/*
 * Runs pro::status, pro::disconnect and pro::utc_iso on a configuration whose data folder lies in
 * a temporary folder, so the session and the other records are real files. A test writes the
 * session first, names the server through the environment it passes, and compares the dumped JSON
 * as text, member order included. FakeAccount plays the server and keeps the requests it saw,
 * which lets a test show that a case sent nothing. The readiness provider is shared by the whole
 * process, so the fixture removes it after each test.
 */
#include "account/connection/pro_status.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "account/connection/fake_account.hpp"
#include "account/connection/pro_device.hpp"
#include "account/connection/pro_files.hpp"
#include "account/connection/pro_revocation.hpp"
#include "account/connection/rules.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace pro = account::connection::pro;
using account_test::FakeAccount;
using base::json::Object;
using base::json::Value;

Value parse(std::string_view text) { return base::json::parse(text); }

class ProStatus : public testing::Test {
 protected:
  ProStatus() {
    cfg.data_dir = (home.path() / "data").string();
    cfg.language = "en";
  }
  // A provider set by a test may hold references to that test's locals, so it must be gone before
  // the next test calls status.
  ~ProStatus() override { pro::set_ready_provider(std::nullopt); }

  // `server` is pasted into the JSON text without escaping, so it must hold no quote or backslash.
  // The device_id "dev" is also the one in the revoke path that the last test serves.
  void keep_session(const std::string& server) {
    pro::_write(cfg, "session.json",
                parse(R"({"server": ")" + server +
                      R"(", "token": "tok", "account_id": "acc", "device_id": "dev", "saved_at": 1.0})"));
  }
  // The answer with its standard error, the readiness lines included.
  std::pair<std::string, std::string> status_with(const platform::Environment& env) {
    // The capture must begin before status runs and end after it. The braces below evaluate left
    // to right, so the dump is made first and the captured text is taken last.
    testing::internal::CaptureStderr();
    const Object out = pro::status(cfg, env);
    return {base::json::dump(Value(out)), testing::internal::GetCapturedStderr()};
  }
  bool has(const std::string& name) const { return std::filesystem::exists(pro::folder(cfg) + "/" + name); }

  platform_test::TempFolder home;
  core::config::Config cfg;
};

TEST_F(ProStatus, SaysWhyNoStateWasRead) {
  FakeAccount site;
  site.get("/v1/pro/status", FakeAccount::json("[1]"));  // a state of the wrong shape
  site.start();
  const std::string here = site.address();
  struct Case {
    std::string label;
    std::string server;  // "" : none set
    std::string session_server;
    std::string want;
  };
  // Each `want` is the whole answer; "ready" is null throughout because no provider is installed.
  // In the third case the two addresses differ only by a final slash, and that is enough to make
  // the session count as one of another server. Port 1 on the loopback address stands for a server
  // that cannot be reached.
  const Case cases[] = {
      {"no server", "", here,
       R"({"connection": "login_required", "message": ")" + pro::say(cfg, "no-server") + R"(", "ready": null})"},
      {"an unsafe server", "http://example.com", here,
       R"({"connection": "unsafe-server", "message": ")" + pro::say(cfg, "unsafe-server") + R"(", "ready": null})"},
      {"a session of another server", here, here + "/",
       R"({"connection": "login_required", "message": ")" + pro::say(cfg, "login_required") + R"(", "ready": null})"},
      {"a broken answer", here, here,
       R"({"connection": "server_error", "message": ")" + pro::say(cfg, "server_answer_broken") +
           R"(", "status": 200, "problem": "bad-answer", "ready": null})"},
      {"out of reach, nothing seen before", "http://127.0.0.1:1", "http://127.0.0.1:1",
       R"({"connection": "offline", "message": ")" + pro::say(cfg, "offline") + R"(", "ready": null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    keep_session(c.session_server);
    platform::Environment env;
    // Without a server the variable is left out altogether, not set to an empty text.
    if (!c.server.empty()) env["TALVONIX_PRO_SERVER"] = c.server;
    EXPECT_EQ(status_with(env).first, c.want);
  }
  // Only the broken answer reached the server; the session of another server sent nothing.
  EXPECT_EQ(site.seen().size(), 1u);
}

TEST_F(ProStatus, TheLastCheckedTimeIsUtcWithMicrosecondsOnlyWhenThereAreAny) {
  EXPECT_EQ(pro::utc_iso(0), "1970-01-01T00:00:00+00:00");
  // 0.25 s gives six digits, .250000. A double of this size moves in steps of about 0.24
  // microseconds, so the next two inputs lie about 0.48 microseconds after and before a full
  // second: the first rounds to no fraction, the second carries into the next second, 05:00:01.
  EXPECT_EQ(pro::utc_iso(1798434000.25), "2026-12-28T05:00:00.250000+00:00");
  EXPECT_EQ(pro::utc_iso(1798434000.0000004), "2026-12-28T05:00:00+00:00");
  EXPECT_EQ(pro::utc_iso(1798434000.9999996), "2026-12-28T05:00:01+00:00");
}

TEST_F(ProStatus, TheReadinessProviderIsAskedWithTheFailureAndItsLinesPrinted) {
  std::string failed_word = "none";
  pro::ReadyProvider ready;
  ready.wait_line = [](std::string_view language) { return "checking in " + std::string(language); };
  ready.check = [&](const core::config::Config&, const platform::Environment&, const Value& st,
                    const pro::Failed* failed) {
    // `failed` is null when status has no failure to report. The check itself never writes
    // "offline", so finding that word later shows that it was called with the failure.
    failed_word = failed ? failed->word() : "none";
    return Value(st.is_null() ? "no state" : "state");
  };
  ready.lines = [](const Value& report, std::string_view) {
    return std::vector<std::string>{"one " + report.as_string(), "two"};
  };
  pro::set_ready_provider(ready);
  keep_session("http://127.0.0.1:1");
  const auto [out, err] = status_with({{"TALVONIX_PRO_SERVER", "http://127.0.0.1:1"}});
  EXPECT_EQ(failed_word, "offline");
  EXPECT_EQ(err, "checking in en\none no state\ntwo\n");
  // The value that check returned becomes the last member of the answer, as well as the input of
  // `lines`.
  EXPECT_TRUE(out.ends_with(R"("ready": "no state"})")) << out;
}

TEST_F(ProStatus, DisconnectWithoutASessionAsksNothingAndStillCleans) {
  pro::_write(cfg, account::connection::rules::PACK, parse("{}"));
  pro::_write(cfg, "revoked.json", parse(R"({"replaced_by": null, "at": 1})"));
  auto keys = pro::_device_keys(cfg);
  keys->remember_account_key(Value("acc"), Value(1), std::string(32, 'k'));
  const Object out = pro::disconnect(cfg, {}, {});
  EXPECT_EQ(base::json::dump(Value(out)),
            R"({"disconnected": true, "server_revoked": false, "note": "the maps and the chats stay on this )"
            R"(computer; the server takes no change from this computer"})");
  EXPECT_FALSE(has(std::string(account::connection::rules::PACK)));
  EXPECT_FALSE(pro::_device_keys(cfg)->account_key());  // the left revoked.json still erased them
  EXPECT_TRUE(has("revoked.json"));                     // records stay
}

TEST_F(ProStatus, DisconnectLeavesASessionThatAnotherSignInWroteMeanwhile) {
  FakeAccount site;
  // Runs while disconnect waits for its answer, so the new session is on disk before disconnect
  // gets to the removal.
  site.post("/v1/devices/dev/revoke", [this, &site](const httplib::Request&, httplib::Response& response) {
    // A sign-in of another process replaces the session while the server is asked.
    pro::_write(cfg, "session.json",
                parse(R"({"server": ")" + site.address() +
                      R"(", "token": "new", "account_id": "acc", "device_id": "dev2", "saved_at": 2.0})"));
    response.set_content("{}", "application/json");
  });
  site.start();
  keep_session(site.address());
  const Object out = pro::disconnect(cfg, {}, {});
  // The revocation of "dev" counts as done even though the session file now belongs to "dev2" and
  // stays.
  EXPECT_EQ(*out.find("server_revoked"), Value(true));
  ASSERT_TRUE(pro::pro_session(cfg));
  EXPECT_EQ(*pro::pro_session(cfg)->find("token"), Value("new"));
  ASSERT_EQ(site.seen().size(), 1u);
  EXPECT_EQ(site.seen()[0].body, "{}");
}

}  // namespace
