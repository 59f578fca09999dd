// The launcher's `pro` on a linked profile against a stand-in account server on 127.0.0.1: its
// usage in both languages, the not-connected answer, `status` with the profile's projects, the
// server's view of this device and the hooks in the assistants' settings, and `browser` with
// the stand-in browser on PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/map_site.hpp"
#include "platform/clock.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using map_test::MapSite;
using support::Sandbox;

const std::string FAKE_BROWSER = TALVONIX_FAKE_BROWSER;

// Compared byte for byte with a whole output stream, so a changed space or line break in the
// launcher's usage fails the test.
const std::string USE_EN =
    "talvonix pro status     is this computer connected, to which account and project\n"
    "talvonix pro browser    opens the maps of the project on the site\n"
    "To connect this computer to the account: talvonix connect\n";
const std::string USE_RU =
    "talvonix pro status     подключён ли этот компьютер, к какому аккаунту и проекту\n"
    "talvonix pro browser    открыть карты проекта на сайте\n"
    "Подключить этот компьютер к аккаунту: talvonix connect\n";
// One line with a space after each colon and comma, unlike the indented answer of a connected
// `status`; both `status` and `browser` must give exactly this.
const std::string NOT_CONNECTED =
    R"({"connection": "login_required", "message": "This computer is not connected: run talvonix connect"})"
    "\n";

// A sandbox whose PATH holds only its own bin folder, so no real browser is ever started, and a
// profile whose session and account folder stand where connect puts them.
class ProCommand : public testing::Test {
 protected:
  // The environment has to be complete before the first `box.run`. The config file sits in the
  // sandbox root, outside `.talvonix`, so a test can wipe that folder and keep the configuration.
  ProCommand() {
    fs::create_directories(bin());
    box.set_env("PATH", bin().string());
    box.set_env("FAKE_BROWSER_LOG", (box.root() / "browser.log").string());
    box.set_env("TALVONIX_CONFIG", (box.root() / "config.json").string());
    folder = box.home() / ".talvonix" / "vuziru";
  }
  fs::path bin() const { return box.root() / "bin"; }
  // `keep_session` writes this path and `profile` names it as `session_file`, so the two files
  // always agree on where the session is.
  fs::path session() const { return folder / "account" / "pro" / "session.json"; }
  // `server` goes into the JSON text unescaped, so it must hold no quote or backslash. The token
  // comes back in the tests as the header `Bearer tok-1`.
  void keep_session(const std::string& server) const {
    box.write(session(), R"({"server": ")" + server + R"(", "token": "tok-1", "account_id": "acct-1", )" +
                             R"("device_id": ")" + std::string(map_test::DEVICE) + "\"}");
  }
  // `more` is spliced in before the closing brace and so must begin with a comma, as in `,
  // "project": "p1"`. The session file is named even when none has been written.
  void profile(const std::string& url, const std::string& more = "") const {
    box.write(folder / "profile.json",
              R"({"url": ")" + url + R"(", "session_file": ")" + session().string() + "\"" + more + "}");
  }
  // The browser's log once a line is in it (the browser runs on its own), or after ten seconds.
  std::string browser_log() const {
    const fs::path log = box.root() / "browser.log";
    // At most 1000 waits of 10 ms. The loop ends as soon as the file exists, which may be before
    // its line has been written.
    for (int i = 0; i < 1000 && !fs::exists(log); ++i) platform::sleep_ms(10);
    // Gives the browser time to finish the line after creating the file; without it the read could
    // find an empty log.
    platform::sleep_ms(50);
    return fs::exists(log) ? box.read(log) : "";
  }

  // Members are destroyed in reverse order, so the sandbox goes before the server. Each test gets
  // a new fixture, and its list of seen requests starts empty.
  MapSite site;
  Sandbox box;
  fs::path folder;
};

TEST_F(ProCommand, TheUsageFollowsTheConfiguredLanguage) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int exit_code;
    bool on_stdout;
  };
  // Asking for help exits with 0, and `-h` wins over the word after it. A missing word still
  // prints to stdout but exits with 2; an unknown word exits with 2 and prints to stderr. Words
  // are case-sensitive, so `STATUS` is unknown.
  const Case cases[] = {
      {"no word", {"pro"}, 2, true},
      {"help", {"pro", "help"}, 0, true},
      {"-h", {"pro", "-h", "status"}, 0, true},
      {"--help", {"pro", "--help"}, 0, true},
      {"an unknown word", {"pro", "list"}, 2, false},
      {"status in capitals", {"pro", "STATUS"}, 2, false},
  };
  // "broken" is no language: it stands for a config file that cannot be parsed, for which the
  // usage must fall back to English.
  for (const std::string language : {"en", "ru", "broken"}) {
    if (language == "broken") {
      box.write(box.root() / "config.json", "{broken");
    } else {
      box.write(box.root() / "config.json", R"({"version": 1, "language": ")" + language + R"("})");
    }
    const std::string& use = language == "ru" ? USE_RU : USE_EN;
    for (const auto& c : cases) {
      SCOPED_TRACE(language + ": " + c.name);
      const auto r = box.run(c.words);
      EXPECT_EQ(r.exit_code, c.exit_code);
      EXPECT_EQ(r.out, c.on_stdout ? use : "");
      EXPECT_EQ(r.err, c.on_stdout ? "" : use);
    }
  }
  // None of the 18 runs above may have sent a request to the account server.
  EXPECT_TRUE(site.site.seen().empty());
}

