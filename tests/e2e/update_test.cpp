// The update road as a person meets it: the installed free edition asks a fake account site on
// 127.0.0.1 for a newer release, hands the installation to a worker copy that runs after the
// asking process has ended, and ends with the new release in place; packages that are not
// signed, changed, cut short, redirected or hostile are refused and the installed program stays
// as it was; a new program that does not install is followed by the former one put back; and
// the daily check before the start hook runs at most once a day.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "core/release/program_folder.hpp"
#include "platform/file_lock.hpp"
#include "support/fake_site.hpp"
#include "support/packages.hpp"
#include "support/sandbox.hpp"
#include "support/test_bundle.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::RunOutput;

// The names in a folder that begin with `prefix`.
std::vector<std::string> entries(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> found;
  if (!fs::is_directory(folder)) return found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) found.push_back(name);
  }
  return found;
}

struct Installed {
  support::Sandbox box;
  support::FakeSite site;
  fs::path data = box.root() / "data";
  fs::path dest = data / "Talvonix" / "program" / "talvonix";
  fs::path updates = box.home() / ".talvonix" / "updates";
  fs::path claude = box.home() / ".claude" / "settings.json";
  fs::path codex = box.home() / ".codex" / "hooks.json";
  int packages = 0;

  // Installed from release 1.0.0 with `words` after "install" (such as --assistant claude);
  // with Folders::both, the folders of both assistants are there before it.
  enum class Folders { none, both };
  explicit Installed(Folders folders = Folders::none, const std::vector<std::string>& words = {}) {
    box.set_env("XDG_DATA_HOME", data.string());
    box.set_env("PATH", "/usr/bin:/bin");
    box.set_time_limit_ms(180'000);
    if (folders == Folders::both) {
      box.write(claude, "{}\n");
      box.write(codex, "{}\n");
    }
    const fs::path first =
        support::make_test_bundle(box.root() / "first" / "talvonix", support::Signing::signed_list, {}, "1.0.0");
    std::vector<std::string> install{"install"};
    install.insert(install.end(), words.begin(), words.end());
    const RunOutput installed = box.run_program((first / "talvonix-core").string(), install);
    EXPECT_EQ(installed.exit_code, 0) << installed.err;
  }

  RunOutput update(std::vector<std::string> words, std::string_view input = {}) const {
    words.insert(words.begin(), "update");
    return box.run_program((dest / "talvonix-core").string(), words, input);
  }
  void connect() const {
    const RunOutput r = update({"configure", "--server", site.address(), "--free"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.out, "{\"state\": \"configured\", \"mode\": \"notify\"}\n");
  }

  // A new signed bundle folder of release `release` with the file NEW.txt besides.
  fs::path bundle(const std::string& release) {
    return support::make_test_bundle(box.root() / ("package-" + std::to_string(++packages)) / "talvonix.dist",
                                     support::Signing::signed_list, {"NEW.txt"}, release);
  }

  // A small signed bundle folder of release `release` whose entry is a script that ends well
  // without doing anything: for packages that must be refused or must fail to install.
  fs::path hollow(const std::string& release) {
    const fs::path folder = box.root() / ("hollow-" + std::to_string(++packages)) / "talvonix.dist";
    fs::create_directories(folder);
    box.write(folder / "talvonix-core", "#!/bin/sh\nexit 0\n");
    fs::permissions(folder / "talvonix-core", fs::perms(0755));
    box.write(folder / "NEW.txt", "new\n");
    box.write(
        folder / "talvonix-bundle.json",
        R"({"owner": "talvonix-standalone", "format": 1, "entry": "talvonix-core", "edition": "free", "release": ")" +
            release + "\"}");
    release_test::sign(folder, release);
    return folder;
  }

  Value last() const { return base::json::parse(box.read(updates / "last.json")); }

  // Waits until the worker has recorded its outcome and its runner folder is gone.
  Value worker_outcome() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (std::chrono::steady_clock::now() < until) {
      if (fs::exists(updates / "last.json")) {
        const Value now = last();
        const std::string* state = now.string_at("state");
        if (state && *state != "scheduled" && *state != "checking" && entries(updates, "runner-").empty()) return now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the worker did not finish: " << box.read(updates / "last.json");
    return Value::object();
  }

  // What the installed program folder holds: its marker and whether NEW.txt came.
  std::string program_state() const {
    return box.read(dest / "talvonix-bundle.json") + (fs::exists(dest / "NEW.txt") ? "+NEW" : "");
  }
};

TEST(UpdateCommand, SavesTheChannelAndTellsItsState) {
  support::Sandbox box;
  const auto status = box.run_core({"update"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_EQ(status.out, "{\"connected\": false, \"mode\": \"off\", \"last\": {}}\n");

  // A first configure short of the site or the channel is a usage refusal that names both, not
  // a failed run that sends the person to check the connection.
  const std::string first_configure =
      "talvonix update: error: the first configure names the site and the channel: --server URL with --free, or "
      "with --token-stdin and the account's download credential on standard input\n";
  const fs::path updates = box.home() / ".talvonix" / "updates";
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"update", "configure", "--free"},
        std::vector<std::string>{"update", "configure", "--server", "https://site.example/"},
        std::vector<std::string>{"update", "configure", "--mode", "auto"}}) {
    SCOPED_TRACE(words.back());
    const auto refused = box.run_core(words);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(refused.err.starts_with("usage: talvonix update ")) << refused.err;
    EXPECT_TRUE(refused.err.ends_with(first_configure)) << refused.err;
    EXPECT_FALSE(fs::exists(updates / "account.json"));
    EXPECT_FALSE(fs::exists(updates / "last.json")) << "a refusal of the words is no run";
  }

  const std::string token = "TVX-" + std::string(43, 'Q');
  const auto with_token = box.run_core({"update", "configure", "--server", "https://site.example/", "--token-stdin"},
                                       "  " + token + "\nrest");
  ASSERT_EQ(with_token.exit_code, 0) << with_token.err;
  EXPECT_EQ(with_token.out, "{\"state\": \"configured\", \"mode\": \"notify\"}\n");
  // The credential is stored, never printed.
  EXPECT_EQ(box.read(updates / "account.json"),
            "{\"server\": \"https://site.example\", \"token\": \"" + token + "\", \"mode\": \"notify\"}");
  EXPECT_EQ(box.run_core({"update", "configure", "--mode", "auto"}).out,
            "{\"state\": \"configured\", \"mode\": \"auto\"}\n");
  EXPECT_EQ(box.run_core({"update", "configure", "--token-stdin"}, "TVX-short\n").exit_code, 1);
  EXPECT_EQ(box.run_core({"update", "configure", "--free"}).exit_code, 0);
  EXPECT_EQ(box.read(updates / "account.json"),
            "{\"server\": \"https://site.example\", \"mode\": \"auto\", \"free\": true}");
  EXPECT_EQ(
      box.run_core({"update", "status"}).out,
      "{\"connected\": true, \"mode\": \"auto\", \"last\": {\"state\": \"failed\", \"error\": \"ValueError\", "
      "\"next\": \"Check the connection, or reconnect updates from your account on the site.\", \"checked_at\": " +
          base::json::dump(*base::json::parse(box.read(updates / "last.json")).find("checked_at")) + "}}\n");

  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"update", "bogus"}, std::vector<std::string>{"update", "--mode", "sometimes"},
        std::vector<std::string>{"update", "check", "extra"}}) {
    const auto r = box.run_core(words);
    EXPECT_EQ(r.exit_code, 2) << words[1];
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: talvonix update"), std::string::npos);
  }
  {
    // Another update command holds the lock: every action answers busy and writes nothing.
    const std::string last_before = box.read(updates / "last.json");
    const platform::UniqueFd held = platform::open_lock_file(updates / "update.lock");
    ASSERT_TRUE(platform::try_lock(held.get()));
    for (const char* action : {"status", "check", "configure"}) {
      const auto busy = box.run_core({"update", action});
      EXPECT_EQ(busy.exit_code, 0) << action;
      EXPECT_EQ(busy.out, "{\"state\": \"busy\"}\n") << action;
    }
    EXPECT_EQ(box.read(updates / "last.json"), last_before);
  }
  // A worker word from a process that is no worker copy is refused without the lock.
  const auto worker = box.run_core({"update", "check", "--worker"});
  EXPECT_EQ(worker.exit_code, 1);
  EXPECT_NE(worker.out.find("\"error\": \"ValueError\""), std::string::npos);
}

