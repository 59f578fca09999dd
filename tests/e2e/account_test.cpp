// The account connection run through maps_probe account against a stand-in account server on
// 127.0.0.1 in the test process: each sign-in flow keeps a private session for its server, the
// server state becomes the command answer or an error line in the configured language, the
// writer computer takes its account key, a kept sign-in of another address sends nothing, and
// a failed write leaves the old file and no temporary one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "account/cipher/account_key.hpp"
#include "account/cipher/cipher.hpp"
#include "account/connection/fake_account.hpp"
#include "account/connection/rules_key.hpp"
#include "account/handoffs.hpp"
#include "base/json.hpp"
#include "platform/faults.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
namespace cipher = account::cipher;
using account_test::FakeAccount;
using account_test::RawServer;
using base::json::Value;
using support::RunOutput;
using support::Sandbox;

// Drives the account commands from outside: a test starts the probe program in a sandboxed home,
// lets it talk over loopback HTTP to a server in the test process, then judges the exit code, the
// output, the files under .talvonix/pro and the recorded requests. World joins the two sides by
// putting the server's address into the sandbox's environment. AccountSite answers from a table
// keyed by method and path, so answers must be set before the command that needs them starts. They
// can be replaced between runs, while recorded requests add up over a World's life, and the tests'
// counts rely on that.
const std::string PROBE = TALVONIX_MAPS_PROBE;
const std::string FAKE_BROWSER = TALVONIX_FAKE_BROWSER;

constexpr std::string_view TOKEN_ANSWER =
    R"({"access_token": "tok-1", "account_id": "acct-1", "device_id": "dev-1", "token_type": "bearer"})";
// The text itself contains a closing parenthesis followed by a quote, which would end an ordinary
// raw string; the "~" in the delimiter prevents that.
constexpr std::string_view SECRET_STORE =
    R"~("secret_store": "file-0600 (the keychain of the system is not connected yet)")~";

// An account server whose answers the test sets per method and path; the browser's visit of
// the authorization page is sent on to the redirect address it names, with a code or a refusal.
class AccountSite {
 public:
  AccountSite() {
    const auto serve = [this](const httplib::Request& request, httplib::Response& response) {
      // The HTTP library calls the handler on its own threads while the test thread may be setting
      // answers, so both sides take this lock before they touch the tables.
      std::lock_guard lock(m_mutex);
      // Taken from whichever request carries the parameter, the latest one winning. An empty
      // m_box_key therefore means that no request has sent a key, which the install code case
      // checks.
      if (request.has_param("box_key")) m_box_key = request.get_param_value("box_key");
      if (request.path == "/oauth/authorize") {
        response.status = 302;
        // The state parameter goes back unchanged, since an OAuth client compares it with the one
        // it sent. With the default answer the browser is sent to the redirect address followed by
        // "?code=auth-code-1&state=...".
        response.set_header("Location", request.get_param_value("redirect_uri") + "?" + m_authorize_answer +
                                            "&state=" + request.get_param_value("state"));
        return;
      }
      // The path holds no query, so "/v1/rules" and "/v1/rules?have=r1" share the key "GET
      // /v1/rules".
      const std::string key = request.method + " " + request.path;
      // A sequence of answers is given one by one; its last answer stays.
      if (auto queued = m_queued.find(key); queued != m_queued.end() && !queued->second.empty()) {
        // The head of the queue becomes the standing answer. With three letter answers and a
        // writer answer queued, request four moves the writer answer here, and request five finds
        // the queue empty and gets it again. A queued answer also replaces one set through
        // answer().
        m_answers[key] = queued->second.front();
        queued->second.erase(queued->second.begin());
      }
      const auto it = m_answers.find(key);
      // An answer that was not set is a plain 404, and tests make use of it: the connect test sets
      // no handoff answer and expects the account key to be reported as "none".
      if (it == m_answers.end()) {
        response.status = 404;
        return;
      }
      response.status = it->second.status;
      if (!it->second.location.empty()) response.set_header("Location", it->second.location);
      response.set_content(it->second.body, "application/json");
    };
    // The pattern matches any path, so the choice of the answer is left to the handler. Both
    // routes are registered before the server starts taking requests.
    site.get(".*", serve);
    site.post(".*", serve);
    site.start();
  }

  void answer(const std::string& method_and_path, int status, std::string body, std::string location = "") {
    std::lock_guard lock(m_mutex);
    // Replaces the standing answer for this key but leaves a queue alone: answers still queued are
    // given first and overwrite this one.
    m_answers[method_and_path] = {status, std::move(body), std::move(location)};
  }
  // Answers given in turn, one per request, the last of them to every later request.
  void answer_in_turn(const std::string& method_and_path, const std::vector<std::pair<int, std::string>>& answers) {
    std::lock_guard lock(m_mutex);
    auto& queue = m_queued[method_and_path];
    // Appends to what is already queued for the key; nothing is cleared.
    for (const auto& [status, body] : answers) queue.push_back({status, body, ""});
  }
  // What the authorization page sends the browser back with ("code=..." or "error=...").
  void authorize_with(std::string query) {
    std::lock_guard lock(m_mutex);
    m_authorize_answer = std::move(query);
  }
  std::string box_key() {
    std::lock_guard lock(m_mutex);
    return m_box_key;
  }
  std::string address() const { return site.address(); }
  // Gives copies of the requests for one path in the order the server recorded them. The
  // comparison is on the whole path, and the query is a separate field of the record.
  std::vector<FakeAccount::Seen> seen(const std::string& path) const {
    std::vector<FakeAccount::Seen> out;
    for (const auto& s : site.seen()) {
      if (s.path == path) out.push_back(s);
    }
    return out;
  }

  // Public so that a test can count the requests of all paths at once or install its own handler
  // ahead of the routing.
  FakeAccount site;

 private:
  std::mutex m_mutex;
  struct Answer {
    int status;
    std::string body, location;
  };
  std::map<std::string, Answer> m_answers;
  std::map<std::string, std::vector<Answer>> m_queued;
  // A sign-in through the browser succeeds unless a test asks for a refusal with authorize_with().
  std::string m_authorize_answer = "code=auth-code-1";
  std::string m_box_key;
};

// A sandbox whose PATH holds only its own bin folder (so no real browser is ever started) and
// the account server it talks to.
struct World {
  // The members declared at the end are constructed before this body runs, so the sandbox exists
  // and the server already has its address when the environment is filled.
  World() {
    fs::create_directories(bin());
    box.set_env("PATH", bin().string());
    // In seconds, and generous enough for runs that are meant to succeed; tests of the time-out
    // set a shorter value afterwards.
    box.set_env("TALVONIX_CONNECT_WAIT", "30");
    box.set_env("FAKE_BROWSER_LOG", log().string());
    box.set_env("TALVONIX_PRO_SERVER", site.address());
  }

