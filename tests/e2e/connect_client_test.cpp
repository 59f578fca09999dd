// The launcher's connect against a stand-in account server on 127.0.0.1: the sign-in by
// install code and by device code, the enrolment of this device's keys (whose signing key the
// server then checks every write against), the profile written, the first project made, and
// the failures: a refused enrolment, a server that cannot be reached, an unsafe address.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/store/sqlite_db.hpp"
#include "e2e/map_site.hpp"
#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "support/sandbox.hpp"
#include "support/stopped_run.hpp"

namespace {

namespace fs = std::filesystem;
using map_test::MapSite;
using support::Sandbox;

class ConnectCommand : public testing::Test {
 protected:
  ConnectCommand() {
    box.set_env("TALVONIX_CONFIG", (box.home() / "no-config.json").string());
    folder = box.home() / ".talvonix" / "vuziru";
  }
  fs::path profile() const { return folder / "profile.json"; }
  fs::path pro() const { return fs::canonical(folder / "account") / "pro"; }

  MapSite site;
  Sandbox box;
  fs::path folder;
};

TEST_F(ConnectCommand, AnInstallCodeSignsInEnrolsAndMakesTheFirstProject) {
  site.script("init", {{200, R"({"code": 0, "stdout": "maps made\n"})"}});
  const auto r = box.run({"connect", "--server", site.address(), "--code", "  IC-1 "});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "maps made\n{\"connected\": true, \"connection\": \"connected\", \"device_id\": \"" +
                       std::string(map_test::DEVICE) + "\", \"project\": \"" + std::string(map_test::PROJECT) +
                       "\"}\n");
  EXPECT_EQ(r.err, "");
  // The code went trimmed; the keys went with the session's token.
  const auto seen = site.site.seen();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_NE(seen[0].body.find("code=IC-1&"), std::string::npos) << seen[0].body;
  const auto enrol =
      std::find_if(seen.begin(), seen.end(), [](const auto& s) { return s.path == "/v1/devices/current/keys"; });
  ASSERT_NE(enrol, seen.end());
  EXPECT_EQ(enrol->header("Authorization"), "Bearer tok-1");
  EXPECT_FALSE(site.sign_key().empty());

  // The init was signed with the key the server received at enrolment.
  const auto init = site.rpcs("init");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_TRUE(init[0].verifies) << init[0].body;

