// The hooks put right at the start of commands, as a person's home meets them: Claude Code's
// settings.json and Codex's hooks.json holding other tools' hooks and rules, odd spacing,
// non-ASCII text, big numbers and an unusual key order, with our hooks stale (they name a
// program that moved). A command connects both assistants again; the exact documents written
// are compared, the dated copies and the record are read back, a second run writes nothing,
// and taking our hooks out gives back the documents as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.hpp"
#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "core/connect/connections_record.hpp"
#include "core/connect/connections_retention.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/merge.hpp"
#include "core/connect/settings_file.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::Sandbox;

const std::string CMD = core::config::quoted(fs::canonical(TALVONIX_CORE_EXE).string());

std::string replaced(std::string text, std::string_view mark, std::string_view by) {
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size())) {
    text.replace(at, mark.size(), by);
  }
  return text;
}

// `text` with <CMD> standing for the program's command.
std::string with_cmd(std::string_view text) { return replaced(std::string(text), "<CMD>", CMD); }

// Other tools' hooks and rules around our stale ones, in the spacing a person leaves.
constexpr std::string_view CLAUDE_BEFORE = R"~({
    "zeta" :1,
  "hooks":{"UserPromptSubmit":[{"matcher":"","hooks":[{"type":"command","command":"other-tool prompt","timeout":30}]},
      {"hooks":[{"type":"command","command":"/old/place/bin/talvonix recall --assistant claude","timeout":5}]}],
    "Stop":[{"hooks":[{"type":"command","command":"notify-send 'готово ✓'"}]}]},
  "permissions": {"deny": ["Bash(rm:*)"], "allow": ["Bash(npm test:*)", "Bash(/old/place/bin/talvonix:*)"]},
  "énergie": "ünïcode ✓", "big": 123456789012345678901234567890, "ratio": 0.5e1,
  "alpha": {"b": 2, "a": 1}
}
)~";

constexpr std::string_view CLAUDE_AFTER = R"~({
  "zeta": 1,
  "hooks": {
    "UserPromptSubmit": [
      {
        "matcher": "",
        "hooks": [
          {
            "type": "command",
            "command": "other-tool prompt",
            "timeout": 30
          }
        ]
      },
      {
        "hooks": [
          {
            "type": "command",
            "command": "<CMD> recall --assistant claude",
            "timeout": 5
          }
        ]
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "notify-send 'готово ✓'"
          }
        ]
      }
    ],
    "SessionStart": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "<CMD> start --assistant claude",
            "timeout": 5
          }
        ]
      }
    ]
  },
  "permissions": {
    "deny": [
      "Bash(rm:*)"
    ],
    "allow": [
      "Bash(npm test:*)",
      "Bash(<CMD> find:*)",
      "Bash(<CMD> cmd:*)",
      "Bash(<CMD> context:*)",
      "Bash(<CMD> today:*)",
      "Bash(<CMD> index:*)",
      "Bash(<CMD> recall:*)"
    ]
  },
  "énergie": "ünïcode ✓",
  "big": 123456789012345678901234567890,
  "ratio": 5.0,
  "alpha": {
    "b": 2,
    "a": 1
  },
  "cleanupPeriodDays": 3650
}
)~";

// Codex: our stale entries share their groups with another tool's, and a group of another
// tool stands between; no file end line feed.
constexpr std::string_view CODEX_BEFORE =
    R"~({"hooks": {"SessionStart": [{"hooks": [{"type": "command", "command": "lint --fast"}]},
  {"matcher": "startup", "hooks": [{"type": "command", "command": "/old/place/bin/talvonix start --assistant codex", "timeout": 5},
                                   {"type": "command", "command": "echo привет", "timeout": 1e2}]}],
 "UserPromptSubmit": [{"hooks": [{"command": "/old/place/bin/talvonix recall --assistant codex", "type": "command"}]}]},
 "x-note": "\u00e9\ud83d\ude00"})~";

constexpr std::string_view CODEX_AFTER = R"~({
  "hooks": {
    "SessionStart": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "lint --fast"
          }
        ]
      },
      {
        "matcher": "startup",
        "hooks": [
          {
            "type": "command",
            "command": "<CMD> start --assistant codex",
            "timeout": 5
          },
          {
            "type": "command",
            "command": "echo привет",
            "timeout": 100.0
          }
        ]
      }
    ],
    "UserPromptSubmit": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "<CMD> recall --assistant codex",
            "timeout": 5
          }
        ]
      }
    ]
  },
  "x-note": "é😀"
})~";