  fs::path bin() const { return box.root() / "bin"; }
  fs::path log() const { return box.root() / "browser.log"; }
  fs::path pro() const { return box.home() / ".talvonix/pro"; }
  // xdg-open is the usual command for opening an address on a Linux desktop. Tests that do not
  // call this have no browser at all, because PATH holds just this folder.
  void put_browser_on_path() const { fs::create_symlink(FAKE_BROWSER, bin() / "xdg-open"); }
  void use_language(const std::string& language) const {
    box.write(box.home() / ".talvonix/config.json", R"({"version": 1, "language": ")" + language + R"("})");
  }
  // Writes the sign-in straight to disk, so a test can begin signed in without any token request
  // being recorded. The server has to be spelled exactly as the program will address it: one
  // trailing slash more and the sign-in no longer counts.
  void keep_session(const std::string& server, const std::string& token = "tok-1") const {
    box.write(pro() / "session.json", R"({"server": ")" + server + R"(", "token": ")" + token +
                                          R"(", "account_id": "acct-1", "device_id": "dev-1", "saved_at": 1.5})");
  }
  // Taken by value because the leading word is inserted into the list: {"status"} starts the probe
  // with "account status".
  RunOutput probe(std::vector<std::string> words) const {
    words.insert(words.begin(), "account");
    return box.run_program(PROBE, words);
  }

  Sandbox box;
  AccountSite site;
};

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // A directory iterator promises no order, so the names are sorted to make lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Keeps the order in which the object holds its members, so comparing with a list checks the order
// of the output as well as its content.
std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> keys;
  for (const auto& m : object.as_object()) keys.push_back(m.key);
  return keys;
}

// ---- Sign-in --------------------------------------------------------------------------------

const std::string AUTHORIZATION =
    R"({"verification_uri": "https://zez.example/device", "user_code": "WXYZ-1234", "device_code": "dc-1", )"
    R"("expires_in": 600, "interval": 1})";

