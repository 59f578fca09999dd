// The witness of the current chat: which cards the assistant already saw or wrote, what
// earlier hints named, and the readings of texts it is built from. The expected touch times
// were made once with Python 3.11 (datetime.strptime, astimezone) under the same TZ values.
#include "core/hint/witness.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "platform/environment.hpp"

namespace {

using base::json::Value;
using core::hint::_moment;
using core::hint::CardRef;
using core::hint::Moment;
using core::hint::Witness;
using core::talks::Record;
using Words = std::vector<std::string>;

// Puts TZ back as it was when the test ends.
class ZoneGuard {
 public:
  // The old value is read in the initializer list, before the body overwrites TZ; the other way
  // round the destructor would restore the test's own zone.
  explicit ZoneGuard(const std::string& zone) : m_saved(platform::get_env("TZ")) { platform::set_env("TZ", zone); }
  ~ZoneGuard() {
    // No saved value means TZ was not set at all. It is then removed instead of set to an empty
    // string, which POSIX systems take as UTC and not as the system's default zone.
    if (m_saved) {
      platform::set_env("TZ", *m_saved);
    } else {
      platform::unset_env("TZ");
    }
  }

 private:
  std::optional<std::string> m_saved;
};

// The text must be readable as a time, since the optional is dereferenced unchecked; use it for
// literals and not for input that may fail.
Moment at(const std::string& ts) { return *_moment(ts); }

// The call_id is what ties this line to its result: a write counts once a result with the same id
// is among the records.
Record command(const std::string& call_id, const std::string& line) {
  Record r;
  r.kind = "command";
  r.call_id = call_id;
  r.text = line;
  r.ts = "2025-01-15T11:00:00Z";
  return r;
}

// Leaving out exit_code means "unknown", which is not the same as 0 but is kept like it; a nonzero
// code drops the result. An empty call_id belongs to no command.
Record result(const std::string& call_id, const std::string& ts, const std::string& text,
              std::optional<std::int64_t> exit_code = std::nullopt) {
  Record r;
  r.kind = "result";
  r.call_id = call_id;
  r.ts = ts;
  r.text = text;
  r.exit_code = exit_code;
  return r;
}

Record hint(const std::string& ts, const std::string& text) {
  Record r;
  r.kind = "hint";
  r.ts = ts;
  r.text = text;
  return r;
}

// Without a project the key still carries "project", as a JSON null. The default name "Card"
// stands in none of the record texts, so a match in those cases has to come from the id.
Value card(const std::optional<std::string>& project, const std::string& id, const std::string& name = "Card") {
  Value key = Value::object();
  key.as_object().set("project", project ? Value(*project) : Value());
  key.as_object().set("id", Value(id));
  key.as_object().set("name", Value(name));
  return key;
}

// The time is local wall time to the minute, so what it means depends on the TZ in force when it
// is read.
Value touched(const std::string& when) {
  Value node = Value::object();
  node.as_object().set("date_touched", Value(when));
  return node;
}

// With no date_touched there is no touch time to compare, so a card that was named or written
// stays seen however old the record is.
const Value UNTOUCHED = Value::object();

TEST(WitnessReading, CardReferences) {
  struct Case {
    std::string text;
    std::set<CardRef> want;
  };
  // The result is a set, so "F3 F3 F3" gives one entry, while "core:F3" and a bare "F3" stay two
  // because the prefix is part of the reference. A comma or full stop after the number is fine; a
  // leading zero, or a neighbour such as "-x", "x/", ".txt", "a." or ":b", means no reference.
  const Case cases[] = {
      {"P12, core:F3 and F3.", {{std::nullopt, "P12"}, {"core", "F3"}, {std::nullopt, "F3"}}},
      {"F01 F3-x x/F3 F3.txt 2024\u2013F3 a.F3 F3:b", {}},
      {"F3 F3 F3", {{std::nullopt, "F3"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Witness::_numbers_of(c.text), c.want);
  }
}

TEST(WitnessReading, AnswerOfAnOutput) {
  struct Case {
    std::string output;
    std::optional<std::string> want;
  };
  // An object holding "output" and an object as "metadata" is a wrapper, and the answer is looked
  // for inside its "output" text. If "metadata" is a string, the whole object is itself the
  // answer. A wrapper within a wrapper gives none.
  const Case cases[] = {
      {"saved: {\"id\": \"F3\"} ok", R"({"id": "F3"})"},
      {R"({"output": "made {\"id\": \"F3\"}", "metadata": {"exit_code": 0}})", R"({"id": "F3"})"},
      {R"({"output": "{\"output\": \"{}\", \"metadata\": {}}", "metadata": {}})", std::nullopt},
      {R"({"output": "no answer", "metadata": {}})", std::nullopt},
      {R"({"output": "{}", "metadata": "not an object"})", R"({"output": "{}", "metadata": "not an object"})"},
      {"} before {", std::nullopt},
      {"{not json}", std::nullopt},
      {"no braces", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const auto got = Witness::_answer_of(c.output);
    // This has to be an ASSERT: it leaves the test before an empty result could be dereferenced
    // below. The comparison there is between parsed values, so spacing in the JSON does not
    // matter.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(*got, base::json::parse(*c.want));
    }
  }
}

TEST(WitnessReading, WriteTargetsOfAMapCommand) {
  struct Case {
    std::string command, output;
    Words want;
  };
  // Order counts, as the result is a vector: first the command's target, then the answer's id,
  // then the new name. For the empty target '' only the answer speaks: "F3", and from "Old name →
  // New name " the trimmed part after the arrow. "->" is not taken as that arrow, and an empty id
  // or a numeric "renamed" adds nothing. A reading command such as "get" writes nothing, even when
  // its answer has an id.
  const Case cases[] = {
      {"talvonix fact set F12 --title x", "", {"F12"}},
      {"cd /w && talvonix fact set F12", "", {}},  // runs something else first
      {"talvonix fact get F12", R"({"id": "F12"})", {}},
      {"talvonix fact add 'Login flow' --body x", R"({"id": "F31"})", {"Login flow", "F31"}},
      {"python3 -m talvonix plan --project=demo issue-add \"P4\"", "", {"P4"}},
      {"talvonix fact set '' x", R"({"id": "F3", "renamed": "Old name \u2192  New name "})", {"F3", "New name"}},
      {"talvonix fact set F3 x", R"({"renamed": "Old name->New name"})", {"F3"}},
      {"talvonix fact set F3 x", R"({"id": "", "renamed": 5})", {"F3"}},
      {"", R"({"id": "F3"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " | " + c.output);
    EXPECT_EQ(Witness::_written(c.command, c.output), c.want);
  }
}

TEST(WitnessReading, ProjectOfACommand) {
  struct Case {
    std::string command;
    std::optional<std::string> want;
  };
  // A missing flag falls back to the given home, but an explicit empty --project '' means no
  // project and must not fall back.
  const Case cases[] = {
      {"", "home"},
      {"talvonix fact set F1", "home"},
      {"talvonix fact --project demo set F1", "demo"},
      {"talvonix fact set F1 --project=\"my app\"", "my app"},
      {"talvonix fact --project '' set F1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Witness::_owner(c.command, "home"), c.want);
  }
  EXPECT_EQ(Witness::_owner("talvonix fact set F1", std::nullopt), std::nullopt);
}

TEST(WitnessReading, TouchedIsLocalTimeAsUtc) {
  // Berlin is one hour ahead of UTC on the January and March dates used here, so 12:00 must come
  // out as 11:00Z. Under UTC a forgotten conversion would go unnoticed.
  const ZoneGuard zone("Europe/Berlin");
  struct Case {
    Value node;
    std::optional<std::string> want;
  };
  // Single digits, a padded day, repeated spaces and a no-break space are accepted. Seconds,
  // another field order, hour 24, 29 February in a common year and year 0 give no time, and
  // neither does a node that is not an object.
  const Case cases[] = {
      {touched("2025-01-15 12:00"), "2025-01-15T11:00:00Z"},
      {touched("2025-1-5  9:05"), "2025-01-05T08:05:00Z"},
      {touched("2025-03- 4 09:15"), "2025-03-04T08:15:00Z"},
      {touched("2025-03-04\u00a009:15"), "2025-03-04T08:15:00Z"},
      {touched("2025-03-04 09:15:00"), std::nullopt},
      {touched("04.03.2025 09:15"), std::nullopt},
      {touched("2025-03-04 24:00"), std::nullopt},
      {touched("2025-02-29 10:00"), std::nullopt},
      {touched("0000-01-01 10:00"), std::nullopt},
      {Value::object(), std::nullopt},
      {Value(5), std::nullopt},
      {Value("2025-01-15 12:00"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::json::dump(c.node));
    const auto got = Witness::_touched(c.node);
    EXPECT_EQ(got, c.want ? _moment(*c.want) : std::nullopt);
  }
}

TEST(Witness, KeepsResultsAndHintsAfterTheCompaction) {
  const std::vector<Record> records = {
      hint("2025-01-15T11:00:00Z", "F1"),           // at the compaction: not kept
      hint("2025-01-15T11:00:00.1Z", "F2"),         // a fraction later: kept
      result("", "2025-01-15T11:05:00Z", "F3", 1),  // a failed command
      result("", "2025-01-15T11:05:00Z", "F4", 0),
      result("", "2025-01-15T11:05:00Z", "F5"),  // exit code unknown
      result("", "not a time", "F6"),
      command("c1", "talvonix fact get F7"),
  };
  // Each record that is kept names exactly one card, so begin() is valid and its number identifies
  // the record. A kept text without a reference would break this helper.
  const auto numbers = [](const Witness& w) {
    std::vector<std::string> out;
    for (const auto& kept : w.kept()) out.push_back(kept.numbers.begin()->second);
    return out;
  };
  // The bound is exclusive, so F1, dated exactly at it, is left out. Without a bound F1 comes
  // back, while the failed result, the undated one and the command stay out.
  EXPECT_EQ(numbers(Witness(records, at("2025-01-15T11:00:00Z"))), (Words{"F2", "F4", "F5"}));
  EXPECT_EQ(numbers(Witness(records, std::nullopt)), (Words{"F1", "F2", "F4", "F5"}));
}

TEST(Witness, SeenByProjectOfTheKeyAndOfTheCommand) {
  const std::string ts = "2025-01-15T11:05:00Z";
  struct Case {
    std::string name;
    std::vector<Record> records;
    std::optional<std::string> home;
    Value key;
    bool want;
  };
  // A card is seen when a kept text names it or a command that did not fail wrote it, and the
  // project must agree either way. A bare "F12" in command output belongs to the command's project
  // or else the chat's; in a hint it belongs to none, so it does not match a demo key even in the
  // demo chat. A key with no project matches bare numbers, not "demo:F12".
  const Case cases[] = {
      {"hint with the project", {hint(ts, "see demo:F12")}, "demo", card("demo", "F12"), true},
      {"hint without a project", {hint(ts, "see F12")}, "demo", card("demo", "F12"), false},
      {"output of a command for the project",
       {command("c1", "talvonix fact get F12 --project demo"), result("c1", ts, "F12 Login")},
       std::nullopt,
       card("demo", "F12"),
       true},
      {"output in the chat's project", {result("c1", ts, "F12 Login")}, "demo", card("demo", "F12"), true},
      {"output in another project", {result("c1", ts, "F12 Login")}, "other", card("demo", "F12"), false},
      {"bare number for a key without project", {hint(ts, "F12")}, "demo", card(std::nullopt, "F12"), true},
      {"prefixed number for a key without project",
       {hint(ts, "demo:F12")},
       std::nullopt,
       card(std::nullopt, "F12"),
       false},
      {"native record by name",
       {result("", ts, "the billing page")},
       std::nullopt,
       Value(base::json::parse(R"({"name": "Billing"})")),
       true},
      {"native record not named",
       {result("", ts, "the billings page")},
       std::nullopt,
       Value(base::json::parse(R"({"name": "Billing"})")),
       false},
      {"written, named nowhere",
       {command("c1", "talvonix fact set F12 x"), result("c1", ts, "ok")},
       "demo",
       card("demo", "F12"),
       true},
      {"written with the project's prefix",
       {command("c1", "talvonix fact set demo:F12 x"), result("c1", ts, "ok")},
       "demo",
       card("demo", "F12"),
       true},
      {"written in another project",
       {command("c1", "talvonix fact set F12 x"), result("c1", ts, "ok")},
       "other",
       card("demo", "F12"),
       false},
      {"written by name, case folded",
       {command("c1", "talvonix fact add 'Login flow'"), result("c1", ts, R"({"id": "F31"})")},
       "demo",
       card("demo", "F99", "login FLOW"),
       true},
      {"written for no project",
       {command("c1", "talvonix fact --project '' set F12"), result("c1", ts, "ok")},
       "demo",
       card("demo", "F12"),
       false},
      {"written for no project, key without one",
       {command("c1", "talvonix fact --project '' set F12"), result("c1", ts, "ok")},
       "demo",
       card(std::nullopt, "F12"),
       true},
      {"failed write",
       {command("c1", "talvonix fact set F12 x"), result("c1", ts, "F12", 2)},
       "demo",
       card("demo", "F12"),
       false},
      {"result of an unknown call never writes",
       {command("c1", "talvonix fact set F12 x"), result("c2", ts, "ok")},
       "demo",
       card("demo", "F12"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Witness witness(c.records, std::nullopt, c.home);
    EXPECT_EQ(witness.seen(c.key, UNTOUCHED), c.want);
  }
}

TEST(Witness, SeenOnlyWhileTheCardIsUnchanged) {
  const ZoneGuard zone("UTC");
  // This command is dated 11:00, yet a touch at 12:01 still counts as its own write: the time
  // compared is that of the result, 12:00:30.
  const auto write = command("c1", "talvonix fact set F12 x");
  struct Case {
    std::string name;
    std::vector<Record> records;
    std::string touched;
    bool want;
  };
  // A write tolerates a touch up to a minute later: from 12:00:30, 12:01 is 30 seconds on and
  // passes, 12:02 is 90 and does not. A naming has no such slack. A touch at 12:00 may have
  // happened anywhere in that minute, so a hint at 12:00:59.9 is too early and one at 12:01:00 is
  // enough. "13:00:00" is unreadable as a touch time and so counts as none.
  const Case cases[] = {
      {"touched within a minute of the write",
       {write, result("c1", "2025-01-15T12:00:30Z", "ok")},
       "2025-01-15 12:01",
       true},
      {"touched later than a minute after the write",
       {write, result("c1", "2025-01-15T12:00:30Z", "ok")},
       "2025-01-15 12:02",
       false},
      {"named again after the touch",
       {write, result("c1", "2025-01-15T12:00:30Z", "ok"), hint("2025-01-15T12:03:00Z", "F12")},
       "2025-01-15 12:02",
       true},
      {"named within the touched minute", {hint("2025-01-15T12:00:59.9Z", "F12")}, "2025-01-15 12:00", false},
      {"named from the next minute on", {hint("2025-01-15T12:01:00Z", "F12")}, "2025-01-15 12:00", true},
      {"a touch time of another form", {hint("2025-01-15T12:00:00Z", "F12")}, "2025-01-15 13:00:00", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Witness witness(c.records, std::nullopt);  // no chat project: the writes have none either
    EXPECT_EQ(witness.seen(card(std::nullopt, "F12"), touched(c.touched)), c.want);
  }
}

TEST(Witness, HintedIsTheLatestHintNamingTheWord) {
  // The hints are deliberately out of time order, so taking the last in the list would give 11:00
  // for "deploy" instead of 12:05. The later result names both words but is not a hint and must
  // not count.
  const Witness witness(
      {hint("2025-01-15T12:00:00Z", "about deploy and billing"), hint("2025-01-15T12:05:00Z", "deploy again"),
       hint("2025-01-15T11:00:00Z", "deploy first"), result("", "2025-01-15T12:09:00Z", "billing deploy")},
      std::nullopt);
  EXPECT_EQ(witness.hinted("deploy"), at("2025-01-15T12:05:00Z"));
  EXPECT_EQ(witness.hinted("Billing"), at("2025-01-15T12:00:00Z"));
  // "ploy" stands only inside "deploy", and a hinted word has to match whole.
  EXPECT_EQ(witness.hinted("ploy"), std::nullopt);
  EXPECT_EQ(witness.hinted("page"), std::nullopt);
}

TEST(Witness, EchoTestOfHintedWords) {
  const ZoneGuard zone("UTC");
  const Witness witness({}, std::nullopt);
  // With no hinted words there is no test to run, so the caller gets an empty optional and not a
  // function that returns false.
  EXPECT_FALSE(witness.echo({}).has_value());
  const std::map<std::string, Moment> words = {{"deploy", at("2025-01-15T12:00:00Z")},
                                               {"billing", at("2025-01-15T12:10:00Z")}};
  const auto echoed = witness.echo(words);
  ASSERT_TRUE(echoed.has_value());
  EXPECT_FALSE((*echoed)({}, UNTOUCHED));
  // Every word asked about must have been hinted; "login" was not, so "deploy" alone does not
  // carry it.
  EXPECT_FALSE((*echoed)({"deploy", "login"}, UNTOUCHED));
  EXPECT_TRUE((*echoed)({"deploy"}, UNTOUCHED));
  // The touched minute 11:59 ends at 12:00, just when "deploy" was hinted, so the hint still
  // covers the card; a touch at 12:05 is newer than the hint.
  EXPECT_TRUE((*echoed)({"deploy"}, touched("2025-01-15 11:59")));
  EXPECT_FALSE((*echoed)({"deploy"}, touched("2025-01-15 12:05")));
  EXPECT_TRUE((*echoed)({"deploy", "billing"}, touched("2025-01-15 12:05")));  // the latest moment counts
}

}  // namespace
