/*
 * Checks how a span of a journal is turned into pages, either of digested items or of raw line
 * text. The first tests cover the helpers that cut text, weigh items and close a turn. The others
 * build journals, take outcomes for the calls in them and follow each page's continuation until
 * none is left, so that the joined pages can be compared with one large page. An offset plus a
 * part number carries the state between pages, and a line that is unfinished or crosses the end of
 * the span raises SourceChanged.
 */
#include "maps/review/review_digest_page.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace {

using base::json::Value;
namespace rd = maps::review::review_digest;

TEST(ReviewItems, CutPartsGroupsAndWeights) {
  EXPECT_EQ(rd::_cut("  short \n", 10), "short");
  EXPECT_EQ(rd::_cut(std::string(10, 'a'), 10), std::string(10, 'a'));
  EXPECT_EQ(rd::_cut(std::string(11, 'a'), 10), std::string(10, 'a') + " …");
  // The spaces at the cut are stripped before the mark is added. The first 2000 characters are
  // 1997 times a, then b and two spaces, so the result ends in b and the mark.
  EXPECT_EQ(rd::_cut(std::string(1997, 'a') + "b  tail", 2000), std::string(1997, 'a') + "b …");
  EXPECT_EQ(rd::parts(std::string(20001, 'x'), 20000).size(), 2u);
  // Empty text still gives one part, so an empty line is not lost. Sizes count characters: three
  // two-byte letters at size 2 make two parts, and no letter is split.
  EXPECT_EQ(rd::parts("", 5), std::vector<std::string>{""});
  EXPECT_EQ(rd::parts("ééé", 2), (std::vector<std::string>{"éé", "é"}));
  // Group names are cut at 60 characters. Values that are not strings get a name too, None for
  // null and True for true.
  EXPECT_EQ(rd::_group(Value(std::string(61, 'k'))), std::string(60, 'k') + " …");
  EXPECT_EQ(rd::_group(Value("   ")), "");
  EXPECT_EQ(rd::_group(Value()), "None");
  EXPECT_EQ(rd::_group(Value(true)), "True");
  Value item = Value::object();
  item.set("at", 120);
  item.set("kind", "assistant");
  item.set("text", "é");
  // The weight is the length of the item's JSON in UTF-8, with a space after each comma and colon.
  // Here 41 bytes come before the text value, the quoted letter takes 4 and the closing brace 1,
  // which makes 46.
  EXPECT_EQ(rd::weight(item), 46u);
  item.set("text", "…😀\n");
  EXPECT_EQ(rd::weight(item), 53u);  // … 3 bytes, 😀 4, the line feed's escape 2
}

