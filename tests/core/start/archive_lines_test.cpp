// The archive block of the start thread in its forms, the map lines without the map
// component, and the hand-over of the finished lines with the row marked.
#include "core/start/archive_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "core/config/command_text.hpp"
#include "core/start/start_texts.hpp"

namespace {

namespace config = core::config;
namespace start = core::start;
using core::hook::LogRow;
using start::Free;
using start::Mapped;

// The expected texts are written out in full, so a change of wording in the English table shows up
// here. The three leading spaces are part of the line.
const std::string SEARCH =
    "   the archive of the earlier chats - speech, commands, edits: python3 -m talvonix find \"two three words\"; "
    "runs only: python3 -m talvonix cmd \"two three words\"";
const std::string CATEGORIES =
    "   categories by name: python3 -m talvonix recall list \"name\" fix (within 10 words of the name; categories "
    "may overlap)";
const std::string MAP_IDS =
    "   map IDs: F - facts, P - plans; open by ID: python3 -m talvonix fact get NUMBER · python3 -m talvonix plan get "
    "NUMBER";
// Takes the place of SEARCH when the project has maps: the archive is then offered for what the
// maps do not hold.
const std::string FIND_MAPS =
    "   the archive of the earlier chats - what the maps do not hold: the exact command, path, error text: python3 -m "
    "talvonix find \"two three words\"; runs only: python3 -m talvonix cmd \"two three words\"";

// The form for a folder in none of the configured projects. Both open commands need --project
// here, because the folder does not tell which project is meant.
std::string away(const std::string& projects) {
  return SEARCH + "\n" + CATEGORIES +
         "\n   map IDs: F - facts, P - plans; open by ID: python3 -m talvonix fact get NUMBER --project PROJECT · "
         "python3 -m talvonix plan get NUMBER --project PROJECT (projects: " +
         projects + ")";
}

// Ids run from p1 and names from P1, so count 2 gives p1 and p2. The block must list the ids, not
// the names.
config::Config with_projects(int count) {
  config::Config cfg;
  for (int i = 1; i <= count; ++i)
    cfg.projects.push_back({"p" + std::to_string(i), "P" + std::to_string(i), "/p", "/m"});
  return cfg;
}

class ArchiveLine : public ::testing::Test {
 protected:
  ArchiveLine() { config::_forget_command(); }
  // Kept as a member so that the table stays alive while the tests pass it by reference.
  const std::shared_ptr<const core::hint::TextTable> m_text = start::texts("en");
};

// The cases fix which condition wins. Free::yes drops the map-id line whatever the project;
// otherwise a null project with projects configured gives the away form; Mapped changes the text
// only when there is a project.
TEST_F(ArchiveLine, FormsOfTheBlock) {
  const config::Config none = with_projects(0);
  const config::Config two = with_projects(2);
  // Points into two.projects, so that vector must not change while the cases are in use.
  const config::Project& p1 = two.projects[0];
  struct Case {
    const char* name;
    // A reference, not a copy: the configurations above have to outlive the table.
    const config::Config& cfg;
    const config::Project* project;
    Free free;
    Mapped mapped;
    std::string want;
  };
  const Case cases[] = {
      {"free drops the map-id line", two, &p1, Free::yes, Mapped::yes, SEARCH + "\n" + CATEGORIES},
      {"free, folder away from projects", two, nullptr, Free::yes, Mapped::no, SEARCH + "\n" + CATEGORIES},
      {"no project and none configured", none, nullptr, Free::no, Mapped::no,
       SEARCH + "\n" + CATEGORIES + "\n" + MAP_IDS},
      {"away names the projects", two, nullptr, Free::no, Mapped::no, away("p1, p2")},
      {"away stays away with maps", two, nullptr, Free::no, Mapped::yes, away("p1, p2")},
      {"project with maps", two, &p1, Free::no, Mapped::yes, FIND_MAPS + "\n" + CATEGORIES + "\n" + MAP_IDS},
      {"project without maps", two, &p1, Free::no, Mapped::no, SEARCH + "\n" + CATEGORIES + "\n" + MAP_IDS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(start::_archive_line(*m_text, c.project, c.cfg, c.free, c.mapped), c.want);
  }
}

TEST_F(ArchiveLine, NamesAtMostEightProjects) {
  // The defaults of the last two arguments are used here. The expected text holds the map-id line,
  // so the default cannot be Free::yes.
  EXPECT_EQ(start::_archive_line(*m_text, nullptr, with_projects(8)), away("p1, p2, p3, p4, p5, p6, p7, p8"));
  // Eight ids fit in full; from the ninth on a single "…" stands for the rest.
  EXPECT_EQ(start::_archive_line(*m_text, nullptr, with_projects(9)), away("p1, p2, p3, p4, p5, p6, p7, p8, …"));
}

TEST_F(ArchiveLine, RussianWindowIsFilledToo) {
  const std::string block = start::_archive_line(*start::texts("ru"), nullptr, with_projects(0), Free::yes);
  // The number 10 must have been put into the Russian text too, which a placeholder left unfilled
  // would fail.
  EXPECT_NE(block.find("(отбор: ±10 слов от имени; разделы пересекаются)"), std::string::npos);
  // Two lines, search and categories, because Free::yes leaves out the map ids.
  EXPECT_EQ(base::text::splitlines(block).size(), 2u);
}

TEST_F(ArchiveLine, MapLinesAreNoneWithoutTheComponent) {
  const config::Config cfg = with_projects(1);
  LogRow row;
  EXPECT_EQ(start::maps_line(cfg.projects[0], *m_text, "/no/secrets.txt", row), std::nullopt);
  EXPECT_EQ(start::facts_line(cfg.projects[0], *m_text, "/no/secrets.txt", row), std::nullopt);
  // Neither call may leave a trace in the row when there is no component to answer.
  EXPECT_EQ(row.copy(), base::json::Value::object());
}

TEST(Said, HandsOverAndMarksTheRow) {
  const std::vector<std::string> lines{"a", "b"};
  {
    SCOPED_TRACE("no writer");
    LogRow row;
    // An empty writer means that the caller will print the lines itself, so they come back
    // unchanged.
    EXPECT_EQ(start::_said(lines, row, {}), lines);
    EXPECT_EQ(start::_said({}, row, {}), std::vector<std::string>{});
    // The stage is marked even though no writer was called, and no reason is added.
    EXPECT_EQ(row.text("stage"), "say");
    EXPECT_FALSE(row.has("reason"));
  }
  {
    SCOPED_TRACE("a writer that takes them");
    LogRow row;
    std::vector<std::string> given;
    EXPECT_EQ(start::_said(lines, row,
                           [&](const std::vector<std::string>& l) {
                             // Copies what the writer was given, to show that it received the same
                             // lines that are returned.
                             given = l;
                             return true;
                           }),
              lines);
    EXPECT_EQ(given, lines);
    EXPECT_FALSE(row.has("reason"));
  }
  {
    SCOPED_TRACE("a writer whose reader is gone");
    LogRow row;
    // The reason exists beforehand as null. Setting it again must replace the value in its place,
    // which is why the dump below has "reason" ahead of "stage".
    row.set("reason", nullptr);
    EXPECT_EQ(start::_said(lines, row, [](const std::vector<std::string>&) { return false; }),
              std::vector<std::string>{});
    EXPECT_EQ(row.text("reason"), "no-reader");
    EXPECT_EQ(base::json::dump(row.copy()), R"({"reason": "no-reader", "stage": "say"})");
  }
}

}  // namespace
