#include "core/connect/merge.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/install_texts.hpp"

namespace core::connect {
namespace {

using base::json::Value;

constexpr std::string_view CMD = "/h/bin/talvonix";

std::string replaced_all(std::string text, std::string_view mark, std::string_view by) {
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size())) {
    text.replace(at, mark.size(), by);
  }
  return text;
}

std::string quoted_rules(std::string_view cmd) {
  std::string out;
  for (const std::string& rule : rules(cmd)) out += (out.empty() ? "\"" : ", \"") + rule + "\"";
  return out;
}

// A document from JSON text in which <S> and <R> stand for our start and recall entries for
// `assistant` and CMD, <RULES> for the rules of CMD and <SHORT> for those of the bare name.
Value doc(std::string_view text, std::string_view assistant = "claude") {
  std::string out(text);
  out = replaced_all(out, "<S>", base::json::dump(hook_entry(CMD, "start", assistant)));
  out = replaced_all(out, "<R>", base::json::dump(hook_entry(CMD, "recall", assistant)));
  out = replaced_all(out, "<RULES>", quoted_rules(CMD));
  out = replaced_all(out, "<SHORT>", quoted_rules(LAUNCHER));
  return base::json::parse(out);
}

std::string dumped(const Value& value) { return base::json::dump(value); }

TEST(Merge, KnowsOurEntriesAndRules) {
  struct Case {
    std::string_view json;
    bool entry_is_ours, rule_is_ours;
  };
  const Case cases[] = {
      {R"~({"command": "/old/bin/talvonix recall --assistant codex", "type": "x"})~", true, false},
      {R"~({"command": "/x/Python.EXE", "args": ["-I", "/x/talvonix", "start", "--assistant", "claude"]})~", true,
       false},
      // The system's words in args do not make an entry ours without a string command.
      {R"~({"args": ["/x/talvonix", "start", "--assistant", "claude"]})~", false, false},
      {R"~({"command": 7, "args": ["/x/talvonix", "start", "--assistant", "claude"]})~", false, false},
      // A lone surrogate makes the text invalid UTF-8: not ours, and no regex error.
      {R"~({"command": "/x/talvonix\ud800 recall --assistant claude"})~", false, false},
      {R"~("Bash(/h/bin/talvonix find:*)")~", false, true},
      {R"~("Bash(/old/talvonix:*)")~", false, true},  // the older one-rule form
      {R"~("Bash(/h/bin/talvonix\udc00 find:*)")~", false, false},
      {R"~("Bash(npm test:*)")~", false, false},
      {R"~(["Bash(talvonix:*)"])~", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Value value = base::json::parse(c.json);
    EXPECT_EQ(_ours(value), c.entry_is_ours);
    EXPECT_EQ(_rule_ours(value), c.rule_is_ours);
  }
}

TEST(Merge, AHugeTextOfBlanksIsNotOursAndStopsNothing) {
  // Each blank is a new start for the patterns' open run: the engine may give up on such a text.
  const std::string text = "/x" + std::string(200000, ' ') + "/y";
  Value entry = base::json::parse(R"({"type": "command"})");
  entry.as_object().set("command", text);
  EXPECT_FALSE(_ours(entry));
  EXPECT_FALSE(_rule_ours(Value("Bash(" + text + ":*)")));
}

TEST(Merge, LinesWalkTheFileInOrderAndPassOverOtherShapes) {
  const Value data = base::json::parse(R"~({"hooks": {
      "Zeta": [{"hooks": [{"command": "/a/talvonix start --assistant claude"}]}],
      "Bad": {"hooks": []},
      "SessionStart": [7, {"hooks": "x"}, {"x": 1},
                       {"hooks": [3, {"command": "lint.sh"},
                                  {"command": "/b/talvonix recall --assistant codex"}]}]}})~");
  EXPECT_EQ(_lines(data), (std::vector<Found>{{"Zeta", "/a/talvonix start --assistant claude"},
                                              {"SessionStart", "/b/talvonix recall --assistant codex"}}));
  EXPECT_TRUE(_lines(base::json::parse(R"~({"hooks": [1]})~")).empty());

  Value with_allow = base::json::parse(R"~({"permissions": {"allow": ["a"]}})~");
  _allow(with_allow)->emplace_back("b");  // the list of the document itself
  EXPECT_EQ(dumped(with_allow), R"~({"permissions": {"allow": ["a", "b"]}})~");
  for (const std::string_view json : {R"~({})~", R"~({"permissions": null})~", R"~({"permissions": {"allow": {}}})~"}) {
    SCOPED_TRACE(json);
    EXPECT_EQ(_allow(base::json::parse(json)), nullptr);
  }
}