TEST(ReviewItems, TurnsCloseIntoOneAssistantItem) {
  struct Case {
    const char* name;
    rd::Turn turn;
    bool continues;
    const char* want;  // the items as JSON
  };
  // The number in the pair is the offset of the words, and act records the offset of an action.
  // The item takes the offset of the words, 5 here, and that of the action only if the turn has no
  // words.
  rd::Turn words;
  words.text = std::make_pair(5u, std::string("last words"));
  rd::Turn acted_after = words;
  acted_after.act(9);
  rd::Turn only_action;
  only_action.act(7);
  // Being continued outranks the note about later actions, so one item never carries both. A turn
  // without words is reported only once it has ended. If it continues, nothing is shown for it.
  const Case cases[] = {
      {"words after actions", words, false, R"([{"at": 5, "kind": "assistant", "text": "last words"}])"},
      {"action after words", acted_after, false,
       R"([{"at": 5, "kind": "assistant", "text": "last words", "note": "actions-after-text"}])"},
      {"continues", acted_after, true,
       R"([{"at": 5, "kind": "assistant", "text": "last words", "note": "turn-continues"}])"},
      {"no words", only_action, false, R"([{"at": 7, "kind": "assistant", "text": "", "note": "turn-without-text"}])"},
      {"no words, continues", only_action, true, "[]"},
      {"nothing", rd::Turn(), false, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Value> target;
    rd::_close(c.turn, target, c.continues);
    EXPECT_EQ(base::json::dump(Value(base::json::Array(target))), c.want);
  }
}

// Journal lines of each assistant, and a chain of pages over a span.
std::string line(const std::string& json) { return json + "\n"; }

// This is large enough for its line to come back as an oversized item in both journals.
const std::string BIG_TEXT(17 * 1024 * 1024, 'z');  // a 17 MiB message of the person

// The result of t1 lies behind the compaction and the big message, so its outcome is known only if
// results are searched for beyond the call's own page. The call t3 never gets a result. The two
// weird lines test the tally of an unknown type, and the line that is not JSON has an item of its
// own.
std::string claude_journal() {
  return line(R"({"type":"user","message":{"content":"please deploy"}})") +
         line(
             R"({"type":"assistant","message":{"content":[{"type":"text","text":"running it"},)"
             R"({"type":"tool_use","name":"Bash","id":"t1","input":{"command":"talvonix fact set F1 && make deploy"}}]}})") +
         line(
             R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Edit","id":"t2","input":{"file_path":"/src/a.py"}},)"
             R"({"type":"tool_use","name":"Read","id":"t3","input":{}}]}})") +
         line(R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t2"}]}})") +
         line(R"({"type":"system","subtype":"compact_boundary"})") +
         line(R"({"type":"user","message":{"content":")" + BIG_TEXT + R"("}})") +
         line(R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","is_error":true}]}})") +
         line(
             R"({"type":"user","message":{"content":[{"type":"image"},{"type":"text","text":"<environment_context>x"}]}})") +
         line(R"({"type":"assistant","message":{"content":"done"}})") + line(R"({"type":"weird"})") +
         line(R"({"type":"weird"})") + line("not json") + line(R"({"type":"progress"})");
}

// The arguments of the shell call are JSON inside a string, so they have to be parsed a second
// time to reach the command. The patch call c2 has no result and must end up as unknown.
std::string codex_journal() {
  return line(R"({"type":"session_meta","payload":{}})") +
         line(
             R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"fix it"}]}})") +
         line(R"({"type":"response_item","payload":{"type":"function_call","name":"shell","call_id":"c1",)"
              R"("arguments":"{\"command\":[\"bash\",\"-lc\",\"ls -la\"]}"}})") +
         line(R"({"type":"response_item","payload":{"type":"reasoning"}})") +
         line(R"({"type":"compacted","payload":{}})") +
         line(R"({"type":"response_item","payload":{"type":"message","role":"user","content":")" + BIG_TEXT +
              R"("}})") +
         line(
             R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":"Exit code: 2\nOutput:\n"}})") +
         line(
             R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"ok"}]}})") +
         line(R"({"type":"response_item","payload":{"type":"custom_tool_call","name":"apply_patch","call_id":"c2",)"
              R"("input":"*** Update File: a.py\n*** Add File: b.py\n"}})") +
         line(R"({"type":"response_item","payload":{"type":"mystery"}})");
}

struct Chain {
  std::vector<rd::Page> pages;
  std::vector<Value> items;  // every page's items, in order
};

