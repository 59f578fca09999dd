#include "core/recall/account.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/command_text.hpp"

namespace {

namespace recall = core::recall;
namespace config = core::config;
using base::json::Value;

Value parsed(std::string_view json) { return base::json::parse(json); }

// No command is fixed unless a test fixes one.
class Account : public ::testing::Test {
 protected:
  Account() { config::_forget_command(); }
  ~Account() override { config::_forget_command(); }
};

TEST_F(Account, ToldRowWithMapPointersReadsAsInBothLanguages) {
  const Value row = parsed(R"({
      "ts": "2025-06-01T10:11:12", "assistant": "claude", "result": "spoke", "shown": [],
      "sources": {
          "fact": {"shown": ["api:F12", "api:X1", "docs:intro"], "native": ["docs"],
                   "seen": ["api:F7"]},
          "plan": {"shown": ["api:P4"]}},
      "terms": {"prompt": ["nginx"], "reply": ["gateway"]},
      "asked": ["breakage"], "ms": 340, "journal": "cut"})");
  EXPECT_EQ(recall::_told_row("en", row),
            "2025-06-01 10:11:12 · claude · told: Fact Map: api:F12, docs:intro; Plan Map: api:P4 "
            "· lookup — from question: nginx; from assistant reply: gateway · asked: breakage · "
            "340 ms · the journal of the chat is longer than what is read: the last reply was not "
            "seen whole · already seen in this chat: api:F7");
  EXPECT_EQ(recall::_told_row("ru", row),
            "2025-06-01 10:11:12 · claude · подсказала: Fact Map: api:F12, docs:intro; Plan Map: "
            "api:P4 · поиск — из вопроса: nginx; из ответа ИИ: gateway · спрошено: поломка · 340 "
            "мс · журнал чата длиннее того, что читается: прошлый ответ виден не целиком · уже "
            "видел в этом чате: api:F7");
}

TEST_F(Account, SilentRowsReadAsInBothLanguages) {
  const Value no_index = parsed(R"({
      "ts": "2025-06-01T10:12:00", "assistant": "codex", "result": "silent",
      "reason": "no-index", "indexing": "started",
      "terms": {"prompt": ["nginx", "deploy"], "reply": []}, "ms": 12})");
  EXPECT_EQ(recall::_told_row("en", no_index),
            "2025-06-01 10:12:00 · codex · silent: there is no index of the chats yet - its "
            "building has been started · words: nginx, deploy · 12 ms");
  EXPECT_EQ(recall::_told_row("ru", no_index),
            "2025-06-01 10:12:00 · codex · молчала: индекса чатов ещё нет — его сборка запущена · "
            "слова: nginx, deploy · 12 мс");
  EXPECT_EQ(recall::_told_row("en", parsed(R"({"reason": "out-of-time", "stage": "look"})")),
            "? · ? · silent: ran out of time - nothing is said after a look that is not whole "
            "(while looking into the chats) · ? ms");
}