TEST_F(ProCommand, WithoutAUsableSessionThisComputerIsNotConnected) {
  struct Case {
    const char* name;
    std::string profile_url;     // empty: no profile file
    std::string session_server;  // empty: no session file
  };
  const std::string address = site.address();
  // The session counts only if its server equals the profile's url exactly: with a slash at the
  // end of the url, even the right server's session is not accepted.
  const Case cases[] = {
      {"no profile", "", address},
      {"no session", address, ""},
      {"a profile url with a trailing slash", address + "/", address},
      {"a session for another server", address, "http://127.0.0.1:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left by the previous case would otherwise supply the profile or session that this case
    // is meant to lack.
    fs::remove_all(box.home() / ".talvonix");
    if (!c.profile_url.empty()) profile(c.profile_url);
    if (!c.session_server.empty()) keep_session(c.session_server);
    for (const char* word : {"status", "browser"}) {
      const auto r = box.run({"pro", word});
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, NOT_CONNECTED);
      EXPECT_EQ(r.err, "");
    }
  }
  // An empty session is none.
  profile(address);
  // The loop's last case left a session for another server; with the profile valid again, the
  // empty object is the only reason left to be not connected.
  box.write(session(), "{}");
  EXPECT_EQ(box.run({"pro", "status"}).out, NOT_CONNECTED);
  // The refusals are decided on this computer: no run so far has asked the server.
  EXPECT_TRUE(site.site.seen().empty());

  // A profile that exists but is no JSON is an error of its own.
  box.write(folder / "profile.json", "{broken");
  // Here stdout stays empty and the message goes to stderr, whereas the not-connected answer is
  // JSON on stdout.
  const auto r = box.run({"pro", "status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err, "");
}

TEST_F(ProCommand, StatusTellsTheProjectsTheDeviceAndTheHooks) {
  keep_session(site.address());
  fs::create_directories(box.home() / "web" / "src");
  // The profile's own project stands at the top level and is listed first. In `projects`, p2 has
  // an empty name and p3 has neither name nor folder, so both show their alias as the name, and
  // p3's folder becomes null.
  profile(site.address(), R"(, "project": ")" + std::string(map_test::PROJECT) +
                              R"(", "project_name": "Ёлка", "folder": ")" + (box.home() / "app").string() +
                              R"(", "projects": [{"id": "p2", "alias": "web", "name": "", "folder": ")" +
                              (box.home() / "web").string() + R"("}, {"id": "p3", "alias": "docs"}])");
  // Only Claude's settings hold a talvonix command, so `claude` is expected true and `codex`
  // false.
  box.write(box.home() / ".claude" / "settings.json",
            R"({"hooks": {"SessionStart": [{"hooks": [{"type": "command", "command": "/opt/talvonix.dist/x"}]}]}})");
  // `device` must reach the output whole, null and Cyrillic name included, while `plan` must not
  // appear.
  site.status_body = R"({"device": {"is_writer": true, "replacement": null, "name": "Дом"}, "plan": "pro"})";
  // A subfolder of p2's folder makes p2 the current project, although the profile's top-level
  // project is another one.
  box.set_cwd(box.home() / "web" / "src");
  const auto r = box.run({"pro", "status", "--ignored", "words"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The whole text is compared, which fixes the key order, the one-space indent and the unescaped
  // non-ASCII letters.
  EXPECT_EQ(r.out,
            "{\n"
            " \"connection\": \"connected\",\n"
            " \"server\": \"" +
                site.address() +
                "\",\n"
                " \"project\": \"p2\",\n"
                " \"projects\": [\n"
                "  {\n"
                "   \"name\": \"Ёлка\",\n"
                "   \"project\": \"trial\",\n"
                "   \"id\": \"" +
                std::string(map_test::PROJECT) +
                "\",\n"
                "   \"folder\": \"" +
                (box.home() / "app").string() +
                "\"\n"
                "  },\n"
                "  {\n"
                "   \"name\": \"web\",\n"
                "   \"project\": \"web\",\n"
                "   \"id\": \"p2\",\n"
                "   \"folder\": \"" +
                (box.home() / "web").string() +
                "\"\n"
                "  },\n"
                "  {\n"
                "   \"name\": \"docs\",\n"
                "   \"project\": \"docs\",\n"
                "   \"id\": \"p3\",\n"
                "   \"folder\": null\n"
                "  }\n"
                " ],\n"
                " \"device\": {\n"
                "  \"is_writer\": true,\n"
                "  \"replacement\": null,\n"
                "  \"name\": \"Дом\"\n"
                " },\n"
                " \"hooks\": {\n"
                "  \"claude\": true,\n"
                "  \"codex\": false\n"
                " }\n"
                "}\n");
  // Taken before the second `status` below, which would add a request of its own and break the
  // count of one.
  const auto asked = site.site.seen();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "/v1/pro/status");
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer tok-1");

  // Outside every project's folder the first project is the current one.
  box.set_cwd(box.home());
  // The line break and single space before the key match only the top-level `project`; those
  // inside the list are indented by three spaces.
  EXPECT_NE(box.run({"pro", "status"}).out.find("\n \"project\": \"" + std::string(map_test::PROJECT) + "\",\n"),
            std::string::npos);
}

TEST_F(ProCommand, AFailedStatusIsOneLineWithTheErrorWord) {
  keep_session(site.address());
  profile(site.address());
  // The answer's word is `login_required`, not the server's own `expired`.
  site.status_code = 401;
  site.status_body = R"({"error": "expired"})";
  auto r = box.run({"pro", "status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "{\"error\": \"login_required\"}\n");

  // The body is still the one from the 401 case, so the answer has to follow the status code and
  // not the old error word.
  site.status_code = 500;
  r = box.run({"pro", "status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "{\"error\": \"server_error\", \"status\": 500}\n");

  // This system has no install command of its own to offer.
  site.status_code = 426;
  site.status_body = R"({"error": "upgrade-required"})";
  r = box.run({"pro", "status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "{\"error\": \"update_required\", \"update\": null}\n");

  site.status_code = 200;
  // A 200 is not enough: `device` is a string here instead of an object, so the answer is reported
  // as a bad one, with its status.
  site.status_body = R"({"device": "me"})";
  r = box.run({"pro", "status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "{\"error\": \"server_error\", \"status\": 200, \"problem\": \"bad-answer\"}\n");

  // Nothing listens at the address the session was issued for.
  keep_session("http://127.0.0.1:1");
  // Both files must name the dead address; if only one did, the servers would differ and the
  // answer would be the not-connected one.
  profile("http://127.0.0.1:1");
  r = box.run({"pro", "status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "{\"error\": \"offline\"}\n");
}

TEST_F(ProCommand, BrowserOpensTheMapsPageWithTheCodeInTheFragment) {
  keep_session(site.address());
  profile(site.address());
  // PATH holds only this folder, so the link is the one `xdg-open` the launcher can find there.
  fs::create_symlink(FAKE_BROWSER, bin() / "xdg-open");
  const std::string opening =
      "Opening the maps in the browser of this computer: the browser gets the keys of your projects by itself.\n";
  // The language is set to Russian, yet the note and the message below are expected in English.
  box.write(box.root() / "config.json", R"({"version": 1, "language": "ru"})");
  auto r = box.run({"pro", "browser"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, opening);
  EXPECT_EQ(r.out,
            "{\n \"browser\": \"opened\",\n \"message\": \"Waiting for the browser to open the maps: usually under a "
            "minute, two at most.\"\n}\n");
  // The log holds the browser's arguments as a JSON list. The code `link-1` follows the `#`, a
  // part of the address that browsers do not send to the server.
  EXPECT_EQ(browser_log(), "[\"" + site.address() + "/enter#link-1\"]\n");
  const auto asked = site.site.seen();
  ASSERT_GE(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "/v1/devices/current/browser-link");
  EXPECT_EQ(asked[0].method, "POST");
  EXPECT_EQ(asked[0].body, "{}");
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer tok-1");

  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;
  };
  // A 201 without a text `code` is refused. With an error status the server's own word is passed
  // on and any `code` beside it is ignored; an empty word becomes `refused`.
  const Case refusals[] = {
      {"no code", 201, R"({"codes": ["x"]})", R"({"error": "refused"})"},
      {"a code that is no text", 201, R"({"code": 7})", R"({"error": "refused"})"},
      {"the server's word", 403, R"({"error": "not-writer", "code": "x"})", R"({"error": "not-writer"})"},
      {"an empty word", 400, R"({"error": ""})", R"({"error": "refused"})"},
  };
  // The successful run left this log; it has to go so that the check after the loop speaks only of
  // the refusals.
  fs::remove(box.root() / "browser.log");
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    site.browser_link_status = c.status;
    site.browser_link_body = c.body;
    r = box.run({"pro", "browser"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.want + "\n");
    EXPECT_EQ(r.err, "");  // no note, and no browser
  }
  EXPECT_FALSE(fs::exists(box.root() / "browser.log"));

  // No browser on this computer: the note was said before the opener failed.
  site.browser_link_status = 201;
  // The server grants a code again, so the missing opener is the only thing that can fail.
  site.browser_link_body = R"({"code": "link-2"})";
  fs::remove(bin() / "xdg-open");
  r = box.run({"pro", "browser"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, opening);
  EXPECT_EQ(r.out, "{\"error\": \"browser_not_opened\"}\n");
}

}  // namespace
