// The browser link of `pro browser` with stand-ins for the units it stands on: the sync
// client's transport, the binding unit's pairing and sharing, the projects' cloud links and
// stores, and the system's browser.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "account/cipher/keyring.hpp"
#include "account/connection/pro_browser.hpp"
#include "account/connection/pro_device.hpp"
#include "account/connection/pro_errors.hpp"
#include "account/connection/pro_files.hpp"
#include "account/connection/pro_revocation.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace pro = account::connection::pro;
using base::json::Object;
using base::json::Value;

Value parse(std::string_view text) { return base::json::parse(text); }

const std::string SERVER = "https://zez.example";

struct Seen {
  std::vector<std::string> calls;    // "METHOD path" of every transport call
  std::vector<std::string> made;     // "project|token|timeout" of every transport made
  std::vector<std::string> checked;  // the device id of every pairing check
  std::vector<std::string> opened;   // the addresses given to the browser
};

// Notes the call and lets the given function answer; an exception it throws leaves call() just as
// a transport failure would.
class StubTransport : public pro::Transport {
 public:
  StubTransport(Seen& seen, std::function<pro::ApiAnswer()> link) : m_seen(seen), m_link(std::move(link)) {}
  pro::ApiAnswer call(const std::string& method, const std::string& path, const std::optional<Value>&, bool) override {
    m_seen.calls.push_back(method + " " + path);
    return m_link();
  }

 private:
  Seen& m_seen;
  std::function<pro::ApiAnswer()> m_link;
};

class BrowserLink : public testing::Test {
 protected:
  BrowserLink() {
    cfg.data_dir = (home.path() / "data").string();
    cfg.language = "en";
    env["TALVONIX_PRO_SERVER"] = SERVER;
    // Must follow the data_dir line, as the session is written under that folder.
    keep_session(SERVER);
  }
  // The units capture this fixture, so they are taken out before it is destroyed; otherwise a
  // later test could call into a dead object.
  ~BrowserLink() override { pro::set_link_units(std::nullopt); }

  // The JSON is glued together from text, so the arguments must not hold quotes or backslashes.
  void keep_session(const std::string& server, const std::string& device_id = "dev-1") {
    pro::_write(cfg, "session.json",
                parse(R"({"server": ")" + server + R"(", "token": "tok", "account_id": "acc", "device_id": ")" +
                      device_id + R"(", "saved_at": 1.0})"));
  }
  void install() {
    pro::LinkUnits units;
    units.transport = [this](const std::string&, const std::string& token, const std::optional<std::string>& project,
                             double timeout) {
      // A transport without a project is noted with "-", and to_string prints six decimals, so a
      // timeout of 5 s reads "5.000000".
      seen.made.push_back(project.value_or("-") + "|" + token + "|" + std::to_string(timeout));
      return std::make_unique<StubTransport>(seen, [this] { return link(); });
    };
    units.paired = [this](pro::Transport&, const std::string& device_id) {
      seen.checked.push_back(device_id);
      // The id is noted before the count is compared, so pair_at_check = 2 means that the second
      // check finds the browser paired.
      return std::pair<Value, Value>(Value(seen.checked.size() >= pair_at_check), Value());
    };
    units.share = [this](const Value& store, pro::Transport&) { return share(store); };
    units.link = [](const std::string& maps_dir) {
      if (maps_dir == "/maps/unlinked") return Value();
      // Cuts off the 6 characters of "/maps/": "/maps/a" becomes the project "srv-a". A null value
      // stands for a folder without a cloud link.
      return parse(R"({"project": "srv-)" + maps_dir.substr(6) + R"("})");
    };
    // The store is simply the folder's path, which lets share() tell the projects apart.
    units.open_store = [](const std::string& maps_dir, const Value&, const core::config::Config&) {
      return Value(maps_dir);
    };
    units.open_browser = [this](const std::string& url) {
      seen.opened.push_back(url);
      return is_browser_there;
    };
    pro::set_link_units(units);
  }
  // The word of the failure, or "" for an answer.
  std::string word_of(const std::vector<std::string>& words) {
    // Sets answer only on success and extra only on a Failed, so the other one keeps its value
    // from an earlier call. Other exceptions pass through.
    try {
      answer = pro::browser(cfg, env, words);
    } catch (const pro::Failed& e) {
      extra = e.extra();
      return e.word();
    }
    return "";
  }

  platform_test::TempFolder home;
  core::config::Config cfg;
  platform::Environment env;
  Seen seen;
  std::function<pro::ApiAnswer()> link = [] { return pro::ApiAnswer{201, parse(R"({"code": "C-1"})")}; };
  std::function<Value(const Value&)> share = [](const Value& store) {
    return parse(R"({"shared": ")" + store.as_string() + R"("})");
  };
  // Far more checks than a test makes, so by default the browser is never paired.
  std::size_t pair_at_check = 1'000'000;
  bool is_browser_there = true;
  Object answer, extra;
};