TEST_F(Account, MissingAndWrongFieldsShowAsQuestionMarks) {
  struct Case {
    std::string_view json, want;
  };
  const Case cases[] = {
      {"{}", "? · ? · silent: ? · ? ms"},
      {"[]", "? · ? · silent: ? · ? ms"},
      {R"({"ts": "", "assistant": "", "reason": "", "ms": true})", "? · ? · silent: ? · ? ms"},
      {R"({"ts": 5, "assistant": ["claude"], "reason": 3, "ms": "12"})", "? · ? · silent: ? · ? ms"},
      {R"({"ms": 12.5})", "? · ? · silent: ? · 12.5 ms"},
      {R"({"ms": 12.0})", "? · ? · silent: ? · 12.0 ms"},
      {R"({"ms": 1e20})", "? · ? · silent: ? · 1e+20 ms"},
      {R"({"ms": 123456789012345678901234567890})", "? · ? · silent: ? · 123456789012345678901234567890 ms"},
      {R"({"ts": "2025-06-01T10:11:12T", "assistant": "claude"})", "2025-06-01 10:11:12  · claude · silent: ? · ? ms"},
      // Any result but the text "spoke" is told in the silent form.
      {R"({"result": "Spoke", "reason": "x-y"})", "? · ? · silent: x-y · ? ms"},
      {R"({"result": true, "reason": "no-hits"})", "? · ? · silent: the earlier chats do not have these words · ? ms"},
      {R"({"result": "spoke"})", "? · ? · told:  · ? ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(recall::_told_row("en", parsed(c.json)), c.want);
  }
  EXPECT_EQ(recall::_told_row("ru", parsed("{}")), "? · ? · молчала: ? · ? мс");
}

TEST_F(Account, SilentDetailsBelongToTheirReasons) {
  struct Case {
    std::string_view json, want;
  };
  const Case cases[] = {
      {R"({"reason": "error", "error": "OSError"})", "silent: something went wrong inside the hint (OSError)"},
      {R"({"reason": "error", "error": ""})", "silent: something went wrong inside the hint"},
      {R"({"reason": "error"})", "silent: something went wrong inside the hint"},
      {R"({"reason": "no-hits", "error": "x", "stage": "say", "indexing": "started"})",
       "silent: the earlier chats do not have these words"},
      {R"({"reason": "out-of-time", "stage": "nowhere"})",
       "silent: ran out of time - nothing is said after a look that is not whole"},
      {R"({"reason": "no-index", "indexing": "later"})", "silent: there is no index of the chats yet"},
      // The silent form keeps empty words and names no origins; other members add nothing.
      {R"({"reason": "no-hits", "terms": {"numbers": ["F1"], "before": ["", "x"], "prompt": "a",
           "reply": [1, "r"], "other": ["z"]}})",
       "silent: the earlier chats do not have these words · words: F1, r, , x"},
      {R"({"reason": "no-hits", "asked": ["place", "nonsense", 3, "fix"]})",
       "silent: the earlier chats do not have these words · asked: location, fix"},
      {R"({"reason": "no-hits", "asked": ["nonsense"]})", "silent: the earlier chats do not have these words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(recall::_told_row("en", parsed(c.json)), "? · ? · " + std::string(c.want) + " · ? ms");
  }
}

TEST_F(Account, ReasonsAndIndexingShowTheProgramsCommand) {
  config::set_command("/opt/t%s/talvonix");
  EXPECT_EQ(recall::_told_row("en", parsed(R"({"reason": "bad-index"})")),
            "? · ? · silent: the index of the chats cannot be read: it is damaged or is not an "
            "index. It may be deleted and built anew: /opt/t%s/talvonix index · ? ms");
  EXPECT_EQ(recall::_told_row("ru", parsed(R"({"reason": "no-index", "indexing": "failed"})")),
            "? · ? · молчала: индекса чатов ещё нет — запустить его сборку не удалось — "
            "запустите: /opt/t%s/talvonix index · ? мс");
}

TEST_F(Account, NotesStandInTheirOrder) {
  struct Case {
    std::string_view json, want;
  };
  const Case cases[] = {
      {R"({"result": "spoke", "stage": "say", "index": "stale", "journal": "missing"})",
       "told:  · ? ms · the journal of the chat was not found · the index was built by another "
       "version of the program: the indexing rebuilds it · stopped at its limit (while handing "
       "the hint over)"},
      // The index note is left out where the reason speaks of the index itself.
      {R"({"reason": "bad-index", "index": "stale"})",
       "silent: the index of the chats cannot be read: it is damaged or is not an index. It may "
       "be deleted and built anew: python3 -m talvonix index · ? ms"},
      {R"({"reason": "no-hits", "index": "stale", "journal": "gone"})",
       "silent: the earlier chats do not have these words · ? ms · the index was built by "
       "another version of the program: the indexing rebuilds it"},
      // A stage on a silent row tells only the detail of "out-of-time".
      {R"({"reason": "no-hits", "stage": "say"})", "silent: the earlier chats do not have these words · ? ms"},
      {R"({"reason": "no-hits", "reply_from_start": ["F1", "", 2, "api"], "maps_echo": ["x"],
           "sources": {"fact": {"seen": ["api:F7", ""], "echo": "F1"},
                       "plan": {"seen": ["api:P2"], "echo": ["api:P3"]},
                       "other": {"seen": ["z"]}}})",
       "silent: the earlier chats do not have these words · ? ms · start-thread names do not "
       "open a new topic: F1, api · reply names only repeat a hint: x · already seen in this "
       "chat: api:F7, api:P2 · echo of a hint, cards not repeated: api:P3"},
      {R"({"reason": "no-hits", "reply_from_start": [""], "maps_echo": "x", "sources": []})",
       "silent: the earlier chats do not have these words · ? ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(recall::_told_row("en", parsed(c.json)), "? · ? · " + std::string(c.want));
  }
  EXPECT_EQ(recall::_told_row("ru", parsed(R"({"reply_from_start": ["a"], "maps_echo": ["b"],
                                  "sources": {"fact": {"seen": ["c"], "echo": ["d"]}}})")),
            "? · ? · молчала: ? · ? мс · имена из стартовой нити не открывают новую тему: a · "
            "имена из ответа лишь повторяют подсказку: b · уже видел в этом чате: c · эхо "
            "подсказки, карточки не повторены: d");
}