// Reads the span page by page; the outcomes of each page come from [at, end) (results follow
// their calls) or, with `whole_span`, from the whole span every time.
Chain chain(const std::filesystem::path& path, std::string_view client, std::size_t items, std::size_t size_limit,
            bool whole_span, std::size_t budget = rd::READ_BUDGET,
            std::optional<std::uint64_t> span_end = std::nullopt) {
  rd::JournalFile f(path);
  const std::uint64_t end = span_end.value_or(std::filesystem::file_size(path));
  Chain out;
  std::uint64_t at = 0;
  std::size_t part = 0;
  // The same limits serve the whole chain; only the part changes from page to page. The mask
  // returns its text unchanged, so the expected items can be compared literally.
  rd::PageLimits limits;
  limits.items = items;
  limits.size_limit = size_limit;
  limits.budget = budget;
  limits.mask = [](std::string_view text) { return std::string(text); };
  // The bound keeps a continuation that makes no progress from hanging the test. A chain that uses
  // it up is reported as a failure.
  for (int guard = 0; guard < 200; ++guard) {
    // The search runs to the end of the span, not of the page, so a call on this page finds a
    // result that a later page covers.
    const rd::Outcomes results = rd::outcomes(f, whole_span ? 0 : at, end, client);
    limits.part = part;
    rd::Page page = rd::page(f, 0, end, at, client, results, limits);
    for (const Value& item : page.out) out.items.push_back(item);
    // The continuation is copied before the page is moved into the list; after the move it could
    // no longer be relied on.
    const std::optional<rd::Following> next = page.following;
    out.pages.push_back(std::move(page));
    if (!next) return out;
    at = next->offset;
    part = next->part;
  }
  ADD_FAILURE() << "the chain does not end";
  return out;
}

// The items of a chain that stand for themselves, as JSON texts, sorted; the tallies of
// unknown kinds, which each page counts for its own lines, summed by name.
std::pair<std::vector<std::string>, std::map<std::string, int>> shown_once(const std::vector<Value>& items) {
  std::vector<std::string> single;
  std::map<std::string, int> tallies;
  for (const Value& item : items) {
    const std::string& kind = *item.string_at("kind");
    const std::string* text = item.string_at("text");
    // The searched mark is a space and a two-byte sign, three bytes in all, which is why the
    // number is read from times + 3. For the text weird with a count of 2 the mark is at 5 and the
    // number at 8. Searching from the right keeps a name that contains the mark itself intact.
    const std::size_t times = text ? text->rfind(" \u00d7") : std::string::npos;
    if (kind == "assistant") continue;  // a turn cut by a page shows on both sides of the cut
    // An unknown item without a count, such as the one for a line that is not JSON, falls through
    // and is compared as a single item.
    if (kind == "unknown" && times != std::string::npos) {
      tallies[text->substr(0, times)] += std::stoi(text->substr(times + 3));
      continue;
    }
    single.push_back(base::json::dump(item));
  }
  // Sorting is needed because the place of an item depends on where pages end: turns and tallies
  // are written out late, after items that stand further on in the journal.
  std::sort(single.begin(), single.end());
  return {single, tallies};
}

// GoogleTest builds a new fixture for each test, so each one starts with its own folder.
class ReviewPage : public ::testing::Test {
 protected:
  platform_test::TempFolder m_dir;
};