TEST(UpdateRoad, InstallsANewerReleaseThroughTheWorker) {
  Installed w;
  w.connect();
  const std::string before = w.program_state();
  w.site.offer("never fetched", "1.0.0");
  EXPECT_EQ(w.update({"check"}).out, "{\"state\": \"current\", \"release\": \"1.0.0\"}\n");
  EXPECT_EQ(w.site.seen().at(0).target, "/updates/latest?edition=free&platform=linux-x86_64");

  const fs::path next = w.bundle("1.0.1");
  w.site.offer(support::package_of(next), "1.0.1");
  EXPECT_EQ(w.update({"check"}).out,
            "{\"state\": \"available\", \"release\": \"1.0.1\", \"current\": \"1.0.0\", \"next\": \"talvonix update "
            "install\"}\n");
  EXPECT_EQ(w.program_state(), before);

  const RunOutput scheduled = w.update({"install"});
  ASSERT_EQ(scheduled.exit_code, 0) << scheduled.err;
  EXPECT_EQ(scheduled.out, "{\"state\": \"scheduled\", \"next\": \"talvonix update status\"}\n");
  const Value outcome = w.worker_outcome();
  EXPECT_EQ(*outcome.string_at("state"), "installed") << base::json::dump(outcome);
  EXPECT_EQ(outcome.string_at("release") ? *outcome.string_at("release") : "", "1.0.1");
  EXPECT_EQ(outcome.string_at("current") ? *outcome.string_at("current") : "", "1.0.0");
  EXPECT_TRUE(outcome.find("checked_at"));
  EXPECT_EQ(w.box.read(w.dest / "talvonix-bundle.json"), w.box.read(next / "talvonix-bundle.json"));
  EXPECT_TRUE(fs::exists(w.dest / "NEW.txt"));
  EXPECT_TRUE(entries(w.updates, "package-").empty());

  // The new release runs, checks intact, and knows it is current.
  EXPECT_EQ(w.box.run_program((w.dest / "talvonix-core").string(), {"verify"}).exit_code, 0);
  EXPECT_EQ(w.update({"check"}).out, "{\"state\": \"current\", \"release\": \"1.0.1\"}\n");
}