// Without a session the failure is still UnitMissing and not login_required: the units are looked
// at before the session.
TEST_F(BrowserLink, WithoutItsUnitsTheLinkFailsFirstAndNotWithAFailed) {
  EXPECT_THROW(pro::browser(cfg, env, {}), pro::UnitMissing);
  pro::_drop(cfg, "session.json");
  EXPECT_THROW(pro::browser(cfg, env, {}), pro::UnitMissing);
}

TEST_F(BrowserLink, RefusalsOfTheLinkBecomeItsWords) {
  install();
  struct Case {
    std::string label;
    std::function<pro::ApiAnswer()> link;
    std::string word;
    std::string extra;
  };
  const Case cases[] = {
      {"200 with a code",
       [] {
         return pro::ApiAnswer{200, parse(R"({"code": "C"})")};
       },
       "refused", "{}"},
      {"201 without a code",
       [] {
         return pro::ApiAnswer{201, Value()};
       },
       "refused", "{}"},
      {"a code that is no text",
       [] {
         return pro::ApiAnswer{201, parse(R"({"code": 5})")};
       },
       "refused", "{}"},
      {"the server's word",
       [] {
         return pro::ApiAnswer{409, parse(R"({"error": "busy"})")};
       },
       "busy", "{}"},
      {"too old",
       [] {
         return pro::ApiAnswer{426, parse(R"({"error": "upgrade-required"})")};
       },
       "update_required", R"({"update": null})"},
      {"out of reach", []() -> pro::ApiAnswer { throw pro::Offline("down"); }, "server_unreachable", "{}"},
      {"revoked",
       [] {
         return pro::ApiAnswer{403, parse(R"({"error": "access-revoked", "replaced_by": " B\u0007"})")};
       },
       "device_revoked", R"({"replaced_by": "B"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    link = c.link;
    // Cleared because a case that gave an answer would leave the extras of the case before it.
    extra = Object();
    EXPECT_EQ(word_of({}), c.word);
    EXPECT_EQ(base::json::dump(Value(extra)), c.extra);
  }
  EXPECT_TRUE(seen.opened.empty());
  EXPECT_EQ(seen.calls.front(), "POST /v1/devices/current/browser-link");
  // The link is asked for with the session's token and without a project.
  EXPECT_EQ(seen.made.front(), "-|tok|5.000000");
  EXPECT_TRUE(pro::revocation(cfg, Value()));  // the revoked answer was recorded
}

TEST_F(BrowserLink, ASessionOfAnotherServerAsksNothing) {
  install();
  // Servers are compared as exact text, so one trailing slash makes it another server's session
  // and its token is not used.
  keep_session(SERVER + "/");
  EXPECT_EQ(word_of({}), "login_required");
  pro::_drop(cfg, "session.json");
  EXPECT_EQ(word_of({}), "login_required");
  EXPECT_TRUE(seen.made.empty());
}

TEST_F(BrowserLink, NoWaitChecksOnceAndTellsThePersonToComeBack) {
  install();
  testing::internal::CaptureStderr();
  EXPECT_EQ(word_of({"--no-wait", "other"}), "");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, pro::say(cfg, "browser_opening") + "\n");  // and no browser_wait
  // The code stands after "#", a part of the address that browsers do not send in the request.
  EXPECT_EQ(seen.opened, (std::vector<std::string>{SERVER + "/enter#C-1"}));
  EXPECT_EQ(seen.checked, (std::vector<std::string>{"dev-1"}));
  EXPECT_EQ(base::json::dump(Value(answer)), R"({"browser": "waiting", "trusted": false, "given": {}, "message": ")" +
                                                 pro::say(cfg, "browser_waiting") + R"("})");
}