TEST_F(ReviewPage, ClaudeJournalOnOnePage) {
  const std::string text = claude_journal();
  platform_test::write_text(m_dir / "c.jsonl", text);
  // The byte limit and the read budget are far above the size of the journal, so one page has to
  // hold everything.
  const Chain one = chain(m_dir / "c.jsonl", "claude", 100, rd::PAGE_BYTES * 100, true, SIZE_MAX);
  ASSERT_EQ(one.pages.size(), 1u);
  std::vector<Value> items = one.items;
  for (Value& item : items) {
    // The human texts are shortened for the comparison. This is also why the expected text of the
    // environment message lacks its closing bracket: the first 20 characters end just before it.
    if (item.find("kind")->as_string() == "human") item.set("text", item.find("text")->as_string().substr(0, 20));
  }
  // Each name holds the offset of the line with that number, counted from zero. Items refer to
  // these byte offsets.
  const std::size_t l1 = text.find("\n") + 1, l2 = text.find("\n", l1) + 1, l3 = text.find("\n", l2) + 1;
  const std::size_t l4 = text.find("\n", l3) + 1, l5 = text.find("\n", l4) + 1, l6 = text.find("\n", l5) + 1;
  const std::size_t l7 = text.find("\n", l6) + 1, l8 = text.find("\n", l7) + 1, l9 = text.find("\n", l8) + 1;
  const std::size_t l11 = text.find("\n", text.find("\n", l9) + 1) + 1;
  // Items do not simply follow the offsets. A turn is written when it closes, so its words from l1
  // come after the edit from l2. The turn with done stays open to the end of the page and
  // therefore follows the item of l11, and the tally of unknown types comes last, with the offset
  // of its first line.
  const std::string want =
      "[{\"at\": 0, \"kind\": \"human\", \"text\": \"please deploy\"}, "
      "{\"at\": " +
      std::to_string(l1) +
      ", \"kind\": \"command\", \"text\": \"talvonix fact set F1 && make deploy\", "
      "\"outcome\": \"error\", \"note\": \"map-write\"}, "
      "{\"at\": " +
      std::to_string(l2) +
      ", \"kind\": \"edit\", \"text\": \"/src/a.py\", \"outcome\": \"ok\"}, "
      "{\"at\": " +
      std::to_string(l1) +
      ", \"kind\": \"assistant\", \"text\": \"running it\", \"note\": \"actions-after-text\"}, "
      "{\"at\": " +
      std::to_string(l4) +
      ", \"kind\": \"compact\"}, "
      "{\"at\": " +
      std::to_string(l5) + ", \"kind\": \"oversized\", \"bytes\": " + std::to_string(l6 - l5) +
      ", \"may_be_speech\": true, \"note\": \"a message too long to read here; it counts as a message of the person - open it in the client\"}, "
      "{\"at\": " +
      std::to_string(l7) +
      ", \"kind\": \"human\", \"text\": \"<environment_context\", \"attached\": [\"image\"]}, "
      "{\"at\": " +
      std::to_string(l11) +
      ", \"kind\": \"unknown\", \"text\": \"not a JSON object\"}, "
      "{\"at\": " +
      std::to_string(l8) +
      ", \"kind\": \"assistant\", \"text\": \"done\"}, "
      "{\"at\": " +
      std::to_string(l9) + ", \"kind\": \"unknown\", \"text\": \"weird \\u00d72\"}]";
  EXPECT_EQ(base::json::dump(Value(base::json::Array(items))), want);
  // The Read call, the two lines that hold only tool results and the progress line give no items,
  // but they are counted here.
  EXPECT_EQ(base::json::dump(one.pages[0].skipped), R"({"other-tool": 1, "tool-output": 2, "service": 1})");
}

TEST_F(ReviewPage, CodexJournalOnOnePage) {
  const std::string text = codex_journal();
  platform_test::write_text(m_dir / "x.jsonl", text);
  const Chain one = chain(m_dir / "x.jsonl", "codex", 100, rd::PAGE_BYTES * 100, true, SIZE_MAX);
  ASSERT_EQ(one.pages.size(), 1u);
  std::string summary;
  for (const Value& item : one.items) {
    summary += *item.string_at("kind");
    // Parentheses appear only if the item has a text. So an assistant item with empty parentheses
    // is a turn without words, closed here by the compaction, while compact and oversized have no
    // text at all.
    if (const std::string* t = item.string_at("text")) summary += "(" + *t + ")";
    if (const std::string* o = item.string_at("outcome")) summary += "=" + *o;
    summary += " ";
  }
  EXPECT_EQ(summary,
            "human(fix it) command(ls -la)=error assistant() compact oversized edit(a.py, b.py)=unknown assistant(ok) "
            "unknown(response_item:mystery ×1) ");
  // The session line counts as service. The message rows, the calls and the unknown type are not
  // counted, because they gave items.
  EXPECT_EQ(base::json::dump(one.pages[0].skipped), R"({"service": 1, "reasoning": 1, "tool-output": 1})");
}

