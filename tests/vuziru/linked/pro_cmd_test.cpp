/*
 * Checks how the presence of the program's hook is detected in a home folder, for
 * .claude/settings.json and .codex/hooks.json. The result has one boolean for each assistant,
 * claude first, and a file that is absent or cannot be used counts as no hook.
 */
#include "vuziru/linked/pro_cmd.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using platform_test::TempFolder;

TEST(HooksPresent, LooksForTheProgramInTheHooksOfEachSettingsFile) {
  struct Case {
    const char* name;
    std::optional<std::string> claude, codex;
    bool want_claude, want_codex;
  };
  const std::string ours = R"({"hooks": {"UserPromptSubmit": [{"hooks": [{"command": "/opt/talvonix.dist/x"}]}]}})";
  const Case cases[] = {
      {"both hold our hook", ours, ours, true, true},
      {"no files", std::nullopt, std::nullopt, false, false},
      {"the name in a key", R"({"hooks": {"talvonix": 1}})", R"({"hooks": []})", true, false},
      {"the name escaped in the file", R"({"hooks": ["t\u0061lvonix"]})", std::nullopt, true, false},
      {"the name outside the hooks", R"({"permissions": ["talvonix"], "hooks": {}})", R"({"x": "talvonix"})", false,
       false},
      {"case counts", R"({"hooks": ["Talvonix"]})", R"({"hooks": "TALVONIX"})", false, false},
      {"a byte-order mark", "\xEF\xBB\xBF" + ours, ours, false, true},
      {"no object at the top", R"(["talvonix"])", "\"talvonix\"", false, false},
      {"no JSON", "{talvonix", "talvonix", false, false},
      {"not UTF-8", R"({"hooks": ["talvonix", ")" + std::string("\xFF\"]}"), ours, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder home;
    fs::create_directories(home / ".claude");
    fs::create_directories(home / ".codex");
    if (c.claude) platform_test::write_text(home / ".claude" / "settings.json", *c.claude);
    if (c.codex) platform_test::write_text(home / ".codex" / "hooks.json", *c.codex);
    const auto found = vuziru::linked::pro_cmd::hooks_present(home.path().string());
    // A fatal check, because the indexed reads below need both entries.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.key_at(0), "claude");
    EXPECT_EQ(found.key_at(1), "codex");
    EXPECT_EQ(found.value_at(0).as_bool(), c.want_claude);
    EXPECT_EQ(found.value_at(1).as_bool(), c.want_codex);
  }
}

// A path that exists but cannot be read as a file must give false, not an exception.
TEST(HooksPresent, AFolderInPlaceOfAFileIsNoHook) {
  TempFolder home;
  fs::create_directories(home / ".claude" / "settings.json");
  EXPECT_FALSE(vuziru::linked::pro_cmd::hooks_present(home.path().string()).find("claude")->as_bool());
}

}  // namespace