TEST_F(BrowserLink, TheWaitMakesNoCheckPastItsDeadline) {
  install();
  env["TALVONIX_BIND_WAIT"] = "1";
  env["TALVONIX_PRO_POLL"] = "0.3";
  testing::internal::CaptureStderr();
  EXPECT_EQ(word_of({}), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            pro::say(cfg, "browser_opening") + "\n" + pro::say(cfg, "browser_wait") + "\n");
  // The wait is 1 s and the poll 0.3 s, so a fifth check would fall at 1.2 s, past the deadline.
  EXPECT_EQ(seen.checked.size(), 4u);  // at about 0, 0.3, 0.6 and 0.9 s
  // A poll interval that is not a number is a wrong setting and not a Failed, so it has no word to
  // show.
  env["TALVONIX_PRO_POLL"] = "soon";
  EXPECT_THROW(pro::browser(cfg, env, {}), pro::BadSetting);
}

TEST_F(BrowserLink, APairedBrowserGetsEachLinkedProject) {
  install();
  pair_at_check = 2;
  // No pause between checks, so the second one, which finds the browser paired, follows at once.
  env["TALVONIX_PRO_POLL"] = "0";
  const auto project = [](std::string id, std::string maps_dir) {
    core::config::Project p;
    p.id = std::move(id);
    p.maps_dir = std::move(maps_dir);
    return p;
  };
  cfg.projects = {project("a", "/maps/a"), project("u", "/maps/unlinked"), project("e", "/maps/empty"),
                  project("l", "/maps/long")};
  // Three outcomes of a share: an exception without a message, one with a message of 250
  // characters, and success.
  share = [](const Value& store) -> Value {
    if (store.as_string() == "/maps/empty") throw std::runtime_error("");
    if (store.as_string() == "/maps/long") throw std::invalid_argument(std::string(150, 'x') + std::string(100, 'y'));
    return parse(R"({"shared": ")" + store.as_string() + R"("})");
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(word_of({}), "");
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(seen.checked.size(), 2u);
  // The unlinked project is missing altogether. A shared project stands under its cloud id
  // "srv-a", a failed one under its local id. An empty message is replaced by "RuntimeError", and
  // the long one is cut to 200 characters: 150 x and 50 y.
  EXPECT_EQ(base::json::dump(*Value(answer).find("given")),
            R"({"srv-a": {"shared": "/maps/a"}, "e": {"given": [], "error": "RuntimeError"}, )"
            R"("l": {"given": [], "error": ")" +
                std::string(150, 'x') + std::string(50, 'y') + R"("}})");
  EXPECT_EQ(*answer.find("browser"), Value("bound"));
  EXPECT_EQ(*answer.find("trusted"), Value(true));
  // Each share went over a transport of its own project.
  EXPECT_EQ(seen.made[1], "srv-a|tok|5.000000");

  // A Failed of a share ends the link.
  share = [](const Value&) -> Value { throw pro::Failed("offline"); };
  // Without this the two earlier checks would count, and the first new check would already find
  // the browser paired.
  seen.checked.clear();
  testing::internal::CaptureStderr();
  // Unlike the exceptions above, it is not written into "given" for its project.
  EXPECT_EQ(word_of({}), "offline");
  (void)testing::internal::GetCapturedStderr();
}

TEST_F(BrowserLink, TheDeviceIdComesFromTheKeyringWhenTheSessionHasNone) {
  install();
  // The session is valid but its device id is empty, so the id must come from the one remembered
  // next.
  keep_session(SERVER, "");
  pro::_device_keys(cfg)->remember_device_id("kept-dev");
  is_browser_there = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(word_of({"--no-wait"}), "browser_not_opened");
  (void)testing::internal::GetCapturedStderr();
  // When the browser cannot be opened the call ends before any pairing check.
  EXPECT_TRUE(seen.checked.empty());
  is_browser_there = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(word_of({"--no-wait"}), "");
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(seen.checked, (std::vector<std::string>{"kept-dev"}));
}

}  // namespace
