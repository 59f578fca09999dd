/*
 * Pins the texts shown to the user: how a failure's word and extra members become a message in
 * English or Russian, and how the update line and its install command are built. A Failed goes
 * through told(), which may replace its word, and message() then gives the text; for
 * update_required the text comes from update::line. The expected strings are exact, so a change of
 * wording has to be made here too.
 */
#include "account/connection/pro_errors.hpp"

#include <gtest/gtest.h>

#include "account/connection/update_line.hpp"

namespace {

using account::connection::pro::Failed;
using base::json::Object;
using base::json::Value;

core::config::Config in_language(std::string language) {
  core::config::Config cfg;
  cfg.language = std::move(language);
  return cfg;
}

Object extras(std::initializer_list<std::pair<std::string, Value>> members) {
  Object out;
  for (const auto& [name, value] : members) out.set(name, value);
  return out;
}

TEST(ProTexts, EveryWordHasBothLanguagesAndOnlyRuSelectsRussian) {
  // Walks the whole table, so a new row is covered without a change here. Comparing the two
  // columns catches a row whose English text was copied into the Russian one.
  for (std::size_t i = 0; i < account::connection::pro::TEXT_COUNT; ++i) {
    const auto& row = account::connection::pro::TEXTS[i];
    SCOPED_TRACE(row.key);
    EXPECT_FALSE(row.en.empty());
    EXPECT_FALSE(row.ru.empty());
    EXPECT_NE(row.en, row.ru);
  }
  EXPECT_EQ(account::connection::pro::say(in_language("ru"), "offline"),
            "Нет связи с сервером: показано последнее проверенное состояние.");
  // The language is compared exactly: even "RU" gets English, as do an empty and an unknown
  // language.
  for (const char* language : {"en", "", "RU", "de"}) {
    SCOPED_TRACE(language);
    EXPECT_EQ(account::connection::pro::say(in_language(language), "offline"),
              "No connection to the server: the last checked state is shown.");
  }
  // A word without a row in the table comes back unchanged in both languages, so callers get the
  // bare word and not an empty line.
  EXPECT_EQ(account::connection::pro::say(in_language("ru"), "login-timeout"), "login-timeout");
  EXPECT_EQ(account::connection::pro::say(in_language("en"), "login-timeout"), "login-timeout");
}

TEST(ProTexts, ToldNamesABrokenAnswerOnlyForAServerErrorWithAProblem) {
  struct Case {
    Failed error;
    std::string_view want;
  };
  // Only a non-empty problem turns server_error into server_answer_broken. A status alone, an
  // empty problem or a null one leaves the word as it is, and so does a problem attached to
  // another word such as offline.
  const Case cases[] = {
      {Failed("server_error", extras({{"status", Value(200)}, {"problem", Value("not-json")}})),
       "server_answer_broken"},
      {Failed("server_error", extras({{"status", Value(500)}})), "server_error"},
      {Failed("server_error", extras({{"problem", Value("")}})), "server_error"},
      {Failed("server_error", extras({{"problem", Value()}})), "server_error"},
      {Failed("offline", extras({{"problem", Value("bad-http")}})), "offline"},
      {Failed("server_error"), "server_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(account::connection::pro::told(c.error), c.want);
  }
  EXPECT_TRUE(Failed("offline").extra().empty());
  // what() carries the word alone; the extra members are not mixed into it.
  EXPECT_STREQ(Failed("offline", extras({{"status", Value(1)}})).what(), "offline");
}

TEST(ProTexts, MessageSaysTheBrokenAnswerAndTheOutOfDateLine) {
  const Failed broken("server_error", extras({{"problem", Value("bad-http")}}));
  EXPECT_EQ(account::connection::pro::message(in_language("ru"), broken),
            account::connection::pro::say(in_language("ru"), "server_answer_broken"));
  EXPECT_EQ(account::connection::pro::message(in_language("en"), Failed("device_revoked")),
            "This computer was disconnected from Talvonix Zez: talvonix connect connects it again");

  // The command travels in the failure's "update" member and ends the line in either language.
  // Only the end is compared here, because UpdateLine checks the full sentences.
  const Failed with_command("update_required", extras({{"update", Value("sh install")}}));
  EXPECT_TRUE(
      account::connection::pro::message(in_language("en"), with_command).ends_with("the maps stay: sh install"));
  EXPECT_TRUE(account::connection::pro::message(in_language("ru"), with_command).ends_with("сохранятся: sh install"));
  // A missing member and a null one mean the same: no command is known, so the line tells the user
  // to install the new version the way this one was installed.
  for (const Failed& without : {Failed("update_required"), Failed("update_required", extras({{"update", Value()}}))}) {
    EXPECT_EQ(account::connection::pro::message(in_language("en"), without),
              account::connection::update::line("en", std::nullopt));
  }
}

TEST(ProTexts, NoteWritesTheLineOnStandardError) {
  testing::internal::CaptureStderr();
  // Even an empty text writes its line end, which is why the captured output starts with a blank
  // line.
  account::connection::pro::note("");
  account::connection::pro::note("Жду");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nЖду\n");
}

TEST(UpdateLine, CommandForEachSystem) {
  // The common start of each Windows command. It leaves one double quote and three parentheses
  // open, which is why the expected values below end in )))" after the address.
  const std::string win_pre =
      "powershell -NoProfile -Command \"[Net.ServicePointManager]::SecurityProtocol="
      "[Net.ServicePointManager]::SecurityProtocol -bor 3072; & ([scriptblock]::Create((irm ";
  struct Case {
    std::string_view server, system;
    std::optional<std::string> want;
  };
  // Trailing slashes are cut before the script name is added. An address is put in single quotes
  // only where the shell needs it: [::1] is quoted for both systems, "~" only for the mac. The
  // other rows give no command at all: a system without an installer line, a user name, query,
  // fragment or percent sign in the address, an upper-case scheme, plain http to a host that is
  // not local, a port above 65535, or no host.
  const Case cases[] = {
      {"https://zez.example", "windows", win_pre + "https://zez.example/install.ps1)))\""},
      {"https://zez.example//", "windows", win_pre + "https://zez.example/install.ps1)))\""},
      {"https://zez.example/", "mac",
       "sh -c \"$(curl -fsSL https://zez.example/install.sh || printf '\\nexit 1')\" talvonix"},
      {"http://[::1]:8080", "windows", win_pre + "'http://[::1]:8080/install.ps1')))\""},
      {"http://[::1]:8080", "mac",
       "sh -c \"$(curl -fsSL 'http://[::1]:8080/install.sh' || printf '\\nexit 1')\" talvonix"},
      {"https://zez.example/~a", "mac",
       "sh -c \"$(curl -fsSL 'https://zez.example/~a/install.sh' || printf '\\nexit 1')\" talvonix"},
      {"https://zez.example/~a", "windows", win_pre + "https://zez.example/~a/install.ps1)))\""},
      {"http://localhost:99", "mac",
       "sh -c \"$(curl -fsSL http://localhost:99/install.sh || printf '\\nexit 1')\" talvonix"},
      {"http://127.0.0.1", "windows", win_pre + "http://127.0.0.1/install.ps1)))\""},
      {"https://zez.example", "linux", std::nullopt},
      {"https://zez.example", account::connection::update::THIS_SYSTEM, std::nullopt},
      {"HTTPS://zez.example", "windows", std::nullopt},
      {"https://a@zez.example", "windows", std::nullopt},
      {"https://zez.example?x", "windows", std::nullopt},
      {"https://zez.example#x", "windows", std::nullopt},
      {"https://zez.example/%41", "windows", std::nullopt},
      {"http://zez.example", "windows", std::nullopt},
      {"https://zez.example:70000", "windows", std::nullopt},
      {"https://", "windows", std::nullopt},
      {"", "windows", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " " + std::string(c.system));
    EXPECT_EQ(account::connection::update::command(c.server, c.system), c.want);
  }
  // Leaving out the system means "windows", not the system the program runs on.
  EXPECT_EQ(account::connection::update::command("https://zez.example"),
            account::connection::update::command("https://zez.example", "windows"));
}

TEST(UpdateLine, LineInBothLanguages) {
  EXPECT_EQ(account::connection::update::line("en", "X"),
            "This version of Talvonix is out of date: the server works only with a newer one. Update it with "
            "this command - the sign-in and the maps stay: X");
  // An unknown language falls back to English, and an empty command counts as none, so the line
  // never ends in a colon with nothing after it.
  EXPECT_EQ(account::connection::update::line("fr", std::string()),
            account::connection::update::line("en", std::nullopt));
  EXPECT_EQ(account::connection::update::line("en", std::nullopt),
            "This version of Talvonix is out of date: the server works only with a newer one. Install the new "
            "version the way this one was installed - the sign-in and the maps stay.");
  EXPECT_EQ(account::connection::update::line("ru", std::nullopt),
            "Эта версия Talvonix устарела: сервер работает только с более новой. Поставьте новую версию тем же "
            "способом, каким ставили эту, — вход и карты сохранятся.");
  EXPECT_EQ(account::connection::update::line("ru", "X"),
            "Эта версия Talvonix устарела: сервер работает только с более новой. Обновите её этой командой — "
            "вход и карты сохранятся: X");
}

}  // namespace
