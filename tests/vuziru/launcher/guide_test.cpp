// The guide's texts and the free entry's map block share one layout (descriptions from the
// 52nd column), so their layout is checked here together.
#include "vuziru/launcher/guide.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/command_text.hpp"
#include "vuziru/launcher/free_entry_texts.hpp"

namespace {

namespace guide = vuziru::launcher::guide;
namespace free_entry = vuziru::launcher::free_entry;
using core::config::MODULE_COMMAND;

constexpr std::size_t DESCRIPTION_COLUMN = 51;  // the 52nd column, counted from 0
const std::string PLACEHOLDER(MODULE_COMMAND);

std::size_t indent_of(std::string_view line) {
  const auto at = line.find_first_not_of(' ');
  return at == std::string_view::npos ? line.size() : at;
}

bool has_cyrillic(std::string_view text) {
  for (const char32_t c : base::text::decode_code_points(text, base::text::Errors::strict)) {
    if (c >= 0x400 && c <= 0x4ff) return true;
  }
  return false;
}

// The lines of a text that ends with a line end, without the empty piece after the last one.
std::vector<std::string_view> lines_of(std::string_view text) {
  EXPECT_TRUE(text.ends_with("\n"));
  auto lines = base::text::split(text, "\n");
  lines.pop_back();
  return lines;
}

// Runs of non-empty lines (the blocks that empty lines separate).
int blocks_of(const std::vector<std::string_view>& lines) {
  int blocks = 0;
  bool in_block = false;
  for (const auto line : lines) {
    if (!line.empty() && !in_block) ++blocks;
    in_block = !line.empty();
  }
  return blocks;
}

struct Layout {
  int rows = 0;                       // command rows at the row indent
  int descriptions = 0;               // of them, rows with a description on the same line
  int continuations = 0;              // lines of 51 blanks and text
  std::vector<std::string> commands;  // first word after each placeholder, in order
};

// Checks the shared rules line by line: no trailing blank, indents from `indents` only, a
// command row at `row_indent` has its description (if any) exactly at the 52nd column, a
// continuation stands at that column right under a row with a description, and a command
// inside a line is set off by `prose_gaps` blanks before it.
Layout layout_of(std::string_view text, std::size_t row_indent, const std::set<std::size_t>& indents,
                 const std::set<std::size_t>& prose_gaps) {
  Layout layout;
  bool continuable = false;
  for (const auto line : lines_of(text)) {
    SCOPED_TRACE(std::string(line));
    EXPECT_EQ(base::text::rstrip(line).size(), line.size()) << "trailing blank";
    EXPECT_EQ(line.find_first_of("\t\r"), std::string_view::npos);
    const auto indent = indent_of(line);
    if (!line.empty()) {
      EXPECT_TRUE(indents.count(indent)) << "indent " << indent;
    }

    for (auto at = line.find(PLACEHOLDER); at != std::string_view::npos; at = line.find(PLACEHOLDER, at + 1)) {
      const auto rest = line.substr(at + PLACEHOLDER.size() + 1);
      layout.commands.emplace_back(rest.substr(0, rest.find(' ')));
      if (at == indent) continue;
      const auto gap = at - line.find_last_not_of(' ', at - 1) - 1;
      EXPECT_TRUE(prose_gaps.count(gap)) << "command in prose after " << gap << " blanks";
    }

    if (indent == DESCRIPTION_COLUMN) {
      EXPECT_TRUE(continuable) << "continuation under no description";
      ++layout.continuations;
      continue;
    }
    continuable = false;
    if (indent == row_indent && line.substr(indent).starts_with(PLACEHOLDER + " ")) {
      ++layout.rows;
      const auto words_end = line.find("  ", indent);
      if (words_end == std::string_view::npos) continue;
      const auto description = line.find_first_not_of(' ', words_end);
      EXPECT_EQ(base::text::code_point_offset(line, description), DESCRIPTION_COLUMN);
      ++layout.descriptions;
      continuable = true;
    }
  }
  return layout;
}

// Lines that start in the first column and begin with "N. ", as their numbers, in order.
std::vector<int> numbered(const std::vector<std::string_view>& lines, std::size_t indent) {
  std::vector<int> numbers;
  for (const auto line : lines) {
    if (indent_of(line) == indent && line.size() > indent + 2 && line[indent + 1] == '.' && line[indent + 2] == ' ' &&
        line[indent] >= '1' && line[indent] <= '9') {
      numbers.push_back(line[indent] - '0');
    }
  }
  return numbers;
}

TEST(GuideTexts, TopicsFollowTheirLayout) {
  struct Case {
    std::string_view name, text;
    int blocks, descriptions, continuations;
  };
  const Case cases[] = {
      // A title, the introduction and seven numbered sections.
      {"INSTALL_EN", guide::INSTALL_EN, 9, 6, 1},
      {"INSTALL_RU", guide::INSTALL_RU, 9, 6, 1},
      // A title and four sections.
      {"MAPS_EN", guide::MAPS_EN, 5, 7, 0},
      {"MAPS_RU", guide::MAPS_RU, 5, 7, 0},
  };
  std::vector<std::string> commands[2];
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto lines = lines_of(c.text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(indent_of(lines[0]), 0u);
    EXPECT_FALSE(lines[0].empty()) << "a topic begins with its title";
    EXPECT_FALSE(lines.back().empty());
    EXPECT_EQ(blocks_of(lines), c.blocks);
    const auto layout = layout_of(c.text, 4, {0, 2, 4, DESCRIPTION_COLUMN}, {2});
    EXPECT_EQ(layout.descriptions, c.descriptions);
    EXPECT_EQ(layout.continuations, c.continuations);
    if (c.name.starts_with("INSTALL")) {
      EXPECT_EQ(numbered(lines, 0), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    }
    commands[i % 2].insert(commands[i % 2].end(), layout.commands.begin(), layout.commands.end());
  }
  EXPECT_EQ(commands[1], commands[0]) << "both languages name the same commands, in order";
}

TEST(GuideTexts, MapBlockAndTopicPointerFollowTheirLayout) {
  struct Case {
    std::string_view name, text;
    std::size_t row_indent;
    std::set<std::size_t> indents, prose_gaps;
    int rows, continuations;
    std::vector<int> steps;
  };
  const Case cases[] = {
      {"PRO_HELP_EN", free_entry::PRO_HELP_EN, 2, {0, 2, 5, DESCRIPTION_COLUMN}, {1, 2}, 10, 1, {1, 2, 3, 4, 5}},
      {"PRO_HELP_RU", free_entry::PRO_HELP_RU, 2, {0, 2, 5, DESCRIPTION_COLUMN}, {1, 2}, 10, 1, {1, 2, 3, 4, 5}},
      {"MORE_EN", guide::MORE_EN, 2, {0, 2}, {}, 2, 0, {}},
      {"MORE_RU", guide::MORE_RU, 2, {0, 2}, {}, 2, 0, {}},
  };
  std::vector<std::string> commands[2];
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto lines = lines_of(c.text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[0].empty()) << "begins with a line end";
    EXPECT_EQ(indent_of(lines[1]), 0u) << "then its heading";
    const auto layout = layout_of(c.text, c.row_indent, c.indents, c.prose_gaps);
    EXPECT_EQ(layout.rows, c.rows);
    EXPECT_EQ(layout.descriptions, c.rows) << "every row has its description";
    EXPECT_EQ(layout.continuations, c.continuations);
    EXPECT_EQ(numbered(lines, 2), c.steps);
    commands[i % 2].insert(commands[i % 2].end(), layout.commands.begin(), layout.commands.end());
  }
  EXPECT_EQ(commands[1], commands[0]) << "both languages name the same commands, in order";

  // What the free entry prints after the usage: one empty line before each part, the same
  // heading count in both languages, and a line end at the very end.
  for (const auto& [block, more] :
       {std::pair{free_entry::PRO_HELP_EN, guide::MORE_EN}, std::pair{free_entry::PRO_HELP_RU, guide::MORE_RU}}) {
    const auto help = std::string(block) + std::string(more);
    EXPECT_EQ(help.find("\n\n\n"), std::string::npos);
    EXPECT_EQ(blocks_of(lines_of(help)), 3);
  }
}

TEST(GuideTexts, InstallTopicNamesTheSameHostInBothLanguages) {
  struct Case {
    std::string_view text, before, after;
  };
  const Case cases[] = {
      {guide::INSTALL_EN, "the Download page of ", " and run it"},
      {guide::INSTALL_RU, "«Скачать» сайта ", " и выполните"},
  };
  std::vector<std::string> hosts;
  for (const auto& c : cases) {
    const auto from = c.text.find(c.before);
    ASSERT_NE(from, std::string_view::npos);
    const auto start = from + c.before.size();
    const auto end = c.text.find(c.after, start);
    ASSERT_NE(end, std::string_view::npos);
    hosts.emplace_back(c.text.substr(start, end - start));
  }
  EXPECT_FALSE(hosts[0].empty());
  EXPECT_EQ(hosts[0].find_first_of(" \n"), std::string::npos);
  EXPECT_EQ(hosts[1], hosts[0]);
}

TEST(GuideTexts, PackageTextsNameTheBareCommand) {
  struct Case {
    std::string_view name, text;
    bool ends_with_line_end;
  };
  const Case cases[] = {
      {"NAMED_EN", guide::NAMED_EN, false},
      {"NAMED_RU", guide::NAMED_RU, false},
      {"AI_HEAD", guide::AI_HEAD, true},
      {"POINTER", guide::POINTER, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text.find(PLACEHOLDER), std::string_view::npos);
    EXPECT_EQ(c.text.ends_with("\n"), c.ends_with_line_end);
    EXPECT_FALSE(c.text.ends_with("\n\n"));
  }
  // INSTALL-AI.md: a level-one heading, five numbered steps whose further lines are indented
  // by three blanks, then two lines of pointers.
  const auto lines = lines_of(guide::install_ai());
  EXPECT_EQ(guide::install_ai(), guide::AI_HEAD);
  EXPECT_TRUE(lines[0].starts_with("# "));
  EXPECT_EQ(numbered(lines, 0), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(blocks_of(lines), 3);
  for (const auto line : lines) {
    SCOPED_TRACE(std::string(line));
    EXPECT_EQ(base::text::rstrip(line).size(), line.size());
    if (!line.empty()) {
      EXPECT_TRUE(indent_of(line) == 0 || indent_of(line) == 3);
    }
  }
  // The program it names to run is the one in the package, on every system.
  EXPECT_NE(guide::AI_HEAD.find("`talvonix.dist/talvonix-vuziru install`"), std::string_view::npos);
  EXPECT_NE(guide::AI_HEAD.find("`talvonix.dist\\talvonix-vuziru.exe install`"), std::string_view::npos);
  EXPECT_TRUE(guide::POINTER.starts_with("# Talvonix\n\n"));
  EXPECT_NE(guide::POINTER.find("[INSTALL-AI.md](INSTALL-AI.md)"), std::string_view::npos);
}

TEST(GuideTopics, HoldInstallAndMapsInTheirLanguages) {
  std::set<std::string_view> names;
  for (const auto& t : guide::TOPICS) {
    SCOPED_TRACE(t.key);
    names.insert(t.key);
    EXPECT_TRUE(has_cyrillic(t.ru.substr(0, t.ru.find('\n'))));
    EXPECT_FALSE(has_cyrillic(t.en));
  }
  EXPECT_EQ(names, (std::set<std::string_view>{"install", "maps"}));

  struct Case {
    std::string_view name, russian;
  };
  const Case cases[] = {
      {"install", guide::INSTALL_RU}, {"maps", guide::MAPS_RU}, {"Install", ""}, {"map", ""}, {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = guide::topic(c.name);
    ASSERT_EQ(found.has_value(), !c.russian.empty());
    if (found) {
      EXPECT_EQ(found->ru, c.russian);
    }
  }
}

TEST(GuidePlain, PutsTheBareWordInAndMovesNothing) {
  // The install topic's --version line, the case this function exists for.
  std::string version_line;
  for (const auto line : lines_of(guide::INSTALL_EN)) {
    if (line.ends_with(" --version")) version_line = std::string(line) + "\n";
  }
  ASSERT_FALSE(version_line.empty());
  const std::string continued = "    " + PLACEHOLDER + " connect --no-browser       no browser\n" +
                                std::string(DESCRIPTION_COLUMN, ' ') + "code to enter\n";
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"no command here\n", "no command here\n"},
      {"", ""},
      {version_line, "    talvonix --version\n"},
      {continued, "    talvonix connect --no-browser       no browser\n" + std::string(DESCRIPTION_COLUMN, ' ') +
                      "code to enter\n"},
      {"a  python3 -m talvonix repair  b  python3 -m talvonix report", "a  talvonix repair  b  talvonix report"},
      {"xpython3 -m talvonixy", "xtalvonixy"},  // no regard to word boundaries
      {"Python3 -m talvonix python3 -m  talvonix", "Python3 -m talvonix python3 -m  talvonix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(guide::plain(c.in), c.want);
  }
}

TEST(GuideReadme, HoldsSixPartsOneEmptyLineApart) {
  const auto readme = guide::readme();
  EXPECT_TRUE(readme.starts_with(std::string(guide::NAMED_RU) + "\n\n"));
  EXPECT_TRUE(readme.ends_with("\n"));
  EXPECT_FALSE(readme.ends_with("\n\n"));
  EXPECT_EQ(readme.find(PLACEHOLDER), std::string::npos);
  EXPECT_EQ(readme.find("\n\n\n"), std::string::npos);
  EXPECT_NE(readme.find("\n    talvonix --version\n"), std::string::npos);
  EXPECT_NE(readme.find("\n" + std::string(DESCRIPTION_COLUMN, ' ') + "code to enter"), std::string::npos)
      << "continuations stay in their column";

  // Each part starts one empty line after the one before, Russian half first.
  const auto title = [](std::string_view text) { return text.substr(0, text.find('\n')); };
  const std::string_view starts[] = {
      guide::NAMED_RU, title(guide::INSTALL_RU), title(guide::MAPS_RU),
      guide::NAMED_EN, title(guide::INSTALL_EN), title(guide::MAPS_EN),
  };
  std::size_t previous = 0;
  for (std::size_t i = 0; i < std::size(starts); ++i) {
    SCOPED_TRACE(starts[i]);
    const auto at = readme.find(std::string(starts[i]) + (i % 3 == 0 ? "\n\n" : "\n"));
    ASSERT_NE(at, std::string::npos);
    if (i == 0) {
      EXPECT_EQ(at, 0u);
    } else {
      EXPECT_GT(at, previous);
      EXPECT_EQ(readme.substr(at - 2, 2), "\n\n");
    }
    previous = at;
  }
}

}  // namespace
