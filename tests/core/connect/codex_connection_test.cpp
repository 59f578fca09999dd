/*
 * Runs the Codex side of the hook connection against files in a temporary home and a fake client
 * that answers from a scenario file. A test first writes the scenario and hooks.json, then calls
 * codex_connection, which asks the client, puts our group back where it was trusted, keeps a copy
 * of the old file and appends report lines. The last test needs no client: it hands in a callback
 * and checks the rows built from the connections record.
 */
#include "core/connect/codex_connection.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/digest.hpp"
#include "base/json.hpp"
#include "core/connect/connections_record.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/install_texts.hpp"
#include "support/temp_folder.hpp"

namespace core::connect {
namespace {

using base::json::Value;
using platform_test::names_in;
using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;

// The same path builds the hook entries and is passed to the calls, because our hooks are
// recognised by their command.
constexpr std::string_view CMD = "/h/bin/talvonix";

std::string entry(std::string_view word) { return base::json::dump(hook_entry(CMD, word, "codex")); }
// The digest covers the dumped JSON text, so a changed member, order or spacing in the entry gives
// another hash, and the saved trust no longer fits it.
std::string hash_of(std::string_view word) {
  return "sha256:" + base::digest::hex_digest(base::digest::Algorithm::sha256, entry(word));
}

// A home whose Codex folder holds hooks.json, config.toml and the fake client on PATH, which
// reports the hooks as the file holds them and trusts what `saved` names.
class Codex {
 public:
  // The link must be called "codex", since the client is looked up on PATH by that name.
  // hooks.json is not created here; each test writes its own version before the call that reads
  // it.
  Codex() {
    std::filesystem::create_directories(m_temp / "home" / ".codex");
    std::filesystem::create_directories(m_temp / "bin");
    std::filesystem::create_symlink(TALVONIX_FAKE_CODEX, m_temp / "bin" / "codex");
    write_text(toml(), "model = 1\n");
  }
  std::string home() const { return (m_temp / "home").string(); }
  std::string hooks() const { return home() + "/.codex/hooks.json"; }
  std::string toml() const { return home() + "/.codex/config.toml"; }
  // The last part is the handler's index within the group, fixed at 0 because our groups hold a
  // single handler. For group 2 the key ends in ":session_start:2:0".
  std::string key(std::string_view event_word, int group) const {
    return hooks() + ":" + std::string(event_word) + ":" + std::to_string(group) + ":0";
  }
  // `extra` members join the scenario; the start hook is trusted at group 0, the recall at 0.
  void scenario(std::string_view extra = "") const {
    // `extra` lands after the closed "config" object and before the last brace, so it must begin
    // with its own comma. The recall entry carries no "enabled" member and is still reported as
    // enabled in the tests below.
    const std::string text = R"({"hooks_from_file": true, "config": {"hooks": {"state": {
        ")" + key("session_start", 0) +
                             R"(": {"trusted_hash": ")" + hash_of("start") + R"(", "enabled": true},
        ")" + key("user_prompt_submit", 0) +
                             R"(": {"trusted_hash": ")" + hash_of("recall") + R"("}}}})" + std::string(extra) + "}";
    write_text(m_temp / "scenario.json", text);
  }
  // PATH holds nothing but the temporary bin folder, so a Codex installed on the machine is not
  // found through it.
  platform::Environment env() const {
    return {{"PATH", (m_temp / "bin").string()}, {"FAKE_CODEX_SCENARIO", (m_temp / "scenario.json").string()}};
  }
  // The folder does not exist until a copy is made, so its absence is read as no copies.
  std::vector<std::string> copies() const {
    return std::filesystem::exists(copies_folder(home())) ? names_in(copies_folder(home()))
                                                          : std::vector<std::string>{};
  }

 private:
  TempFolder m_temp;
};

// Our start group at the end of the list, where Codex does not know it; group 0 is vacant.
std::string moved_away() {
  // Start sits at index 2 while the scenario trusts index 0. The lint group between them belongs
  // to another tool and has to keep index 1.
  return R"({"hooks": {"SessionStart": [{"hooks": []}, {"hooks": [{"command": "lint"}]}, {"hooks": [)" +
         entry("start") + R"(]}], "UserPromptSubmit": [{"hooks": [)" + entry("recall") + "]}]}}";
}

TEST(CodexConnection, MovesOurGroupBackAndReportsCodexsViewAfterIt) {
  for (const std::string_view language : {"en", "ru"}) {
    SCOPED_TRACE(language);
    // Each language needs a fresh home: after the first call the group is back in place, and a
    // second call would find nothing to move.
    Codex codex;
    codex.scenario();
    write_text(codex.hooks(), moved_away());
    // A line already in the list shows that the report is appended and does not replace what the
    // caller collected.
    std::vector<std::string> lines{"earlier"};
    EXPECT_TRUE(codex_connection(codex.home(), codex.hooks(), std::string(CMD), codex.env(), language, lines).moved);
    // Parsing and dumping again takes the file's layout out of the comparison. Groups 0 and 2 have
    // changed places; the empty group stays at the end, and lint keeps its index and with it any
    // trust saved under that position.
    EXPECT_EQ(base::json::dump(base::json::parse(read_text(codex.hooks()))),
              R"({"hooks": {"SessionStart": [{"hooks": [)" + entry("start") +
                  R"(]}, {"hooks": [{"command": "lint"}]}, {"hooks": []}], "UserPromptSubmit": [{"hooks": [)" +
                  entry("recall") + "]}]}}");
    const std::vector<std::string> copies = codex.copies();
    // Stops the test here on a wrong count, because the next lines read copies[0].
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0].starts_with("codex-hooks.json.")) << copies[0];
    const std::string kept = copies_folder(codex.home()) + "/" + copies[0];
    EXPECT_EQ(read_text(kept), moved_away());
    // The order matters to the reader: the copy first, then the move, then the state of each
    // event. Those last lines must come from a view taken after the move, as start was not trusted
    // at index 2.
    const std::vector<std::string> want_en{"earlier", "    the file as it was: " + kept,
                                           "    restored the previously trusted position of SessionStart; trust "
                                           "settings unchanged",
                                           "    Codex SessionStart: enabled and trusted",
                                           "    Codex UserPromptSubmit: enabled and trusted"};
    const std::vector<std::string> want_ru{"earlier", "    прежний файл: " + kept,
                                           "    восстановлена прежняя подтверждённая позиция SessionStart; настройки "
                                           "доверия не изменены",
                                           "    Codex SessionStart: включён, доверие подтверждено",
                                           "    Codex UserPromptSubmit: включён, доверие подтверждено"};
    EXPECT_EQ(lines, language == "ru" ? want_ru : want_en);
  }
}