TEST(AccountSignIn, EachFlowKeepsAPrivateSessionForItsServer) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::string token_form;  // how the token request's form begins
    bool sends_box_key;
  };
  // The three flows end at the same token endpoint and differ in the form they send. The blanks
  // around the install code must be gone in the request, which carries code=IC-77. That flow is
  // also the one that sends no box key.
  const Case cases[] = {
      {"browser", {}, "grant_type=authorization_code&code=auth-code-1&code_verifier=", true},
      {"device code",
       {"--no-browser"},
       "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=dc-1&client_id=talvonix-desktop",
       true},
      {"install code",
       {"--code", "  IC-77  "},
       "grant_type=urn%3Atalvonix%3Aparams%3Aoauth%3Agrant-type%3Ainstall-code&code=IC-77&client_id=talvonix-desktop&"
       "device_name=",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.put_browser_on_path();
    w.site.answer("POST /oauth/device_authorization", 200, AUTHORIZATION);
    w.site.answer("POST /oauth/token", 200, std::string(TOKEN_ANSWER));
    // The address given with --server wins and is kept in server.json.
    w.box.set_env("TALVONIX_PRO_SERVER", "https://elsewhere.example");
    // A netrc naming the server must not lend the token request a password.
    w.box.write(w.box.home() / ".netrc", "machine 127.0.0.1 login someone password secret\n");
    // Given with a trailing slash, while the output, session.json and server.json are all expected
    // to hold the address without it. A session stored with the slash would not match the server
    // later.
    std::vector<std::string> words = {"sign-in", "--server", w.site.address() + "/"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const auto r = w.probe(words);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    const Value out = base::json::parse(r.out);
    const Value& shown = *out.find("signed_in");
    EXPECT_EQ(keys_of(shown), (std::vector<std::string>{"server", "account_id", "device_id", "saved_at"}));
    EXPECT_EQ(shown.find("server")->as_string(), w.site.address());
    EXPECT_EQ(r.out.find("tok-1"), std::string::npos) << "the token is never shown";

    const Value session = base::json::parse(w.box.read(w.pro() / "session.json"));
    EXPECT_EQ(keys_of(session), (std::vector<std::string>{"server", "token", "account_id", "device_id", "saved_at"}));
    EXPECT_EQ(session.find("server")->as_string(), w.site.address());
    EXPECT_EQ(session.find("token")->as_string(), "tok-1");
    EXPECT_EQ(session.find("account_id")->as_string(), "acct-1");
    EXPECT_EQ(session.find("device_id")->as_string(), "dev-1");
    // Stored as a fraction of seconds, not as an integer, so the JSON type is checked along with
    // the presence.
    EXPECT_TRUE(session.find("saved_at")->is_float());
    EXPECT_EQ(mode_of(w.pro() / "session.json"), 0600u);
    EXPECT_EQ(mode_of(w.pro()), 0700u);
    EXPECT_EQ(base::json::parse(w.box.read(w.pro() / "server.json")).find("server")->as_string(), w.site.address());
    // Lists what may remain after a sign-in, so a leftover pending.json or temporary file fails
    // here. The two keyring files are allowed but not demanded, since not each flow needs them.
    for (const auto& name : names_in(w.pro())) {
      EXPECT_TRUE(name == "session.json" || name == "server.json" || name == "device.keys" ||
                  name == "device.keys.lock")
          << name;
    }

    const auto tokens = w.site.seen("/oauth/token");
    // One request means that the first exchange was accepted and not repeated.
    ASSERT_EQ(tokens.size(), 1u);
    // rfind with position 0 tests for a prefix. The rest of the form holds values such as the code
    // verifier or the device name that the test does not know in advance.
    EXPECT_EQ(tokens[0].body.rfind(c.token_form, 0), 0u) << tokens[0].body;
    EXPECT_EQ(tokens[0].header("Talvonix-Protocol"), "1");
    EXPECT_FALSE(tokens[0].has_header("Authorization"));
    EXPECT_EQ(!w.site.box_key().empty(), c.sends_box_key);
    if (c.sends_box_key) {
      // The key sent is the public half of this device's own, kept in device.keys.
      const Value keys = base::json::parse(w.box.read(w.pro() / "device.keys"));
      // The keyring stores the private half in base64. Deriving the public half again and
      // comparing it with what the server saw proves that the two belong together, so a handoff
      // sealed for that key can be opened here.
      EXPECT_EQ(cipher::account_public(*cipher::_unb64(*keys.find("box"), "box")), w.site.box_key());
    }
  }
}

TEST(AccountSignIn, TheBrowserGetsThePageAsItsOneArgumentAndTheCallbackEndsTheWait) {
  World w;
  w.put_browser_on_path();
  w.site.answer("POST /oauth/token", 200, std::string(TOKEN_ANSWER));
  const auto r = w.probe({"sign-in"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  const auto opened = base::json::parse(w.box.read(w.log()));
  // The log is a JSON list of the arguments the browser was started with. A single element shows
  // that the address arrived whole, although it contains "&", which a shell would have cut at.
  ASSERT_EQ(opened.as_array().size(), 1u);
  const std::string page = opened.as_array()[0].as_string();
  // The expected beginning stops right after the encoded colon, because the callback port differs
  // from run to run.
  const std::string start =
      w.site.address() +
      "/oauth/authorize?response_type=code&client_id=talvonix-desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A";
  EXPECT_EQ(page.rfind(start, 0), 0u) << page;
  // No language is configured in this test, and the line comes out in Russian.
  EXPECT_EQ(r.err, "Открываю браузер для входа. Если он не открылся, откройте адрес: " + page + "\n");
  // The token exchange names the callback address the page named, port included.
  const auto at = page.find("&redirect_uri=") + 14;
  const std::string redirect = page.substr(at, page.find('&', at) - at);
  const auto tokens = w.site.seen("/oauth/token");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_NE(tokens[0].body.find("&redirect_uri=" + redirect + "&client_id=talvonix-desktop"), std::string::npos)
      << tokens[0].body;
  // The callback sent the browser on to the account site's page.
  for (int i = 0; i < 500 && w.site.seen("/pro").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(w.site.seen("/pro").size(), 1u);
  EXPECT_FALSE(fs::exists(w.pro() / "pending.json"));
}

TEST(AccountSignIn, RefusalsAndTimeOutsKeepNoSession) {
  // The 900 seconds appear in the printed line as 15 min. The interval of 600 seconds is far
  // beyond the time any case is given.
  const std::string slow_authorization =
      R"({"verification_uri": "https://zez.example/device", "user_code": "U", "device_code": "dc", )"
      R"("expires_in": 900, "interval": 600})";
  struct Case {
    std::string name;
    std::vector<std::string> words;
    bool has_browser;
    std::string authorize_with;
    std::string wait;
    std::string authorization;
    std::string out;
    std::size_t token_requests;
    // Only the beginning is compared, because in the browser cases the line goes on with an
    // address whose ports change.
    std::string err_start;
  };
  // The refused browser case sends back an error together with a code; the error must win, so no
  // token request is made. In the last case there are two: the install code is turned down, then
  // the device code is tried and gets the same 400, which at that point ends the sign-in as
  // denied.
  const Case cases[] = {
      {"browser refused",
       {},
       true,
       "error=access_denied&code=c",
       "30",
       AUTHORIZATION,
       R"({"error": "login-denied", "message": "login-denied"})",
       0,
       "Открываю браузер для входа."},
      {"no browser, no time",
       {},
       false,
       "",
       "0",
       AUTHORIZATION,
       R"({"error": "login-timeout", "message": "login-timeout"})",
       0,
       "Открываю браузер для входа."},
      // A server interval of ten minutes must not hold the command past the one second given
      // (the sandbox's time limit would end a run that waited for it).
      {"device code, time over",
       {"--no-browser"},
       false,
       "",
       "1",
       slow_authorization,
       R"({"error": "login-expired", "waited": 1, "message": "login-expired"})",
       0,
       "On another device open https://zez.example/device and enter the code U (valid for 15 min).\n"},
      // The install code is refused first; then the device code, by the same token endpoint.
      {"install code, then device code",
       {"--code", "IC-1", "--no-browser"},
       false,
       "",
       "30",
       AUTHORIZATION,
       R"({"error": "login-denied", "message": "login-denied"})",
       2,
       "The install code has expired (it works for a day): signing in in the browser instead.\n"
       "On another device open https://zez.example/device and enter the code WXYZ-1234 (valid for 10 min).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    if (c.has_browser) w.put_browser_on_path();
    w.site.authorize_with(c.authorize_with);
    w.site.answer("POST /oauth/device_authorization", 200, c.authorization);
    // One answer serves both kinds of token request, so the same refusal makes the install code
    // fall back to the device code but is final for the device code itself.
    w.site.answer("POST /oauth/token", 400, R"({"error": "access_denied", "error_description": "expired"})");
    w.box.set_env("TALVONIX_CONNECT_WAIT", c.wait);
    // Twenty seconds lies between the single second the slow case may wait and the ten minutes its
    // server asks for, so a run that obeyed the interval would be cut off here.
    w.box.set_time_limit_ms(20'000);
    std::vector<std::string> words = {"sign-in"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const auto r = w.probe(words);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, c.out + "\n");
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    EXPECT_EQ(w.site.seen("/oauth/token").size(), c.token_requests);
    EXPECT_FALSE(fs::exists(w.pro() / "session.json"));
    EXPECT_FALSE(fs::exists(w.pro() / "pending.json"));
  }
}

// ---- Server state and the command answer ------------------------------------------------

TEST(AccountStatus, TheServerStateBecomesTheAnswerAndIsKept) {
  World w;
  w.keep_session(w.site.address());
  // A plain http server is a loopback one, reached directly: a proxy that leads nowhere is
  // never asked.
  for (const std::string name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
    // Nothing is expected to listen on port 1, so a request sent through any of these proxies
    // would fail and show up as a wrong answer.
    w.box.set_env(name, "http://127.0.0.1:1");
  }
  w.box.unset_env("no_proxy");
  w.box.unset_env("NO_PROXY");
  const std::string a = w.site.address();
  struct Case {
    std::string name;
    std::string language;
    std::string state;
    std::vector<std::string> words;
    std::string out;
  };
  // The first state names a letter as well, yet being the writer comes first and the result is
  // connected. In the second, the blank and the tab around the old computer's name are trimmed.
  // The word given with --word replaces the computed one even for a writer, and the links under
  // "actions" then disappear.
  const Case cases[] = {
      {"writer",
       "en",
       R"({"device": {"is_writer": true, "replacement": "letter-sent"}, "plan": "pro"})",
       {},
       R"({"connection": "connected", "device": {"is_writer": true}, "message": "Zez is connected to this computer. )"
       R"(The maps of a project go to the cloud from its folder: talvonix cloud connect --new; another device joins )"
       R"(that project: talvonix cloud connect --to ID.", "server": ")" +
           a + R"(", "actions": {"maps": ")" + a + R"(/maps", "manage": ")" + a + R"(/pro/manage"}, )" +
           std::string(SECRET_STORE) + "}"},
      {"letter sent, in Russian",
       "ru",
       R"({"device": {"is_writer": false, "replacement": "letter-sent", "replaces": " Desk\t"}})",
       {},
       R"({"connection": "letter_sent", "device": {"is_writer": false}, "message": "Письмо отправлено на вашу почту: )"
       R"(нажмите в нём «Заменить компьютер». Прежний компьютер «Desk» отключится.", "server": ")" +
           a + R"(", )" + std::string(SECRET_STORE) + "}"},
      {"a word in place of the computed one",
       "en",
       R"({"device": {"is_writer": true}})",
       {"--word", "letter_wait_over"},
       R"({"connection": "letter_wait_over", "device": {"is_writer": true}, "message": "The button in the letter is not )"
       R"(pressed yet: press “Replace computer” and run talvonix connect again.", "server": ")" +
           a + R"(", )" + std::string(SECRET_STORE) + "}"},
      {"another computer writes",
       "en",
       R"({"device": {"is_writer": false, "replacement": null}})",
       {},
       R"({"connection": "device_confirmation_required", "device": {"is_writer": false}, "message": "Another computer )"
       R"(is the writer of this account: run talvonix connect and confirm the move in the browser.", "server": ")" +
           a + R"(", )" + std::string(SECRET_STORE) + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    w.use_language(c.language);
    // Replaces the answer of the case before: all four cases share one World, so the number of
    // status requests at the end must equal the number of cases.
    w.site.answer("GET /v1/pro/status", 200, c.state);
    std::vector<std::string> words = {"status"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const auto r = w.probe(words);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out + "\n");
    EXPECT_EQ(r.err, "");
    const Value kept = base::json::parse(w.box.read(w.pro() / "last_status.json"));
    EXPECT_EQ(keys_of(kept), (std::vector<std::string>{"checked_at", "answer"}));
    // Compared as parsed values, so the kept file may be laid out differently from the printed
    // line.
    EXPECT_EQ(*kept.find("answer"), base::json::parse(r.out));
    EXPECT_EQ(mode_of(w.pro() / "last_status.json"), 0600u);
  }
  // Each call carries the kept token to the server it was issued for.
  for (const auto& seen : w.site.seen("/v1/pro/status")) {
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(seen.header("Talvonix-Protocol"), "1");
  }
  // Equality also shows that no check was sent twice.
  EXPECT_EQ(w.site.seen("/v1/pro/status").size(), std::size(cases));
}

