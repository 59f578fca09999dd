// The search commands' messages in both languages, record labels, shortening, the counts of
// findings, and the two environment variables.
#include "core/search/texts.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/command_text.hpp"
#include "platform/environment.hpp"
#include "support/talks_env.hpp"

namespace {

using core::search::Counts;
using core::search::T;
using core::search::TEXTS;

using talks_test::EnvVar;
using talks_test::Settings;

// Collects each name between a '{' and the next '}' into a set, so order and repeats do not count:
// "{n} of {total}, {n}" gives n and total. Two translations may therefore place the same names in
// a different word order.
std::set<std::string> placeholders(std::string_view text) {
  std::set<std::string> names;
  for (size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    names.insert(std::string(text.substr(open + 1, text.find('}', open) - open - 1)));
  }
  return names;
}

// The list below is compared with TEXTS position by position, so a text that is added, removed or
// moved there needs the same change here.
TEST(SearchTexts, BothLanguagesHoldEveryKeyWithTheSamePlaceholders) {
  // The keys the commands ask for; "ambiguous-id" is our answer to a short id two chats share.
  const std::vector<std::string_view> keys = {
      "not-updated",    "nothing",      "missing-outside", "missing",     "present",         "unread-files",
      "unread-unknown", "not-in-chats", "widen",           "drop-word",   "outcome-unknown", "shown",
      "tip-word",       "tip-no-out",   "tip-dates",       "narrow",      "total",           "wants-number",
      "wants-value",    "wants-date",   "date-edge",       "not-built",   "build-again",     "busy-unchanged",
      "stale",          "held",         "updated",         "busy-search", "no-out",          "no-id",
      "ambiguous-id",   "no-index",     "index-trouble",   "damaged",     "not-open",        "no-archive"};
  // Fatal on purpose: the loop below runs to the size of TEXTS and indexes keys with the same i,
  // so a longer TEXTS would read past the end of keys.
  ASSERT_EQ(TEXTS.size(), keys.size());
  std::set<std::string_view> indented;
  for (size_t i = 0; i < TEXTS.size(); ++i) {
    const auto& t = TEXTS[i];
    SCOPED_TRACE(t.key);
    EXPECT_EQ(t.key, keys[i]);
    EXPECT_FALSE(t.en.empty());
    EXPECT_FALSE(t.ru.empty());
    EXPECT_EQ(placeholders(t.en), placeholders(t.ru));
    // Going through the English names is enough, since the sets of both languages were compared
    // just above. A name is one or more lower-case ASCII letters; a digit, a space or an
    // underscore fails.
    for (const auto& name : placeholders(t.en)) {
      EXPECT_FALSE(name.empty());
      EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << name;
    }
    // A leading indent or line end is part of the text itself, so both languages must have it or
    // printed answers would be laid out differently.
    EXPECT_EQ(t.en.starts_with("   "), t.ru.starts_with("   "));
    if (t.en.starts_with("   ")) indented.insert(t.key);
    EXPECT_EQ(t.en.starts_with("\n"), t.key == "shown" || t.key == "total");
    EXPECT_EQ(t.ru.starts_with("\n"), t.key == "shown" || t.key == "total");
  }
  // The comparison of the two languages would still pass if both lost their indent together; the
  // fixed count catches that. It changes whenever an indented text is added or dropped.
  EXPECT_EQ(indented.size(), 9u);
}

TEST(SearchTexts, TFillsPlaceholdersInTheConfiguredLanguage) {
  Settings settings(R"({"version": 1, "language": "en"})");
  EXPECT_EQ(core::search::_lang(), "en");
  EXPECT_EQ(T("nothing"), "nothing found");
  EXPECT_EQ(T("total", {{"n", 3}}), "\ntotal: 3");
  // Called with no values at all, the text keeps its placeholder as written. Once values are
  // given, those without a placeholder are ignored, as "unused" is below.
  EXPECT_EQ(T("not-updated"), "the index was not updated ({error}): searching what is in it already");
  EXPECT_EQ(T("not-updated", {{"error", "OperationalError"}, {"unused", 1}}),
            "the index was not updated (OperationalError): searching what is in it already");
  // Entered out of order to show that counts print sorted by key: speech comes first here and
  // second in the message. A key holding an apostrophe is printed in double quotes instead of
  // single ones.
  const Counts kinds = {{"speech", 12}, {"command", 3}};
  const Counts months = {{"2026-10", 11}, {"2026-09", 4}, {"it's", 1}};
  EXPECT_EQ(T("shown", {{"shown", 20}, {"total", std::size_t{57}}, {"kinds", kinds}, {"months", months}}),
            "\nshown 20 of 57  ·  {'command': 3, 'speech': 12}  ·  {'2026-09': 4, '2026-10': 11, \"it's\": 1}");
  EXPECT_EQ(T("missing", {{"w", "{n}"}}), "   \"{n}\" - not in the archives even once");  // one pass
  // Values are given here but do not cover every placeholder of the text, which throws, unlike the
  // call without values above. An unknown key throws another type.
  EXPECT_THROW(T("missing-outside", {{"w", "x"}}), std::invalid_argument);
  EXPECT_THROW(T("no-such-key"), std::out_of_range);

  settings.use(R"({"version": 1, "language": "ru"})");
  EXPECT_EQ(core::search::_lang(), "ru");
  EXPECT_EQ(T("nothing"), "ничего не найдено");
  EXPECT_EQ(T("missing", {{"w", "плитк"}}), "   «плитк» — не встречается в архивах ни разу");

  // The closing brace is missing, so the "ru" in this text has no effect.
  settings.use("{\"version\": 1, \"language\": \"ru\"");  // cannot be read: English
  EXPECT_EQ(core::search::_lang(), "en");
  EXPECT_EQ(T("nothing"), "nothing found");
}

TEST(SearchTexts, TheCommandPlaceholderBecomesTheRealCommand) {
  Settings settings(R"({"version": 1, "language": "en"})");
  core::config::set_command("/opt/tv/bin/talvonix");
  core::config::set_command_name([] { return std::string("/opt/tv/bin/talvonix"); });
  EXPECT_EQ(T("build-again", {{"path", "/c/talks.db"}}),
            ". To rebuild the index: remove the file /c/talks.db and run /opt/tv/bin/talvonix index");
  // The command is replaced in the filled text as well: here it arrives inside a value, not from
  // the template.
  EXPECT_EQ(T("not-updated", {{"error", core::config::MODULE_COMMAND}}),
            "the index was not updated (/opt/tv/bin/talvonix): searching what is in it already");
  EXPECT_EQ(T("no-id"), "no such id; a search gives ids: /opt/tv/bin/talvonix find \"two three words\"");
  // Back as the process started: the texts keep their placeholder.
  core::config::_forget_command();
  // The command is state of the whole process, so it has to be dropped before the test ends, or
  // later tests would see the path set above.
  EXPECT_EQ(T("no-id"), "no such id; a search gives ids: python3 -m talvonix find \"two three words\"");
}

TEST(OriginLabel, ClientAndRoleWords) {
  struct Case {
    std::string source, kind, role, language, want;
  };
  // For speech the role word comes from the recorded role. A retelling, command, result or edit
  // has its own word whatever the role says, and a hint counts as not recorded even with a role
  // given.
  const Case cases[] = {
      {"codex", "speech", "user", "en", "client: Codex · role: user"},
      {"claude", "speech", "assistant", "ru", "клиент: Claude Code · роль: ассистент"},
      {"claude", "speech", "", "en", "client: Claude Code · role: not recorded"},
      {"other", "speech", "user", "en", "client: ? · role: user"},
      {"claude", "hint", "assistant", "en", "client: Claude Code · role: not recorded"},
      {"claude", "retelling", "user", "ru", "клиент: Claude Code · роль: пересказ после сжатия"},
      {"claude", "retelling", "", "en", "client: Claude Code · role: retelling after a compaction"},
      {"codex", "result", "user", "ru", "клиент: Codex · роль: инструмент"},
      {"codex", "edit", "", "de", "client: Codex · role: tool"},  // not "ru": English
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + "/" + c.kind + "/" + c.role);
    EXPECT_EQ(core::search::origin_label(c.source, c.kind, c.role, c.language), c.want);
  }
  // An empty language means the configured one, while a language that is given, even an unknown
  // one, is not looked up in the settings.
  Settings settings(R"({"version": 1, "language": "ru"})");
  EXPECT_EQ(core::search::origin_label("codex", "command", "", ""), "клиент: Codex · роль: инструмент");
}

