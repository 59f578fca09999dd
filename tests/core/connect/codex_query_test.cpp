/*
 * Runs query() against a fake client in temporary folders and compares the JSON it returns, as
 * text, with what is expected. A test builds a CodexBox, writes a scenario file, and calls ask(),
 * which runs the whole conversation under a deadline. The fake finds the scenario through its
 * environment and leaves record.json behind, from which the tests read what was sent and how the
 * client was started. The scenario must therefore be written before the ask, and the record read
 * after it. The last test also calls query() and _standalone() directly, to vary the environment
 * and the places where a client may stand.
 */
#include "core/connect/codex_query.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "base/path_text.hpp"
#include "platform/files.hpp"
#include "platform/sys.hpp"
#include "support/temp_folder.hpp"

namespace core::connect::codex {
namespace {

using base::json::Value;
using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;

constexpr double SHORT_S = 2.0;  // the tests' conversations take milliseconds

// A home with a non-ASCII name, Codex's folder with its config.toml, the fake client as
// `codex` on PATH, and a scenario file that the fake reads.
class CodexBox {
 public:
  // The empty config.toml has to exist, because without it query() answers "no-config" and never
  // reaches the conversation the other tests are about. The plain {} scenario makes the fake give
  // sound answers, so a fresh box is one that yields "known".
  CodexBox() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(folder());
    std::filesystem::create_directories(m_dir / "bin");
    write_text(std::filesystem::path(folder()) / "config.toml", "");
    std::filesystem::create_symlink(TALVONIX_FAKE_CODEX, m_dir / "bin" / "codex");
    scenario("{}");
  }
  std::string home() const { return (m_dir / "h\xc3\xb6me \xe2\x82\xac").string(); }  // "höme €"
  std::string folder() const { return (m_dir / "codex-home").string(); }
  std::filesystem::path path(std::string_view name) const { return m_dir / name; }

  // Writes the scenario, with "record" added so that record() can read what the fake saw.
  void scenario(std::string_view json) {
    // The text must be a JSON object, since a key is added to it before it is written out again.
    Value given = base::json::parse(json);
    given.set("record", (m_dir / "record.json").string());
    write_text(m_dir / "scenario.json", base::json::dump(given));
  }
  // CODEX_HOME points to a wrong place and the next three variables are set on purpose: the first
  // test checks that the client sees folder() as CODEX_HOME and none of the other three.
  platform::Environment env() const {
    return {{"PATH", (m_dir / "bin").string()},
            {"FAKE_CODEX_SCENARIO", (m_dir / "scenario.json").string()},
            {"CODEX_HOME", "/somewhere/else"},
            {"TALVONIX_CHAT", "chat-1"},
            {"CODEX_THREAD_ID", "thread-1"},
            {"CLAUDE_CODE_SESSION_ID", "session-1"},
            {"KEPT", "yes"}};
  }
  Value record() const {
    // An empty text would not parse, so it becomes a default Value instead.
    const std::string text = read_text(m_dir / "record.json");
    return text.empty() ? Value() : base::json::parse(text);
  }
  std::string ask(double timeout_s = SHORT_S) const {
    return base::json::dump(query(home(), folder(), env(), timeout_s));
  }