TEST(Merge, ConnectedMeansExactlyTheWantedEntriesAndRules) {
  struct Case {
    std::string_view json, assistant;
    ShortName short_name;
    bool want;
  };
  const Case cases[] = {
      {R"~({})~", "claude", ShortName::no, false},
      {R"~({"hooks": {"SessionStart": [{"hooks": [<S>]}], "UserPromptSubmit": [{"hooks": [<R>]}]},
           "permissions": {"allow": [<RULES>]}})~",
       "claude", ShortName::no, true},
      // Foreign groups, entries and rules anywhere, our entries in any place, another timeout.
      {R"~({"permissions": {"allow": ["Bash(ls:*)", <RULES>, "Read"]},
           "hooks": {"UserPromptSubmit": [{"hooks": [{"type": "command", "command": "lint.sh"},
                                         {"command": "/h/bin/talvonix recall --assistant claude", "timeout": 60}]}],
                     "SessionStart": [{"hooks": []}, {"hooks": [<S>]}]}})~",
       "claude", ShortName::no, true},
      {R"~({"hooks": {"SessionStart": [{"hooks": [<S>]}], "UserPromptSubmit": [{"hooks": [<R>]}, {"hooks": [<R>]}]},
           "permissions": {"allow": [<RULES>]}})~",
       "claude", ShortName::no, false},
      {R"~({"hooks": {"SessionStart": [{"hooks": [<S>]}],
                     "UserPromptSubmit": [{"hooks": [{"command": "/old/talvonix recall --assistant claude"}]}]},
           "permissions": {"allow": [<RULES>]}})~",
       "claude", ShortName::no, false},
      {R"~({"hooks": {"SessionStart": [{"hooks": [<S>]}], "UserPromptSubmit": [{"hooks": [<R>]}],
                     "Stop": [{"hooks": [<R>]}]},
           "permissions": {"allow": [<RULES>]}})~",
       "claude", ShortName::no, false},
      {R"~({"hooks": {"SessionStart": [{"hooks": [<S>]}], "UserPromptSubmit": [{"hooks": [<R>]}]}})~", "claude",
       ShortName::no, false},
      {R"~({"hooks": {"SessionStart": [{"hooks": [<S>]}], "UserPromptSubmit": [{"hooks": [<R>]}]},
           "permissions": {"allow": [<RULES>, "Bash(/old/talvonix:*)"]}})~",
       "claude", ShortName::no, false},
      {R"~({"hooks": {"SessionStart": [{"hooks": [<S>]}], "UserPromptSubmit": [{"hooks": [<R>]}]},
           "permissions": {"allow": [<RULES>, <SHORT>]}})~",
       "claude", ShortName::yes, true},
      {R"~({"hooks": {"SessionStart": [{"hooks": [<S>]}], "UserPromptSubmit": [{"hooks": [<R>]}]},
           "permissions": {"allow": [<RULES>, <SHORT>]}})~",
       "claude", ShortName::no, false},
      {R"~({"hooks": {"SessionStart": [{"hooks": [<S>]}], "UserPromptSubmit": [{"hooks": [<R>]}]},
           "permissions": {"allow": [<SHORT>, <RULES>]}})~",
       "claude", ShortName::yes, false},
      {R"~({"hooks": null, "permissions": {"allow": [<RULES>]}})~", "claude", ShortName::no, false},
      // Codex: permissions are not looked at, the short name has no effect.
      {R"~({"hooks": {"SessionStart": [{"hooks": [<S>]}], "UserPromptSubmit": [{"hooks": [<R>]}]},
           "permissions": 3})~",
       "codex", ShortName::yes, true},
      {R"~({"hooks": {"SessionStart": [{"hooks": [<S>]}], "UserPromptSubmit": [{"hooks": [<S>]}]}})~", "codex",
       ShortName::no, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(connected(doc(c.json, c.assistant), c.assistant, CMD, c.short_name), c.want);
  }
}