TEST(KindLabel, LabelsOfShownKinds) {
  EXPECT_EQ(core::search::kind_label("result", "en"), "output");
  EXPECT_EQ(core::search::kind_label("result", "ru"), "вывод");
  EXPECT_EQ(core::search::kind_label("retelling", "ru"), "пересказ");
  EXPECT_EQ(core::search::kind_label("hint", "en"), std::nullopt);
}

TEST(Shorten, OneLineCutAtWidth) {
  struct Case {
    std::string text;
    std::optional<std::size_t> width;
    std::string want;
  };
  const std::string two_hundred(200, 'x');
  // Line ends become a visible mark: a final one leaves nothing behind, while a blank line stays
  // as an empty piece between two marks. The width covers the text without the cut sign, so 201
  // characters at width 200 come out as 202. The literal with \x0b and \x1e is split because a hex
  // escape would otherwise swallow the d or e after it.
  const Case cases[] = {
      {"", 200, ""},
      {"one\ntwo\n", 200, "one ⏎ two"},
      {"one\n\ntwo", 200, "one ⏎  ⏎ two"},
      {"a\r\nb\rc\x0b"
       "d\x1e"
       "e\u0085f\u2028g",
       200, "a ⏎ b ⏎ c ⏎ d ⏎ e ⏎ f ⏎ g"},
      {two_hundred, 200, two_hundred},
      {two_hundred + "y", 200, two_hundred + " …"},
      {"жжжж", 3, "жжж …"},  // characters, not bytes
      {"long\nline", std::nullopt, "long ⏎ line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(core::search::shorten(c.text, c.width), c.want);
  }
}

// Every short text of a letter and line ends (U+2028: one of several bytes), at the widths
// such texts exceed, against joining all its lines and cutting that: a line end at or near
// the cut, CR LF split by it, and a text of line ends alone come out as when the whole text
// is joined.
TEST(Shorten, AHeadCutsAsTheWholeText) {
  const std::string pieces[] = {"a", "\r", "\n", "\u2028"};
  // The plain reference: join everything, then cut. The flag is needed because the first line may
  // be empty, so an empty joined string does not mean that no line was added yet: "\na" must give
  // " ⏎ a".
  const auto whole = [](const std::string& text, std::size_t width) {
    std::string joined;
    bool is_first = true;
    for (const std::string_view line : base::text::splitlines(text)) {
      if (!is_first) joined += " ⏎ ";
      is_first = false;
      joined += line;
    }
    if (base::text::length(joined) <= width) return joined;
    return std::string(base::text::first_code_points(joined, width)) + " …";
  };
  std::vector<std::string> texts = {""};
  // Each round extends only the texts of the previous length, those in [from, to). The bound is
  // taken before the inner loop, as push_back keeps growing the vector. Six rounds over four
  // pieces give 1 + 4 + 16 + 64 + 256 + 1024 + 4096 = 5461 texts.
  for (std::size_t from = 0, length = 0; length < 6; ++length) {
    const std::size_t to = texts.size();
    for (std::size_t i = from; i < to; ++i) {
      for (const std::string& piece : pieces) texts.push_back(texts[i] + piece);
    }
    from = to;
  }
  for (const std::string& text : texts) {
    // The joined mark is three characters long, so these widths put the cut before, inside and
    // right after it.
    for (std::size_t width = 0; width <= 3; ++width) {
      SCOPED_TRACE(::testing::Message() << base::text::length(text) << " code points, width " << width);
      ASSERT_EQ(core::search::shorten(text, width), whole(text, width));
      // So does the start of the text that shorten_reads names.
      const std::optional<std::size_t> reads = core::search::shorten_reads(width);
      ASSERT_TRUE(reads);
      ASSERT_EQ(core::search::shorten(base::text::first_code_points(text, *reads), width), whole(text, width));
    }
  }
  // Without a width the whole text is needed, so there is no bound to name. A width near the top
  // of size_t gives none either, instead of a small number from an overflow.
  EXPECT_EQ(core::search::shorten_reads(std::nullopt), std::nullopt);
  EXPECT_EQ(core::search::shorten_reads(std::numeric_limits<std::size_t>::max() - 2), std::nullopt);
}

// Only the fields that summarize is tested on are set; the others keep their defaults.
core::talks::Record rec(std::string ts, std::string source, std::string kind, std::string origin = {}) {
  core::talks::Record r;
  r.ts = std::move(ts);
  r.source = std::move(source);
  r.kind = std::move(kind);
  r.origin = std::move(origin);
  return r;
}

TEST(Summarize, CountsByShownKindSourceAndLocalMonth) {
  EnvVar tz("TZ");
  tz.set("Europe/Moscow");
  const auto empty = core::search::summarize({});
  EXPECT_EQ(base::json::dump(empty.as_json()), R"({"by_kind": {}, "by_source": {}, "by_month": {}})");
  // Moscow is UTC+3, so 21:30 on October 31 is 00:30 on November 1. The speech with origin
  // "summary" is counted as a retelling, which leaves two of the three as speech. An empty stamp
  // goes under "?", and one that is no date under its own text.
  const auto s = core::search::summarize({
      rec("2026-10-31T21:30:00Z", "codex", "speech"),  // already November in Moscow
      rec("2026-09-02T10:00:00Z", "claude", "speech", "summary"),
      rec("", "claude", "command"),
      rec("2026-10-01T10:00:00Z", "claude", "speech"),
      rec("junk", "claude", "result"),
  });
  EXPECT_EQ(s.by_kind, (Counts{{"command", 1}, {"result", 1}, {"retelling", 1}, {"speech", 2}}));
  EXPECT_EQ(s.by_source, (Counts{{"claude", 4}, {"codex", 1}}));
  EXPECT_EQ(base::json::dump(s.as_json()),
            R"({"by_kind": {"command": 1, "result": 1, "retelling": 1, "speech": 2}, "by_source": {"claude": 4, )"
            R"("codex": 1}, "by_month": {"2026-09": 1, "2026-10": 1, "2026-11": 1, "?": 1, "junk": 1}})");
}

// The parts of one journal line share its stamp and lie side by side; a stamp met again
// further on, or another just after, is read anew.
TEST(Summarize, StampsMetTwiceOrSideBySide) {
  EnvVar tz("TZ");
  tz.set("Europe/Moscow");
  const auto s = core::search::summarize({
      rec("2026-10-31T21:30:00Z", "claude", "command"),
      rec("2026-10-31T21:30:00Z", "claude", "result"),
      rec("2026-10-31T21:30:00Z", "claude", "result"),
      rec("2026-10-31T20:30:00Z", "claude", "speech"),  // still October in Moscow
      rec("", "claude", "speech"),
      rec("", "claude", "speech"),
      rec("2026-10-31T21:30:00Z", "codex", "speech"),
  });
  // November gets the three neighbours and the last record, which repeats their stamp after others
  // came between. The 20:30 stamp is 23:30 local time and stays in October.
  EXPECT_EQ(s.by_month, (Counts{{"2026-10", 1}, {"2026-11", 4}, {"?", 2}}));
  EXPECT_EQ(s.by_kind, (Counts{{"command", 1}, {"result", 2}, {"speech", 4}}));
}

TEST(Environment, RootsAndCacheFromTheEnvironment) {
  EnvVar roots("TALKS_ROOTS");
  struct Case {
    std::optional<std::string> value;
    std::optional<std::vector<std::string>> want;
  };
  // An empty variable counts as unset, but one with separators alone is set and gives an empty
  // list, which is not the same as none. Empty parts are dropped, a relative root is taken from
  // the current folder, and the space after b is kept.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {";;", std::vector<std::string>{}},
      {"/a;;b ", std::vector<std::string>{"/a", (platform::current_folder() / "b ").string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (c.value) {
      roots.set(*c.value);
    } else {
      roots.unset();
    }
    EXPECT_EQ(core::search::roots_from_env(), c.want);
  }

  EnvVar cache("TALKS_CACHE");
  // The path is made absolute and its dot parts are resolved by name alone: neither rel nor x is
  // created here.
  cache.set("rel/./x/../talks.db");
  EXPECT_EQ(core::search::cache_from_env(), (platform::current_folder() / "rel/talks.db").string());
  Settings settings(R"({"version": 1, "data_dir": "/srv/tv"})");
  // An empty variable falls back to the cache folder under the configured data_dir.
  cache.set("");
  EXPECT_EQ(core::search::cache_from_env(), "/srv/tv/cache/talks.db");
}

}  // namespace