 private:
  TempFolder m_temp;
  // Initialised from m_temp, so it must stay declared after it: members are built in the order of
  // their declaration.
  std::filesystem::path m_dir = m_temp.path();
};

// Gone, or a zombie nobody has reaped yet.
bool is_dead(std::int64_t pid) {
  // Linux keeps this file for as long as the process has an entry in the process table, zombies
  // included, so a missing file means the process is gone.
  const auto stat_text = platform::read_if_present("/proc/" + std::to_string(pid) + "/stat");
  if (!stat_text) return true;
  // The command name stands in parentheses and may itself hold a ')', so the last one is looked
  // for. The state letter follows after one space: in "123 (codex) Z 1" the ')' is at 10 and the Z
  // at 12.
  const std::size_t paren = stat_text->rfind(')');
  return paren != std::string::npos && stat_text->compare(paren + 2, 1, "Z") == 0;
}

// One reason covers a client that hangs, floods, exits early or answers in the wrong shape. A
// client that is not found and a missing config.toml have reasons of their own, tested at the end.
const std::string UNKNOWN = R"({"state": "unknown", "reason": "client-check-unavailable"})";

TEST(CodexQuery, SendsTheFiveMessagesAndSkipsWhatIsNotTheAnswer) {
  CodexBox box;
  // The question hooks/list has id 2. The three lines put before its answer carry id 1, no id, and
  // the string "2", so matching must go by the number and its type; taking any of them would lose
  // the hook k.
  box.scenario(R"({
    "hooks": [{"key": "k", "eventName": "sessionStart"}],
    "config": {"hooks": {"state": {"k": {"enabled": false}}}, "features": {"codex_hooks": true}},
    "before": {"initialize": ["{\"method\": \"ready\", \"params\": {}}"],
               "hooks/list": ["{\"id\": 1, \"result\": {}}", "{\"method\": \"note\"}", "{\"id\": \"2\", \"result\": 5}"]}
  })");
  EXPECT_EQ(
      box.ask(),
      R"({"state": "known", "hooks": [{"key": "k", "eventName": "sessionStart"}], )"
      R"("warnings": [], "saved": {"k": {"enabled": false}}, "globally_disabled": false, "managed_only": false})");
  const Value seen = box.record();
  const std::string home_json = base::json::dump(Value(box.home()));
  ASSERT_NE(home_json.find("/h\\u00f6me \\u20ac\""), std::string::npos) << home_json;  // plain ASCII
  // Five messages but only four ids: "initialized" is a notification, which gets no answer. The
  // lines are compared as raw text, so the order of keys and the spacing count too.
  const std::vector<std::string> want = {
      R"({"id": 1, "method": "initialize", "params": {"clientInfo": {"name": "talvonix_hook_check", )"
      R"("version": "1"}, "capabilities": {"experimentalApi": true}}})",
      R"({"method": "initialized", "params": {}})",
      R"({"id": 2, "method": "hooks/list", "params": {"cwds": [)" + home_json + "]}}",
      R"({"id": 3, "method": "config/read", "params": {"cwd": )" + home_json + R"(, "includeLayers": false}})",
      R"({"id": 4, "method": "configRequirements/read", "params": null})",
  };
  std::vector<std::string> got;
  for (const Value& line : seen.find("lines")->as_array()) got.push_back(line.as_string());
  EXPECT_EQ(got, want);
  EXPECT_EQ(base::json::dump(*seen.find("argv")),
            base::json::dump(Value(base::json::Array{Value((box.path("bin") / "codex").string()), Value("app-server"),
                                                     Value("--stdio")})));
  // A process's working folder is reported with symbolic links resolved, so the expected path is
  // resolved as well.
  EXPECT_EQ(*seen.string_at("cwd"), platform::real_path(box.home()).string());
  // The nulls are the three variables that env() did set, so they were taken out for the client,
  // while PATH came through unchanged.
  EXPECT_EQ(base::json::dump(*seen.find("env")),
            R"({"CODEX_HOME": )" + base::json::dump(Value(box.folder())) +
                R"(, "TALVONIX_CHAT": null, "CODEX_THREAD_ID": null, "CLAUDE_CODE_SESSION_ID": null, "PATH": )" +
                base::json::dump(Value(box.path("bin").string())) + "}");
}

// Started by root with the person's HOME kept, the client filled the person's Codex folder
// with databases and logs of root's own, which the person's Codex could no longer write.
TEST(CodexQuery, IsNotStartedOverTheFolderOfAnotherUser) {
  CodexBox box;
  const auto real = platform::sys::geteuid;
  // sys::geteuid is a replaceable function pointer for the whole process. It is put back before
  // the checks, so that the second ask below runs as the real user again.
  platform::sys::geteuid = [] { return static_cast<uid_t>(4242); };  // another user than the folder's owner
  const std::string got = box.ask();
  platform::sys::geteuid = real;
  EXPECT_EQ(got, UNKNOWN);
  // No record means that the client was never started, not merely that its answer was thrown away.
  // The ask after it succeeds in the same box, which leaves the user as the only cause.
  EXPECT_FALSE(std::filesystem::exists(box.path("record.json")));
  EXPECT_NE(box.ask(), UNKNOWN);
}