TEST(AccountStatus, FailuresSayTheirWordInTheConfiguredLanguage) {
  // What the server answers (an HTTP status and body, or for "raw" the bytes of a broken
  // answer, or nothing for a closed port), and the error line in English and in Russian.
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string word_and_extras;
    std::string en, ru;
  };
  const std::string update_en =
      "This version of Talvonix is out of date: the server works only with a newer one. Install the new version the "
      "way this one was installed - the sign-in and the maps stay.";
  const std::string update_ru =
      "Эта версия Talvonix устарела: сервер работает только с более новой. Поставьте новую версию тем же способом, "
      "каким ставили эту, — вход и карты сохранятся.";
  // The wrong shape is the text "true" where a boolean belongs; it must not pass for a writer. The
  // control character and the blanks around "Office PC" vanish before the name is printed. The
  // last case has a good status and a valid device, yet its error member decides, so a client that
  // is out of date never reads the rest as a state.
  const Case cases[] = {
      {"offline", 0, "", R"("error": "offline")", "No connection to the server: the last checked state is shown.",
       "Нет связи с сервером: показано последнее проверенное состояние."},
      {"server error", 500, R"({"error": "boom"})", R"("error": "server_error", "status": 500)",
       "The server of Zez answered with an error: try again later. The last checked state is only history.",
       "Сервер Zez ответил ошибкой: попробуйте позже. Последнее проверенное состояние — только история."},
      {"broken answer", -1, "HTTP/1.1 abc\r\n\r\n", R"("error": "server_error", "status": null, "problem": "bad-http")",
       "The server of Zez sent an answer this program cannot read (a proxy may be in the way): try again later.",
       "Сервер Zez прислал ответ, который программа не может прочитать (возможно, мешает прокси): попробуйте позже."},
      {"an answer of the wrong shape", 200, R"({"device": {"is_writer": "true"}})",
       R"("error": "server_error", "status": 200, "problem": "bad-answer")",
       "The server of Zez sent an answer this program cannot read (a proxy may be in the way): try again later.",
       "Сервер Zez прислал ответ, который программа не может прочитать (возможно, мешает прокси): попробуйте позже."},
      {"login required", 401, "", R"("error": "login_required")",
       "This computer is not connected: run talvonix connect.",
       "Этот компьютер не подключён: запустите talvonix connect."},
      {"revoked", 403, R"({"error": "access-revoked"})", R"("error": "device_revoked", "replaced_by": null)",
       "This computer was disconnected from Talvonix Zez: talvonix connect connects it again",
       "Этот компьютер отключён от Talvonix Zez: talvonix connect подключит его снова"},
      {"replaced", 403, R"({"error": "access-revoked", "replaced_by": "  Office PC\u0007"})",
       R"("error": "device_revoked", "replaced_by": "Office PC")",
       "Talvonix moved to “Office PC”: this computer is disconnected. To come back: talvonix connect (a letter will be "
       "needed).",
       "Talvonix перенесён на «Office PC»: этот компьютер отключён. Вернуться — talvonix connect (понадобится письмо)."},
      // Linux has no install command on the account site: the line asks to install the usual way.
      {"out of date", 426, R"({"error": "upgrade-required"})", R"("error": "update_required", "update": null)",
       update_en, update_ru},
      {"out of date, said with a 200", 200, R"({"error": "unsupported-protocol", "device": {"is_writer": true}})",
       R"("error": "update_required", "update": null)", update_en, update_ru},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    std::string server = w.site.address();
    // Declared outside the branches so that the raw server, when there is one, lives through both
    // language runs below.
    std::unique_ptr<RawServer> raw;
    if (c.status == 0) {
      server = "http://127.0.0.1:1";  // a port no test listens on: a freed ephemeral one may be taken again at once
    } else if (c.status < 0) {
      raw = std::make_unique<RawServer>([body = c.body] { return std::optional<std::string>(body); });
      server = raw->address();
    } else {
      w.site.answer("GET /v1/pro/status", c.status, c.body);
    }
    w.box.set_env("TALVONIX_PRO_SERVER", server);
    // The sign-in has to name the same address as the environment. Otherwise the run would end
    // with login_required before it reached the failure under test.
    w.keep_session(server);
    // Both languages run against the same failing server, so the word and its extra members must
    // be identical and the message alone may change.
    for (const auto& [language, text] : {std::pair{"en", c.en}, std::pair{"ru", c.ru}}) {
      SCOPED_TRACE(language);
      w.use_language(language);
      const auto r = w.probe({"status"});
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_EQ(r.out, "{" + c.word_and_extras + R"(, "message": ")" + text + "\"}\n");
      EXPECT_EQ(r.err, "");
    }
    // A failed check keeps no answer.
    EXPECT_FALSE(fs::exists(w.pro() / "last_status.json"));
  }
}

