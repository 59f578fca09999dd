/*
 * Table tests pin down how JSON values from recorded talks are read as flags, text, hint marks and
 * exit codes. In most tables a row holds JSON text, or none for an absent member. The row is
 * parsed into a holder, and its pointer goes to the function under test, so null pointer and JSON
 * null are separate inputs. The rows share no state and can run in any order. Each loop puts its
 * input in the trace, because a failed expectation would otherwise not show which row it came
 * from.
 */
#include "core/talks/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace {

using base::json::Value;

// A JSON value written as JSON text; none stands for an absent member.
struct Given {
  // With no JSON text the optional stays empty, while the text "null" is parsed into a real value.
  // Both forms can therefore be given to the same function.
  explicit Given(std::optional<std::string_view> json) {
    if (json) m_value = base::json::parse(*json);
  }
  // The pointer leads into this object's own storage, so it is good only while the holder lives.
  // The tests keep the holder in a named local for that reason.
  const Value* get() const { return m_value ? &*m_value : nullptr; }

 private:
  std::optional<Value> m_value;
};

constexpr std::nullopt_t ABSENT = std::nullopt;

TEST(TalksText, IsSetIsLoose) {
  // Two answers are wanted per value because they differ: the number 1 and the string "true" count
  // as set, yet only the JSON literal true is exactly true.
  struct Case {
    std::optional<std::string_view> json;
    bool is_set;
    bool is_true;
  };
  // Zero in any spelling, the empty string, the empty list and the empty object are not set.
  // Content is not looked into: a list holding 0 and an object holding a null member are set, as
  // is a string of one space.
  const Case cases[] = {
      {ABSENT, false, false},  {"null", false, false},
      {"false", false, false}, {"true", true, true},
      {"0", false, false},     {"0.0", false, false},
      {"-0.0", false, false},  {"1", true, false},
      {"NaN", true, false},    {"123456789012345678901234567890", true, false},
      {R"("")", false, false}, {R"(" ")", true, false},
      {R"("0")", true, false}, {R"("true")", true, false},
      {"[]", false, false},    {"[0]", true, false},
      {"{}", false, false},    {R"({"a": null})", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json.value_or("(absent)"));
    const Given v(c.json);
    EXPECT_EQ(base::json::truthy(v.get()), c.is_set);
    EXPECT_EQ(core::talks::is_exactly_true(v.get()), c.is_true);
  }
}

TEST(TalksText, MemberTreatsANonObjectAsEmpty) {
  const Given v(R"({"a": {"b": 2}, "s": "x"})");
  // The calls chain without a check between them: a null pointer or a non-object as the outer
  // value gives null again. In the lines below, "s" is a string and "missing" is absent, and both
  // end in null.
  EXPECT_EQ(core::talks::member(core::talks::member(v.get(), "a"), "b")->as_int64(), 2);
  EXPECT_EQ(core::talks::member(core::talks::member(v.get(), "s"), "b"), nullptr);
  EXPECT_EQ(core::talks::member(core::talks::member(v.get(), "missing"), "b"), nullptr);
  EXPECT_EQ(core::talks::member(nullptr, "a"), nullptr);
}

TEST(TalksText, AsTextKeepsOnlyStrings) {
  struct Case {
    std::optional<std::string_view> json;
    std::string_view want;
  };
  const Case cases[] = {
      {ABSENT, ""}, {"null", ""},     {R"(" a ")", " a "},      {"5", ""},
      {"true", ""}, {R"(["x"])", ""}, {R"({"text": "x"})", ""}, {R"("\ud800")", "\xED\xA0\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json.value_or("(absent)"));
    const Given v(c.json);
    EXPECT_EQ(core::talks::as_text(v.get()), c.want);
  }
}

TEST(TalksText, PlainTextJoinsTextBlocks) {
  struct Case {
    std::optional<std::string_view> json;
    std::string_view want;
  };
  // Trimming comes after the joining, and only at the two ends. In the second row "a" and " b "
  // join to "a\n b ", and the cut takes the last space but leaves the one before b. A single block
  // outside a list gives nothing, and the type must be "text" in lower case.
  const Case cases[] = {
      {R"("  w  ")", "w"},
      {R"([{"type": "text", "text": "a"}, {"type": "tool_use", "text": "no"}, {"type": "text", "text": " b "}])",
       "a\n b"},
      // A piece of white space only is kept between others; empty pieces and non-text go.
      {R"([{"type": "text", "text": "a"}, {"type": "text", "text": "  "}, {"type": "text", "text": ""},
          {"type": "text", "text": 5}, {"type": "text"}, "text", 7, {"type": "TEXT", "text": "x"},
          {"type": "text", "text": "b\n"}])",
       "a\n  \nb"},
      {R"([{"type": "text", "text": "\n"}])", ""},
      {R"({"type": "text", "text": "a"})", ""},
      {"3", ""},
      {"[]", ""},
      {"null", ""},
      {ABSENT, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json.value_or("(absent)"));
    const Given v(c.json);
    EXPECT_EQ(core::talks::plain_text(v.get()), c.want);
  }
}

