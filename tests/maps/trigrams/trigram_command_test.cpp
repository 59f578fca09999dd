// The pages of the `recall words` command.
#include "maps/trigrams/trigram_command.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "maps/trigrams/trigram_groups.hpp"
#include "maps/trigrams/trigram_index.hpp"
#include "support/temp_folder.hpp"

namespace maps::trigrams {
namespace {

using base::json::Value;

// The built-in masking rules run over every printed line, commands included: a ticket (24 hex
// digits from a digest) must come through them whole, or the printed command opens nothing.
TEST(TrigramListLines, TicketsInPrintedCommandsSurviveTheMasking) {
  core::config::_forget_command();
  platform_test::TempFolder folder;
  const std::string secrets = (folder.path() / "secrets.txt").string();
  std::vector<Value> items;
  for (int i = 0; i < 7; ++i)
    items.push_back(base::json::parse(
        R"({"id": "p:F1", "project": "Demo", "map": "Fact", "label": "F1", "name": "n", "excerpt": "e", "open_command": "o"})"));
  Value gs = Value::array();
  for (int g = 0; g < 3; ++g) {
    Value group = base::json::parse(R"({"phrases": ["a b c"], "origin": "сообщение", "count": 7, "matched_count": 7})");
    group.set("items", Value(base::json::Array(items)));
    gs.push_back(std::move(group));
  }
  for (int i = 0; i < 300; ++i) {
    const std::string ticket = digest(Value(static_cast<std::int64_t>(i))).substr(0, 24);
    SCOPED_TRACE(ticket);
    EXPECT_EQ(list_lines(gs, ticket, 2, 0, "en", secrets).back(), cmd({"list", ticket, "2", "--offset", "5"}));
    EXPECT_EQ(more_lines(gs, ticket, "en", secrets).back(), render(gs, ticket, "en", 2, 0).back());
  }
  EXPECT_THROW((void)list_lines(gs, "t", 4, 0, "en", secrets), std::invalid_argument);
}

}  // namespace
}  // namespace maps::trigrams