TEST(AccountStatus, NoTokenGoesToAServerItWasNotIssuedFor) {
  World w;
  w.site.answer("GET /v1/pro/status", 200, R"({"device": {"is_writer": true}})");
  const std::string login_required =
      R"({"error": "login_required", "message": "This computer is not connected: run talvonix connect."})"
      "\n";
  // No kept sign-in at all.
  auto r = w.probe({"status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, login_required);
  // A sign-in kept for another address, the same one with a trailing "/", or without a token.
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"http://127.0.0.1:9", "tok-1"}, {w.site.address() + "/", "tok-1"}, {w.site.address(), ""}};
  for (const auto& [server, token] : kept) {
    SCOPED_TRACE(server + " " + token);
    w.keep_session(server, token);
    for (const std::string command : {"status", "handoff"}) {
      r = w.probe({command});
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, login_required);
    }
  }
  // Looks at the requests of all paths, not just the status one: after seven runs, one without a
  // sign-in and two for each of the three kept ones, the server has heard nothing.
  EXPECT_TRUE(w.site.site.seen().empty());
  // Plain http to a host that is not a loopback is refused before anything is sent.
  w.box.set_env("TALVONIX_PRO_SERVER", "http://zez.example");
  // The sign-in matches the address this time, so the refusal can come from the address alone and
  // not from a missing sign-in.
  w.keep_session("http://zez.example");
  r = w.probe({"status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(base::json::parse(r.out).find("error")->as_string(), "unsafe-server");
}

TEST(AccountStatus, ARedirectIsAnAnswerAndAHugeOneIsBroken) {
  World w;
  w.keep_session(w.site.address());
  // The target lies on the same server, so a client that followed the redirect would leave a
  // request for /elsewhere in the record.
  w.site.answer("GET /v1/pro/status", 302, "", w.site.address() + "/elsewhere");
  auto r = w.probe({"status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(base::json::parse(r.out).find("status")->as_int64(), 302);
  EXPECT_TRUE(w.site.seen("/elsewhere").empty());

  World big;
  big.keep_session(big.site.address());
  // The padding is 5 MiB, 5,242,880 bytes, inside an otherwise valid writer answer, so the size is
  // the one thing that can make it fail. The status is reported as null, although the server did
  // send 200.
  big.site.answer("GET /v1/pro/status", 200,
                  R"({"device": {"is_writer": true}, "pad": ")" + std::string(5u << 20, 'x') + "\"}");
  r = big.probe({"status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.rfind(R"({"error": "server_error", "status": null, "problem": "bad-http", )", 0), 0u) << r.out;
}

// ---- The account key ----------------------------------------------------------------------

TEST(AccountHandoff, TheWriterTakesKeepsAndConfirmsTheKey) {
  World w;
  // Signed in with a device code, which tells the server this device's box key.
  w.site.answer("POST /oauth/device_authorization", 200, AUTHORIZATION);
  w.site.answer("POST /oauth/token", 200, std::string(TOKEN_ANSWER));
  ASSERT_EQ(w.probe({"sign-in", "--no-browser"}).exit_code, 0);
  // Learned from the sign-in itself, because the key must be sealed for the private half that now
  // lies in this sandbox's keyring.
  const std::string box_key = w.site.box_key();
  ASSERT_FALSE(box_key.empty());

  const std::string key(32, '\x42');
  // The offer names the version, the public half of the account key and the key sealed for this
  // device. Account and version are sealed in as well, and both match what the sign-in and the
  // offer say.
  Value offer = Value::object();
  offer.set("version", 1);
  offer.set("public_key", cipher::account_public(key));
  offer.set("sealed_b64", cipher::_b64(account_test::handoff(box_key, Value("acct-1"), Value(1), key)));
  w.site.answer("GET /v1/account/handoff", 200, base::json::dump(offer));
  w.site.answer("POST /v1/account/handoff/taken", 200, "{}");

  // Not the writer: the key is not asked for.
  w.site.answer("GET /v1/pro/status", 200, R"({"device": {"is_writer": false}})");
  auto r = w.probe({"handoff"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("account_key"), std::string::npos) << r.out;
  EXPECT_TRUE(w.site.seen("/v1/account/handoff").empty());

  w.site.answer("GET /v1/pro/status", 200, R"({"device": {"is_writer": true}})");
  r = w.probe({"handoff"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(base::json::parse(r.out).find("account_key")->as_string(), "taken") << r.out;
  // The confirmation is sent once and names the version that was taken, so the server can tell
  // which offer is settled.
  const auto confirmed = w.site.seen("/v1/account/handoff/taken");
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].body, R"({"version": 1})");
  EXPECT_EQ(confirmed[0].header("Authorization"), "Bearer tok-1");
  const Value keys = base::json::parse(w.box.read(w.pro() / "device.keys"));
  const Value* kept = keys.find("account");
  ASSERT_TRUE(kept && kept->find("1")) << w.box.read(w.pro() / "device.keys");
  // The keyring files account keys by version, with the version as text: "1" here. Each entry also
  // records the account it belongs to.
  EXPECT_EQ(kept->find("1")->find("account")->as_string(), "acct-1");
  EXPECT_EQ(kept->find("1")->find("private")->as_string(), cipher::_b64(key));

  // A handoff sealed for another device keeps nothing new; none waiting says so.
  struct Case {
    int status;
    std::string body;
    std::string word;
  };
  // Starts as a copy of the good offer, with the next version and a seal for the box key of
  // another private key. This device cannot open it, whatever the other members say.
  Value stranger = offer;
  stranger.set("version", 2);
  stranger.set("sealed_b64", cipher::_b64(account_test::handoff(cipher::account_public(std::string(32, '\x07')),
                                                                Value("acct-1"), Value(2), key)));
  const Case cases[] = {
      {404, "", "none"},
      {500, R"({"error": "handoff-busy"})", "handoff-busy"},
      {200, base::json::dump(stranger), "bad-handoff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    w.site.answer("GET /v1/account/handoff", c.status, c.body);
    r = w.probe({"handoff"});
    // A key that could not be taken is reported as a word in the answer and does not make the
    // command fail.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(base::json::parse(r.out).find("account_key")->as_string(), c.word) << r.out;
  }
  // Still the one confirmation from the successful run: the three cases added none. Confirming a
  // key that was not stored would tell the server it had arrived.
  EXPECT_EQ(w.site.seen("/v1/account/handoff/taken").size(), 1u);
  EXPECT_FALSE(base::json::parse(w.box.read(w.pro() / "device.keys")).find("account")->find("2"));
}

// ---- Failed writes ------------------------------------------------------------------------

TEST(AccountFiles, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryOne) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "no fault points in this build";
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::string file;
  };
  const Case cases[] = {
      {"sign-in", {"sign-in", "--code", "IC-1"}, "session.json"},
      {"status", {"status"}, "last_status.json"},
  };
  for (const auto& c : cases) {
    // The faults hit the successive stages of replacing a file through a temporary one: writing
    // it, flushing it to disk and renaming it into place. At each stage the old file must still be
    // the one under the real name.
    for (const std::string fault : {"write:1:ENOSPC", "write:1:EIO", "fsync:1:EIO", "rename:1:EIO"}) {
      SCOPED_TRACE(c.name + " " + fault);
      World w;
      w.site.answer("POST /oauth/token", 200, std::string(TOKEN_ANSWER));
      w.site.answer("GET /v1/pro/status", 200, R"({"device": {"is_writer": true}})");
      // Plays two parts: for the status case it is the sign-in that lets the check run, and for
      // the sign-in case it is the old file that must survive.
      w.keep_session(w.site.address(), "old-token");
      const std::string old_text = R"({"old": true})";
      // session.json was written just above and must stay a usable sign-in, so the placeholder
      // text goes to the other file only.
      if (c.file != "session.json") w.box.write(w.pro() / c.file, old_text);
      const std::string before = w.box.read(w.pro() / c.file);
      // The sign-in holds the keyring's lock, whose file is made once and stays.
      w.box.write(w.pro() / "device.keys.lock", "");
      // Taken after the lock file is in place; otherwise the lock made by the sign-in would look
      // like a leftover.
      const auto names_before = names_in(w.pro());
      w.box.set_env("TALVONIX_FAULT", fault);
      const auto r = w.probe(c.words);
      // The server's answers are good in both cases, so the failure comes from the write, and it
      // has to reach the caller as a failed command.
      EXPECT_NE(r.exit_code, 0) << r.out << r.err;
      EXPECT_NE(r.exit_code, -9);
      EXPECT_EQ(w.box.read(w.pro() / c.file), before);
      EXPECT_EQ(names_in(w.pro()), names_before);
    }
  }
}

// ---- The account command runner -------------------------------------------------------------

const std::string WRITER = R"({"device": {"is_writer": true, "replacement": null, "replaces": null}})";
// The computer named under "replaces" is the one the letter line says will be disconnected, so
// "Old PC" turns up in the expected output.
const std::string LETTER_SENT =
    R"({"device": {"is_writer": false, "replacement": "letter-sent", "replaces": "Old PC"}})";

// Goes through the runner: {"pro", "rules"} reaches the probe as "account run pro rules", the
// second leading word being added by probe().
RunOutput run_account(const World& w, std::vector<std::string> words) {
  words.insert(words.begin(), "run");
  return w.probe(words);
}

// Builds a pack with two texts; the version and the date are set before signing so that the
// signature covers them. Changing any member of the result afterwards makes a pack with a bad
// signature, which the rules test does on purpose.
Value rules_pack(const std::string& version, const std::string& issued_at) {
  Value doc = base::json::parse(R"({"v": 1, "kind": "rules", "key_id": "test-rules-1",
                                    "texts": {"plan.manifest": "План из пакета", "write_routes.en": "routes"}})");
  doc.set("rules_version", Value(version));
  doc.set("issued_at", Value(issued_at));
  return account_test::signed_rules(std::move(doc));
}

TEST(AccountRunner, HelpNeedsNoConfigurationAndAFailureIsOneJsonLine) {
  World w;
  // This file is not JSON, so help succeeds only if it gets by without the configuration.
  w.box.write(w.box.home() / ".talvonix/config.json", "{broken");
  const auto help = run_account(w, {"pro", "help"});
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_EQ(
      help.out,
      "Talvonix Zez on this computer: connect, status, disconnect. A project of 22.10.2026 for the stand.\n\n"
      "    talvonix pro status          the state without opening the browser: this computer and the server\n"
      "    talvonix pro rules           the rules of the maps this installation shows: built-in or the pack of "
      "the server\n"
      "    talvonix pro browser [--no-wait]  the maps of the cloud open in the browser of this computer, and the\n"
      "                                 browser gets the keys of the projects of this computer by itself\n"
      "    talvonix connect [--server URL] [--code CODE] [--no-browser] [--account-key]\n"
      "                                 connects this computer: sign-in in the system browser; --code: the\n"
      "                                 one-time code of the install command (the page \"Done\" of the site),\n"
      "                                 no browser; --server: the site of Zez, kept for the next commands;\n"
      "                                 --account-key: the writer computer signs in with the password again,\n"
      "                                 for the key to the maps of the account (after a new password)\n"
      "    talvonix disconnect          this computer stops being the writer of the account\n");

  World plain;
  // With the variable gone and no server.json in the fresh home, no source for the address is
  // left, and connect has to stop before any sign-in.
  plain.box.unset_env("TALVONIX_PRO_SERVER");
  plain.use_language("ru");
  const auto r = run_account(plain, {"connect"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out,
            "{\"error\": \"no-server\", \"message\": \"Сервер Zez ещё не назначен: talvonix connect --server "
            "АДРЕС (или TALVONIX_PRO_SERVER).\"}\n");
}

TEST(AccountRunner, RulesPackGoodBadSignatureOlderAndUnchanged) {
  World w;
  w.keep_session(w.site.address());
  const fs::path kept = w.pro() / "rules.json";
  // Runs the command and gives its parsed answer. The exit code must be 0 here even when the pack
  // was refused, since the kept or built-in rules still serve.
  const auto rules = [&] {
    const auto r = run_account(w, {"pro", "rules"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return base::json::parse(r.out);
  };

  w.site.answer("GET /v1/rules", 200, base::json::dump(rules_pack("r1", "2026-12-01T10:00:00Z")));
  const auto good = run_account(w, {"pro", "rules"});
  EXPECT_EQ(good.exit_code, 0) << good.err;
  // The pack brings two of the eight names; the other six are listed as built-in, so a pack adds
  // to the installed rules name by name and does not replace them as a whole.
  EXPECT_EQ(
      good.out,
      "{\n \"rules\": \"server\",\n \"rules_version\": \"r1\",\n \"issued_at\": \"2026-12-01T10:00:00Z\",\n"
      " \"connected\": true,\n \"renewed_now\": true,\n \"names\": {\n  \"server\": [\n   \"plan.manifest\",\n"
      "   \"write_routes.en\"\n  ],\n  \"built-in\": [\n   \"fact.manifest\",\n   \"fact.manifest.en\",\n"
      "   \"plan.manifest.en\",\n   \"rebuild_rules\",\n   \"rebuild_rules.en\",\n   \"write_routes\"\n  ]\n }\n}\n");
  EXPECT_EQ(mode_of(kept), 0600u);
  const std::string stored = w.box.read(kept);

  Value bad = rules_pack("r2", "2026-12-02T10:00:00Z");
  // Changed after signing. Version and date are newer than those of the kept pack, so the
  // signature is the one reason to refuse it.
  bad.set("texts", base::json::parse(R"({"plan.manifest": "planted"})"));
  w.site.answer("GET /v1/rules", 200, base::json::dump(bad));
  Value out = rules();
  EXPECT_EQ(*out.find("renewed_now"), Value(false));
  EXPECT_EQ(*out.find("rules_version"), Value("r1"));
  EXPECT_EQ(w.box.read(kept), stored);

  // Correctly signed but issued a day before the kept pack, so here the date is the reason for the
  // refusal. Taking it would set the rules back.
  w.site.answer("GET /v1/rules", 200, base::json::dump(rules_pack("r0", "2026-11-30T10:00:00Z")));
  out = rules();
  EXPECT_EQ(*out.find("renewed_now"), Value(false));
  EXPECT_EQ(w.box.read(kept), stored);

  // Moved into the past so that the check of the time further down proves something: without this
  // the file would be recent anyway. An "unchanged" answer must renew the time and leave the
  // content alone.
  fs::last_write_time(kept, fs::file_time_type::clock::now() - std::chrono::hours(7));
  w.site.answer("GET /v1/rules", 200, R"({"unchanged": true})");
  out = rules();
  EXPECT_EQ(*out.find("renewed_now"), Value(false));
  EXPECT_EQ(*out.find("rules"), Value("server"));
  EXPECT_EQ(w.box.read(kept), stored);
  EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(kept), std::chrono::minutes(5));  // touched
  const auto asked = w.site.seen("/v1/rules");
  // One request for each answer set above. The first had no kept pack to name; the last tells the
  // server that r1 is held, which is what allows it to answer "unchanged".
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].query, "");
  EXPECT_EQ(asked[3].query, "have=r1");

  // Disconnected, the kept pack no longer counts, and disconnect removes it.
  const auto gone = run_account(w, {"disconnect"});
  EXPECT_EQ(gone.exit_code, 0) << gone.err;
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(w.pro() / "session.json"));
  out = rules();
  EXPECT_EQ(*out.find("rules"), Value("built-in"));
  EXPECT_EQ(*out.find("connected"), Value(false));
}

TEST(AccountRunner, StatusTellsTheStateWhatWasSeenLastAndARevocation) {
  World w;
  w.keep_session(w.site.address());
  w.site.answer("GET /v1/pro/status", 200, WRITER);
  const auto first = run_account(w, {"pro", "status"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  Value out = base::json::parse(first.out);
  EXPECT_EQ(keys_of(out), (std::vector<std::string>{"connection", "device", "message", "server", "actions",
                                                    "secret_store", "ready"}));
  EXPECT_EQ(*out.find("connection"), Value("connected"));
  EXPECT_EQ(base::json::dump(*out.find("ready")), R"({"stand_in": true})");
  // The progress lines go to the error stream, so the standard output stays one JSON document.
  EXPECT_EQ(first.err, "ready: checking\nready: reported\n");

  // The earlier success was kept, so this failure can be shown with the time and the connection
  // last seen. The link list and the device are left out, because they would present old state as
  // current.
  w.site.answer("GET /v1/pro/status", 502, "{}");
  out = base::json::parse(run_account(w, {"pro", "status"}).out);
  EXPECT_EQ(keys_of(out),
            (std::vector<std::string>{"connection", "message", "status", "last_checked_at", "last", "ready"}));
  EXPECT_EQ(*out.find("connection"), Value("server_error"));
  EXPECT_EQ(*out.find("status"), Value(502));
  EXPECT_EQ(base::json::dump(*out.find("last")), R"({"connection": "connected"})");
  EXPECT_TRUE(out.find("last_checked_at")->as_string().ends_with("+00:00"));

  // The escape character is removed from the name and the printable "[2J" after it stays, so the
  // terminal shows the text and does not carry out a clear-screen sequence.
  w.site.answer("GET /v1/pro/status", 403, R"({"error": "access-revoked", "replaced_by": "New PC\u001b[2J"})");
  const auto revoked = run_account(w, {"pro", "status"});
  // A revoked sign-in is a state that status can report, so the command succeeds. The line is
  // repeated on the error stream for a person to read.
  EXPECT_EQ(revoked.exit_code, 0);
  EXPECT_EQ(revoked.out,
            "{\n \"connection\": \"device_revoked\",\n \"message\": \"Talvonix moved to “New PC[2J”: this "
            "computer is disconnected. To come back: talvonix connect (a letter will be needed).\",\n"
            " \"ready\": {\n  \"stand_in\": true\n }\n}\n");
  EXPECT_EQ(revoked.err,
            "Talvonix moved to “New PC[2J”: this computer is disconnected. To come back: talvonix "
            "connect (a letter will be needed).\n");
  // The record stays: a server that answers with a state again does not undo what was seen.
  w.site.answer("GET /v1/pro/status", 200, WRITER);
  // The server now says writer, yet the record of the revocation wins: the answer has is_writer
  // false and no links.
  out = base::json::parse(run_account(w, {"pro", "status"}).out);
  EXPECT_EQ(*out.find("connection"), Value("device_revoked"));
  EXPECT_EQ(base::json::dump(*out.find("device")), R"({"is_writer": false})");
  EXPECT_FALSE(out.find("actions"));
}

TEST(AccountRunner, DisconnectRevokesThisDeviceAndForgetsTheSignIn) {
  World w;
  // The id contains a slash, a space and a question mark, each of which would change the meaning
  // of a path if it were pasted in as it is.
  w.box.write(w.pro() / "session.json",
              R"({"server": ")" + w.site.address() +
                  R"(", "token": "tok-1", "account_id": "acct-1", "device_id": "dev/1 ?x", "saved_at": 1.5})");
  w.box.write(w.pro() / "rules.json", "{}");
  w.site.answer("POST /v1/devices/dev/1 ?x/revoke", 200, "{}");  // the path as the server decodes it
  std::string target;
  // The decoded path can no longer show how the id was sent, so the raw target is caught before
  // routing. Returning Unhandled lets the normal handler give its answer afterwards.
  w.site.site.server().set_pre_routing_handler([&target](const httplib::Request& request, httplib::Response&) {
    if (request.path.find("/revoke") != std::string::npos) target = request.target;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  const auto r = run_account(w, {"disconnect"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The id goes into the path encoded: it adds no segment and starts no query.
  EXPECT_EQ(target, "/v1/devices/dev%2F1%20%3Fx/revoke");
  EXPECT_EQ(r.out,
            "{\n \"disconnected\": true,\n \"server_revoked\": true,\n \"note\": \"the maps and the chats stay "
            "on this computer; the server takes no change from this computer\"\n}\n");
  // The sign-in and the kept rules are gone; the lock file is all that remains.
  EXPECT_EQ(names_in(w.pro()), (std::vector<std::string>{"device.keys.lock"}));

  // The server out of reach: forgotten all the same, and the person is told where to finish.
  w.keep_session("http://127.0.0.1:1");
  const auto offline = run_account(w, {"disconnect"});
  EXPECT_EQ(offline.exit_code, 0);
  EXPECT_EQ(offline.out,
            "{\n \"disconnected\": true,\n \"server_revoked\": false,\n \"note\": \"the server was not "
            "reached: disconnect this computer on the page /pro/manage too\"\n}\n");
  EXPECT_FALSE(fs::exists(w.pro() / "session.json"));
}

TEST(AccountRunner, ConnectWaitsForTheLetterThenTakesNoKey) {
  World w;
  // A tenth of a second between two checks, so waiting through three letter answers stays well
  // below the ten seconds allowed below.
  w.box.set_env("TALVONIX_PRO_POLL", "0.1");
  w.site.answer("POST /oauth/token", 200, std::string(TOKEN_ANSWER));
  // The first three answers keep the command waiting and the fourth ends it, which is why four
  // status requests are counted below.
  w.site.answer_in_turn("GET /v1/pro/status",
                        {{200, LETTER_SENT}, {200, LETTER_SENT}, {200, LETTER_SENT}, {200, WRITER}});
  w.site.answer("GET /v1/rules", 200, base::json::dump(rules_pack("r1", "2026-12-01T10:00:00Z")));
  const auto started = std::chrono::steady_clock::now();
  const auto r = run_account(w, {"connect", "--code", "IC-1"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The whole error output is compared: the letter is announced once, though three checks in a row
  // reported it.
  EXPECT_EQ(r.err,
            "A letter was sent to your email: press “Replace computer” in it. The previous computer “Old PC” "
            "will be disconnected.\n");
  const Value out = base::json::parse(r.out);
  EXPECT_EQ(keys_of(out), (std::vector<std::string>{"connection", "device", "message", "server", "account_key",
                                                    "actions", "secret_store"}));
  EXPECT_EQ(*out.find("connection"), Value("connected"));
  EXPECT_EQ(*out.find("account_key"), Value("none"));
  EXPECT_EQ(w.site.seen("/v1/pro/status").size(), 4u);
  EXPECT_TRUE(fs::exists(w.pro() / "rules.json"));  // fetched, forced, right after the sign-in
  EXPECT_EQ(base::json::parse(w.box.read(w.pro() / "last_status.json")).find("answer")->find("connection")->as_string(),
            "connected");

  // With no time to wait, the letter that still waits ends the run with letter_wait_over.
  World later;
  // With no time left the first check decides. A letter that still waits is a result and not an
  // error, so the exit code is 0.
  later.box.set_env("TALVONIX_CONNECT_WAIT", "0");
  later.keep_session(later.site.address());
  later.site.answer("GET /v1/pro/status", 200, LETTER_SENT);
  const auto over = run_account(later, {"connect"});
  ASSERT_EQ(over.exit_code, 0) << over.err;
  EXPECT_EQ(*base::json::parse(over.out).find("connection"), Value("letter_wait_over"));
  EXPECT_EQ(later.site.seen("/oauth/token").size(), 0u);  // the kept sign-in was used
}

TEST(AccountRunner, ARevokedSignInIsRecordedAndANewSignInFollows) {
  World w;
  w.keep_session(w.site.address(), "old-token");
  // The first answer refuses the kept token, and the second belongs to the check after the new
  // sign-in.
  w.site.answer_in_turn("GET /v1/pro/status",
                        {{403, R"({"error": "access-revoked", "replaced_by": "Office PC"})"}, {200, WRITER}});
  w.site.answer("POST /oauth/token", 200, std::string(TOKEN_ANSWER));
  const auto r = run_account(w, {"connect", "--code", "IC-2"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err,
            "Talvonix moved to “Office PC”: this computer is disconnected. To come back: talvonix connect (a "
            "letter will be needed).\n");
  EXPECT_EQ(*base::json::parse(r.out).find("connection"), Value("connected"));
  const Value session = base::json::parse(w.box.read(w.pro() / "session.json"));
  EXPECT_EQ(*session.find("token"), Value("tok-1"));
  // The old sign-in's revocation record was cleaned by the new sign-in.
  for (const auto& name : names_in(w.pro())) {
    EXPECT_FALSE(name.starts_with("revoked")) << name;
  }
}

TEST(AccountRunner, ConnectKeepsOrRenewsTheSignInAsTheStateSays) {
  const std::string STALE = R"({"device": {"is_writer": false, "replacement": "letter-stale", "replaces": null}})";
  const std::string OTHER = R"({"device": {"is_writer": false, "replacement": null, "replaces": null}})";
  const std::string STALE_LINE =
      "The letter is out of date: the password was changed, another computer was connected or a day has passed. "
      "Signing in again.\n";
  // The lists below are read as: the kept sign-in, the words, the answers in turn, then the
  // expected end, the number of token requests and how many of those carried the install code.
  struct Case {
    std::string label;
    bool has_session;
    std::vector<std::string> words;
    std::vector<std::pair<int, std::string>> states;
    std::string connection;
    std::size_t sign_ins;
    std::size_t code_uses;  // sign-ins that sent the install code
    std::string err;
  };
  // A writer's kept sign-in is used as it is, even when a code is given. A stale letter or another
  // writer leads to one new sign-in, and if the state has not improved, it is reported and not
  // tried again. In the last case the code is spent on the first sign-in, so the second goes by
  // device code: two sign-ins, one use of the code.
  const Case cases[] = {
      {"a kept writer", true, {"--code", "IC-1"}, {{200, WRITER}}, "connected", 0, 0, ""},
      {"--account-key signs in again without the code",
       true,
       {"--account-key", "--code", "IC-1"},
       {{200, WRITER}},
       "connected",
       1,
       0,
       ""},
      {"no letter and another writer",
       true,
       {},
       {{200, OTHER}, {200, OTHER}},
       "device_confirmation_required",
       1,
       0,
       ""},
      {"stale twice", true, {"--code", "IC-1"}, {{200, STALE}, {200, STALE}}, "letter_stale", 1, 1, STALE_LINE},
      {"stale once after a fresh sign-in",
       false,
       {"--code", "IC-1"},
       {{200, STALE}, {200, WRITER}},
       "connected",
       2,
       1,
       STALE_LINE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    World w;
    if (c.has_session) w.keep_session(w.site.address(), "old-token");
    w.site.answer("POST /oauth/token", 200, std::string(TOKEN_ANSWER));
    // Needed by the sign-ins that do not use the install code: with --no-browser they take the
    // device code flow, which begins here.
    w.site.answer("POST /oauth/device_authorization", 200, AUTHORIZATION);
    w.site.answer_in_turn("GET /v1/pro/status", c.states);
    std::vector<std::string> words = {"connect", "--no-browser"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const auto r = run_account(w, words);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const Value out = base::json::parse(r.out);
    EXPECT_EQ(*out.find("connection"), Value(c.connection));
    // The links are offered exactly when the connection is established.
    EXPECT_EQ(out.find("actions") != nullptr, c.connection == "connected");
    const auto tokens = w.site.seen("/oauth/token");
    EXPECT_EQ(tokens.size(), c.sign_ins);
    // The device code form has device_code=dc-1, which does not contain this text, so the count
    // picks out the sign-ins that spent the install code.
    EXPECT_EQ(std::count_if(tokens.begin(), tokens.end(),
                            [](const auto& token) { return token.body.find("code=IC-1") != std::string::npos; }),
              static_cast<std::ptrdiff_t>(c.code_uses));
    if (!c.err.empty()) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      // The first and the last position agree, so the line was printed a single time, also when
      // the state was stale twice.
      EXPECT_EQ(r.err.find(c.err), r.err.rfind(c.err)) << r.err;  // once
    }
  }
}

// ---- migrate through the launcher -----------------------------------------------------------

TEST(MigrateCommand, TheLauncherRoutesItsWordsAndUsageErrorsEndWithTwo) {
  Sandbox box;
  // Started through the sandbox's launcher, not the probe, so the routing of the word "migrate" is
  // covered too. The usage text goes to the error stream and the standard output stays empty.
  const auto missing = box.run({"migrate", "--source", "legacy"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "usage: migrate [-h] --profile PROFILE --source SOURCE\n"
            "               [--drain-with DRAIN_WITH] [--legacy-project LEGACY_PROJECT]\n"
            "migrate: error: the following arguments are required: --profile\n");
  // The required options are present here, so the unknown one is what gets reported.
  const auto unknown = box.run({"migrate", "--profile", "p", "--source", "s", "--bogus"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_TRUE(unknown.err.ends_with("migrate: error: unrecognized arguments: --bogus\n")) << unknown.err;
  // Help that was asked for is a success: it goes to standard output with exit code 0, although
  // the required options are missing.
  const auto help = box.run({"migrate", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("usage: migrate [-h] --profile PROFILE")) << help.out;
}

}  // namespace