TEST_F(Account, MapPointersKeepRecordsOfTheirKindOnly) {
  const Value row = parsed(R"({"result": "spoke", "sources": {
      "fact": {"shown": ["api:F3", "F3", "docs:intro", "F0", "X1", ":F3", "api:X1", "F3:api",
                         "P4", "api:P4", "wiki:page", 7, "a b:F1"], "native": ["docs", 5]},
      "plan": {"shown": ["P4", "api:P4", "F3", "api:F3", "docs:intro"], "native": "docs"}}})");
  EXPECT_EQ(recall::_told_row("en", row),
            "? · ? · told: Fact Map: api:F3, F3, docs:intro; Plan Map: P4, api:P4 · ? ms");
  // A kind with nothing left adds no group; sources of the wrong kind add none.
  for (const char* json : {R"({"result": "spoke", "sources": {"fact": {"shown": ["X1"]}, "plan": {"shown": "P1"}}})",
                           R"({"result": "spoke", "sources": {"fact": ["F1"], "plan": {"native": ["P1"]}}})",
                           R"({"result": "spoke", "sources": ["F1"]})"}) {
    SCOPED_TRACE(json);
    EXPECT_EQ(recall::_told_row("en", parsed(json)), "? · ? · told:  · ? ms");
  }
}

TEST_F(Account, ToldFindingsFollowTheMapPointers) {
  const Value row = parsed(R"({"result": "spoke", "asked": ["breakage"], "shown": [
      {"words": ["nginx"], "records": 3},
      "not a finding", 4,
      {"words": ["page.html"], "events": {"fix": 2, "deploy": 5}, "cards": ["F12", "P4"],
       "cards_counted": 3}],
      "sources": {"fact": {"shown": ["api:F12"]}},
      "terms": {"prompt": ["nginx", ""], "maps": [""], "numbers": ["F12"]}})");
  // Asked breakage looks for fix too, so fix leads the states.
  EXPECT_EQ(recall::_told_row("en", row),
            "? · ? · told: Fact Map: api:F12; \"nginx\" - records: 3; \"page.html\" - word-based "
            "search categories: fix 2, deploy 5 · map: F12, 3 cards · lookup — from question: "
            "nginx; numbers from question: F12 · asked: breakage · ? ms");
  EXPECT_EQ(recall::_told_row("en", parsed(R"({"result": "spoke", "shown": [{"words": ["a"]}]})")),
            "? · ? · told: \"a\" · ? ms");
}

TEST_F(Account, FindingAccountTakesThePointerOrTheArchiveForm) {
  struct Case {
    std::string_view json, en, ru;
  };
  const Case cases[] = {
      {R"({"words": ["page", 1, "html"], "ids": ["a1b2c3-14", "d4"]})", "\"page html\" -> a1b2c3-14",
       "«page html» → a1b2c3-14"},
      {R"({"words": ["x"], "ids": []})", "\"x\" -> ?", "«x» → ?"},
      {R"({"words": ["x"], "ids": [3, "a"]})", "\"x\" -> ?", "«x» → ?"},
      {R"({"words": "x", "ids": null, "records": 5})", "\"\" -> ?", "«» → ?"},
      {R"({"words": ["x"], "records": 2, "cards": ["F12", "P4", 7, "F0"], "cards_counted": 3})",
       "\"x\" - records: 2 · map: F12, 3 cards", "«x» — записей: 2 · карта: F12, карточек 3"},
      {R"({"words": ["x"], "cards": "F12", "cards_counted": 0})", "\"x\"", "«x»"},
      {R"({"words": ["x"], "cards_counted": 2.0})", "\"x\"", "«x»"},
      {R"({"words": ["x"], "cards_counted": true})", "\"x\"", "«x»"},
      {R"({"words": ["x"], "cards": ["P4"], "cards_counted": 1})", "\"x\" · map: 1 cards", "«x» · карта: карточек 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(recall::_was_told("en", parsed(c.json), {}), c.en);
    EXPECT_EQ(recall::_was_told("ru", parsed(c.json), {}), c.ru);
  }
  const Value found = parsed(R"({"words": ["x"], "events": {"deploy": 5, "check": 1}})");
  EXPECT_EQ(recall::_was_told("en", found, {"check"}), "\"x\" - word-based search categories: check 1, deploy 5");
}

}  // namespace