struct Home {
  Sandbox box;
  fs::path claude = box.home() / ".claude" / "settings.json";
  fs::path codex = box.home() / ".codex" / "hooks.json";
  fs::path copies = box.home() / ".talvonix" / "install-copies";
  fs::path record = box.home() / ".talvonix" / "install-connections.json";

  void install(std::string_view claude_text, std::string_view codex_text) const {
    box.write(claude, claude_text);
    box.write(codex, codex_text);
    core::connect::connections::enable(box.home().string(), CMD, std::nullopt);
  }
  std::vector<std::string> copy_names() const {
    std::vector<std::string> names;
    if (!fs::exists(copies)) return names;
    for (const auto& entry : fs::directory_iterator(copies)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(Connect, ACommandPutsStaleHooksRightAndLeavesForeignContentAlone) {
  Home home;
  home.install(CLAUDE_BEFORE, CODEX_BEFORE);
  ASSERT_EQ(::chmod(home.claude.c_str(), 0640), 0);
  const support::RunOutput first = home.box.run_core({"where"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(home.box.read(home.claude), with_cmd(CLAUDE_AFTER));
  EXPECT_EQ(home.box.read(home.codex), with_cmd(CODEX_AFTER));
  // No Codex client here: the report says the trust could not be checked.
  EXPECT_EQ(first.err, "    Codex: hook state could not be checked; open /hooks and review Talvonix\n");

  // The files as they were, kept once each; the receipt of the retention in the record.
  const std::vector<std::string> copies = home.copy_names();
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_TRUE(copies[0].starts_with("claude-settings.json.")) << copies[0];
  EXPECT_TRUE(copies[1].starts_with("codex-hooks.json.")) << copies[1];
  EXPECT_EQ(home.box.read(home.copies / copies[0]), CLAUDE_BEFORE);
  EXPECT_EQ(home.box.read(home.copies / copies[1]), CODEX_BEFORE);
  struct stat info {};
  ASSERT_EQ(::stat(home.claude.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u) << "the old file's bits carry over";
  const Value record = base::json::parse(home.box.read(home.record));
  EXPECT_EQ(base::json::dump(*record.find("retention")),
            R"({"path": ")" + fs::canonical(home.claude).string() + R"(", "present": false, "value": null})");

  // Connected as wanted: a second command reads and writes nothing.
  const fs::file_time_type claude_time = fs::last_write_time(home.claude);
  const support::RunOutput second = home.box.run_core({"where"});
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(fs::last_write_time(home.claude), claude_time);
  EXPECT_EQ(home.copy_names(), copies);
}

TEST(Connect, TakingOurHooksOutGivesBackTheDocumentsAsTheyWere) {
  // The foreign content alone, as before the program was ever connected.
  const Value claude_foreign = core::connect::without(base::json::parse(CLAUDE_BEFORE));
  const Value codex_foreign = core::connect::without(base::json::parse(CODEX_BEFORE), "codex");
  Home home;
  home.install(core::connect::dump(claude_foreign), core::connect::dump(codex_foreign));
  ASSERT_EQ(home.box.run_core({"where"}).exit_code, 0);
  const std::string h = home.box.home().string();
  const core::connect::ReadFile claude = core::connect::read(home.claude.string());
  const core::connect::ReadFile codex = core::connect::read(home.codex.string());
  ASSERT_TRUE(core::connect::connected(claude.document, "claude", CMD));
  ASSERT_TRUE(core::connect::connected(codex.document, "codex", CMD));

  const Value claude_out =
      core::connect::connections::restore(h, home.claude.string(), core::connect::without(claude.document, "claude"));
  EXPECT_EQ(core::connect::dump(claude_out), core::connect::dump(claude_foreign));
  EXPECT_EQ(core::connect::dump(core::connect::without(codex.document, "codex")), core::connect::dump(codex_foreign));
}

TEST(Connect, AnAssistantRecordedTwiceIsConnectedOnce) {
  Home home;
  home.box.write(home.claude, CLAUDE_BEFORE);
  home.box.write(home.record, with_cmd(R"~({"version": 1, "launcher": "<CMD>", "assistants": ["claude", "claude"]})~"));
  const support::RunOutput run = home.box.run_core({"where"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(home.box.read(home.claude), with_cmd(CLAUDE_AFTER));
  EXPECT_EQ(home.copy_names().size(), 1u);
}

TEST(Connect, NothingHappensWithoutThisInstallationsRecord) {
  Home home;
  home.box.write(home.claude, CLAUDE_BEFORE);
  EXPECT_EQ(home.box.run_core({"where"}).err, "");  // no record at all
  core::connect::connections::enable(home.box.home().string(), "/another/bin/talvonix", std::nullopt);
  EXPECT_EQ(home.box.run_core({"where"}).err, "");  // the record of another installation
  EXPECT_EQ(home.box.read(home.claude), CLAUDE_BEFORE);
  EXPECT_TRUE(home.copy_names().empty());
}

TEST(Connect, AFileThatCannotBeReadFaithfullyStopsTheRefreshAndNothingElse) {
  struct Case {
    std::string_view claude, err;
  };
  const Case cases[] = {
      {R"({"a": 1, "a": 2})",
       "talvonix: not done: <PATH> is not valid JSON (the key 'a' is given twice); nothing is changed - mend the file "
       "or move it away\n"},
      {R"({"a": 0.10000000000000001})",
       "talvonix: not done: <PATH> cannot be written back as it is (0.10000000000000001): that place would come out "
       "different - mend it in the file; nothing is changed\n"},
      {R"({"hooks": []})", "talvonix: not done: <PATH>: \"hooks\" there must be {...}; nothing is changed\n"},
      {R"({"cleanupPeriodDays": "30"})",
       "talvonix: not done: <PATH>: \"cleanupPeriodDays\" there must be a whole number of days, at least 1; nothing is "
       "changed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.claude);
    Home home;
    home.install(c.claude, CODEX_BEFORE);
    const support::RunOutput run = home.box.run_core({"where"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, replaced(std::string(c.err), "<PATH>", home.claude.string()));
    // Every file is read and merged before the first is written: Codex's stays too.
    EXPECT_EQ(home.box.read(home.claude), c.claude);
    EXPECT_EQ(home.box.read(home.codex), CODEX_BEFORE);
    EXPECT_TRUE(home.copy_names().empty());
  }
}

TEST(Connect, ADeletedFileComesBackAndALostShortNameIsTakenAway) {
  Home home;
  fs::create_directories(home.claude.parent_path());
  core::connect::connections::enable(home.box.home().string(), CMD, "claude", core::connect::ShortName::yes);
  // "talvonix" on PATH is another program: the rules for the bare name go.
  const fs::path bin = home.box.root() / "bin";
  home.box.write(bin / "talvonix", "#!/bin/sh\n");
  fs::permissions(bin / "talvonix", fs::perms::owner_all);
  home.box.set_env("PATH", bin.string() + ":/usr/bin:/bin");
  const support::RunOutput run = home.box.run_core({"where"});
  EXPECT_EQ(run.err, "");
  const core::connect::ReadFile claude = core::connect::read(home.claude.string());
  EXPECT_TRUE(core::connect::connected(claude.document, "claude", CMD, core::connect::ShortName::no));
  EXPECT_EQ(base::json::dump(*base::json::parse(home.box.read(home.record)).find("short")), "false");
  EXPECT_TRUE(home.box.read(home.claude).ends_with("}\n"));
  EXPECT_TRUE(home.copy_names().empty()) << "there was nothing to keep";
}

TEST(Connect, TheLineOfAProblemSpeaksTheConfiguredLanguage) {
  Home home;
  home.install(R"({"a": 1, "a": 2})", CODEX_BEFORE);
  home.box.write(home.box.home() / ".talvonix" / "config.json", R"({"version": 1, "language": "ru"})");
  EXPECT_EQ(home.box.run_core({"where"}).err,
            "talvonix: не сделано: " + home.claude.string() +
                " — не JSON (the key 'a' is given twice); ничего не изменено — исправьте файл или уберите его\n");
}

// A Codex client on PATH that reports the hooks of hooks.json as the file holds them when
// asked, trusting the hashes saved under their keys in `saved` ({key: hash}).
struct CodexClient {
  explicit CodexClient(const Home& home, const std::vector<std::pair<std::string, std::string>>& saved) {
    const fs::path bin = home.box.root() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(TALVONIX_FAKE_CODEX, bin / "codex");
    home.box.write(home.codex.parent_path() / "config.toml", "model = \"x\"\n");
    Value state = Value::object();
    for (const auto& [key, hash] : saved) {
      Value one = Value::object();
      one.set("trusted_hash", hash);
      one.set("enabled", true);
      state.set(key, std::move(one));
    }
    Value hooks = Value::object();
    hooks.set("state", std::move(state));
    Value config = Value::object();
    config.set("hooks", std::move(hooks));
    Value scenario = Value::object();
    scenario.set("hooks_from_file", true);
    scenario.set("config", std::move(config));
    const fs::path file = home.box.write("codex-scenario.json", base::json::dump(scenario));
    Sandbox& box = const_cast<Sandbox&>(home.box);
    box.set_env("FAKE_CODEX_SCENARIO", file.string());
    box.set_env("PATH", bin.string() + ":/usr/bin:/bin");
  }
};

std::string entry(std::string_view word) { return base::json::dump(core::connect::hook_entry(CMD, word, "codex")); }

// Codex's key of the handler at `group` of the event and the hash of our entry there.
std::pair<std::string, std::string> trusted(const Home& home, std::string_view event_word, int group,
                                            std::string_view word) {
  return {home.codex.string() + ":" + std::string(event_word) + ":" + std::to_string(group) + ":0",
          "sha256:" + base::digest::hex_digest(base::digest::Algorithm::sha256, entry(word))};
}

// Our start hook trusted at group 0 and a second recall hook of ours: the rebuild puts the new
// start group at the end of the list, where Codex does not know it.
std::string stale_codex_file() {
  return replaced(
      replaced(R"~({"hooks": {"SessionStart": [{"hooks": [<S>]}, {"hooks": [{"type": "command", "command": "lint"}]}],
  "UserPromptSubmit": [{"hooks": [<R>]}, {"hooks": [<R>]}]}}
)~",
               "<S>", entry("start")),
      "<R>", entry("recall"));
}

std::string moved_back_codex_file() {
  return replaced(R"~({
  "hooks": {
    "SessionStart": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "<CMD> start --assistant codex",
            "timeout": 5
          }
        ]
      },
      {
        "hooks": [
          {
            "type": "command",
            "command": "lint"
          }
        ]
      },
      {
        "hooks": []
      }
    ],
    "UserPromptSubmit": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "<CMD> recall --assistant codex",
            "timeout": 5
          }
        ]
      }
    ]
  }
}
)~",
                  "<CMD>", CMD);
}