TEST(CodexQuery, AnswersOfTheWrongShapeGiveUnknown) {
  struct Case {
    std::string_view scenario, want;
  };
  // The three good answers differ only in their last two flags, so a row shows which flag its
  // scenario turns.
  const std::string known_empty =
      R"({"state": "known", "hooks": [], "warnings": [], "saved": {}, "globally_disabled": false, "managed_only": false})";
  const std::string disabled =
      R"({"state": "known", "hooks": [], "warnings": [], "saved": {}, "globally_disabled": true, "managed_only": false})";
  const std::string managed =
      R"({"state": "known", "hooks": [], "warnings": [], "saved": {}, "globally_disabled": false, "managed_only": true})";
  // The rows bend one part of a sound conversation at a time. The hooks list must hold exactly one
  // entry, an object with a list in it. Empty or zero errors count as none. For the features,
  // "hooks" decides whenever it is there, even as null, and "codex_hooks" only without it; just a
  // literal false disables, so 0 does not. Null or "" for the features counts as none, but true or
  // a filled list is refused. Managed-only likewise needs a literal true, from either the config
  // or the requirements.
  const Case cases[] = {
      {R"({})", known_empty},
      {R"({"results": {"hooks/list": {"data": []}}})", UNKNOWN},
      {R"({"results": {"hooks/list": {"data": [{"hooks": []}, {"hooks": []}]}}})", UNKNOWN},
      {R"({"results": {"hooks/list": {"data": [[]]}}})", UNKNOWN},
      {R"({"results": {"hooks/list": {"data": [{"hooks": {}}]}}})", UNKNOWN},
      {R"({"errors": []})", known_empty},
      {R"({"errors": 0})", known_empty},
      {R"({"errors": ["bad hook"]})", UNKNOWN},
      {R"({"config": {"hooks": {}}})", known_empty},
      {R"({"config": {"hooks": {"state": null}}})", UNKNOWN},
      // A fresh Codex: no [hooks] table yet, nothing trusted yet.
      {R"({"config": {"hooks": null}})", known_empty},
      {R"({"config": {"hooks": {"state": []}}})", UNKNOWN},
      {R"({"config": {"features": {"hooks": false}}})", disabled},
      {R"({"config": {"features": {"codex_hooks": false}}})", disabled},
      {R"({"config": {"features": {"hooks": null, "codex_hooks": false}}})", known_empty},
      {R"({"config": {"features": {"hooks": true, "codex_hooks": false}}})", known_empty},
      {R"({"config": {"features": {"hooks": 0}}})", known_empty},
      {R"({"config": {"features": null}})", known_empty},
      {R"({"config": {"features": ""}})", known_empty},
      {R"({"config": {"features": true}})", UNKNOWN},
      {R"({"config": {"features": ["hooks"]}})", UNKNOWN},
      {R"({"config": {"allow_managed_hooks_only": true}})", managed},
      {R"({"config": {"allow_managed_hooks_only": 1}})", known_empty},
      {R"({"config": {"allow_managed_hooks_only": "true"}})", known_empty},
      // The policy that allows managed hooks only is a requirement, not a setting.
      {R"({"requirements": {"allowManagedHooksOnly": true}})", managed},
      {R"({"requirements": {"allowManagedHooksOnly": null}})", known_empty},
      {R"({"requirements": {"allowManagedHooksOnly": 1}})", known_empty},
      {R"({"omit_result": ["configRequirements/read"]})", known_empty},
      {R"({"results": {"config/read": {"config": []}}})", UNKNOWN},
      {R"({"results": {"initialize": []}})", UNKNOWN},
      {R"({"omit_result": ["config/read"]})", UNKNOWN},
      {R"({"before": {"hooks/list": ["not json"]}})", UNKNOWN},
      {R"({"before": {"hooks/list": ["[2]"]}})", UNKNOWN},
      // An answer that is whole but not UTF-8 (the bytes of a lone surrogate) is no answer.
      {R"({"before": {"initialize": ["{\"id\": 1, \"result\": {\"x\": \"\ud800\"}}"]}})", UNKNOWN},
      {R"({"before": {"initialize": ["{\"id\": true, \"result\": []}"]}})", known_empty},
  };
  CodexBox box;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    box.scenario(c.scenario);
    EXPECT_EQ(box.ask(), c.want);
  }
}

TEST(CodexQuery, AHungClientIsEndedWithEverythingItStarted) {
  CodexBox box;
  // The fake says nothing and starts a process of its own, so the full second passes and both must
  // be gone once ask() returns.
  box.scenario(R"({"mode": "silent", "grandchild": true})");
  EXPECT_EQ(box.ask(1.0), UNKNOWN);
  const Value seen = box.record();
  // An assertion, because the optional is dereferenced further down.
  ASSERT_TRUE(seen.int_at("grandchild").has_value());
  EXPECT_TRUE(is_dead(*seen.int_at("pid")));
  EXPECT_TRUE(is_dead(*seen.int_at("grandchild")));
}