TEST(Merge, WithoutTakesOursOutAndLeavesTheRest) {
  struct Case {
    std::string_view json, assistant, want;
  };
  const Case cases[] = {
      // Claude Code: a group left empty goes, then the event, then hooks; a foreign entry keeps
      // its group with its other keys.
      {R"~({"a": 1, "hooks": {"SessionStart": [{"hooks": [<S>]}],
                              "UserPromptSubmit": [{"matcher": "m", "hooks": [<R>]}]},
           "z": 2})~",
       "claude", R"~({"a": 1, "z": 2})~"},
      {R"~({"hooks": {"SessionStart": [{"m": 1, "hooks": [<S>, {"command": "lint.sh"}]}, {"hooks": [<S>]}]}})~",
       "claude", R"~({"hooks": {"SessionStart": [{"m": 1, "hooks": [{"command": "lint.sh"}]}]}})~"},
      // Codex: an emptied group with a group after it stays at its place with its other keys;
      // emptied groups at the end of a list go, as the event does when nothing is left.
      {R"~({"hooks": {"SessionStart": [{"m": 1, "hooks": [<S>]}, {"hooks": [{"command": "lint.sh"}]}],
                     "UserPromptSubmit": [{"matcher": "m", "hooks": [<R>]}]}, "permissions": {"allow": [<RULES>]}})~",
       "codex",
       R"~({"hooks": {"SessionStart": [{"m": 1, "hooks": []}, {"hooks": [{"command": "lint.sh"}]}]},
           "permissions": {"allow": [<RULES>]}})~"},
      {R"~({"hooks": {"Stop": [{"hooks": [<R>]}, {"hooks": []}, {"hooks": [{"command": "a"}, <S>]}, {"hooks": [<S>]}]}})~",
       "codex", R"~({"hooks": {"Stop": [{"hooks": []}, {"hooks": []}, {"hooks": [{"command": "a"}]}]}})~"},
      {R"~({"hooks": {"Stop": [{"hooks": [<R>]}]}})~", "codex", R"~({})~"},
      // What was empty before stays.
      {R"~({"hooks": {}, "permissions": {}})~", "claude", R"~({"hooks": {}, "permissions": {}})~"},
      {R"~({"hooks": {"SessionStart": [], "Stop": [{"hooks": []}]}, "permissions": {"allow": []}})~", "claude",
       R"~({"hooks": {"SessionStart": [], "Stop": [{"hooks": []}]}, "permissions": {"allow": []}})~"},
      {R"~({"hooks": {"SessionStart": []}, "x": {"hooks": [<S>]}})~", "claude",
       R"~({"hooks": {"SessionStart": []}, "x": {"hooks": [<S>]}})~"},
      {R"~({"hooks": null})~", "claude", R"~({"hooks": null})~"},
      {R"~({"hooks": [{"hooks": [<S>]}]})~", "claude", R"~({"hooks": [{"hooks": [<S>]}]})~"},
      // Rules: ours go, stale and older forms included; an emptied allow and permissions go.
      {R"~({"permissions": {"allow": ["Bash(/old/talvonix:*)", <RULES>]}, "b": 1})~", "claude", R"~({"b": 1})~"},
      {R"~({"permissions": {"deny": [], "allow": [<SHORT>, "Read", <RULES>, "Bash(ls:*)"], "ask": []}})~", "claude",
       R"~({"permissions": {"deny": [], "allow": ["Read", "Bash(ls:*)"], "ask": []}})~"},
      {R"~({"permissions": {"deny": [], "allow": [<RULES>]}})~", "claude", R"~({"permissions": {"deny": []}})~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Value data = doc(c.json, c.assistant);
    const std::string before = dumped(data);
    EXPECT_EQ(dumped(without(data, c.assistant)), dumped(doc(c.want, c.assistant)));
    EXPECT_EQ(dumped(data), before);
  }
}