// A home installed for Claude Code alone stays so after updates: the former program put back
// (the new one did not install) and the new release install for the assistant the
// installation record lists, though Codex's folder is there too.
TEST(UpdateRoad, AnUpdateConnectsOnlyTheAssistantThePersonConnected) {
  Installed w(Installed::Folders::both, {"--assistant", "claude"});
  w.connect();
  const fs::path record = w.box.home() / ".talvonix" / "install-connections.json";
  ASSERT_NE(w.box.read(w.claude), "{}\n");
  ASSERT_EQ(w.box.read(w.codex), "{}\n");
  struct Case {
    fs::path bundle;
    std::string state;
  };
  const Case cases[] = {{w.hollow("1.0.1"), "failed"}, {w.bundle("1.0.1"), "installed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    w.site.offer(support::package_of(c.bundle), "1.0.1");
    ASSERT_EQ(w.update({"install"}).exit_code, 0);
    const Value outcome = w.worker_outcome();
    EXPECT_EQ(base::json::dump(*outcome.find("state")), "\"" + c.state + "\"") << base::json::dump(outcome);
    EXPECT_EQ(w.box.read(w.codex), "{}\n");
    EXPECT_NE(w.box.read(w.claude), "{}\n");
    EXPECT_EQ(base::json::dump(*base::json::parse(w.box.read(record)).find("assistants")), R"(["claude"])");
  }
  EXPECT_TRUE(fs::exists(w.dest / "NEW.txt"));
}

// The one assistant recorded has since lost its folder, or was taken off with `uninstall
// --assistant`: the update still installs, and connects neither it nor the one left out.
TEST(UpdateRoad, AnUpdateConnectsNoAssistantTheRecordNoLongerHas) {
  struct Case {
    std::string name;
    std::function<void(Installed&)> change;
    std::string recorded;
  };
  const Case cases[] = {
      {"folder gone", [](Installed& w) { fs::remove_all(w.claude.parent_path()); }, R"(["claude"])"},
      {"taken off",
       [](Installed& w) {
         const RunOutput r =
             w.box.run_program((w.dest / "talvonix-core").string(), {"uninstall", "--assistant", "claude"});
         EXPECT_EQ(r.exit_code, 0) << r.err;
       },
       "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed w(Installed::Folders::both, {"--assistant", "claude"});
    w.connect();
    c.change(w);
    const std::optional<std::string> claude = fs::exists(w.claude) ? std::optional(w.box.read(w.claude)) : std::nullopt;
    w.site.offer(support::package_of(w.bundle("1.0.1")), "1.0.1");
    ASSERT_EQ(w.update({"install"}).exit_code, 0);
    const Value outcome = w.worker_outcome();
    EXPECT_EQ(base::json::dump(*outcome.find("state")), "\"installed\"") << base::json::dump(outcome);
    EXPECT_TRUE(fs::exists(w.dest / "NEW.txt"));
    EXPECT_EQ(w.box.read(w.codex), "{}\n");
    EXPECT_EQ(fs::exists(w.claude) ? std::optional(w.box.read(w.claude)) : std::nullopt, claude);
    const fs::path record = w.box.home() / ".talvonix" / "install-connections.json";
    EXPECT_EQ(base::json::dump(*base::json::parse(w.box.read(record)).find("assistants")), c.recorded);
  }
}

TEST(UpdateRoad, RefusesBadPackagesAndLeavesTheProgramAlone) {
  Installed w;
  w.connect();
  const std::string before = w.program_state();

  struct Case {
    std::string name;
    std::string package;
    support::FakeSite::Route route;  // how the package is served; its body is `package`
    std::string error;
  };
  std::vector<Case> cases;
  {
    const fs::path folder = w.hollow("1.0.1");
    Value list = base::json::parse(w.box.read(folder / "RELEASE.json"));
    std::string signature = *list.string_at("sig");
    signature[5] = signature[5] == 'A' ? 'B' : 'A';
    list.set("sig", signature);
    release_test::write_list(folder, list);
    cases.push_back({"a bad signature", support::package_of(folder), {}, "ValueError"});
  }
  {
    const fs::path folder = w.hollow("1.0.1");
    release_test::put(folder, "NEW.txt", "changed after signing\n");
    cases.push_back({"a changed file", support::package_of(folder), {}, "ValueError"});
  }
  const std::string good = support::package_of(w.hollow("1.0.1"));
  cases.push_back({"a cut download", good, {200, good, "", true}, "URLError"});
  cases.push_back({"a redirect", good, {302, "", w.site.address() + "/download/elsewhere", false}, "ValueError"});
  using support::tar_member;
  const std::string top = tar_member("talvonix.dist/", "", '5', 0755);
  for (const auto& [name, member] : std::vector<std::pair<std::string, std::string>>{
           {"an absolute path", tar_member("/tmp/talvonix-evil", "x")},
           {"a parent step", tar_member("talvonix.dist/../evil", "x")},
           {"a link", tar_member("talvonix.dist/evil", "", '2', 0777, 0, "/etc")},
           {"an oversized member", tar_member("talvonix.dist/big", "", '0', 0644, 2147483649LL)}}) {
    cases.push_back({name, support::gzip(top + member + support::tar_end()), {}, "ValueError"});
  }

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.site.offer(c.package, "1.0.1");
    if (c.route.status != 200 || c.route.is_cut) {
      c.route.body = c.package;
      w.site.set("/download/talvonix.tar.gz", c.route);
    }
    const RunOutput scheduled = w.update({"install"});
    ASSERT_EQ(scheduled.exit_code, 0) << scheduled.err;
    const Value outcome = w.worker_outcome();
    Value want = Value::object();
    want.set("state", "failed");
    want.set("error", c.error);
    want.set("next", "Check the connection, or reconnect updates from your account on the site.");
    want.set("checked_at", outcome.find("checked_at") ? *outcome.find("checked_at") : Value());
    EXPECT_EQ(base::json::dump(outcome), base::json::dump(want));
    EXPECT_EQ(w.program_state(), before);
    EXPECT_TRUE(entries(w.updates, "package-").empty());
  }
  EXPECT_FALSE(fs::exists("/tmp/talvonix-evil"));
  EXPECT_FALSE(fs::exists(w.dest.parent_path() / "evil"));
}

TEST(UpdateRoad, PutsTheFormerProgramBackWhenTheNewOneDoesNotInstall) {
  Installed w;
  w.connect();
  const std::string before = w.program_state();
  // A signed bundle whose entry ends well without installing anything.
  const fs::path folder = w.hollow("1.0.1");
  w.site.offer(support::package_of(folder), "1.0.1");

  ASSERT_EQ(w.update({"install"}).exit_code, 0);
  const Value outcome = w.worker_outcome();
  EXPECT_EQ(*outcome.string_at("state"), "failed") << base::json::dump(outcome);
  EXPECT_EQ(outcome.bool_at("previous_restored"), std::optional<bool>(true));
  EXPECT_EQ(w.program_state(), before);
  EXPECT_EQ(w.box.run_program((w.dest / "talvonix-core").string(), {"verify"}).exit_code, 0);
}

TEST(UpdateRoad, TheDailyCheckRunsAtMostOnceADay) {
  Installed w;
  w.connect();
  w.site.offer(support::package_of(w.hollow("1.0.1")), "1.0.1");
  const auto start = [&] {
    const RunOutput r = w.box.run_program((w.dest / "talvonix-core").string(), {"start", "--assistant", "claude"},
                                          R"({"hook_event_name": "SessionStart", "source": "startup"})");
    EXPECT_EQ(r.exit_code, 0) << r.err;
  };
  start();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until &&
         (!fs::exists(w.updates / "last.json") || !w.last().string_at("state") ||
          *w.last().string_at("state") != "available")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(base::json::dump(*w.last().string_at("state")), "\"available\"");  // mode notify: told, not installed
  // The check writes its record before it lets go of the update lock: a command in between
  // would find it busy.
  while (std::chrono::steady_clock::now() < until && platform::is_held(w.updates / "update.lock")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string checked = w.box.read(w.updates / "last.json");
  const std::size_t asked = w.site.seen().size();

  start();
  EXPECT_EQ(w.update({"automatic"}).out, "");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(w.box.read(w.updates / "last.json"), checked);
  EXPECT_EQ(w.site.seen().size(), asked);

  // A day after the last check it runs again.
  w.box.write(w.updates / "last.json", R"({"checked_at": 1000.0, "state": "current"})");
  const RunOutput again = w.update({"automatic"});
  EXPECT_EQ(again.out.substr(0, 23), "{\"state\": \"available\", ");
  EXPECT_EQ(w.site.seen().size(), asked + 1);
}

// The kept bundle, or only the next one that an install killed between its swap and the
// bundle's move left beside the program.
TEST(UpdateRoad, AChangedProgramIsRepairedFromItsKeptBundleBeforeAnyUpdate) {
  for (const std::string kept : {"talvonix.tar.gz", "talvonix.next.tar.gz"}) {
    SCOPED_TRACE(kept);
    Installed w;
    w.connect();
    const fs::path saved = w.dest.parent_path().parent_path() / "release";
    if (kept != "talvonix.tar.gz") fs::rename(saved / "talvonix.tar.gz", saved / kept);
    w.site.offer(support::package_of(w.hollow("1.0.1")), "1.0.1");
    w.box.write(w.dest / "stray.txt", "not ours\n");
    EXPECT_EQ(w.update({"check"}).out, "{\"state\": \"repair-required\", \"next\": \"talvonix repair\"}\n");
    EXPECT_TRUE(w.site.seen().empty());

    // The worker comes from the kept bundle, not from the changed program, and repairs it.
    ASSERT_EQ(w.update({"install"}).exit_code, 0);
    const Value outcome = w.worker_outcome();
    EXPECT_TRUE(base::json::dump(outcome).starts_with(
        R"({"state": "repaired", "next": "talvonix update check", "checked_at": )"))
        << base::json::dump(outcome);
    EXPECT_FALSE(fs::exists(w.dest / "stray.txt"));
    EXPECT_EQ(w.box.run_program((w.dest / "talvonix-core").string(), {"verify"}).exit_code, 0);
    EXPECT_TRUE(fs::exists(saved / "talvonix.tar.gz"));
    EXPECT_TRUE(w.site.seen().empty());
  }
}

}  // namespace