TEST(CodexConnection, NothingToMoveLeavesTheFileAlone) {
  Codex codex;
  codex.scenario();
  const std::string trusted = R"({"hooks": {"SessionStart": [{"hooks": [)" + entry("start") +
                              R"(]}], "UserPromptSubmit": [{"hooks": [)" + entry("recall") + "]}]}}";
  write_text(codex.hooks(), trusted);
  // The time is compared as well as the text, so that a rewrite with the same content would also
  // be noticed.
  const auto before = std::filesystem::last_write_time(codex.hooks());
  std::vector<std::string> lines;
  EXPECT_FALSE(codex_connection(codex.home(), codex.hooks(), std::string(CMD), codex.env(), "en", lines).moved);
  EXPECT_EQ(lines, (std::vector<std::string>{"    Codex SessionStart: enabled and trusted",
                                             "    Codex UserPromptSubmit: enabled and trusted"}));
  EXPECT_EQ(read_text(codex.hooks()), trusted);
  EXPECT_EQ(std::filesystem::last_write_time(codex.hooks()), before);
  EXPECT_TRUE(codex.copies().empty());

  // No client at all: nothing moves and the line says the state was not checked.
  lines.clear();
  EXPECT_FALSE(
      codex_connection(codex.home(), codex.hooks(), std::string(CMD), {{"PATH", "/nowhere"}}, "en", lines).moved);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"    Codex: hook state could not be checked; open /hooks and review Talvonix"}));
}

// The constructor wrote "model = 1", so the scenario's "model = 2" is a real change of content
// between the question to Codex and the move.
TEST(CodexConnection, ASettingsChangeMeanwhileLeavesTheWrittenHooksAndSaysSo) {
  Codex codex;
  // Another program rewrites config.toml while Codex is asked.
  codex.scenario(R"(, "write_file": [")" + codex.toml() + R"(", "model = 2\n"])");
  write_text(codex.hooks(), moved_away());
  std::vector<std::string> lines;
  // The exception is caught by hand because its key and arguments are needed to build the message
  // that the user would see.
  try {
    (void)codex_connection(codex.home(), codex.hooks(), std::string(CMD), codex.env(), "en", lines);
    FAIL() << "the change went unnoticed";
  } catch (const InstallError& e) {
    EXPECT_EQ(say("en", e.key(), e.args()),
              codex.hooks() + " is written, but the position that Codex trusted could not be restored: " +
                  codex.toml() + " was changed by someone meanwhile - run it again");
  }
  // The refused move leaves hooks.json as the test wrote it, with no copy behind and no line that
  // reports success.
  EXPECT_EQ(read_text(codex.hooks()), moved_away());
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(codex.copies().empty());
}

TEST(CodexConnection, ClientRowsTellTheConnectionAndCodexsTrust) {
  Codex codex;
  const std::string h = codex.home();
  int asked = 0;
  // Stands in for the client: it counts the questions and checks that the Codex folder is passed,
  // not the home. Its fixed answer, "client-unavailable", becomes the trust word "missing" in the
  // last row.
  const CodexQuery query = [&](const std::string&, const std::string& folder, const platform::Environment&) {
    ++asked;
    EXPECT_EQ(folder, h + "/.codex");
    return base::json::parse(R"({"state": "unknown", "reason": "client-unavailable"})");
  };
  EXPECT_EQ(clients(h, {}, query), std::nullopt);  // no record
  connections::enable(h, std::string(CMD), "claude");
  std::filesystem::create_directories(h + "/.claude");
  // The constructor also made a .codex folder, yet one row comes back: rows follow the connections
  // record, not the folders found.
  auto rows = clients(h, {}, query);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(base::json::dump((*rows)[0]),
            R"({"client": "claude", "title": "Claude Code", "hooks": false, "trust": null})");

  connections::enable(h, std::string(CMD), "codex");
  // A hooks file that cannot be parsed makes the row say not connected; it does not make the whole
  // list fail.
  write_text(codex.hooks(), "{\"broken\"");
  rows = clients(h, {}, query);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(base::json::dump((*rows)[1]), R"({"client": "codex", "title": "Codex", "hooks": false, "trust": null})");
  EXPECT_EQ(asked, 0);  // not connected: Codex is not asked

  // With both of our hooks in the file the client counts as connected, and only now is the query
  // called, once.
  write_text(codex.hooks(), R"({"hooks": {"SessionStart": [{"hooks": [)" + entry("start") +
                                R"(]}], "UserPromptSubmit": [{"hooks": [)" + entry("recall") + "]}]}}");
  rows = clients(h, {}, query);
  EXPECT_EQ(base::json::dump((*rows)[1]),
            R"({"client": "codex", "title": "Codex", "hooks": true, "trust": "missing"})");
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace core::connect
