/*
 * Checks the decisions made from two JSON values, the parsed hooks.json and a snapshot of how
 * Codex sees it. Our records are picked out of the snapshot first; from them follow the group that
 * may return to its trusted place, the report lines and a single trust word. The helpers build
 * matching input from the shared path, command and hash, so a plain record and a plain saved entry
 * agree with each other. Most rows then spoil one condition and expect that nothing moves.
 */
#include "core/connect/codex_positions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"

namespace core::connect::codex {
namespace {

using base::json::Value;

const std::string PATH = "/home/u/.codex/hooks.json";
const std::string CMD = "/home/u/bin/talvonix";
// Used both as the record's current hash and as the saved trusted one, so the two agree unless a
// row writes its own.
const std::string HASH = "sha256:aa";

// Shorthands inside the documents below: $S and $U our groups, $E an empty group, $F another
// tool's group.
std::string expand(std::string text) {
  const std::pair<std::string, std::string> marks[] = {
      {"$S",
       R"({"hooks": [{"type": "command", "command": "/home/u/bin/talvonix start --assistant codex", "timeout": 5}]})"},
      {"$U",
       R"({"hooks": [{"type": "command", "command": "/home/u/bin/talvonix recall --assistant codex", "timeout": 5}]})"},
      {"$E", R"({"hooks": []})"},
      {"$F", R"({"hooks": [{"type": "command", "command": "other"}]})"},
  };
  for (const auto& [mark, value] : marks) {
    // The search goes on behind the inserted text, so a replacement is not scanned again for the
    // same mark and the loop ends even if a value should contain it.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}
// Marks are expanded before parsing, because a bare $S is not JSON.
Value json(std::string_view text) { return base::json::parse(expand(std::string(text))); }

// A record of ours for `event` ("S" or "U") at `position` ("2:0"), with extra members.
std::string record(std::string_view event, std::string_view position, std::string_view extra = "") {
  const bool start = event == "S";
  // `extra` comes last and begins with a comma. Rows use it to repeat a member, such as
  // "trustStatus", and rely on the parser keeping the last of two equal names; otherwise
  // "modified" would stay in force. For ("S", "2:0") the key ends in ":session_start:2:0".
  return std::string(R"({"eventName": ")") + (start ? "sessionStart" : "userPromptSubmit") +
         R"(", "source": "user", "sourcePath": ")" + PATH + R"(", "handlerType": "command", "command": ")" + CMD +
         (start ? " start" : " recall") + R"( --assistant codex", "key": ")" + PATH + ":" +
         (start ? "session_start" : "user_prompt_submit") + ":" + std::string(position) + R"(", "trustStatus": )" +
         R"("modified", "currentHash": ")" + HASH + "\"" + std::string(extra) + "}";
}

// `hooks` is the inside of a list, without brackets, while `saved` is a complete object. `flags`
// goes at the end so that it can override the two false switches before it.
Value snapshot(const std::string& hooks, std::string_view saved, std::string_view flags = "") {
  return base::json::parse(R"({"state": "known", "hooks": [)" + hooks + R"(], "saved": )" + std::string(saved) +
                           R"(, "globally_disabled": false, "managed_only": false)" + std::string(flags) + "}");
}

// Gives one member without outer braces, so callers can join several with commas. `state` is
// placed inside the entry after the hash and needs a leading comma.
std::string saved_at(std::string_view event_word, std::string_view position, std::string_view state = "") {
  return "\"" + PATH + ":" + std::string(event_word) + ":" + std::string(position) + R"(": {"trusted_hash": ")" + HASH +
         "\"" + std::string(state) + "}";
}

TEST(CodexPositions, RestoreMovesOurGroupToItsOneTrustedVacantPlace) {
  struct Case {
    std::string_view name;
    std::string doc;
    std::string hooks;
    std::string saved;
    std::string want;  // "" when nothing moves
    std::vector<std::string> moved;
  };
  const std::string ss = "session_start", up = "user_prompt_submit";
  // A move needs exactly one saved position of the same event with the same hash, not disabled,
  // and either empty or past the end of the list. In the first row start goes from 2 to 0 and the
  // other tool's group keeps index 1. Past the end the gap is filled: from 0 to 3 gives three
  // empty groups and then ours. Two candidates leave the choice open, so nothing moves. Position
  // parts must be plain digits, which rules out "+0" and " 0". The last row returns the events in
  // the order of the records, not of the document.
  const Case cases[] = {
      {"to an empty group",
       R"({"hooks": {"SessionStart": [$E, $F, $S]}})",
       record("S", "2:0"),
       "{" + saved_at(ss, "0:0", R"(, "enabled": true)") + "}",
       R"({"hooks": {"SessionStart": [$S, $F, $E]}})",
       {"SessionStart"}},
      {"past the end",
       R"({"hooks": {"SessionStart": [$S]}})",
       record("S", "0:0"),
       "{" + saved_at(ss, "3:0") + "}",
       R"({"hooks": {"SessionStart": [$E, $E, $E, $S]}})",
       {"SessionStart"}},
      {"index 100 is in reach",
       R"({"hooks": {"SessionStart": [$S]}})",
       record("S", "0:0"),
       "{" + saved_at(ss, "100:0") + "}",
       "",
       {"SessionStart"}},
      {"index 101 is not",
       R"({"hooks": {"SessionStart": [$S]}})",
       record("S", "0:0"),
       "{" + saved_at(ss, "101:0") + "}",
       "",
       {}},
      {"two candidates",
       R"({"hooks": {"SessionStart": [$E, $E, $S]}})",
       record("S", "2:0"),
       "{" + saved_at(ss, "0:0") + ", " + saved_at(ss, "1:0") + "}",
       "",
       {}},
      {"saved disabled",
       R"({"hooks": {"SessionStart": [$E, $S]}})",
       record("S", "1:0"),
       "{" + saved_at(ss, "0:0", R"(, "enabled": false)") + "}",
       "",
       {}},
      {"saved enabled not a boolean",
       R"({"hooks": {"SessionStart": [$E, $S]}})",
       record("S", "1:0"),
       "{" + saved_at(ss, "0:0", R"(, "enabled": 1)") + "}",
       "",
       {}},
      {"another hash",
       R"({"hooks": {"SessionStart": [$E, $S]}})",
       record("S", "1:0"),
       R"({")" + PATH + R"(:session_start:0:0": {"trusted_hash": "sha256:bb"}})",
       "",
       {}},
      {"old place taken",
       R"({"hooks": {"SessionStart": [$F, $S]}})",
       record("S", "1:0"),
       "{" + saved_at(ss, "0:0") + "}",
       "",
       {}},
      {"second handler in our group",
       R"({"hooks": {"SessionStart": [$E, {"hooks": [{"type": "command", "command": "/home/u/bin/talvonix start --assistant codex", "timeout": 5}, {"type": "command", "command": "x"}]}]}})",
       record("S", "1:0"),
       "{" + saved_at(ss, "0:0") + "}",
       "",
       {}},
      {"matcher in the record",
       R"({"hooks": {"SessionStart": [$E, $S]}})",
       record("S", "1:0", R"(, "matcher": "x")"),
       "{" + saved_at(ss, "0:0") + "}",
       "",
       {}},
      // Real Codex's word for a key with nothing saved: the path a fresh rewrite takes.
      {"untrusted at the new place",
       R"({"hooks": {"SessionStart": [$E, $S]}})",
       record("S", "1:0", R"(, "trustStatus": "untrusted")"),
       "{" + saved_at(ss, "0:0") + "}",
       R"({"hooks": {"SessionStart": [$S, $E]}})",
       {"SessionStart"}},
      {"trusted already",
       R"({"hooks": {"SessionStart": [$E, $S]}})",
       record("S", "1:0", R"(, "trustStatus": "trusted")"),
       "{" + saved_at(ss, "0:0") + "}",
       "",
       {}},
      {"managed",
       R"({"hooks": {"SessionStart": [$E, $S]}})",
       record("S", "1:0", R"(, "isManaged": true)"),
       "{" + saved_at(ss, "0:0") + "}",
       "",
       {}},
      {"three key parts",
       R"({"hooks": {"SessionStart": [$E, $S]}})",
       record("S", "1:0"),
       "{" + saved_at(ss, "0:0:0") + "}",
       "",
       {}},
      {"a word",
       R"({"hooks": {"SessionStart": [$E, $S]}})",
       record("S", "1:0"),
       "{" + saved_at(ss, "zero:0") + "}",
       "",
       {}},
      {"a sign",
       R"({"hooks": {"SessionStart": [$E, $S]}})",
       record("S", "1:0"),
       "{" + saved_at(ss, "+0:0") + "}",
       "",
       {}},
      {"a blank",
       R"({"hooks": {"SessionStart": [$E, $S]}})",
       record("S", "1:0"),
       "{" + saved_at(ss, " 0:0") + "}",
       "",
       {}},
      {"handler not 0",
       R"({"hooks": {"SessionStart": [$E, $S]}})",
       record("S", "1:0"),
       "{" + saved_at(ss, "0:1") + "}",
       "",
       {}},
      {"other event's key",
       R"({"hooks": {"SessionStart": [$E, $S]}})",
       record("S", "1:0"),
       "{" + saved_at(up, "0:0") + "}",
       "",
       {}},
      {"both events, in the records' order",
       R"({"hooks": {"SessionStart": [$E, $S], "UserPromptSubmit": [$E, $E, $U]}})",
       record("U", "2:0") + ", " + record("S", "1:0"),
       "{" + saved_at(ss, "0:0") + ", " + saved_at(up, "1:0") + "}",
       R"({"hooks": {"SessionStart": [$S, $E], "UserPromptSubmit": [$E, $U, $E]}})",
       {"UserPromptSubmit", "SessionStart"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value doc = json(c.doc);
    // Kept as text, apart from the value itself, so a change made to the document during the call
    // would show at the end.
    const std::string before = base::json::dump(doc);
    const auto [got, moved] = restore_position(doc, PATH, CMD, snapshot(c.hooks, c.saved));
    EXPECT_EQ(moved, c.moved);
    // This row leaves `want` empty because 101 groups would be unwieldy to write out; the size and
    // the last group are checked instead. The branch depends on the row's name, so renaming the
    // row alone would send it to the comparison with the unmoved document.
    if (c.name == "index 100 is in reach") {
      EXPECT_EQ(got.find("hooks")->find("SessionStart")->size(), 101u);
      EXPECT_EQ(base::json::dump(got.find("hooks")->find("SessionStart")->as_array()[100]), expand("$S"));
    } else {
      // An empty `want` stands for the document as it was, so these rows also prove that nothing
      // else was touched.
      EXPECT_EQ(base::json::dump(got), base::json::dump(c.want.empty() ? doc : json(c.want)));
    }
    EXPECT_EQ(base::json::dump(doc), before);  // the argument never changes
  }
}

TEST(CodexPositions, RestoreDoesNothingWhenCodexCannotBeTrusted) {
  // With a plain snapshot this document and saved entry would lead to a move from 1 to 0. Only the
  // unknown state or the switch in each snapshot holds it back.
  const Value doc = json(R"({"hooks": {"SessionStart": [$E, $S]}})");
  const std::string saved = "{" + saved_at("session_start", "0:0") + "}";
  // The first snapshot has neither "hooks" nor "saved", so the state has to be looked at before
  // those members are read.
  const Value snapshots[] = {
      base::json::parse(R"({"state": "unknown", "reason": "no-config"})"),
      snapshot(record("S", "1:0"), saved, R"(, "globally_disabled": true)"),
      snapshot(record("S", "1:0"), saved, R"(, "managed_only": true)"),
  };
  for (const Value& s : snapshots) {
    SCOPED_TRACE(base::json::dump(s));
    const auto [got, moved] = restore_position(doc, PATH, CMD, s);
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(got, doc);
  }
}

TEST(CodexPositions, OursTakesOnlyOurRecords) {
  const std::string mine = record("S", "0:0");
  // Source, path, handler type, event and command all have to fit. The recall command under the
  // start event is refused although both are ours, since the pair does not match. An event name
  // given as a list, or a record that is the number 3, is passed over without an error.
  const std::string others[] = {
      R"({"eventName": "stop", "source": "user", "sourcePath": "/home/u/.codex/hooks.json", "handlerType": "command", "command": "/home/u/bin/talvonix start --assistant codex"})",
      record("S", "0:0", R"(, "sourcePath": "/home/u/.codex/other.json")"),
      record("S", "0:0", R"(, "command": "/home/u/bin/talvonix start --assistant claude")"),
      record("S", "0:0", R"(, "command": "/home/u/bin/talvonix recall --assistant codex")"),
      record("S", "0:0", R"(, "source": "project")"),
      record("S", "0:0", R"(, "handlerType": "prompt")"),
      record("S", "0:0", R"(, "eventName": ["sessionStart"])"),
      "3",
  };
  std::string all = mine;
  for (const auto& other : others) all += ", " + other;
  // The path is compared in its absolute, normalised form.
  const auto found = ours(snapshot(all, "{}"), "/home/u/./.codex//hooks.json", CMD);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], base::json::parse(mine));
}

TEST(CodexPositions, LinesAndTrustWord) {
  struct Case {
    std::string hooks;
    std::string start_en, recall_ru, word;
  };
  const std::string trusted_on = R"(, "trustStatus": "trusted", "enabled": true)";
  const std::string managed_on = R"(, "trustStatus": "managed", "enabled": true)";
  const std::string trusted_off = R"(, "trustStatus": "trusted", "enabled": false)";
  const std::string trusted_odd = R"(, "trustStatus": "trusted", "enabled": 1)";
  // Only switches the hook off; the status stays "modified" from the plain record, which makes it
  // both disabled and in need of review.
  const std::string modified_off = R"(, "enabled": false)";
  // The trust word sums up both events, and the worse state wins: unknown over needs-review,
  // needs-review over disabled, disabled over allowed. So in the third row a trusted but disabled
  // start and a modified recall give "needs-review". A managed hook counts as trusted, and an
  // "enabled" of 1 does not count as true. Two records for one event, or none, leave its state
  // undecided. Start is worded in English and recall in Russian, so that each row covers both
  // languages.
  const Case cases[] = {
      {record("S", "0:0", trusted_on) + ", " + record("U", "0:0", managed_on), "enabled and trusted",
       "включён, доверие подтверждено", "allowed"},
      {record("S", "0:0", trusted_on) + ", " + record("U", "0:0", trusted_off), "enabled and trusted",
       "выключен; сохранено отключение этой команды, включение — через /hooks", "disabled"},
      {record("S", "0:0", trusted_off) + ", " + record("U", "0:0", modified_off),
       "disabled; this command's disabled state was preserved, enable through /hooks",
       "выключен и требует подтверждения; включите и подтвердите Talvonix в /hooks", "needs-review"},
      {record("S", "0:0", trusted_odd) + ", " + record("U", "0:0", trusted_on),
       "needs review; trust Talvonix in /hooks", "включён, доверие подтверждено", "needs-review"},
      {record("S", "0:0", trusted_on) + ", " + record("S", "1:0", trusted_on) + ", " + record("U", "0:0", trusted_on),
       "could not be checked; open /hooks", "включён, доверие подтверждено", "unknown"},
      {record("S", "0:0", trusted_on), "enabled and trusted", "не удалось проверить; откройте /hooks", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hooks);
    const Value s = snapshot(c.hooks, "{}");
    const std::vector<std::string> en = lines(s, PATH, CMD, "en");
    // Both events get a line even when one has no record, start first; the size is checked before
    // the lines are read by index.
    ASSERT_EQ(en.size(), 2u);
    EXPECT_EQ(en[0], "    Codex SessionStart: " + c.start_en);
    EXPECT_EQ(lines(s, PATH, CMD, "ru")[1], "    Codex UserPromptSubmit: " + c.recall_ru);
    EXPECT_EQ(trust(s, PATH, CMD), c.word);
  }
}

TEST(CodexPositions, SingleLineWhenCodexViewIsMissingOrOff) {
  struct Case {
    std::string snapshot, en, ru, word;
  };
  // Without a usable view there is one line for Codex as a whole instead of one for each event.
  // The two unknown reasons share their text, but the trust word keeps them apart: an unavailable
  // client is "missing", the other reason "unknown". In the last row the hook list is empty too,
  // and "off" shows that the switch is weighed before the missing records, which alone would give
  // "unknown".
  const Case cases[] = {
      {R"({"state": "unknown", "reason": "client-unavailable"})",
       "    Codex: hook state could not be checked; open /hooks and review Talvonix",
       "    Codex: состояние хуков не проверено; откройте /hooks и проверьте Talvonix", "missing"},
      {R"({"state": "unknown", "reason": "no-config"})",
       "    Codex: hook state could not be checked; open /hooks and review Talvonix",
       "    Codex: состояние хуков не проверено; откройте /hooks и проверьте Talvonix", "unknown"},
      {R"({"state": "known", "hooks": [], "saved": {}, "globally_disabled": false, "managed_only": true})",
       "    Codex: hooks are disabled by client settings or policy; settings preserved, check /hooks",
       "    Codex: хуки выключены настройкой или политикой клиента; настройка сохранена, проверьте /hooks", "off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.snapshot);
    const Value s = base::json::parse(c.snapshot);
    // The whole list is compared, so an extra line for an event would fail the test.
    EXPECT_EQ(lines(s, PATH, CMD, "en"), std::vector<std::string>{c.en});
    EXPECT_EQ(lines(s, PATH, CMD, "ru"), std::vector<std::string>{c.ru});
    EXPECT_EQ(trust(s, PATH, CMD), c.word);
  }
}

}  // namespace
}  // namespace core::connect::codex