TEST(Merge, WithOursRebuildsOrReplacesInPlace) {
  struct Case {
    std::string_view json, assistant;
    ShortName short_name;
    std::string_view want;
  };
  const Case cases[] = {
      {R"~({})~", "claude", ShortName::no,
       R"~({"hooks": {"SessionStart": [{"hooks": [<S>]}], "UserPromptSubmit": [{"hooks": [<R>]}]},
           "permissions": {"allow": [<RULES>]}})~"},
      {R"~({})~", "claude", ShortName::yes,
       R"~({"hooks": {"SessionStart": [{"hooks": [<S>]}], "UserPromptSubmit": [{"hooks": [<R>]}]},
           "permissions": {"allow": [<RULES>, <SHORT>]}})~"},
      // A stale group after a foreign one: the new group comes second. An event that held only
      // ours moves to the end of hooks; a group shared with a foreign entry keeps that entry.
      {R"~({"hooks": {"UserPromptSubmit": [{"hooks": [{"command": "/old/talvonix recall --assistant claude"}]}],
                     "SessionStart": [{"hooks": [{"command": "lint.sh"}]},
                                      {"hooks": [{"command": "/old/talvonix start --assistant claude"}]}],
                     "Stop": [{"hooks": [{"command": "lint.sh"}, <R>]}]},
           "permissions": {"allow": [<SHORT>, "Read", "Bash(/old/talvonix:*)"]}, "model": "x"})~",
       "claude", ShortName::yes,
       R"~({"hooks": {"SessionStart": [{"hooks": [{"command": "lint.sh"}]}, {"hooks": [<S>]}],
                     "Stop": [{"hooks": [{"command": "lint.sh"}]}],
                     "UserPromptSubmit": [{"hooks": [<R>]}]},
           "permissions": {"allow": ["Read", <RULES>, <SHORT>]}, "model": "x"})~"},
      // Another event of another shape is left alone.
      {R"~({"hooks": {"Other": {}}})~", "claude", ShortName::no,
       R"~({"hooks": {"Other": {}, "SessionStart": [{"hooks": [<S>]}], "UserPromptSubmit": [{"hooks": [<R>]}]},
           "permissions": {"allow": [<RULES>]}})~"},
      // Codex with one of ours under each event: replaced at its index, whatever word it named;
      // nothing added, foreign entries, keys and permissions as they were.
      {R"~({"hooks": {"UserPromptSubmit": [{"hooks": [{"command": "lint.sh"}]},
                                          {"m": 1, "hooks": [
                                              {"command": "lint.sh"},
                                              {"command": "/old/talvonix start --assistant codex", "x": 1}]}],
                     "SessionStart": [{"hooks": [{"command": "/old/talvonix recall --assistant claude"},
                                                 {"command": "lint.sh"}], "m": 2}]},
           "permissions": "x"})~",
       "codex", ShortName::yes,
       R"~({"hooks": {"UserPromptSubmit": [{"hooks": [{"command": "lint.sh"}]},
                                          {"m": 1, "hooks": [{"command": "lint.sh"}, <R>]}],
                     "SessionStart": [{"hooks": [<S>, {"command": "lint.sh"}], "m": 2}]},
           "permissions": "x"})~"},
      // Codex with two of ours under one event: rebuilt; an emptied group keeps its place when a
      // group follows it, and the new groups go at the end of each list, where an emptied last
      // group of ours stood.
      {R"~({"hooks": {"SessionStart": [{"hooks": [<S>]}, {"hooks": [{"command": "lint.sh"}]}, {"hooks": [<S>]}],
                     "UserPromptSubmit": [{"hooks": [<R>]}]}})~",
       "codex", ShortName::no,
       R"~({"hooks": {"SessionStart": [{"hooks": []}, {"hooks": [{"command": "lint.sh"}]}, {"hooks": [<S>]}],
                     "UserPromptSubmit": [{"hooks": [<R>]}]}})~"},
      {R"~({"hooks": {"SessionStart": [{"hooks": [<S>]}], "UserPromptSubmit": [{"hooks": [<R>]}],
                     "Stop": [{"hooks": [<R>]}, {"hooks": [{"command": "a"}]}]}})~",
       "codex", ShortName::no,
       R"~({"hooks": {"Stop": [{"hooks": []}, {"hooks": [{"command": "a"}]}],
                     "SessionStart": [{"hooks": [<S>]}], "UserPromptSubmit": [{"hooks": [<R>]}]}})~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Value data = doc(c.json, c.assistant);
    const std::string before = dumped(data);
    const Value merged = with_ours(data, c.assistant, CMD, "/h/settings.json", c.short_name);
    EXPECT_EQ(dumped(merged), dumped(doc(c.want, c.assistant)));
    EXPECT_EQ(dumped(data), before);
    EXPECT_TRUE(connected(merged, c.assistant, CMD, c.short_name));
  }
}

