/*
 * Checks how the result of a tool call is reduced to one of four outcomes: OK, ERROR, UNKNOWN or
 * NO_CODE. Two tables feed single results to codex_outcome and claude_outcome. The last test
 * writes whole journals and lets outcomes gather the results of a byte range into a map from call
 * id to outcome, which adds rules about line ends, repeated ids and rows of the wrong type.
 */
#include "maps/review/review_digest_outcomes.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_folder.hpp"

namespace {

using base::json::Value;
namespace rd = maps::review::review_digest;

TEST(Outcomes, CodexOutputs) {
  struct Case {
    const char* name;
    // Most cases hold a string, even where it looks like JSON, so codex_outcome has to parse that
    // text itself. The last case is an array of blocks, already parsed.
    Value out;
    std::string_view want;
  };
  // For a script with several results an error wins over one still running, and that wins over
  // success: running with 0 is UNKNOWN, running with 3 is ERROR. A code counts only as an integer,
  // so 1.0 and true give UNKNOWN. If metadata is an object, its code is used and the outer
  // exit_code is ignored; if metadata is the number 1, the outer code 3 applies.
  const Case cases[] = {
      {"exit 0", "Exit code: 0\nWall time: 1 s\nOutput:\nfailed: 3 tests", rd::OK},
      {"exit -1", "Process exited with code -1\nOutput:\n", rd::ERROR},
      {"exit 00", "Exit code 00", rd::OK},
      {"running first", "Process running with session ID 7\nExit code: 1\nOutput:\n", rd::UNKNOWN},
      {"Output: on line 13", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nOutput:\nExit code: 1", rd::NO_CODE},
      {"Output: first, JSON after", "Output:\n{\"exit_code\": 2}", rd::NO_CODE},
      {"script without Output:", "Script failed", rd::ERROR},
      {"script running, no body", "Script running with cell ID 4", rd::UNKNOWN},
      {"script 0 and 0",
       "Script done\nOutput:\n{\"chunk_id\":\"a\",\"exit_code\":0} {\"session_id\":1,\"exit_code\":0}", rd::OK},
      {"script 0 and 2",
       "Script done\nOutput:\n{\"chunk_id\":\"a\",\"exit_code\":0} {\"chunk_id\":\"b\",\"exit_code\":2}", rd::ERROR},
      {"script running and 0", "Script done\nOutput:\n{\"session_id\":\"s\"} {\"chunk_id\":\"b\",\"exit_code\":0}",
       rd::UNKNOWN},
      {"script running and 3", "Script done\nOutput:\n{\"session_id\":\"s\"} {\"chunk_id\":\"b\",\"exit_code\":3}",
       rd::ERROR},
      {"script code 1.0", "Script done\nOutput:\n{\"chunk_id\":\"a\",\"exit_code\":1.0}", rd::UNKNOWN},
      {"script code true", "Script done\nOutput:\n{\"chunk_id\":\"a\",\"exit_code\":true}", rd::UNKNOWN},
      {"script nested only", "Script done\nOutput:\n{\"x\":{\"chunk_id\":\"a\",\"exit_code\":4}}", rd::ERROR},
      {"script exit_code key alone", "Script done\nOutput:\n{\"exit_code\":5}", rd::NO_CODE},
      {"metadata 0", R"({"metadata":{"exit_code":0},"output":"x"})", rd::OK},
      {"exit_code null", R"({"exit_code":null})", rd::UNKNOWN},
      {"session null", R"({"session_id":null})", rd::NO_CODE},
      {"metadata not an object", R"({"metadata":1,"exit_code":3})", rd::ERROR},
      {"metadata without code", R"({"metadata":{},"exit_code":1})", rd::NO_CODE},
      {"metadata without code, session", R"({"metadata":{},"exit_code":1,"session_id":"s"})", rd::UNKNOWN},
      {"array", "[1]", rd::NO_CODE},
      {"empty", "", rd::NO_CODE},
      {"null", Value(), rd::NO_CODE},
      {"blocks", base::json::parse(R"([{"type":"input_text","text":"Exit code: 4"}])"), rd::ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rd::codex_outcome(&c.out), c.want);
  }
  EXPECT_EQ(rd::codex_outcome(nullptr), rd::NO_CODE);
}

TEST(Outcomes, ClaudeResults) {
  struct Case {
    const char* block;
    const char* envelope;
    std::string_view want;
  };
  // Only a real true in interrupted makes an error, so the number 1 leaves the result OK. An empty
  // backgroundTaskId likewise does not count as a running task. The envelope may be null or plain
  // text as well as an object.
  const Case cases[] = {
      {R"({"is_error":true})", "null", rd::ERROR},     {R"({"is_error":false})", R"({"interrupted":true})", rd::ERROR},
      {R"({})", R"({"interrupted":1})", rd::OK},       {R"({})", R"({"backgroundTaskId":"b1"})", rd::UNKNOWN},
      {R"({})", R"({"backgroundTaskId":""})", rd::OK}, {R"({"is_error":"yes"})", R"("text")", rd::ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    const Value envelope = base::json::parse(c.envelope);
    EXPECT_EQ(rd::claude_outcome(base::json::parse(c.block), &envelope), c.want);
  }
}

TEST(Outcomes, ScanOfAJournalRange) {
  platform_test::TempFolder dir;
  // The first line holds one result, so the interruption in its envelope applies to a. The second
  // holds two, and there the envelope is not applied: b stays OK and c fails by its own flag. The
  // assistant row and the numeric id yield nothing. The last line repeats a, and the later result
  // replaces the earlier one.
  const std::string claude =
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"a","is_error":false}]},"toolUseResult":{"interrupted":true}})"
      "\n"
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"b"},{"type":"tool_result","tool_use_id":"c","is_error":true}]},"toolUseResult":{"interrupted":true}})"
      "\n"
      R"({"type":"assistant","message":{"content":[{"type":"tool_result","tool_use_id":"d"}]}})"
      "\n"
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":5}]}})"
      "\n"
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"a"}]}})"
      "\n";
  const std::string unfinished = R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"e"}]}})";
  platform_test::write_text(dir / "claude.jsonl", claude + unfinished);
  rd::JournalFile f(dir / "claude.jsonl");
  // The range covers the unfinished line completely, yet e is absent because its line feed is
  // missing. In the second call the range is one byte too short for the repeated a, so the ERROR
  // from the first line remains.
  EXPECT_EQ(rd::outcomes(f, 0, claude.size() + unfinished.size(), "claude"),
            (rd::Outcomes{{"a", rd::OK}, {"b", rd::OK}, {"c", rd::ERROR}}));
  // A line that crosses the end of the range is not read.
  EXPECT_EQ(rd::outcomes(f, 0, claude.size() - 1, "claude"),
            (rd::Outcomes{{"a", rd::ERROR}, {"b", rd::OK}, {"c", rd::ERROR}}));

  // A result without an output is still recorded, as NO_CODE, while an event_msg row is ignored
  // even if its payload looks like a result.
  const std::string codex =
      R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"x","output":"Exit code: 1"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"custom_tool_call_output","call_id":"y"}})"
      "\n"
      R"({"type":"event_msg","payload":{"type":"function_call_output","call_id":"z","output":"Exit code: 1"}})"
      "\n";
  platform_test::write_text(dir / "codex.jsonl", codex);
  rd::JournalFile g(dir / "codex.jsonl");
  EXPECT_EQ(rd::outcomes(g, 0, codex.size(), "codex"), (rd::Outcomes{{"x", rd::ERROR}, {"y", rd::NO_CODE}}));
  // The start has to be the first byte of a line, here the second one, so x is not seen. A client
  // name other than the two known ones is read by the codex rules here.
  EXPECT_EQ(rd::outcomes(g, codex.find('\n') + 1, codex.size(), "other"), (rd::Outcomes{{"y", rd::NO_CODE}}));
}

}  // namespace