TEST(TalksText, IsHintCommandKnowsOurProgram) {
  struct Case {
    std::optional<std::string_view> json;
    bool want;
  };
  // The first word decides, by its last path part after / or \, with quotes taken off and letter
  // case ignored in the .EXE row. An interpreter counts only when its options lead to -m and
  // exactly talvonix, so talvonix.hint fails. In the row with "python3 -m" in quotes, the whole
  // quoted run is the first word, and that names no interpreter.
  const Case cases[] = {
      {R"("talvonix recall --assistant claude")", true},
      {R"("\"C:\\Users\\me\\Programs\\TALVONIX.EXE\" recall")", true},
      {R"("python3.11.exe -m talvonix start")", true},
      {R"("/usr/local/bin/talvonix-vuziru recall --assistant claude")", true},  // the Linux hybrid
      {R"("'/opt/talvonix/talvonix-core' hint")", true},
      {R"("py -3 -m talvonix recall")", true},
      {R"("pythonw -X utf8 -m talvonix recall")", true},
      {R"("python3 -m 'talvonix' recall")", true},
      {R"("'talvonix'recall")", true},  // a quoted run ends at its quote
      {R"("'talvonix recall")", true},  // an unclosed quote falls to a plain word
      {R"("  talvonix")", true},
      {R"("talvonix.cmd recall")", false},
      {R"("talvonix-core.exe recall")", false},
      {R"("node -m talvonix")", false},
      {R"("python -m other")", false},
      {R"("python3 -m talvonix.hint")", false},
      {R"("pythonw.exe -m talvonix")", false},  // `w` or `.exe`, not both
      {R"("\"python3 -m\" talvonix")", false},
      {R"("echo talvonix")", false},
      {R"("   ")", false},
      {R"("")", false},
      {R"("''")", false},
      {"5", false},
      {R"(["talvonix"])", false},
      {ABSENT, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json.value_or("(absent)"));
    const Given v(c.json);
    EXPECT_EQ(core::talks::is_hint_command(v.get()), c.want);
  }
}

TEST(TalksText, IsHintTextWantsTheMarkAtTheStart) {
  struct Case {
    std::optional<std::string_view> json;
    bool want;
  };
  // After leading white space the mark is an optional brain sign with exactly one space, then the
  // name, a space, the middle dot and one more space. The row that ends right at the dot fails for
  // want of that last space.
  const Case cases[] = {
      {R"("  🧠 Talvonix · Conversation archive (look if needed):")", true},
      {R"("Talvonix · x")", true},
      {R"("\n\t🧠 Talvonix · ")", true},
      {R"("Talvonix · \ud800")", true},  // a lone surrogate later on does not matter
      {R"("talvonix · ")", false},
      {R"("🧠 Talvonix: ")", false},
      {R"("🧠Talvonix · ")", false},
      {R"("🧠  Talvonix · ")", false},
      {R"("x 🧠 Talvonix · ")", false},
      {R"("Talvonix ·")", false},
      {"1", false},
      {ABSENT, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json.value_or("(absent)"));
    const Given v(c.json);
    EXPECT_EQ(core::talks::is_hint_text(v.get()), c.want);
  }
}

TEST(TalksText, IsPutInTextWantsAProgramTagAtTheStart) {
  struct Case {
    // The function takes plain text, not a JSON value, so the rows need no parsing and the lone
    // surrogate is written directly as its bytes.
    std::string_view text;
    bool want;
  };
  // A known tag name must end where the match ends: ">", "/" or the end of the text may follow it,
  // but a further letter or underscore makes it another name. Only white space may stand before
  // the tag.
  const Case cases[] = {
      {"<task-notification>\n<task-id>b1</task-id>\n</task-notification>", true},
      {" \n<ide_selection>The user selected the lines 3 to 4", true},
      {"<ide_opened_file>", true},
      {"<local-command-stdout>x", true},
      {"<system-reminder/>", true},
      {"<system-reminder", true},  // the name at the very end
      {"<system-reminders>", false},
      {"<ide_opened_file_x>", false},
      {"check again <task-notification>", false},
      {"check again", false},
      {"<b>bold</b>", false},
      {"\xED\xA0\x80<task-notification>", false},  // a lone surrogate first
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(core::talks::is_put_in_text(c.text), c.want);
  }
}

TEST(TalksText, CodexExitCodeReadsTheExitLineThenTheMetadata) {
  struct Case {
    std::optional<std::string_view> json;
    // Zero is a real exit code, so "no code found" has to be an empty optional and not a number.
    std::optional<std::int64_t> want;
  };
  // The exit line must fill a whole line, and the first such line wins, hence 1 when lines with 1
  // and 2 follow each other. A matching line whose number does not fit 64 bits gives no code, and
  // the metadata's 4 is not used instead. A minus sign is refused on the line but taken from the
  // metadata, where only a whole JSON number counts: 1.0 and true do not. In the row wanting 5,
  // the \n inside the output is still a backslash and a letter, so no line starts there.
  const Case cases[] = {
      {R"("x\nProcess exited with code 2")", 2},
      {R"("Process exited with code 2 more")", std::nullopt},
      {R"("Process exited with code 2\r\nOutput:")", std::nullopt},  // a CR before the LF fails the line
      {R"("Process exited with code \nOutput:")", std::nullopt},
      {R"("Process exited with code -1")", std::nullopt},
      {R"("a\nProcess exited with code 1\nProcess exited with code 2\n")", 1},
      {R"("Process exited with code 007")", 7},
      {R"("Process exited with code ٣")", 3},    // Arabic-Indic three
      {R"("Process exited with code 𝟓𝟢")", 50},  // mathematical digits, in adjacent runs
      {R"("Process exited with code 9223372036854775807")", INT64_MAX},
      {R"("Process exited with code 9223372036854775808")", std::nullopt},  // too large to keep
      {R"("Process exited with code 99999999999999999999\n{\"metadata\": {\"exit_code\": 4}}")", std::nullopt},
      {R"("Process exited with code 4\n\ud800")", 4},
      {R"("{\"output\": \"x\", \"metadata\": {\"exit_code\": 0}}")", 0},
      {R"(" \n{\"metadata\": {\"exit_code\": -3}}")", -3},
      // The exit line wins over the JSON, even inside it.
      {R"("{\"metadata\": {\"exit_code\": 5}, \"output\": \"\\nProcess exited with code 6\\n\"}")", 5},
      {R"("{\"metadata\": {\"exit_code\": 5}}\nProcess exited with code 6")", 6},
      {R"("{\"metadata\": {\"exit_code\": true}}")", std::nullopt},
      {R"("{\"metadata\": {\"exit_code\": 1.5}}")", std::nullopt},
      {R"("{\"metadata\": {\"exit_code\": 1.0}}")", std::nullopt},
      {R"("{\"metadata\": {\"exit_code\": \"1\"}}")", std::nullopt},
      {R"("{\"metadata\": {\"exit_code\": 123456789012345678901234567890}}")", std::nullopt},
      {R"("{\"metadata\": [1]}")", std::nullopt},
      {R"("{\"exit_code\": 1}")", std::nullopt},
      {R"("{broken")", std::nullopt},
      {R"("[{\"metadata\": {\"exit_code\": 1}}]")", std::nullopt},
      {"2", std::nullopt},
      {ABSENT, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json.value_or("(absent)"));
    const Given v(c.json);
    EXPECT_EQ(core::talks::codex_exit_code(v.get()), c.want);
  }
}

}  // namespace