  const std::string written = box.read(profile());
  const auto doc = base::json::parse(written);
  EXPECT_EQ(*doc.string_at("url"), site.address());
  EXPECT_EQ(*doc.string_at("session_file"), (pro() / "session.json").string());
  EXPECT_EQ(*doc.string_at("device_keys_file"), (pro() / "device.keys").string());
  EXPECT_EQ(*doc.string_at("project"), map_test::PROJECT);
  EXPECT_EQ(platform::file_info(profile()).mode & 07777, 0600u);
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }

  // Connected: a map write goes signed with the enrolled key; a second connect reuses the
  // kept session, signs in no more, and runs no init for the project the profile names.
  site.script("map", {{200, R"({"code": 0})"}});
  EXPECT_EQ(box.run({"fact", "add", "x"}).exit_code, 0);
  EXPECT_TRUE(site.rpcs("map").back().verifies);
  const auto token_calls = [&] {
    std::size_t n = 0;
    for (const auto& s : site.site.seen()) n += s.path == "/oauth/token";
    return n;
  };
  const auto before = token_calls();
  const auto again = box.run({"connect", "--server", site.address(), "--code", "IC-1"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(token_calls(), before);
  EXPECT_EQ(site.rpcs("init").size(), 1u);
}

TEST_F(ConnectCommand, ADeviceCodeSignInWaitsForTheCodeAndTimesOut) {
  site.token_answers = {{400, R"({"error": "authorization_pending"})"},
                        {200, R"({"access_token": "tok-2", "account_id": "acct-1", "device_id": ")" +
                                  std::string(map_test::DEVICE) + "\"}"}};
  auto r = box.run({"connect", "--server", site.address(), "--no-browser", "--no-init"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "On another device open https://zez.example/device and enter the code ABCD-EFGH (valid for 10 min).\n");
  EXPECT_EQ(r.out, "{\"connected\": true, \"connection\": \"connected\", \"device_id\": \"" +
                       std::string(map_test::DEVICE) + "\", \"project\": null}\n");
  EXPECT_TRUE(site.rpcs().empty());

  // The code is never entered: the wait ends and says how long it was.
  Sandbox other;
  other.set_env("TALVONIX_CONFIG", (other.home() / "no-config.json").string());
  site.token_answers = {{400, R"({"error": "authorization_pending"})"}};
  r = other.run({"connect", "--server", site.address(), "--no-browser", "--wait", "1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.substr(r.err.find('\n') + 1),
            "The sign-in did not come in 1 s: the code was not entered on the site. Repeat: talvonix connect "
            "--no-browser (to wait longer: --wait SECONDS)\n");
}

TEST_F(ConnectCommand, AReplaceComputerLetterIsWaitedForAndAStaleOneSignsInOnceMore) {
  box.set_env("TALVONIX_PRO_POLL", "0.05");
  constexpr std::string_view SENT =
      R"({"device": {"is_writer": false, "replacement": "letter-sent", "replaces": "Office\u0007 PC"}})";
  constexpr std::string_view STALE =
      R"({"device": {"is_writer": false, "replacement": "letter-stale", "replaces": null}})";
  const std::string letter =
      "This account already has a connected computer “Office PC”. This computer replaces it, and the site asks to "
      "confirm it by a letter.\nA letter “Sign-in on a new computer” was sent to your email: open it and press "
      "“Replace the computer”.\nWaiting for the button - the connection goes on by itself after it.\n";

  // The button is pressed while the command waits: it goes on to the enrolment.
  site.status_bodies = {std::string(SENT), std::string(SENT)};
  auto r = box.run({"connect", "--server", site.address(), "--code", "IC-1", "--no-init"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, letter);

  // Not pressed within the wait: said so, exit 2; the next connect waits again, no new sign-in.
  Sandbox other;
  other.set_env("TALVONIX_CONFIG", (other.home() / "no-config.json").string());
  other.set_env("TALVONIX_PRO_POLL", "0.05");
  site.status_body = std::string(SENT);
  r = other.run({"connect", "--server", site.address(), "--code", "IC-1", "--wait", "0"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, letter +
                       "The button in the letter is not pressed yet. Press “Replace the computer” in the letter "
                       "“Sign-in on a new computer” and repeat: talvonix connect\nNo new sign-in in the browser is "
                       "needed.\n");

  // Stale, and stale again after the second sign-in, which does not use the code again.
  site.status_body = std::string(STALE);
  const auto codes_before = [&] {
    std::size_t n = 0;
    for (const auto& s : site.site.seen()) n += s.body.find("code=IC-1") != std::string::npos;
    return n;
  };
  const auto before = codes_before();
  r = other.run({"connect", "--server", site.address(), "--code", "IC-1", "--no-browser", "--wait", "5"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "The letter is out of date: the password was changed, another computer was connected or a day has "
            "passed. Signing in again - a new letter will come.\n"
            "On another device open https://zez.example/device and enter the code ABCD-EFGH (valid for 10 min).\n"
            "The letter is out of date: the password was changed, another computer was connected or a day has "
            "passed. Repeat: talvonix connect\n");
  EXPECT_EQ(codes_before(), before + 1);
}

TEST_F(ConnectCommand, FailuresSayWhatHappenedAndWhatToDo) {
  // A refused enrolment keeps the sign-in, writes no profile.
  site.enrol_status = 403;
  site.enrol_body = R"({"error": "device-limit"})";
  auto r = box.run({"connect", "--server", site.address(), "--code", "IC-1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "The site refused the keys of this computer (403: device-limit). The sign-in is kept; repeat: "
            "talvonix connect\n");
  EXPECT_TRUE(fs::exists(pro() / "session.json"));
  EXPECT_FALSE(fs::exists(profile()));

  // No server listens there.
  r = box.run({"connect", "--server", "http://127.0.0.1:1", "--code", "IC-1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "The site did not answer in time: the connection stalled (network, VPN). Nothing is broken - "
            "repeat: talvonix connect\n");

  // An address the rule refuses: nothing is sent.
  const auto count = site.site.seen().size();
  r = box.run({"connect", "--server", "http://192.168.7.7:" + std::to_string(site.site.port()), "--code", "X"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Connection failed: unsafe-server. Repeat: talvonix connect\n");
  EXPECT_EQ(site.site.seen().size(), count);

  // The first project cannot be made.
  site.enrol_status = 200;
  site.create_status = 500;
  site.create_body = R"({"error": "down"})";
  r = box.run({"connect", "--server", site.address(), "--code", "IC-1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "HTTP 500: down\nConnected, but the project of the maps was not made; run: talvonix init\n");
  EXPECT_TRUE(fs::exists(profile()));

  r = box.run({"connect", "--wait", "soon"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("usage: talvonix connect"), std::string::npos) << r.err;
}

// Two connects at once in one home, each of them signed in by the server as a device of its
// own: the one held after finding no kept session signs in, enrols and makes the first project
// while the other is held after its own sign-in. Whichever writes last, the session and the
// keyring's device id are of one device, so both connects end well and the writes that follow
// are signed as that device and go through.
TEST_F(ConnectCommand, TwoConnectsAtOnceLeaveTheSessionAndKeysOfOneDevice) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "no fault points in this build";
  site.token_answers = {{200, R"({"access_token": "tok-a", "account_id": "acct-1", "device_id": ")" +
                                  std::string(map_test::DEVICE) + "\"}"},
                        {200, R"({"access_token": "tok-b", "account_id": "acct-1", "device_id": ")" +
                                  std::string(map_test::OTHER_DEVICE) + "\"}"}};
  const std::vector<std::string> connect = {"connect", "--server", site.address(), "--code", "IC-1"};
  site.script("init", {{200, R"({"code": 0, "stdout": "maps made\n"})"}});
  box.set_env("TALVONIX_FAULT", "connect.kept:1:STOP");
  support::StoppedRun later(box.start_program(TALVONIX_VUZIRU_EXE, connect));
  ASSERT_TRUE(later.wait_stopped());
  box.set_env("TALVONIX_FAULT", "connect.signed_in:1:STOP");
  support::StoppedRun earlier(box.start_program(TALVONIX_VUZIRU_EXE, connect));
  ASSERT_TRUE(earlier.wait_stopped());
  box.unset_env("TALVONIX_FAULT");
  EXPECT_EQ(later.finish(), 0);
  EXPECT_EQ(earlier.finish(), 0);

  const auto session = base::json::parse(box.read(pro() / "session.json"));
  const auto keys = base::json::parse(box.read(pro() / "device.keys"));
  EXPECT_EQ(*session.string_at("device_id"), map_test::DEVICE);
  EXPECT_EQ(*keys.string_at("id"), map_test::DEVICE);
  EXPECT_EQ(*base::json::parse(box.read(profile())).string_at("project"), map_test::PROJECT);
  EXPECT_EQ(site.sign_key(map_test::DEVICE), site.sign_key(map_test::OTHER_DEVICE));  // one keyring

  const auto r = box.run({"fact", "add", "x"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto writes = site.rpcs("map");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_TRUE(writes[0].verifies);
}

// A connect killed at one of its renames leaves the temporary copy it was about to move into
// place: for the keyring that copy holds the private keys, for the session its token. The next
// command of the profile, whichever it is and even before a profile is written, clears them
// away, and nothing else: no file of another name form, no link named like one.
TEST_F(ConnectCommand, TheKeyCopiesOfAKilledConnectAreClearedByTheNextCommand) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "no fault points in this build";
  const auto is_ours = [](const std::string& name) {
    for (const std::string stem : {"device.keys.", ".session.json."}) {
      if (name.size() == stem.size() + 8 + 4 && name.rfind(stem, 0) == 0 && name.ends_with(".tmp")) return true;
    }
    return false;
  };
  const auto left = [&](const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (fs::is_regular_file(entry.symlink_status()) && is_ours(entry.path().filename().string())) {
        out.push_back(entry.path());
      }
    }
    return out;
  };
  const std::vector<std::vector<std::string>> next = {{"sync"}, {"init"}, {"projects"}, {"watch", "--once"}};
  std::size_t cleared = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    Sandbox home;
    home.set_env("TALVONIX_CONFIG", (home.home() / "no-config.json").string());
    home.set_env("TALVONIX_FAULT", "rename:" + std::to_string(n));
    auto r = home.run({"connect", "--server", site.address(), "--code", "IC-1", "--no-init"});
    home.unset_env("TALVONIX_FAULT");
    if (r.exit_code != -9) break;
    const fs::path pro = home.home() / ".talvonix" / "vuziru" / "account" / "pro";
    const auto copies = left(pro);
    if (copies.empty()) continue;
    EXPECT_NE(home.read(copies[0]).find(copies[0].filename().string()[0] == '.' ? "tok-1" : "\"sign\""),
              std::string::npos);
    const fs::path outside = home.write(home.root() / "outside.txt", "keep");
    fs::create_symlink(outside, pro / "device.keys.abcdefgh.tmp");
    home.write(pro / "device.keys.notours.tmp", "keep");
    home.write(pro / "device.keys.old", "keep");

    const auto& words = next[cleared % next.size()];
    SCOPED_TRACE(words[0]);
    r = home.run(words);
    EXPECT_NE(r.exit_code, -9);
    EXPECT_TRUE(left(pro).empty());
    EXPECT_TRUE(fs::is_symlink(pro / "device.keys.abcdefgh.tmp"));
    EXPECT_EQ(home.read(outside), "keep");
    EXPECT_EQ(home.read(pro / "device.keys.notours.tmp"), "keep");
    EXPECT_EQ(home.read(pro / "device.keys.old"), "keep");
    ++cleared;
  }
  EXPECT_GE(cleared, 3u);

  // A connected profile whose account folder lies elsewhere: the folders it names are cleared.
  const fs::path elsewhere = box.root() / "elsewhere";
  auto r =
      box.run({"connect", "--server", site.address(), "--code", "IC-1", "--no-init", "--data-dir", elsewhere.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path pro = fs::canonical(elsewhere) / "pro";
  for (const std::vector<std::string>& words : {std::vector<std::string>{"projects"}, {"pro", "status"}}) {
    SCOPED_TRACE(words[0]);
    box.write(pro / "device.keys.k3y5c0py.tmp", box.read(pro / "device.keys"));
    box.write(pro / ".session.json.s3ss10n_.tmp", box.read(pro / "session.json"));
    r = box.run(words);
    EXPECT_EQ(r.exit_code, words[0] == "pro" ? 1 : 0)
        << r.out << r.err;  // pro reads the account folder beside the profile
    EXPECT_TRUE(left(pro).empty());
    EXPECT_TRUE(fs::exists(pro / "device.keys"));
    EXPECT_TRUE(fs::exists(pro / "session.json"));
  }
}

// An existing project linked by its id in place of a first project whose init was cut off:
// that init belonged to the other project, and none is sent for the linked one.
TEST_F(ConnectCommand, LinkingAnotherProjectLeavesTheCutOffInitOfTheFirstBehind) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "no fault points in this build";
  site.script("init", {{200, R"({"code": 0, "stdout": "maps made\n"})"}});
  box.set_env("TALVONIX_FAULT", "init.sending:1");
  auto r = box.run({"connect", "--server", site.address(), "--code", "IC-1"});
  EXPECT_EQ(r.exit_code, -9) << r.err;
  box.unset_env("TALVONIX_FAULT");

  r = box.run({"connect", "--server", site.address(), "--project", std::string(map_test::SECOND)});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"connected\": true, \"connection\": \"connected\", \"device_id\": \"" +
                       std::string(map_test::DEVICE) + "\", \"project\": \"" + std::string(map_test::SECOND) + "\"}\n");
  EXPECT_TRUE(site.rpcs("init").empty());
  const auto doc = base::json::parse(box.read(profile()));
  EXPECT_FALSE(doc.find("project_init_id"));
}

}  // namespace

namespace {

// A first project whose init did not go through, by a server error or a process killed at one
// of init's steps, and the command that comes next: whatever the folder, it sends that init
// again under its request id before any other project is made.
TEST(ConnectFirstInit, AnInitThatDidNotGoThroughIsSentAgainBeforeAnyOtherProject) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "no fault points in this build";
  enum class Next { init_in_work_folder, init_at_home, connect };
  struct Case {
    std::string fault;  // a kill point, or "" for an init answered 503
    Next next;
  };
  const Case cases[] = {
      {"", Next::init_in_work_folder},
      {"", Next::init_at_home},
      {"", Next::connect},
      {"init.recorded:1", Next::connect},
      {"init.sending:1", Next::connect},
      {"init.answered:1", Next::connect},
      {"init.answered:1", Next::init_in_work_folder},
  };
  const std::string first_settled =
      "This init made the maps of the first project, whose earlier init had not gone through; this folder has no "
      "project of its own yet. To make one: talvonix init here once more.\n";
  const std::string connected = "{\"connected\": true, \"connection\": \"connected\", \"device_id\": \"" +
                                std::string(map_test::DEVICE) + "\", \"project\": \"" + std::string(map_test::PROJECT) +
                                "\"}\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault + " then " + std::to_string(static_cast<int>(c.next)));
    MapSite site;
    Sandbox box;
    box.set_env("TALVONIX_CONFIG", (box.home() / "no-config.json").string());
    const fs::path folder = box.home() / ".talvonix" / "vuziru";
    const fs::path work = box.cwd();  // a work folder of its own, outside the home folder
    const auto profile = [&] { return base::json::parse(box.read(folder / "profile.json")); };
    const auto journal = [&] {
      auto db = core::store::sqlite::Connection::open((folder / "profile.cache" / "client.sqlite3").string());
      std::vector<std::pair<std::string, bool>> out;
      for (const auto& row : db.query("SELECT id, result IS NOT NULL FROM requests ORDER BY rowid")) {
        out.emplace_back(std::get<std::string>(row[0]), std::get<std::int64_t>(row[1]) != 0);
      }
      return out;
    };
    const auto creations = [&] {
      std::size_t n = 0;
      for (const auto& s : site.site.seen()) n += s.path == "/v1/projects";
      return n;
    };
    const std::vector<std::string> connect = {"connect", "--server", site.address(), "--code", "IC-1"};

    if (c.fault.empty()) {
      site.script("init", {{503, R"({"error": "busy"})"}, {200, R"({"code": 0, "stdout": "maps made\n"})"}});
      const auto r = box.run(connect);
      ASSERT_EQ(site.rpcs("init").size(), 1u);
      const std::string id = site.rpcs("init")[0].parsed.find("request_id")->as_string();
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, "HTTP 503: busy\nRequest " + id + "; recover with --retry " + id +
                           "\nConnected, but the project of the maps was not made; run: talvonix init\n");
      EXPECT_EQ(journal(), (std::vector<std::pair<std::string, bool>>{{id, false}}));
    } else {
      site.script("init", {{200, R"({"code": 0, "stdout": "maps made\n"})"}});
      box.set_env("TALVONIX_FAULT", c.fault);
      const auto r = box.run(connect);
      box.unset_env("TALVONIX_FAULT");
      EXPECT_EQ(r.exit_code, -9) << r.err;
      EXPECT_EQ(journal().size(), c.fault == "init.recorded:1" ? 0u : 1u);
    }
    // The project is made and named in the profile, its init not settled.
    EXPECT_EQ(*profile().string_at("project"), map_test::PROJECT);
    EXPECT_TRUE(profile().string_at("project_init_id"));

    support::RunOutput r;
    if (c.next == Next::connect) {
      r = box.run(connect);
      EXPECT_EQ(r.out, "maps made\n" + connected);
      EXPECT_EQ(r.err, first_settled);  // connect runs in the work folder
    } else if (c.next == Next::init_at_home) {
      box.set_cwd(box.home());
      r = box.run({"init"});
      EXPECT_EQ(r.out, "maps made\n");
      EXPECT_EQ(r.err, "");
    } else {
      r = box.run({"init", "Shop"});
      EXPECT_EQ(r.out, "maps made\n");
      EXPECT_EQ(r.err, first_settled);
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;

    // The one init went for the first project under one request id, every time signed; no
    // second project was asked for; nothing is left open.
    const auto inits = site.rpcs("init");
    ASSERT_FALSE(inits.empty());
    const std::string init_id = inits[0].parsed.find("request_id")->as_string();
    EXPECT_EQ(inits.size(), c.fault == "init.recorded:1" || c.fault == "init.sending:1" ? 1u : 2u);
    for (const auto& sent : inits) {
      EXPECT_EQ(sent.project, map_test::PROJECT);
      EXPECT_EQ(sent.parsed.find("request_id")->as_string(), init_id);
      EXPECT_EQ(*sent.parsed.find("name"), base::json::Value("My project"));
      EXPECT_TRUE(sent.verifies) << sent.body;
    }
    EXPECT_EQ(creations(), 1u);
    EXPECT_EQ(journal(), (std::vector<std::pair<std::string, bool>>{{init_id, true}}));
    const auto settled = profile();
    EXPECT_FALSE(settled.find("project_init_id"));
    EXPECT_FALSE(settled.find("projects"));
    EXPECT_FALSE(settled.find("project_pending"));

    // Settled: connect sends no init again, and init in the work folder now makes its project.
    r = box.run(connect);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, connected);
    EXPECT_EQ(site.rpcs("init").size(), inits.size());
    site.create_body = R"({"project_id": ")" + std::string(map_test::SECOND) + "\"}";
    box.set_cwd(work);
    r = box.run({"init", "Shop"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(site.rpcs("init").back().project, map_test::SECOND);
    EXPECT_EQ(creations(), 2u);
    ASSERT_TRUE(profile().find("projects"));
    EXPECT_EQ(profile().find("projects")->as_array().size(), 1u);
  }
}

}  // namespace

namespace {

std::string connected_to(std::string_view project) {
  return "{\"connected\": true, \"connection\": \"connected\", \"device_id\": \"" + std::string(map_test::DEVICE) +
         "\", \"project\": \"" + std::string(project) + "\"}\n";
}

// The first project's init refused by a proxy or a busy server (401, 408, 429) is no answer of
// the maps: the first project, which every folder without its own uses, would never get them.
// The next connect, or init from a work folder, sends it again under a new request id (the
// server keeps its refusal for the first), and no second project is made beside it.
TEST(ConnectFirstInit, AnInitRefusedByAProxyOrABusyServerIsSentAgainUnderANewId) {
  enum class Next { connect, init_in_work_folder };
  struct Case {
    int status;
    std::string error;
    Next next;
  };
  const Case cases[] = {
      {401, "unauthorized", Next::connect},
      {429, "too-many-requests", Next::init_in_work_folder},
      {408, "request-timeout", Next::connect},
  };
  const std::string first_settled =
      "This init made the maps of the first project, whose earlier init had not gone through; this folder has no "
      "project of its own yet. To make one: talvonix init here once more.\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    MapSite site;
    Sandbox box;
    box.set_env("TALVONIX_CONFIG", (box.home() / "no-config.json").string());
    const fs::path folder = box.home() / ".talvonix" / "vuziru";
    const auto profile = [&] { return base::json::parse(box.read(folder / "profile.json")); };
    const std::vector<std::string> connect = {"connect", "--server", site.address(), "--code", "IC-1"};
    site.script("init",
                {{c.status, R"({"error": ")" + c.error + "\"}"}, {200, R"({"code": 0, "stdout": "maps made\n"})"}});

    auto r = box.run(connect);
    ASSERT_EQ(site.rpcs("init").size(), 1u);
    const std::string refused = site.rpcs("init")[0].parsed.find("request_id")->as_string();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "HTTP " + std::to_string(c.status) + ": " + c.error + "\nRequest " + refused +
                         "; recover with --retry " + refused +
                         "\nConnected, but the project of the maps was not made; run: talvonix init\n");
    EXPECT_EQ(*profile().string_at("project"), map_test::PROJECT);
    EXPECT_TRUE(profile().string_at("project_init_id"));
    // The refusal is stored: --retry shows it and sends nothing.
    r = box.run({"--retry", refused});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(site.rpcs("init").size(), 1u);

    r = box.run(c.next == Next::connect ? connect : std::vector<std::string>{"init", "Shop"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.next == Next::connect ? "maps made\n" + connected_to(map_test::PROJECT) : "maps made\n");
    EXPECT_EQ(r.err, first_settled);  // both run in a work folder of its own

    const auto inits = site.rpcs("init");
    ASSERT_EQ(inits.size(), 2u);
    const std::string sent = inits[1].parsed.find("request_id")->as_string();
    EXPECT_NE(sent, refused);
    EXPECT_EQ(inits[1].project, map_test::PROJECT);
    EXPECT_TRUE(inits[1].verifies) << inits[1].body;
    EXPECT_EQ(site.applied_init(std::string(map_test::PROJECT)), sent);
    EXPECT_EQ(site.projects_made(), 1u);
    const auto settled = profile();
    EXPECT_FALSE(settled.find("project_init_id"));
    EXPECT_FALSE(settled.find("projects"));

    // Settled: connect sends no init again.
    r = box.run(connect);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, connected_to(map_test::PROJECT));
    EXPECT_EQ(site.rpcs("init").size(), 2u);
  }
}

// A creation answer whose project_id is no UUID is not recorded (every request for such a
// project would fail, every init from any folder with it); the creation stays asked under its
// request id, and the next connect, answered with a UUID, links and initializes that project.
TEST(ConnectFirstInit, AProjectIdThatIsNoUuidIsNeverRecorded) {
  MapSite site;
  Sandbox box;
  box.set_env("TALVONIX_CONFIG", (box.home() / "no-config.json").string());
  const fs::path folder = box.home() / ".talvonix" / "vuziru";
  const std::vector<std::string> connect = {"connect", "--server", site.address(), "--code", "IC-1"};
  site.script("init", {{200, R"({"code": 0, "stdout": "maps made\n"})"}});
  site.create_relayed = {{201, R"({"project_id": "not-a-uuid"})"}};
  auto r = box.run(connect);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "the server's answer is not usable\nConnected, but the project of the maps was not made; run: talvonix "
            "init\n");
  auto doc = base::json::parse(box.read(folder / "profile.json"));
  EXPECT_FALSE(doc.find("project"));
  ASSERT_TRUE(doc.string_at("project_request_id"));
  const std::string creation = *doc.string_at("project_request_id");
  EXPECT_TRUE(site.rpcs().empty());

  r = box.run(connect);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "maps made\n" + connected_to(map_test::PROJECT));
  std::vector<std::string> asked;
  for (const auto& s : site.site.seen()) {
    if (s.path != "/v1/projects") continue;
    const auto body = base::json::parse(s.body);
    asked.push_back(body.string_at("request_id") ? *body.string_at("request_id") : "");
  }
  EXPECT_EQ(asked, (std::vector<std::string>{creation, creation}));
  EXPECT_EQ(site.projects_made(), 1u);
  EXPECT_EQ(site.applied_init(std::string(map_test::PROJECT)),
            site.rpcs("init").at(0).parsed.find("request_id")->as_string());
  doc = base::json::parse(box.read(folder / "profile.json"));
  EXPECT_EQ(*doc.string_at("project"), map_test::PROJECT);
  EXPECT_FALSE(doc.find("project_init_id"));

  // The profile works: a write goes to that project, signed.
  r = box.run({"fact", "set", "F1", "x"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(site.rpcs("map").back().project, map_test::PROJECT);
  EXPECT_TRUE(site.rpcs("map").back().verifies);
}

}  // namespace
