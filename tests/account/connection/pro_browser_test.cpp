#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "account/connection/fake_account.hpp"
#include "account/connection/pro_api.hpp"
#include "account/connection/pro_errors.hpp"
#include "account/connection/pro_files.hpp"
#include "account/connection/pro_sign_in.hpp"
#include "support/env_var.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace pro = account::connection::pro;
using account_test::FakeAccount;
using base::json::Value;

TEST(Pkce, ChallengeIsTheRfc7636Transform) {
  EXPECT_EQ(pro::code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A local peer that opens a connection to a port and sends a request one byte at a time, a
// byte every `every`, for as long as the other side keeps the connection (10 s at most, so a
// server that never lets go fails a test instead of hanging it); closed_after() tells how
// long after the start the other side closed it (negative while it has not).
class Trickler {
 public:
  Trickler(int port, std::chrono::milliseconds every) : m_start(std::chrono::steady_clock::now()) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      throw std::runtime_error("the trickler could not connect");
    }
    m_thread = std::thread([this, every] {
      const std::string request = "GET /callback?state=" + std::string(4096, 'x');
      for (std::size_t i = 0; !m_is_stopping && seconds_since(m_start) < 10; i = (i + 1) % request.size()) {
        if (::send(m_fd, &request[i], 1, MSG_NOSIGNAL) != 1) break;
        pollfd wait{m_fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(every.count())) > 0) break;  // the end, or a refusal
      }
      if (!m_is_stopping && seconds_since(m_start) < 10) m_closed_after = seconds_since(m_start);
    });
  }
  ~Trickler() {
    m_is_stopping = true;
    m_thread.join();
    ::close(m_fd);
  }
  Trickler(const Trickler&) = delete;
  Trickler& operator=(const Trickler&) = delete;

  double closed_after() const { return m_closed_after; }

 private:
  std::chrono::steady_clock::time_point m_start;
  int m_fd = -1;
  std::atomic<bool> m_is_stopping{false};
  std::atomic<double> m_closed_after{-1};
  std::thread m_thread;
};

int port_of(const std::string& redirect_uri) { return std::stoi(redirect_uri.substr(redirect_uri.rfind(':') + 1)); }

class BrowserSignIn : public testing::Test {
 protected:
  BrowserSignIn() {
    cfg.data_dir = home.path().string();
    path.set(home.path().string());  // no xdg-open: no real browser is started
    site.post("/oauth/token", FakeAccount::json(R"({"access_token": "t", "account_id": "a", "device_id": "d"})"));
    site.start();
  }

  struct Outcome {
    std::string word;
    Value token;
  };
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
    httplib::Client client("127.0.0.1", port_of(redirect_uri));
    return client.Get(target.c_str());
  }

  platform_test::TempFolder home;
  support::EnvVar path{"PATH"};
  core::config::Config cfg;
  FakeAccount site;
};

TEST_F(BrowserSignIn, TakesTheCallbackOfItsOwnStateAndExchangesTheCode) {
  testing::internal::CaptureStderr();
  auto flow = start(30);
  const auto [redirect_uri, state] = pending();
  EXPECT_EQ(state.size(), 32u);
  EXPECT_EQ(call_back(redirect_uri, "/favicon.ico?state=" + state)->status, 400);
  // Another state of the same length: its first character differs from the real one's.
  const std::string other = (state.front() == 'x' ? "y" : "x") + state.substr(1);
  EXPECT_EQ(call_back(redirect_uri, "/callback?state=" + other)->status, 400);
  EXPECT_EQ(call_back(redirect_uri, "/callback?code=c1")->status, 400);
  const auto accepted = call_back(redirect_uri, "/callback?code=c0&code=c%2f1%20x&state=" + state + "&error=");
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
  ASSERT_EQ(seen.size(), 1u);
  const std::string& body = seen[0].body;
  const auto verifier_at = body.find("&code_verifier=") + 15;
  const std::string verifier = body.substr(verifier_at, 64);
  EXPECT_NE(err.find("&code_challenge=" + pro::code_challenge(verifier) + "&code_challenge_method=S256&"),
            std::string::npos);
  EXPECT_EQ(body, "grant_type=authorization_code&code=c%2F1+x&code_verifier=" + verifier + "&redirect_uri=" +
                      pro::form_encoded([&] {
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
  EXPECT_EQ(call_back(redirect_uri, "/callback?error=access_denied&code=c&state=" + state)->status, 303);
  EXPECT_EQ(denied.get().word, "login-denied");
  EXPECT_TRUE(site.seen().empty());

  EXPECT_EQ(start(0).get().word, "login-timeout");
  (void)testing::internal::GetCapturedStderr();
  EXPECT_FALSE(pro::_read(cfg, "pending.json"));
  EXPECT_FALSE(call_back(redirect_uri, "/callback?state=" + state));  // the port is closed
}

// A local connection that sent one byte every 2 s kept a 3 s wait alive for 40 s, and the
// token request went out 19.5 s after the browser's callback: the end of the wait waited for
// every connection to finish its request.
TEST_F(BrowserSignIn, ASlowLocalConnectionHoldsNeitherTheWaitNorTheToken) {
  testing::internal::CaptureStderr();
  {
    auto timed_out = start(1.5);
    const auto [redirect_uri, state] = pending();
    const auto start_of_wait = std::chrono::steady_clock::now();
    Trickler slow(port_of(redirect_uri), std::chrono::milliseconds(200));
    EXPECT_EQ(timed_out.get().word, "login-timeout");
    EXPECT_LT(seconds_since(start_of_wait), 2.5);
  }
  {
    auto accepted = start(30);
    const auto [redirect_uri, state] = pending();
    Trickler slow(port_of(redirect_uri), std::chrono::milliseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto callback = std::chrono::steady_clock::now();
    EXPECT_EQ(call_back(redirect_uri, "/callback?code=c&state=" + state)->status, 303);
    const auto got = accepted.get();
    EXPECT_LT(seconds_since(callback), 1.0);
    EXPECT_EQ(got.word, "");
    EXPECT_EQ(site.seen().size(), 1u);
  }
  (void)testing::internal::GetCapturedStderr();
}

// Each request to the endpoint has a time of its own, not only each wait for its next byte.
TEST_F(BrowserSignIn, ARequestThatNeverEndsIsClosedInTime) {
  testing::internal::CaptureStderr();
  auto flow = start(30);
  const auto [redirect_uri, state] = pending();
  {
    Trickler slow(port_of(redirect_uri), std::chrono::milliseconds(100));
    for (int i = 0; i < 100 && slow.closed_after() < 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(slow.closed_after(), 0.0);
    EXPECT_LT(slow.closed_after(), 7.0);
  }
  EXPECT_EQ(call_back(redirect_uri, "/callback?code=c&state=" + state)->status, 303);
  EXPECT_EQ(flow.get().word, "");
  (void)testing::internal::GetCapturedStderr();
}

}  // namespace
