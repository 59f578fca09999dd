/*
 * Checks what pro::api sends and how it sorts what comes back: an ApiAnswer with a status, or a
 * Failed with a word such as server_error, offline or unsafe-server. FakeAccount serves
 * well-formed HTTP and notes the requests, RawServer plays broken or silent peers and counts
 * connections, and RetryWaits counts the pauses between attempts. outcome_of folds an answer and a
 * thrown Failed into one Outcome, so tables of cases can compare both. The last test needs no
 * server: it checks the helpers that judge the shape of an answer.
 */
#include "account/connection/pro_api.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>

#include "account/connection/fake_account.hpp"
#include "account/connection/self_signed.hpp"
#include "platform/sys.hpp"
#include "support/env_var.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace pro = account::connection::pro;
using account_test::FakeAccount;
using account_test::RawServer;
using base::json::Object;
using base::json::Value;

// The word and extras a call fails with; word "" when it gives an answer.
struct Outcome {
  std::string word;
  // Also empty for a failure that carries no extras, so it tells nothing without the word.
  Object extra;
  pro::ApiAnswer answer;
};

// Catches Failed alone; an exception of another type passes through and fails the test.
template <typename Call>
Outcome outcome_of(Call call) {
  try {
    return Outcome{"", {}, call()};
  } catch (const pro::Failed& e) {
    return Outcome{e.word(), e.extra(), {}};
  }
}

// Counts the pauses taken before another attempt while it lives. Counting them, not timing the
// call, tells a retry apart from one slow attempt on a loaded machine.
class RetryWaits {
 public:
  RetryWaits()
      : m_counted(platform::sys::nanosleep, [](const timespec* duration, timespec* left) {
          // Sleeps under 0.1 s are left out: 50 ms is 50'000'000 ns and is not counted, 0.5 s is
          // 500'000'000 ns and is. The real sleep still follows, so measured times stay true.
          if (duration->tv_sec > 0 || duration->tv_nsec >= 100'000'000) ++s_waits;
          return ::nanosleep(duration, left);
        }) {
    // The counter outlives the instance, so it starts again from zero here; two instances alive at
    // once would share it.
    s_waits = 0;
  }
  int count() const { return s_waits.load(); }

