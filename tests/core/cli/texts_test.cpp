#include "core/cli/texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/command_text.hpp"

namespace {

namespace cli = core::cli;
using core::config::MODULE_COMMAND;

// Where a command row's words begin: two blanks, the placeholder, one blank.
const std::size_t WORDS_AT = 2 + MODULE_COMMAND.size() + 1;

std::size_t indent_of(std::string_view line) {
  const auto at = line.find_first_not_of(' ');
  return at == std::string_view::npos ? line.size() : at;
}

bool is_command_row(std::string_view line) {
  return line.substr(0, WORDS_AT) == "  " + std::string(MODULE_COMMAND) + " ";
}

// The usage's own table of description columns, by the first word of an entry.
std::size_t column_for(std::string_view first_word) {
  if (first_word == "install" || first_word == "uninstall") return 39;
  if (first_word == "recall" || first_word == "start" || first_word == "backup" || first_word == "restore") {
    return 34;
  }
  return 32;
}

struct Entry {
  std::string first_word;
  std::size_t column;  // of the continuation lines, counted from the first word
  int lines;           // the row and its continuations
};

// Reads a usage text row by row, failing on any line that breaks the layout: a command row
// has its description at its column (or three blanks after words that reach past it, with the
// continuations at the column), a continuation line stands exactly at the column of the row
// above, and every other line is empty or starts in the first column.
std::vector<Entry> entries_of(std::string_view text) {
  std::vector<Entry> entries;
  bool open_row = false;  // the previous line was a row or one of its continuations
  for (const auto line : base::text::split(text, "\n")) {
    SCOPED_TRACE(std::string(line));
    EXPECT_EQ(base::text::rstrip(line).size(), line.size()) << "trailing blank";
    EXPECT_EQ(line.find_first_of("\t\r"), std::string_view::npos);
    if (is_command_row(line)) {
      const auto words_end = line.find("  ", WORDS_AT);
      const auto words = line.substr(WORDS_AT, words_end - WORDS_AT);
      const std::string first_word(words.substr(0, words.find(' ')));
      const auto column = column_for(first_word);
      entries.push_back({first_word, column, 1});
      open_row = true;
      if (words_end == std::string_view::npos) continue;  // the description starts below
      const auto description = line.find_first_not_of(' ', words_end);
      const auto width = base::text::length(words);
      const auto at = base::text::code_point_offset(line, description) - WORDS_AT;
      EXPECT_EQ(at, width < column ? column : width + 3);
      continue;
    }
    const auto indent = indent_of(line);
    if (!line.empty() && indent > 0) {
      EXPECT_TRUE(open_row) << "indented line that continues no row";
      if (!open_row) continue;
      EXPECT_EQ(indent, WORDS_AT + entries.back().column);
      ++entries.back().lines;
      continue;
    }
    open_row = false;
  }
  return entries;
}

TEST(CliTexts, UsageFollowsItsLayout) {
  struct Case {
    std::string_view name, text;
    std::size_t lines;
    std::string_view title;
  };
  const Case cases[] = {
      {"USAGE", cli::USAGE, 50, "Talvonix - memory for AI chats"},
      {"USAGE_RU", cli::USAGE_RU, 49, "Talvonix — память для чатов с ИИ"},
  };
  std::vector<std::vector<Entry>> entries;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::text::split(c.text, "\n").size(), c.lines);
    EXPECT_TRUE(c.text.starts_with(c.title));
    EXPECT_FALSE(c.text.ends_with("\n")) << "printing adds the last line end";
    EXPECT_TRUE(c.text.ends_with("TALVONIX_CONFIG)."));
    EXPECT_EQ(c.text.find("\n\n\n"), std::string_view::npos);
    entries.push_back(entries_of(c.text));
  }
  // The same entries in both languages, in the same order.
  ASSERT_EQ(entries[0].size(), 20u);
  ASSERT_EQ(entries[1].size(), entries[0].size());
  for (std::size_t i = 0; i < entries[0].size(); ++i) {
    SCOPED_TRACE(entries[0][i].first_word);
    EXPECT_EQ(entries[1][i].first_word, entries[0][i].first_word);
    if (entries[0][i].first_word != "install") {  // three lines in English, two in Russian
      EXPECT_EQ(entries[1][i].lines, entries[0][i].lines);
    }
  }
}

TEST(CliTexts, UnknownNamesTheWordAndTheHelpCommand) {
  ASSERT_EQ(cli::UNKNOWN[0].language, "en");
  ASSERT_EQ(cli::UNKNOWN[1].language, "ru");
  struct Case {
    std::string_view language, quoted_word;
  };
  const Case cases[] = {
      {"en", "'%s'"},
      {"ru", "«%s»"},
      {"de", "'%s'"},  // any language but Russian gets the English text
      {"", "'%s'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const auto text = cli::unknown(c.language);
    EXPECT_TRUE(text.starts_with("talvonix: "));
    EXPECT_NE(text.find(c.quoted_word), std::string_view::npos);
    EXPECT_EQ(text.find("%s"), text.rfind("%s")) << "one place for the word";
    EXPECT_TRUE(text.ends_with(std::string(MODULE_COMMAND) + " help"));
  }
}

}  // namespace