TEST(CodexQuery, FloodEarlyExitAndLateAnswerGiveUnknown) {
  // 3145728 is 3 * 1024 * 1024, so the first client pours out 3 MiB. The last one holds an answer
  // back for 1300 ms against a limit of 1000 ms.
  const std::string_view scenarios[] = {
      R"({"flood_bytes": 3145728})", R"({"mode": "exit"})",
      R"({"delay_ms": {"config/read": 1300}})",  // the deadline is 1 s after the start
  };
  CodexBox box;
  for (const auto scenario : scenarios) {
    SCOPED_TRACE(scenario);
    box.scenario(scenario);
    EXPECT_EQ(box.ask(1.0), UNKNOWN);
  }
}

TEST(CodexQuery, FindingTheClientAndItsConfig) {
  CodexBox box;
  // Of the two places searched without PATH, the one in Codex's folder goes before .local/bin in
  // the home, but only when it holds a regular file that may be executed. The steps below fill it
  // with a folder, then a plain file, then an executable one, and only the last changes the
  // result.
  const std::string standalone = base::path_text::join(box.folder(), "packages", "standalone", "current", "bin");
  const std::string local = base::path_text::join(box.home(), ".local", "bin");
  const platform::Environment no_path{{"FAKE_CODEX_SCENARIO", box.path("scenario.json").string()}};

  EXPECT_EQ(_standalone(box.home(), box.folder()), std::nullopt);
  std::filesystem::create_directories(local);
  std::filesystem::create_symlink(TALVONIX_FAKE_CODEX, local + "/codex");
  EXPECT_EQ(_standalone(box.home(), box.folder()), local + "/codex");
  std::filesystem::create_directories(standalone + "/codex");  // a folder is no client
  EXPECT_EQ(_standalone(box.home(), box.folder()), local + "/codex");
  std::filesystem::remove(standalone + "/codex");
  write_text(standalone + "/codex", "#!/bin/sh\n");  // nor is a file we may not execute
  EXPECT_EQ(_standalone(box.home(), box.folder()), local + "/codex");
  ::chmod((standalone + "/codex").c_str(), 0755);
  EXPECT_EQ(_standalone(box.home(), box.folder()), standalone + "/codex");
  std::filesystem::remove(standalone + "/codex");

  // Without PATH the standalone client answers; with it, the one on PATH does.
  const auto first_word = [&box] { return box.record().find("argv")->as_array()[0].as_string(); };
  // The first 18 characters reach just past the comma after "known", which is enough to tell
  // success without repeating the rest. The first word of argv then tells which client ran.
  EXPECT_EQ(base::json::dump(query(box.home(), box.folder(), no_path, SHORT_S)).substr(0, 18), R"({"state": "known",)");
  EXPECT_EQ(first_word(), local + "/codex");
  EXPECT_EQ(box.ask().substr(0, 18), R"({"state": "known",)");
  EXPECT_EQ(first_word(), (box.path("bin") / "codex").string());

  // A relative PATH entry is never searched, not even when the current folder holds a client.
  std::filesystem::remove(local + "/codex");
  const std::filesystem::path here = std::filesystem::current_path();
  // From here "bin" would lead to the box's working client, so only a refusal of relative entries
  // can give the answer below. The current folder belongs to the whole process, so it is put back
  // before the check.
  std::filesystem::current_path(box.path(""));
  const platform::Environment relative{{"PATH", "bin"}};
  const std::string relative_answer = base::json::dump(query(box.home(), box.folder(), relative, SHORT_S));
  std::filesystem::current_path(here);
  EXPECT_EQ(relative_answer, R"({"state": "unknown", "reason": "client-unavailable"})");

  std::filesystem::remove(std::filesystem::path(box.folder()) / "config.toml");
  EXPECT_EQ(box.ask(), R"({"state": "unknown", "reason": "no-config"})");
  // With both the client and the config missing, the missing client is what gets reported.
  EXPECT_EQ(base::json::dump(query(box.home(), box.folder(), relative, SHORT_S)),
            R"({"state": "unknown", "reason": "client-unavailable"})");
}

}  // namespace
}  // namespace core::connect::codex
