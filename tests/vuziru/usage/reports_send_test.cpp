/*
 * Checks what goes into a report message and which server address is chosen. Without a text,
 * message filters the counts and errors of the kept state; with one, it carries the cleaned text
 * and leaves both empty. server goes through its sources in order, so the second test sets them
 * all up and then disables them one after another until only the built-in site is left.
 */
#include "vuziru/usage/reports_send.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.hpp"
#include "base/text_utf8.hpp"
#include "support/env_var.hpp"
#include "support/temp_folder.hpp"
#include "vuziru/usage/reports_state.hpp"

namespace {

namespace reports = vuziru::usage::reports;
namespace fs = std::filesystem;
using base::json::Value;

TEST(ReportMessage, OnlyWhatMayBeReportedIsCarried) {
  const Value record = base::json::parse(R"({"release": "1.2.3", "platform": "linux-x86_64"})");
  // A count passes if it is a whole number from 1 to 1000000 under a known key: cmd sits on the
  // limit and today is one above it. For an error n ends at 100000, and its command, kind and
  // place must be known forms too.
  Value kept = base::json::parse(R"({"install": "0f8fad5b-d9cb-469f-a165-70867728950e", "uses": {
      "find": 1, "cmd": 1000000, "today": 1000001, "where": 0, "index": -1, "help": true, "hook": 2.5,
      "start-fail": 3, "frobnicate": 4}, "errors": [
      {"command": "find", "kind": "OSError", "where": "talvonix.x:1", "n": 100000, "extra": 1},
      {"command": "find", "kind": "OSError", "where": "talvonix.x:2", "n": 100001},
      {"command": "find", "kind": "OSError", "where": "talvonix.x:3", "n": true},
      {"command": "find", "kind": "Weird", "where": "talvonix.x:4", "n": 1},
      {"command": "find", "kind": "OSError", "where": "elsewhere:5", "n": 1},
      {"command": "frob", "kind": "OSError", "where": "talvonix.x:6", "n": 1},
      "not an entry"]})");
  for (int i = 0; i < 40; ++i) {
    kept.find("errors")->push_back(
        base::json::parse(R"({"command": "cmd", "kind": "KeyError", "where": "vuziru.y:7", "n": 1})"));
  }
  const Value said = reports::message(kept, record);
  const std::string head =
      R"({"v": 1, "install": "0f8fad5b-d9cb-469f-a165-70867728950e", "edition": "pro", "release": "1.2.3", )"
      R"("platform": "linux-x86_64", "manual": false, "uses": )";
  // Compared as text, which fixes the order of the members as well as their values.
  EXPECT_EQ(base::json::dump(said).substr(0, head.size()), head);
  EXPECT_EQ(*said.find("uses"), base::json::parse(R"({"find": 1, "cmd": 1000000, "start-fail": 3})"));
  const auto& errors = said.find("errors")->as_array();
  // The limit applies before the filter: of the 47 entries the first 40 are the 7 above and 33
  // added ones, and only one of those 7 passes, which gives 34.
  ASSERT_EQ(errors.size(), 1u + 33u) << "only the first 40 entries are looked at";
  EXPECT_EQ(base::json::dump(errors[0]),
            R"({"command": "find", "kind": "OSError", "where": "talvonix.x:1", "n": 100000})");

  const Value manual = reports::message(kept, record, std::string("a\tb\r\nc\x7f·Ж") + std::string(12000, 'z'));
  EXPECT_EQ(*manual.find("manual"), Value(true));
  EXPECT_EQ(*manual.find("uses"), Value::object());
  EXPECT_EQ(*manual.find("errors"), Value::array());
  const std::string& text = manual.find("report")->as_string();
  // Tab, carriage return and \x7f each become a space, while the line feed stays, so "b\r\nc"
  // turns into "b \nc".
  EXPECT_TRUE(text.starts_with("a b \nc ·Ж")) << text.substr(0, 20);
  // The limit counts code points, not bytes. The two characters outside ASCII take two bytes each,
  // so a cut by bytes would leave fewer.
  EXPECT_EQ(base::text::decode_code_points(text, base::text::Errors::strict).size(), reports::MAX_SCREEN);
  EXPECT_NE(base::json::dump(manual).find(R"(\u00b7\u0416)"), std::string::npos);

  EXPECT_THROW(reports::message(base::json::parse("{}"), record), std::exception) << "no install";
  EXPECT_THROW(reports::message(kept, base::json::parse(R"({"release": "1"})")), std::exception) << "no platform";
  EXPECT_THROW(reports::message(kept, base::json::parse("[]")), std::exception);
}

TEST(ReportServer, TheFirstChoiceThatGivesAnAddressWins) {
  platform_test::TempFolder temp;
  support::EnvVar url("TALVONIX_REPORT_URL");
  support::EnvVar profile("EXPERIMENT_PROFILE");
  support::EnvVar config("TALVONIX_CONFIG");
  support::EnvVar home("HOME");
  // Keeps any path worked out from HOME inside the temporary folder.
  home.set(temp.path().string());
  config.set((temp.path() / "config.json").string());
  // The data_dir given here leads server to account.json, the source after the profile.
  std::ofstream(temp.path() / "config.json")
      << R"({"version": 1, "data_dir": ")" << (temp.path() / "data").string() << "\"}";
  fs::create_directories(temp.path() / "data" / "updates");
  std::ofstream(temp.path() / "data" / "updates" / "account.json") << R"({"server": "https://channel.example"})";
  std::ofstream(temp.path() / "p.json") << R"({"url": "https://profile.example"})";
  std::ofstream(temp.path() / "list.json") << R"([{"url": "https://no.example"}])";

  url.set("http://127.0.0.1:1");
  profile.set((temp.path() / "p.json").string());
  EXPECT_EQ(reports::server(), "http://127.0.0.1:1");
  // An empty variable counts as no choice, so the profile is next.
  url.set("");
  EXPECT_EQ(reports::server(), "https://profile.example");
  // This file is valid JSON but a list at the top, so the url inside it is not used and the search
  // goes on.
  profile.set((temp.path() / "list.json").string());
  EXPECT_EQ(reports::server(), "https://channel.example");
  profile.set("");
  EXPECT_EQ(reports::server(), "https://channel.example") << "an empty profile variable names no file";
  // With the variables empty and this file gone, no source but the built-in one remains.
  fs::remove(temp.path() / "data" / "updates" / "account.json");
  EXPECT_EQ(reports::server(), reports::site());
  EXPECT_TRUE(reports::site().starts_with("https://"));
}

}  // namespace