// Small pages: every item but the assistant's is shown exactly once across the chain (and the
// unknown kinds are counted once), the
// outcome of a call whose result lies on a later page is known, and the outcomes read from
// [at, end) give the same pages as those read from the whole span.
TEST_F(ReviewPage, ChainsShowEveryItemOnce) {
  for (const std::string client : {"claude", "codex"}) {
    SCOPED_TRACE(client);
    const std::string name = client + ".jsonl";
    platform_test::write_text(m_dir / name, client == "claude" ? claude_journal() : codex_journal());
    // The single large page is the reference for all the small ones.
    const Chain whole = chain(m_dir / name, client, 100, rd::PAGE_BYTES * 100, true, SIZE_MAX);
    for (const std::size_t items : {2u, 3u, 5u}) {
      SCOPED_TRACE(items);
      const Chain paged = chain(m_dir / name, client, items, rd::PAGE_BYTES, false);
      const Chain again = chain(m_dir / name, client, items, rd::PAGE_BYTES, true);
      // The sizes must agree before the loop indexes both lists with the same number; a failed
      // assertion stops the test here.
      ASSERT_EQ(paged.pages.size(), again.pages.size());
      for (std::size_t i = 0; i < paged.pages.size(); ++i) {
        EXPECT_EQ(base::json::dump(Value(base::json::Array(paged.pages[i].out))),
                  base::json::dump(Value(base::json::Array(again.pages[i].out))));
        // A page may exceed its item limit by one: for limits of 2, 3 and 5 the bounds are 3, 4
        // and 6.
        EXPECT_LE(paged.pages[i].out.size(), std::max<std::size_t>(items, 2) + 1);
      }
      EXPECT_EQ(shown_once(paged.items), shown_once(whole.items));
    }
  }
}

// The same over the real journals of both assistants, each span ending after its last full line.
TEST_F(ReviewPage, ChainsOverRealJournals) {
  const std::filesystem::path real = std::filesystem::path(TALVONIX_SHARED_DIR) / "fixtures" / "real";
  // Without the folder the test is skipped. If the folder exists but holds no journal, the count
  // at the end makes it fail instead.
  if (!std::filesystem::is_directory(real)) GTEST_SKIP() << "no real journals";
  std::size_t journals = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(real)) {
    if (entry.path().extension() != ".jsonl") continue;
    // The client is taken from the path, so journals outside a claude folder are read by the codex
    // rules.
    const std::string client = entry.path().string().find("/claude/") != std::string::npos ? "claude" : "codex";
    const std::string text = platform_test::read_text(entry.path());
    // A half-written last line has to stay outside the span, since paging would raise
    // SourceChanged on it. With no line feed at all, npos + 1 wraps to 0 and the span is empty.
    const std::uint64_t end = text.rfind('\n') + 1;
    SCOPED_TRACE(entry.path());
    const Chain whole = chain(entry.path(), client, 100000, SIZE_MAX / 2, true, SIZE_MAX, end);
    const Chain paged = chain(entry.path(), client, 4, 4000, false, rd::READ_BUDGET, end);
    const Chain again = chain(entry.path(), client, 4, 4000, true, rd::READ_BUDGET, end);
    ASSERT_EQ(paged.pages.size(), again.pages.size());
    for (std::size_t i = 0; i < paged.pages.size(); ++i) {
      EXPECT_EQ(base::json::dump(Value(base::json::Array(paged.pages[i].out))),
                base::json::dump(Value(base::json::Array(again.pages[i].out))));
    }
    EXPECT_EQ(shown_once(paged.items), shown_once(whole.items));
    ++journals;
  }
  EXPECT_GT(journals, 0u);
}

