// `serve` as the real launcher runs it, on a profile linked through connect against the
// stand-in account server: the maps page with its key, a write that reaches the server signed
// with the enrolled key and refreshes the cached snapshot, the refusals of a foreign page, a
// wrong host and another local user, and a second bridge that cannot take the port.
#include <gtest/gtest.h>
#include <httplib.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/store/sqlite_db.hpp"
#include "e2e/map_site.hpp"
#include "support/sandbox.hpp"
#include "support/tcp_state.hpp"

namespace {

namespace fs = std::filesystem;
using map_test::MapSite;
using support::Sandbox;

constexpr const char* TESTER = "talvonix-tester";
constexpr const char* RUNUSER = "/usr/sbin/runuser";

httplib::Client client() {
  httplib::Client c("127.0.0.1", 18887);
  c.set_connection_timeout(2, 0);
  c.set_read_timeout(15, 0);
  return c;
}

// A running `serve`, stopped by its pid when the test ends.
class Serving {
 public:
  explicit Serving(const Sandbox& box) : m_pid(box.start_program(TALVONIX_VUZIRU_EXE, {"serve", "ignored"})) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (const auto r = client().Get("/ready"); r && r->status == 404) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "serve did not start listening on 127.0.0.1:18887";
  }
  ~Serving() {
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

 private:
  int m_pid;
};

class EditorBridgeServe : public testing::Test {
 protected:
  EditorBridgeServe() {
    box.set_env("TALVONIX_CONFIG", (box.home() / "no-config.json").string());
    site.script("init", {{200, R"({"code": 0, "stdout": "maps made\n"})"}});
    const auto linked = box.run({"connect", "--server", site.address(), "--code", "IC-1"});
    EXPECT_EQ(linked.exit_code, 0) << linked.err;
    site.script("page", {{200, R"({"code": 0, "revision": 4, "stdout": "<p>ёж</p><script>)"
                               R"(const KEY = /*PAGE-KEY-START*/null/*PAGE-KEY-END*/;</script>"})"}});
  }
  // The revision of the cached snapshot.
  std::int64_t cached_revision() const {
    const fs::path cache = box.home() / ".talvonix" / "vuziru" / "profile.cache" / "client.sqlite3";
    auto db = core::store::sqlite::Connection::open(cache.string());
    const auto rows = db.query("SELECT revision FROM snapshots");
    return rows.empty() ? -1 : std::get<std::int64_t>(rows[0][0]);
  }

  // The key of a page fetched through `c`, or "" when none came.
  static std::string page_key(httplib::Client& c) {
    const auto page = c.Get("/");
    const std::string marker = "/*PAGE-KEY-START*/\"";
    const auto at = page ? page->body.find(marker) : std::string::npos;
    return at == std::string::npos ? std::string() : page->body.substr(at + marker.size(), 64);
  }

  // The page's edit of F1 (before "a") to `text`, as the page sends it.
  static httplib::Result edit_record(httplib::Client& c, const std::string& key, const std::string& text) {
    return c.Post("/talvonix/edit", {{"X-Talvonix", "1"}},
                  R"({"key": ")" + key + R"(", "map": "fact", "id": "F1", "before": "a", "text": ")" + text + "\"}",
                  "application/json");
  }

  MapSite site;
  Sandbox box;
};