TEST(Connect, ARewriteKeepsThePositionCodexTrusts) {
  Home home;
  home.box.write(home.codex, stale_codex_file());
  core::connect::connections::enable(home.box.home().string(), CMD, "codex");
  CodexClient client(home,
                     {trusted(home, "session_start", 0, "start"), trusted(home, "user_prompt_submit", 0, "recall")});
  const support::RunOutput run = home.box.run_core({"where"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(home.box.read(home.codex), moved_back_codex_file());
  // Two copies: the file as the person left it, and as the rewrite left it before the move.
  const std::vector<std::string> copies = home.copy_names();
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(home.box.read(home.copies / copies[0]), stale_codex_file());
  const std::string kept = (home.copies / copies[1]).string();
  EXPECT_EQ(run.err, "    the file as it was: " + kept +
                         "\n"
                         "    restored the previously trusted position of SessionStart; trust settings unchanged\n"
                         "    Codex SessionStart: enabled and trusted\n"
                         "    Codex UserPromptSubmit: enabled and trusted\n");
}

TEST(Connect, AHookLeavesTheTrustedPositionToABackgroundRun) {
  Home home;
  home.box.write(home.codex, stale_codex_file());
  core::connect::connections::enable(home.box.home().string(), CMD, "codex");
  CodexClient client(home,
                     {trusted(home, "session_start", 0, "start"), trusted(home, "user_prompt_submit", 0, "recall")});
  const support::RunOutput run = home.box.run_core({"recall", "--assistant", "codex"}, R"({"prompt": "hello"})");
  EXPECT_EQ(run.exit_code, 0);
  // The hook wrote the hooks and went on without asking Codex (whose report would stand here);
  // the move comes from the run it left behind.
  EXPECT_EQ(run.err, "");
  for (int i = 0; i < 200 && home.box.read(home.codex) != moved_back_codex_file(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(home.box.read(home.codex), moved_back_codex_file());
}

}  // namespace