TEST_F(ReviewPage, SizeLimitsAndAChangedSource) {
  const std::string text = claude_journal();
  platform_test::write_text(m_dir / "c.jsonl", text);
  // A page of 3000 bytes still takes its first item whatever its size, and stops before a line
  // once one more empty item would not fit.
  const Chain small = chain(m_dir / "c.jsonl", "claude", 60, 3000, false);
  for (const rd::Page& p : small.pages) {
    std::size_t bytes = 0;
    for (const Value& item : p.out) bytes += rd::weight(item);
    // A page with a single item may have any weight. Others may pass the limit by TURN_BYTES,
    // which leaves room for a turn that closes at the end of the page.
    EXPECT_TRUE(p.out.size() == 1 || bytes <= 3000 + rd::TURN_BYTES) << bytes;
  }
  // A read budget of one byte: one line per page.
  const Chain budget = chain(m_dir / "c.jsonl", "claude", 60, rd::PAGE_BYTES, false, 1);
  EXPECT_GE(budget.pages.size(), 8u);

  rd::JournalFile f(m_dir / "c.jsonl");
  // Starting exactly at the end of the span is valid and gives an empty page, not an error.
  EXPECT_TRUE(rd::page(f, 0, text.size(), text.size(), "claude", {}).out.empty());
  // The fragment is 14 bytes long, so the span below ends exactly with it. The missing line feed
  // alone causes the error.
  platform_test::write_text(m_dir / "cut.jsonl", text + R"({"type":"user")");
  rd::JournalFile g(m_dir / "cut.jsonl");
  try {
    (void)rd::page(g, 0, text.size() + 14, text.size(), "claude", {});  // the unfinished last line
    FAIL() << "no error";
  } catch (const rd::SourceChanged& error) {
    EXPECT_STREQ(error.what(), "source changed inside request");
  }
  // The span ends at byte 5, inside the first line. The line itself is complete in the file, but
  // it may not be read beyond the span.
  EXPECT_THROW((void)rd::page(g, 0, 5, 0, "claude", {}), rd::SourceChanged);  // a line past the end
}

}  // namespace

