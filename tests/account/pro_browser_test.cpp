/*
 * Runs the browser sign-in against a fake account site and plays the browser's part itself. The
 * sign-in blocks until its callback comes, so start() puts it on another thread, pending() reads
 * the redirect address and state it wrote to pending.json, and call_back() sends requests to its
 * local port. The future's result is taken before the site's log and the captured stderr are
 * checked, since both are filled while the flow runs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "account/fake_account.hpp"
#include "account/pro_api.hpp"
#include "account/pro_errors.hpp"
#include "account/pro_files.hpp"
#include "account/pro_sign_in.hpp"
#include "support/env_var.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace pro = account::pro;
using account_test::FakeAccount;
using base::json::Value;

TEST(Pkce, ChallengeIsTheRfc7636Transform) {
  EXPECT_EQ(pro::code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

class BrowserSignIn : public testing::Test {
 protected:
  BrowserSignIn() {
    cfg.data_dir = home.path().string();
    path.set(home.path().string());  // no xdg-open: no real browser is started
    site.post("/oauth/token", FakeAccount::json(R"({"access_token": "t", "account_id": "a", "device_id": "d"})"));
    site.start();
  }

  // How a flow ended: an empty `word` with the token on success, or the word of pro::Failed with a
  // default Value.
  struct Outcome {
    std::string word;
    Value token;
  };
  // Only pro::Failed becomes an Outcome; another exception is kept in the future and comes out of
  // get(). The task uses the fixture through `this`, which holds because a future from std::async
  // waits for its task when destroyed.
  std::future<Outcome> start(double wait) {
    return std::async(std::launch::async, [this, wait] {
      try {
        return Outcome{"", pro::sign_in_browser(cfg, {}, site.address(), wait)};
      } catch (const pro::Failed& e) {
        return Outcome{e.word(), Value()};
      }
    });
  }
  // The pending sign-in once it is written: its redirect address and state.
  std::pair<std::string, std::string> pending() {
    // The file appears at some moment after start(), so it is polled: 500 tries 10 ms apart, about
    // five seconds.
    for (int i = 0; i < 500; ++i) {
      if (const auto p = pro::_read(cfg, "pending.json"); p && p->is_object()) {
        return {p->as_object().find("redirect_uri")->as_string(), p->as_object().find("state")->as_string()};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no pending.json";
    return {};
  }
  static httplib::Result call_back(const std::string& redirect_uri, const std::string& target) {
    const auto port = std::stoi(redirect_uri.substr(redirect_uri.rfind(':') + 1));
    httplib::Client client("127.0.0.1", port);
    return client.Get(target.c_str());
  }

  platform_test::TempFolder home;
  support::EnvVar path{"PATH"};
  core::config::Config cfg;
  FakeAccount site;
};

TEST_F(BrowserSignIn, TakesTheCallbackOfItsOwnStateAndExchangesTheCode) {
  // Capturing must begin before the flow starts, as the flow's thread prints the address.
  testing::internal::CaptureStderr();
  auto flow = start(30);
  const auto [redirect_uri, state] = pending();
  EXPECT_EQ(state.size(), 32u);
  // Three requests are refused: a wrong path with the right state, a state with its first
  // character changed, and no state. None may end the flow, or the next request would find no
  // listener.
  EXPECT_EQ(call_back(redirect_uri, "/favicon.ico?state=" + state)->status, 400);
  EXPECT_EQ(call_back(redirect_uri, "/callback?state=x" + state.substr(1))->status, 400);
  EXPECT_EQ(call_back(redirect_uri, "/callback?code=c1")->status, 400);
  // With a repeated `code` the last one counts, so c1 is exchanged below; an empty `error` is no
  // refusal.
  const auto accepted = call_back(redirect_uri, "/callback?code=c0&code=c1&state=" + state + "&error=");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 303);
  EXPECT_EQ(accepted->get_header_value("Location"), site.address() + "/pro?from=talvonix");
  EXPECT_EQ(accepted->get_header_value("Cache-Control"), "no-store");
  const auto got = flow.get();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got.word, "");
  EXPECT_EQ(got.token.as_object().find("device_id")->as_string(), "d");
  EXPECT_FALSE(pro::_read(cfg, "pending.json"));

  const std::string line = "Открываю браузер для входа. Если он не открылся, откройте адрес: " + site.address() +
                           "/oauth/authorize?response_type=code&client_id=talvonix-desktop&redirect_uri=";
  EXPECT_EQ(err.rfind(line, 0), 0u) << err;
  const auto seen = site.seen();
  // One request in all: the refused callbacks led to no exchange.
  ASSERT_EQ(seen.size(), 1u);
  const std::string& body = seen[0].body;
  // 15 is the length of "&code_verifier="; the verifier is the 64 characters after it.
  const auto verifier_at = body.find("&code_verifier=") + 15;
  const std::string verifier = body.substr(verifier_at, 64);
  // The challenge printed in the address must come from the very verifier sent later with the
  // code.
  EXPECT_NE(err.find("&code_challenge=" + pro::code_challenge(verifier) + "&code_challenge_method=S256&"),
            std::string::npos);
  EXPECT_EQ(body, "grant_type=authorization_code&code=c1&code_verifier=" + verifier + "&redirect_uri=" +
                      pro::form_encoded([&] {
                        // Encoding a form with the single key "r" gives "r=" and the encoded
                        // address; substr(2) drops the "r=".
                        base::json::Object o;
                        o.set("r", Value(redirect_uri));
                        return o;
                      }())
                          .substr(2) +
                      "&client_id=talvonix-desktop");
}

TEST_F(BrowserSignIn, ARefusalOrNoAnswerEndsWithoutAToken) {
  testing::internal::CaptureStderr();
  auto denied = start(30);
  const auto [redirect_uri, state] = pending();
  // An error with the right state ends the flow even beside a code, and the browser is still
  // redirected.
  EXPECT_EQ(call_back(redirect_uri, "/callback?error=access_denied&code=c&state=" + state)->status, 303);
  EXPECT_EQ(denied.get().word, "login-denied");
  EXPECT_TRUE(site.seen().empty());

  // With a wait of 0 and no callback, the flow ends by itself.
  EXPECT_EQ(start(0).get().word, "login-timeout");
  (void)testing::internal::GetCapturedStderr();
  EXPECT_FALSE(pro::_read(cfg, "pending.json"));
  EXPECT_FALSE(call_back(redirect_uri, "/callback?state=" + state));  // the port is closed
}

}  // namespace