TEST_F(EditorBridgeServe, ServesThePageWithItsKeyAndSendsAWriteSigned) {
  const Serving serving(box);
  auto c = client();
  const auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  for (const auto& [name, value] : page->headers) {
    EXPECT_EQ(name.rfind("Access-Control-", 0), std::string::npos) << name;
  }
  const std::string marker = "/*PAGE-KEY-START*/\"";
  const auto at = page->body.find(marker);
  ASSERT_NE(at, std::string::npos) << page->body;
  const std::string key = page->body.substr(at + marker.size(), 64);
  EXPECT_EQ(page->body, "<p>ёж</p><script>const KEY = /*PAGE-KEY-START*/\"" + key + "\"/*PAGE-KEY-END*/;</script>");
  ASSERT_EQ(site.rpcs("page").size(), 1u);
  EXPECT_FALSE(site.rpcs("page")[0].is_signed);

  site.script("edit", {{200, R"({"code": 0, "revision": 5, "stdout": "{\"saved\": \"ёж\"}"})"}});
  site.revision = 5;
  const std::string edit = R"({"key": ")" + key + R"(", "map": "fact", "id": "F1", "before": "a", "text": "ёж"})";
  const httplib::Headers own = {{"X-Talvonix", "1"}, {"Origin", "http://127.0.0.1:18887"}};
  const auto written = c.Post("/talvonix/edit", own, edit, "application/json");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->status, 200);
  EXPECT_EQ(written->body, R"({"saved": "ёж"})");
  const auto edits = site.rpcs("edit");
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_TRUE(edits[0].verifies) << edits[0].body;
  EXPECT_EQ(*edits[0].parsed.find("base_revision"), base::json::Value(4));
  EXPECT_EQ(*edits[0].parsed.find("changes"), base::json::parse(R"({"text": "ёж"})"));
  EXPECT_EQ(cached_revision(), 5);

  // A page of another site, a wrong host: refused before any work.
  struct Case {
    const char* what;
    httplib::Headers headers;
  };
  const Case cases[] = {
      {"foreign origin", {{"X-Talvonix", "1"}, {"Origin", "http://evil.example"}}},
      {"origin null", {{"X-Talvonix", "1"}, {"Origin", "null"}}},
      {"localhost", {{"X-Talvonix", "1"}, {"Host", "localhost:18887"}}},
  };
  for (const auto& kase : cases) {
    SCOPED_TRACE(kase.what);
    const auto refused = c.Post("/talvonix/edit", kase.headers, edit, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(refused->body, R"({"error": "origin"})");
    const auto got = c.Get("/", kase.headers);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 403);
  }
  EXPECT_EQ(site.rpcs("edit").size(), 1u);
  EXPECT_EQ(site.rpcs("page").size(), 1u);
}

TEST_F(EditorBridgeServe, ASecondBridgeCannotTakeThePort) {
  const Serving serving(box);
  const auto second = box.run({"serve"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out, "http://127.0.0.1:18887\n");
  EXPECT_EQ(second.err, "talvonix: cannot listen on 127.0.0.1:18887: the address is in use or not available\n");
  // The first one still answers.
  const auto r = client().Get("/nothing");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST_F(EditorBridgeServe, AProfileThatCannotBeUsedEndsServeBeforeItsAddressLine) {
  const fs::path profile = box.home() / ".talvonix" / "vuziru" / "profile.json";
  auto doc = base::json::parse(box.read(profile)).as_object();
  doc.set("url", base::json::Value("http://127.0.0.1:1"));
  box.write(box.root() / "other-server.json", base::json::dump(base::json::Value(doc)));
  struct Case {
    const char* what;
    std::string profile, err;
  };
  const Case cases[] = {
      {"session of another server", (box.root() / "other-server.json").string(),
       "talvonix: session belongs to another server\n"},
      {"missing", (box.root() / "none.json").string(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    box.set_env("EXPERIMENT_PROFILE", c.profile);
    const auto r = box.run({"serve"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.err.rfind("talvonix: ", 0), 0u) << r.err;
  }
  EXPECT_TRUE(site.rpcs("page").empty());
}

// The same edit sent again through the same page after another edit of the record was saved
// is a change of its own: it goes to the server under a new request id (a server that keeps
// each id's first answer would otherwise give the first edit's answer for a value it no longer
// holds), and the answer is the server's answer to it.
TEST_F(EditorBridgeServe, AnEditSentAgainAfterAnotherWasSavedIsSentAnew) {
  const Serving serving(box);
  auto c = client();
  const std::string key = page_key(c);
  ASSERT_EQ(key.size(), 64u);
  site.script("edit", {{200, R"({"code": 0, "revision": 5, "stdout": "{\"saved\": 30}"})"},
                       {200, R"({"code": 0, "revision": 6, "stdout": "{\"saved\": 45}"})"},
                       {200, R"({"code": 0, "revision": 7, "stdout": "{\"saved\": \"30 again\"}"})"}});
  const auto edit = [&](const std::string& text) {
    const auto r = edit_record(c, key, text);
    return r ? r->body : std::string("(no answer)");
  };
  EXPECT_EQ(edit("30"), R"({"saved": 30})");
  EXPECT_EQ(edit("45"), R"({"saved": 45})");
  EXPECT_EQ(edit("30"), R"({"saved": "30 again"})");
  const auto edits = site.rpcs("edit");
  ASSERT_EQ(edits.size(), 3u);
  EXPECT_NE(*edits[2].parsed.find("request_id"), *edits[0].parsed.find("request_id"));
  EXPECT_EQ(*edits[2].parsed.find("base_revision"), base::json::Value(6));
  for (const auto& e : edits) EXPECT_TRUE(e.verifies) << e.body;
}

// Two edits of one record applied with both answers lost, then the first edit sent again
// through the same page: its request, sent again, would bring back the server's stored answer
// for a value it no longer holds. It is held back, nothing is sent, and the open request that
// settles it is named.
TEST_F(EditorBridgeServe, TwoLostAnswersInARowThenTheFirstEditAgainIsHeldBack) {
  const Serving serving(box);
  auto c = client();
  const std::string key = page_key(c);
  ASSERT_EQ(key.size(), 64u);
  site.script("edit", {{200, R"({"code": 0, "revision": 5, "stdout": "{\"saved\": 30}"})"},
                       {200, R"({"code": 0, "revision": 6, "stdout": "{\"saved\": 45}"})"}});
  site.lost_answers = 2;
  const auto edit = [&](const std::string& text) { return edit_record(c, key, text); };
  for (const std::string text : {"30", "45"}) {
    const auto r = edit(text);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 504);
  }
  const auto edits = site.rpcs("edit");
  ASSERT_EQ(edits.size(), 2u);
  const std::string first = edits[0].parsed.find("request_id")->as_string();

  const auto again = edit("30");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);
  EXPECT_EQ(again->body, R"({"error": "Прежний запрос )" + first +
                             R"( с тем же изменением не завершён, а после него отправлялись другие изменения карт. )"
                             R"(Завершите его: talvonix --retry )" +
                             first + R"(, затем повторите изменение."})");
  EXPECT_EQ(site.rpcs("edit").size(), 2u);
}

TEST_F(EditorBridgeServe, RefusesAnotherLocalUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can send a request as another user: scripts/test.sh run by root runs this test";
  }
  if (::getpwnam(TESTER) == nullptr) GTEST_SKIP() << "no test user: scripts/test.sh makes it";
  if (box.run_program(RUNUSER, {"-u", TESTER, "--", "test", "-x", TALVONIX_PAGE_CLIENT}).exit_code != 0) {
    GTEST_SKIP() << TESTER << " cannot run " << TALVONIX_PAGE_CLIENT;
  }
  const Serving serving(box);
  // Our own user gets the page, through the same client.
  auto r = box.run_program(TALVONIX_PAGE_CLIENT, {"GET", "/"});
  EXPECT_EQ(r.out.substr(0, 4), "200\n") << r.out << r.err;
  r = box.run_program(RUNUSER, {"-u", TESTER, "--", TALVONIX_PAGE_CLIENT, "GET", "/"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "403\n{\"error\": \"origin\"}");
  r = box.run_program(RUNUSER, {"-u", TESTER, "--", TALVONIX_PAGE_CLIENT, "POST", "/talvonix/edit", "X-Talvonix: 1"},
                      R"({"key": "k", "map": "fact", "id": "F1", "before": "a"})");
  EXPECT_EQ(r.out, "403\n{\"error\": \"origin\"}");
  // A request that a busy bridge reads only after its socket has closed: the closed socket
  // lives on as a stub that the kernel reports with uid 0, root's own. The stub leaves
  // FIN_WAIT2 when the bridge answers or closes, and only then is the count of page requests
  // final.
  r = box.run_program(RUNUSER, {"-u", TESTER, "--", TALVONIX_PAGE_CLIENT, "SEND-AND-CLOSE", "/"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto is_over = [](const std::string& state) { return state != "04" && state != "05"; };
  EXPECT_TRUE(support::wait_for_tcp_state(std::stoi(r.out), 18887, is_over, 15)) << "the bridge never answered";
  EXPECT_EQ(site.rpcs("page").size(), 1u);
  EXPECT_TRUE(site.rpcs("edit").empty());
}

}  // namespace