 private:
  // Static because the replacement lambda captures nothing and so has no object to count in.
  static inline std::atomic<int> s_waits{0};
  platform::sys::Override<int(const timespec*, timespec*)> m_counted;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

Object fields(std::initializer_list<std::pair<std::string, Value>> members) {
  Object out;
  for (const auto& [name, value] : members) out.set(name, value);
  return out;
}

// The order of the calls matters: the checks below find each request by its index, from 0 for the
// status call to 6 for the empty form.
TEST(ProApi, FramesHeadersTokenAndBodies) {
  FakeAccount site;
  site.get(".*", FakeAccount::json(R"({"ok": true})"));
  site.post(".*", FakeAccount::json("{}"));
  site.start();
  const std::string server = site.address();

  EXPECT_EQ(pro::api(server, "GET", "/v1/pro/status?x=1", std::nullopt, "tok").answer,
            Value(fields({{"ok", Value(true)}})));
  (void)pro::api(server, "GET", "/a", std::nullopt, std::string());
  (void)pro::api(server, "POST", "/b");
  (void)pro::api(server, "POST", "/c", Object());
  (void)pro::api(server, "POST", "/d", fields({{"name", Value("Жук")}}));
  (void)pro::api(server, "POST", "/e", fields({{"code", Value("a b&c")}, {"x", Value("~._-")}}), std::nullopt,
                 pro::BodyForm::form);
  (void)pro::api(server, "POST", "/f", Object(), std::nullopt, pro::BodyForm::form);

  const auto seen = site.seen();
  // ASSERT, not EXPECT: with fewer requests the indexing below would read past the end.
  ASSERT_EQ(seen.size(), 7u);
  for (const auto& s : seen) {
    SCOPED_TRACE(s.path);
    EXPECT_EQ(s.header("Talvonix-Protocol"), "1");
  }
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].query, "x=1");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  // This call passed an empty token, which counts as no token and not as a bare "Bearer ".
  EXPECT_FALSE(seen[1].has_header("Authorization"));
  // No body at all sends neither bytes nor a content type, while the empty object of the next call
  // is sent as "{}".
  EXPECT_EQ(seen[2].body, "");
  EXPECT_FALSE(seen[2].has_header("Content-Type"));
  EXPECT_EQ(seen[3].body, "{}");
  EXPECT_EQ(seen[3].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[4].body, R"({"name": "\u0416\u0443\u043a"})");
  // Form encoding turns the space into "+" and "&" into "%26", so the value cannot split into two
  // fields; "~._-" stays as it is.
  EXPECT_EQ(seen[5].body, "code=a+b%26c&x=~._-");
  EXPECT_EQ(seen[5].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[6].body, "");
  // Unlike a missing body, an empty form still names its content type.
  EXPECT_EQ(seen[6].header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST(ProApi, GivesEveryStatusAndRefusesOnlyA2xxThatIsNotJson) {
  FakeAccount other;
  other.get(".*", FakeAccount::json("{}"));
  other.start();
  FakeAccount site;
  site.get("/empty", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
  site.get("/null", FakeAccount::json("null"));
  site.get("/text200", FakeAccount::json("<html>", 200));
  site.get("/text503", FakeAccount::json("<html>", 503));
  site.get("/json401", FakeAccount::json(R"({"error": "x"})", 401));
  // The target is a second server, so a client that followed the redirect would leave a request in
  // other.seen().
  site.get("/moved", [&](const httplib::Request&, httplib::Response& r) {
    r.status = 302;
    r.set_header("Location", other.address() + "/stolen");
    r.set_content(R"({"moved": 1})", "application/json");
  });
  site.start();

  struct Case {
    std::string path;
    int status;
    Value answer;
  };
  // An empty body, and an error body that is not JSON, both give a null answer under their status.
  // No handler matches "/missing", so the library itself answers 404.
  const Case cases[] = {
      {"/empty", 204, Value()},
      {"/null", 200, Value()},
      {"/text503", 503, Value()},
      {"/json401", 401, Value(fields({{"error", Value("x")}}))},
      {"/moved", 302, Value(fields({{"moved", Value(1)}}))},
      {"/missing", 404, Value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = pro::api(site.address(), "GET", c.path);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.answer, c.answer);
  }
  EXPECT_TRUE(other.seen().empty());  // the redirect's target was never asked

  // The same "<html>" body that is accepted under 503 is a failure under 200, where the caller
  // would rely on its content.
  const auto not_json = outcome_of([&] { return pro::api(site.address(), "GET", "/text200"); });
  EXPECT_EQ(not_json.word, "server_error");
  EXPECT_EQ(not_json.extra, fields({{"status", Value(200)}, {"problem", Value("not-json")}}));
}

TEST(ProApi, RefusesAnUnsafeServerBeforeSending) {
  // Three separate grounds: plain http to a host that is not loopback, a query in the server
  // address, and a scheme other than http or https even on loopback.
  for (const char* server : {"http://zez.example", "https://zez.example?x", "ftp://127.0.0.1"}) {
    SCOPED_TRACE(server);
    EXPECT_EQ(outcome_of([&] { return pro::api(server, "GET", "/"); }).word, "unsafe-server");
  }
}

TEST(ProApi, SortsBrokenAnswers) {
  // The status is null here, unlike the not-json failure, which carries the status it came with.
  const Object bad_http = fields({{"status", Value()}, {"problem", Value("bad-http")}});
  struct Case {
    std::string name, reply, word;
    Object extra;
  };
  // Malformed or oversized answers are server_error; answers cut short are offline. 4194305 bytes
  // is one more than 4 MiB (4 * 1024 * 1024 = 4194304). The header stream is 200000 lines of 11
  // bytes, about 2.2 MB without the blank line that ends a head. "broken off" announces 100 bytes
  // and sends 4; the cut chunk announces hexadecimal 10, so 16 bytes, and sends 4.
  const Case cases[] = {
      {"status line", "HTTP/1.1 abc\r\n\r\n", "server_error", bad_http},
      {"no status line", "{\"a\": 1}\n", "server_error", bad_http},
      {"too large", "HTTP/1.1 200 OK\r\nContent-Length: 4194305\r\n\r\n" + std::string(4194305, ' '), "server_error",
       bad_http},
      // libcurl reports these three as if memory ran out or the connection broke.
      {"2 MiB header line", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(2u << 20, 'a') + "\r\n\r\n{}", "server_error",
       bad_http},
      {"endless header stream", "HTTP/1.1 200 OK\r\n" + repeated("X-Line: v\r\n", 200000), "server_error", bad_http},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", "server_error",
       bad_http},
      {"broken off", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\"", "offline", {}},
      {"broken off chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n{\"a\"", "offline", {}},
      {"closed", "", "offline", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda holds c by reference; that holds because the server's destructor joins its thread
    // before the loop moves on.
    RawServer raw([&] { return std::optional<std::string>(c.reply); });
    const auto got = outcome_of([&] { return pro::api(raw.address(), "GET", "/"); });
    EXPECT_EQ(got.word, c.word);
    EXPECT_EQ(got.extra, c.extra);
    // One connection per case: a broken answer is not asked for again, even when the server closed
    // without sending a byte.
    EXPECT_EQ(raw.accepted(), 1);
  }
}

// An error status whose head came whole is an answer, even when its body then breaks: the
// caller still learns that the sign-in is gone (401) instead of hearing "offline".
TEST(ProApi, AnErrorStatusWhoseBodyBreaksIsGivenWithoutItsBody) {
  struct Case {
    std::string name, reply;
    int status;
  };
  // The cut 401 carries a complete JSON object of 20 bytes, but 100 were announced, so the body
  // still counts as broken.
  const Case cases[] = {
      {"cut 401", "HTTP/1.1 401 No\r\nContent-Length: 100\r\n\r\n{\"error\": \"expired\"}", 401},
      {"cut 403", "HTTP/1.1 403 No\r\nContent-Length: 100\r\n\r\n{\"error\": \"access-revoked\"}", 403},
      {"bad chunk 500", "HTTP/1.1 500 No\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", 500},
      {"cut redirect", "HTTP/1.1 302 Moved\r\nLocation: /x\r\nContent-Length: 9\r\n\r\n{}", 302},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw([&] { return std::optional<std::string>(c.reply); });
    const auto got = outcome_of([&] { return pro::api(raw.address(), "GET", "/"); });
    EXPECT_EQ(got.word, "");
    EXPECT_EQ(got.answer.status, c.status);
    // The body is dropped whole: even the readable "access-revoked" of the cut 403 does not reach
    // the caller.
    EXPECT_EQ(got.answer.answer, Value());
  }
}

TEST(ProApi, ARefusedPortIsOfflineAtOnce) {
  int port = 0;
  {
    // Lives just long enough to be given a port by the system. Its destructor closes the listening
    // socket, so a connection to that port is then refused.
    RawServer closed([] { return std::optional<std::string>(""); });
    // The address holds two colons, so the search runs from the end to find the one before the
    // port.
    port = std::stoi(closed.address().substr(closed.address().rfind(':') + 1));
  }
  const RetryWaits waits;
  EXPECT_EQ(outcome_of([&] { return pro::api("http://127.0.0.1:" + std::to_string(port), "GET", "/"); }).word,
            "offline");
  EXPECT_EQ(waits.count(), 0);  // no wait before a retry: a refusal is never sent again
}

TEST(ProApi, SilenceAfterTheRequestIsOfflineWithoutAnotherAttempt) {
  // An empty optional makes the server keep the connection open without answering, whereas an
  // empty string would close it.
  RawServer silent([] { return std::optional<std::string>(); });
  EXPECT_EQ(outcome_of([&] { return pro::api(silent.address(), "GET", "/"); }).word, "offline");
  // The request has already gone out, so a second attempt could make the server act on it twice.
  EXPECT_EQ(silent.accepted(), 1);
}

// The silence limit is the same with a body as without one: the bytes of the request sent do
// not keep a silent server's answer waited for.
TEST(ProApi, ASilentServerEndsTheCallAtTheTimeoutWhateverTheBody) {
  // The second body is over 2000 bytes of JSON and makes the call a POST; the first sends no body.
  const std::optional<Object> bodies[] = {std::nullopt, fields({{"name", Value(repeated("x", 2000))}})};
  for (const auto& body : bodies) {
    SCOPED_TRACE(body ? "POST" : "GET");
    RawServer silent([] { return std::optional<std::string>(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome_of([&] { return pro::api(silent.address(), body ? "POST" : "GET", "/", body); }).word, "offline");
    // The bound allows one timeout plus a second of slack.
    EXPECT_LT(seconds_since(start), pro::TIMEOUT + 1);
  }
}

// Here a retry repeats nothing: before the TLS handshake is complete no request has been sent,
// unlike the silence after a plain request.
TEST(ProApi, APeerThatNeverAnswersTlsIsTriedThreeTimes) {
  RawServer silent([] { return std::optional<std::string>(); });
  const auto start = std::chrono::steady_clock::now();
  const RetryWaits waits;
  EXPECT_EQ(outcome_of([&] { return pro::api(silent.https_address(), "GET", "/"); }).word, "offline");
  EXPECT_EQ(silent.accepted(), 3);
  // Three attempts have two gaps between them, and no pause follows the last one.
  EXPECT_EQ(waits.count(), 2);
  // A lower bound: the two pauses make 1.5 s together and 0.5 s is allowed for rounding, so the
  // call must last at least three timeouts plus 1 s.
  EXPECT_GE(seconds_since(start), 3 * pro::TIMEOUT + 1.5 - 0.5);  // three handshakes and two pauses
}

TEST(ProApi, ASelfSignedServerIsOfflineWithoutRetry) {
  platform_test::TempFolder folder;
  const auto pem = account_test::write_self_signed(folder.path());
  httplib::SSLServer server(pem.certificate.c_str(), pem.key.c_str());
  ASSERT_TRUE(server.is_valid());
  // Atomic because the handler runs on a thread of the server while the test reads it.
  std::atomic<int> asked{0};
  server.Get(".*", [&](const httplib::Request&, httplib::Response& r) {
    ++asked;
    r.set_content("{}", "application/json");
  });
  // Binding comes before the thread starts, so the port is known here and connections can queue.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const RetryWaits waits;
  const auto got = outcome_of([&] { return pro::api("https://127.0.0.1:" + std::to_string(port), "GET", "/"); });
  // Stop must come before join, since listen_after_bind returns only when the server stops. Both
  // come before the checks, and a std::thread destroyed while still joinable would end the
  // process.
  server.stop();
  thread.join();
  EXPECT_EQ(got.word, "offline");
  // The handshake fails on the certificate, so the request never reaches the handler.
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(waits.count(), 0);  // a certificate that does not verify is never tried again
}

TEST(ProApi, PlainLoopbackGoesRoundAConfiguredProxy) {
  FakeAccount site;
  site.get(".*", FakeAccount::json("{}"));
  site.start();
  // Refuses whatever it is asked, so a call that went through it could not come back with 200.
  RawServer proxy([] { return std::optional<std::string>("HTTP/1.1 403 No\r\nContent-Length: 0\r\n\r\n"); });
  support::EnvVar http_proxy("http_proxy");
  support::EnvVar https_proxy("https_proxy");
  support::EnvVar no_proxy("no_proxy");
  http_proxy.set(proxy.address());
  https_proxy.set(proxy.address());
  // An inherited exception for loopback would let the test pass without the client's own rule.
  no_proxy.unset();
  // The address rule takes the scheme in any letter case, and so does the client.
  const std::string loopback = site.address().substr(std::string_view("http").size());
  for (const std::string scheme : {"http", "HTTP", "Http"}) {
    SCOPED_TRACE(scheme);
    EXPECT_EQ(pro::api(scheme + loopback, "GET", "/x").status, 200);
  }
  EXPECT_EQ(site.seen().size(), 3u);
  EXPECT_EQ(proxy.accepted(), 0);
  // https follows the proxy of the environment: the proxy is asked, and its refusal is offline.
  int asked = 0;
  for (const char* server : {"https://zez.example", "HTTPS://zez.example"}) {
    SCOPED_TRACE(server);
    EXPECT_EQ(outcome_of([&] { return pro::api(server, "GET", "/"); }).word, "offline");
    // The counter rises before the comparison, so the proxy must have been asked once after the
    // first server and twice after the second: its refusal is not retried.
    EXPECT_EQ(proxy.accepted(), ++asked);
  }
}

TEST(ProApi, AnswerChecks) {
  EXPECT_EQ(pro::bad_answer().extra(), fields({{"status", Value(200)}, {"problem", Value("bad-answer")}}));
  EXPECT_EQ(pro::bad_answer(201).word(), "server_error");

  const auto parse = [](std::string_view text) { return base::json::parse(text); };
  // A single space passes: the token must be a non-empty text, but it is not trimmed first.
  EXPECT_TRUE(pro::token_ok(parse(R"({"access_token": " ", "account_id": "a", "device_id": "d"})")));
  // In turn: an account id that is a number, a missing device id, an empty token, and an array in
  // place of the object.
  for (const char* bad :
       {R"({"access_token": "t", "account_id": 1, "device_id": "d"})", R"({"access_token": "t", "account_id": "a"})",
        R"({"access_token": "", "account_id": "a", "device_id": "d"})", R"(["t"])"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(pro::token_ok(parse(bad)));
  }

  struct Case {
    std::string_view st;
    bool want;
  };
  // is_writer must be present and a real boolean, so the text "true" fails. replacement may be
  // absent, null or one of the two letter words; replaces may be absent, null or a text.
  const Case cases[] = {
      {R"({"device": {"is_writer": false}})", true},
      {R"({"device": {"is_writer": true, "replacement": "letter-sent", "replaces": "Box"}})", true},
      {R"({"device": {"is_writer": true, "replacement": null, "replaces": null}})", true},
      {R"({"device": {"is_writer": true, "replacement": "letter-stale"}})", true},
      {R"({"device": {}})", false},
      {R"({"device": {"is_writer": "true"}})", false},
      {R"({"device": {"is_writer": true, "replacement": "letter"}})", false},
      {R"({"device": {"is_writer": true, "replaces": 3}})", false},
      {R"({"device": []})", false},
      {R"([])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.st);
    EXPECT_EQ(pro::state_ok(parse(c.st)), c.want);
  }
}

}  // namespace