namespace {

class RawPage : public ::testing::Test {
 protected:
  platform_test::TempFolder m_dir;
};

// The part in the limits and in the continuation counts from zero, while the label in an item
// counts from one: part 2 of a line with three parts is shown as 3/3.
TEST_F(RawPage, LinesInPartsFromTheIssuedPartWithinTheirLimits) {
  struct Case {
    const char* name;
    std::string journal;
    std::uint64_t at;
    rd::RawLimits limits;
    const char* want;  // the items as JSON
    std::optional<rd::Following> following;
  };
  // The last two values default to 1 MiB, far above these small journals, so a case meets the byte
  // limit or the budget only if it sets one.
  const auto limits = [](std::size_t items, std::size_t part, std::size_t text_size, std::size_t size_limit = 1 << 20,
                         std::size_t budget = 1 << 20) {
    rd::RawLimits out;
    out.items = items;
    out.part = part;
    out.text_size = text_size;
    out.size_limit = size_limit;
    out.budget = budget;
    return out;
  };
  // A page takes at least one item, even with an item limit of 0 or a text heavier than the byte
  // limit. A part number past the line's last part moves on to the next line and starts that one
  // at part 0. The budget is tested before a line begins: with 4, three bytes are read after ab,
  // so cd is still taken, and at six the page stops and continues at offset 6. Offsets count
  // bytes, but text sizes count characters.
  const Case cases[] = {
      {"whole lines", "ab\ncd\n", 0, limits(20, 0, 10), R"([{"offset": 0, "text": "ab"}, {"offset": 3, "text": "cd"}])",
       std::nullopt},
      {"a line in numbered parts", "abcde\nf\n", 0, limits(20, 0, 2),
       R"([{"offset": 0, "text": "ab", "part": "1/3"}, {"offset": 0, "text": "cd", "part": "2/3"}, )"
       R"({"offset": 0, "text": "e", "part": "3/3"}, {"offset": 6, "text": "f"}])",
       std::nullopt},
      {"from the issued part", "abcde\nf\n", 0, limits(20, 2, 2),
       R"([{"offset": 0, "text": "e", "part": "3/3"}, {"offset": 6, "text": "f"}])", std::nullopt},
      {"a part beyond the line's: its next line", "abcde\nf\n", 0, limits(20, 3, 2), R"([{"offset": 6, "text": "f"}])",
       std::nullopt},
      {"a part beyond the last line's: nothing", "abcde\n", 0, limits(20, 7, 2), "[]", std::nullopt},
      {"the item limit inside a line", "abcde\nf\n", 0, limits(2, 0, 2),
       R"([{"offset": 0, "text": "ab", "part": "1/3"}, {"offset": 0, "text": "cd", "part": "2/3"}])",
       rd::Following{0, 2}},
      {"no item limit below one", "ab\ncd\n", 0, limits(0, 0, 10), R"([{"offset": 0, "text": "ab"}])",
       rd::Following{3, 0}},
      // {"offset": 0, "text": "ab"} weighs 27 bytes: two of them 54.
      {"the byte limit", "ab\ncd\n", 0, limits(20, 0, 10, 53), R"([{"offset": 0, "text": "ab"}])", rd::Following{3, 0}},
      {"the byte limit reached exactly", "ab\ncd\n", 0, limits(20, 0, 10, 54),
       R"([{"offset": 0, "text": "ab"}, {"offset": 3, "text": "cd"}])", std::nullopt},
      {"one item over the byte limit", "abcdef\n", 0, limits(20, 0, 10, 5), R"([{"offset": 0, "text": "abcdef"}])",
       std::nullopt},
      {"the read budget: no line begun after it", "ab\ncd\nef\n", 0, limits(20, 0, 10, 1 << 20, 4),
       R"([{"offset": 0, "text": "ab"}, {"offset": 3, "text": "cd"}])", rd::Following{6, 0}},
      {"the span's end", "ab\ncd\n", 3, limits(20, 0, 10), R"([{"offset": 3, "text": "cd"}])", std::nullopt},
      {"characters, not bytes", "\xc3\xa9\xc3\xa9\xc3\xa9\n", 0, limits(20, 0, 2),
       R"([{"offset": 0, "text": "éé", "part": "1/2"}, {"offset": 0, "text": "é", "part": "2/2"}])", std::nullopt},
      {"bytes that are not UTF-8", "caf\xe9 \xff\n", 0, limits(20, 0, 10), R"([{"offset": 0, "text": "caf� �"}])",
       std::nullopt},
      {"secrets masked", "use sk-abcdefghijklmnopqrst now\n", 0, limits(20, 0, 100),
       R"([{"offset": 0, "text": "use *** now"}])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is rewritten for each case before a new JournalFile opens it, so no read position
    // carries over.
    platform_test::write_text(m_dir / "raw.jsonl", c.journal);
    rd::JournalFile f(m_dir / "raw.jsonl");
    const rd::Page page = rd::raw_page(f, c.journal.size(), c.at, c.limits);
    base::json::DumpOptions options;
    // Non-ASCII letters stay as they are in the output, so the expected texts can hold them
    // directly instead of as escapes.
    options.ensure_ascii = false;
    EXPECT_EQ(base::json::dump(Value(base::json::Array(page.out)), options), c.want);
    EXPECT_EQ(page.following, c.following);
    // Raw pages show lines of any type, so nothing may be counted as skipped.
    EXPECT_EQ(page.skipped.size(), 0u);
  }
}

TEST_F(RawPage, AnUnfinishedLineOrOneRunningPastTheSpanIsAChangedSource) {
  struct Case {
    const char* name;
    std::string journal;
    std::uint64_t at, end;
  };
  // The first and third journals lack the final line feed; in the second the line cd covers bytes
  // 3 to 5 and the span stops at 4. In the third case cd has already been read whole, but the
  // error still replaces the page, so the caller gets no partial result.
  const Case cases[] = {
      {"the journal ends inside the span's last line", "ab\ncd", 0, 5},
      {"the span ends inside a line", "ab\ncd\n", 0, 4},
      {"a half-written line after a full page's worth", "ab\ncd\nef", 3, 8},
  };
  // The limits are generous, so no page can end before it reaches the bad line.
  rd::RawLimits limits;
  limits.items = 20;
  limits.text_size = 10;
  limits.size_limit = 1 << 20;
  limits.budget = 1 << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_test::write_text(m_dir / "raw.jsonl", c.journal);
    rd::JournalFile f(m_dir / "raw.jsonl");
    try {
      (void)rd::raw_page(f, c.end, c.at, limits);
      // This records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const rd::SourceChanged& error) {
      EXPECT_STREQ(error.what(), "source changed inside request");
    }
  }
}

}  // namespace