TEST(Merge, WithOursRefusesPlacesOfAnotherShapeInOrder) {
  struct Case {
    std::string_view json, assistant, place, what;
  };
  const Case cases[] = {
      {R"~({"hooks": null, "permissions": 1})~", "claude", "hooks", "{...}"},
      {R"~({"hooks": [1]})~", "codex", "hooks", "{...}"},
      {R"~({"hooks": {"UserPromptSubmit": 1, "SessionStart": {}}})~", "claude", "hooks.SessionStart", "[...]"},
      {R"~({"hooks": {"UserPromptSubmit": null}, "permissions": 1})~", "codex", "hooks.UserPromptSubmit", "[...]"},
      {R"~({"permissions": "x"})~", "claude", "permissions", "{...}"},
      {R"~({"permissions": {"allow": {}}})~", "claude", "permissions.allow", "[...]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Value data = base::json::parse(c.json);
    try {
      (void)with_ours(data, c.assistant, CMD, "/h/settings.json");
      FAIL() << "no shape error";
    } catch (const InstallError& e) {
      EXPECT_EQ(e.key(), "shape");
      EXPECT_EQ(e.args(), (std::vector<std::string>{"/h/settings.json", std::string(c.place), std::string(c.what)}));
    }
    EXPECT_EQ(dumped(data), dumped(base::json::parse(c.json)));
  }
}

// without() undoes with_ours() byte for byte on a document that holds nothing
// of ours and no empty "hooks", "hooks.SessionStart", "hooks.UserPromptSubmit", "permissions" or
// "permissions.allow": every key with_ours adds goes last and leaves again, every list it adds to
// loses exactly what was appended. Such an empty container does not come back, since removal
// cannot tell it from one that only ever held ours.
TEST(Merge, WithoutUndoesWithOurs) {
  const std::string_view original = R"~({"zz": {"b": 1, "a": 2},
      "hooks": {"Stop": [{"hooks": [{"type": "command", "command": "say ünïcødé ✓"}]}],
                "SessionStart": [{"matcher": "startup",
                                  "hooks": [{"command": "lint.sh", "timeout": 123456789012345678901234567890}]}]},
      "n": -98765432109876543210, "f": 1e-05,
      "permissions": {"deny": ["Bash(rm:*)"], "allow": ["Read(~/тест/**)", "Bash(npm test:*)"]}, "a": "é"})~";
  const Value data = base::json::parse(original);
  for (const ShortName short_name : {ShortName::no, ShortName::yes}) {
    EXPECT_EQ(dumped(without(with_ours(data, "claude", CMD, "/s", short_name))), dumped(data));
  }
  // For Codex too: our groups were appended last, so taking them out moves no other group.
  EXPECT_EQ(dumped(without(with_ours(data, "codex", CMD, "/s"), "codex")), dumped(data));
  EXPECT_EQ(dumped(without(with_ours(base::json::parse(R"~({"permissions": {}, "x": 1})~"), "claude", CMD, "/s"))),
            R"~({"x": 1})~");
}

TEST(Merge, PrefixOfAnExecutableIsConnectedAfterOneMerge) {
  for (const std::string_view cmd : {"'/o p/program/talvonix/talvonix-core'", "/x/Python.EXE -I /x/talvonix"}) {
    SCOPED_TRACE(cmd);
    const Value once = with_ours(Value::object(), "claude", cmd, "/s");
    EXPECT_TRUE(connected(once, "claude", cmd));
    const Value twice = with_ours(once, "claude", cmd, "/s");
    EXPECT_EQ(dumped(twice), dumped(once));
  }
}

}  // namespace
}  // namespace core::connect
