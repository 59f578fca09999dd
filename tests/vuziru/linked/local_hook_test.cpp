/*
 * Pins what a session hook adds to an assistant's context: the event name read from its JSON
 * input, the sentences on rules, map upkeep and projects, and the texts an outside command may
 * contribute. Most line builders take a parsed event or profile, a language and the placeholder
 * command CMD, so whole sentences can be compared; an empty optional means the line is left out.
 * The project tests share one generated profile, passed once as the full list and once as the view
 * that says which project is current. The observation tests start real children and need /bin/sh.
 */
#include "vuziru/linked/local_hook.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace hook = vuziru::linked::local_hook;
namespace fs = std::filesystem;
using base::json::Object;
using base::json::Value;

Value json(std::string_view text) { return base::json::parse(text); }

// The event name counts only when it is exactly SessionStart. A missing key, other letter case, a
// number or a top level that is no object all fall back to UserPromptSubmit, so odd input still
// yields a usable name.
TEST(LocalHookAnswer, NameAndShape) {
  EXPECT_EQ(hook::hook_name(json(R"({"hook_event_name": "SessionStart"})")), "SessionStart");
  for (const char* other : {R"({})", R"({"hook_event_name": "sessionstart"})", R"({"hook_event_name": 1})", "[]"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(hook::hook_name(json(other)), "UserPromptSubmit");
  }
  // The answer is compared byte for byte: a space follows each colon and comma, the line end is
  // escaped, and the Cyrillic letter stays raw UTF-8. The observation request further down escapes
  // such letters instead.
  EXPECT_EQ(hook::answer_text("SessionStart", "a\nЯ"),
            "{\"hookSpecificOutput\": {\"hookEventName\": \"SessionStart\", \"additionalContext\": \"a\\nЯ\"}}");
}

// Two conditions must hold together: the event is SessionStart and its source is compact or
// resume, in exactly that case. "Compact" gives no line, and neither does compact on a
// UserPromptSubmit event.
TEST(LocalHookLines, RulesOnlyAfterCompactOrResume) {
  struct Case {
    const char* event;
    bool shown;
  };
  const Case cases[] = {
      {R"({"hook_event_name": "SessionStart", "source": "compact"})", true},
      {R"({"hook_event_name": "SessionStart", "source": "resume"})", true},
      {R"({"hook_event_name": "SessionStart", "source": "startup"})", false},
      {R"({"hook_event_name": "SessionStart", "source": "Compact"})", false},
      {R"({"hook_event_name": "SessionStart"})", false},
      {R"({"hook_event_name": "UserPromptSubmit", "source": "compact"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    EXPECT_EQ(hook::rules_line(json(c.event), "en", "CMD", "app").has_value(), c.shown);
  }
  // The resume row above stands for the presence of the line; here only its wording matters, so
  // the optional is read without a check.
  const Value start = json(R"({"hook_event_name": "SessionStart", "source": "resume"})");
  EXPECT_EQ(*hook::rules_line(start, "en", "CMD", "app"),
            "Talvonix · the Fact Map keeps facts, the Plan Map keeps plans. Before a change read the rules: CMD fact "
            "manifest --project app; CMD plan manifest --project app. After a change run check.");
  EXPECT_EQ(*hook::rules_line(start, "ru", "CMD", "app"),
            "Talvonix · Fact Map хранит факты, Plan Map — планы. Перед правкой прочитай правила: CMD fact manifest "
            "--project app; CMD plan manifest --project app. После правки выполни check.");
}

// The upkeep line needs all of these at once: a session start, a setting that does not switch it
// off, something left in the queue, and no ban in the prompt. Each false row breaks one condition
// and keeps the others good.
TEST(LocalHookLines, UpkeepConditions) {
  struct Case {
    const char* hook;
    // An unset setting behaves like an unknown word and leaves the line on.
    std::optional<std::string> upkeep;
    const char* metadata;
    const char* prompt;  // nullptr: the event has none
    bool shown;
  };
  const char* queue = R"({"care": {"remaining": 3}})";
  // The setting is trimmed and compared without regard to case, so " REVIEW " and "\tOff\n" both
  // silence the line. For remaining, 0, an empty string, false and a missing key all mean an empty
  // queue. A ban is recognised in English and Russian, and in capitals too.
  const Case cases[] = {
      {"SessionStart", std::nullopt, queue, nullptr, true},
      {"SessionStart", " REVIEW ", queue, nullptr, false},
      {"SessionStart", "\tOff\n", queue, nullptr, false},
      {"SessionStart", "care", queue, nullptr, true},
      {"SessionStart", "anything", queue, nullptr, true},
      {"UserPromptSubmit", std::nullopt, queue, nullptr, false},
      {"SessionStart", std::nullopt, R"({"care": {"remaining": 0}})", nullptr, false},
      {"SessionStart", std::nullopt, R"({"care": {"remaining": ""}})", nullptr, false},
      {"SessionStart", std::nullopt, R"({"care": {"remaining": false}})", nullptr, false},
      {"SessionStart", std::nullopt, R"({"care": {}})", nullptr, false},
      {"SessionStart", std::nullopt, R"({})", nullptr, false},
      {"SessionStart", std::nullopt, queue, "Please DO NOT touch the maps today", false},
      {"SessionStart", std::nullopt, queue, "Не трогай эти карты", false},
      {"SessionStart", std::nullopt, queue, "the repo is read-only", false},
      {"SessionStart", std::nullopt, queue, "do not\nchange the maps", true},  // a dot stops at a line end
      {"SessionStart", std::nullopt, queue, "fix the login page", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.hook) + " " + c.upkeep.value_or("(unset)") + " " + c.metadata + " " +
                 (c.prompt ? c.prompt : "-"));
    Object event;
    // The key is left out rather than set to null, so a nullptr row is an event that has no prompt
    // at all.
    if (c.prompt) event.set("prompt", Value(c.prompt));
    EXPECT_EQ(hook::upkeep_line(c.hook, Value(event), json(c.metadata), c.upkeep, "en", "CMD", "app").has_value(),
              c.shown);
  }
  EXPECT_EQ(*hook::upkeep_line("SessionStart", json("{}"), json(queue), std::nullopt, "en", "CMD", "app"),
            "Talvonix · map upkeep: 3 in the queue. Do what the person asks first; then take the assignment: CMD care "
            "read --project app. A ban of the person on changing the maps comes first.");
  EXPECT_EQ(*hook::upkeep_line("SessionStart", json("{}"), json(queue), std::nullopt, "ru", "CMD", "app"),
            "Talvonix · обработка карт: в очереди 3. Сначала выполни просьбу человека; затем возьми поручение: CMD "
            "care read --project app. Запрет человека менять карты имеет приоритет.");
}

// A profile whose own project is "Main" (alias main, folder `main`) and `others` further ones.
Object profile_with(const fs::path& root, int others) {
  Object raw = json(R"({"url": "https://zez.example", "project": "p0", "project_alias": "main",
                        "project_name": "Main"})")
                   .as_object();
  // The folder is absolute and lies under the caller's root, so a test can place the current
  // directory inside or outside it.
  raw.set("folder", Value((root / "main").string()));
  base::json::Array list;
  // The last name is empty, so the eighth entry (i = 7) has only its alias a8 to be known by. More
  // than eight entries would repeat the names through i % 8.
  const char* names[] = {"Walrus", "Pelican", "Giraffe", "Octopus", "Falcon", "Badger", "Lynx", ""};
  for (int i = 0; i < others; ++i) {
    Object entry;
    // Numbering starts at 1 because p0 is the profile's own project: i = 0 gives p1, a1 and f1.
    entry.set("id", Value("p" + std::to_string(i + 1)));
    entry.set("alias", Value("a" + std::to_string(i + 1)));
    entry.set("name", Value(names[i % 8]));
    entry.set("folder", Value((root / ("f" + std::to_string(i + 1))).string()));
    list.push_back(Value(std::move(entry)));
  }
  raw.set("projects", Value(std::move(list)));
  return raw;
}

// The first part of the sentence depends on the current directory, the second on how many further
// projects the profile lists, and the help hint closes it in every case.
TEST(LocalHookLines, ProjectsSentence) {
  platform_test::TempFolder dir;
  // Both the folder in the profile and the directories passed in are built from this canonical
  // root, so they share one spelling even when the temp folder is reached through a symlink.
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "main" / "src");
  fs::create_directories(root / "elsewhere");
  const std::string help =
      " · a difficulty or a question about the maps and the projects - the way of working is in the help: CMD help";

  // With no other projects only the place varies: "/" is a common folder, main/src counts as the
  // project's own because it lies below main, and elsewhere belongs to nobody, so the init command
  // is offered.
  const Object none = profile_with(root, 0);
  EXPECT_EQ(hook::projects_line(none, none, "/", "en", "CMD"),
            "Talvonix · projects: this is a common folder, its maps are the common project “Main”" + help);
  EXPECT_EQ(hook::projects_line(none, none, (root / "main" / "src").string(), "en", "CMD"),
            "Talvonix · projects: this folder has a project of its own, “Main”" + help);
  EXPECT_EQ(hook::projects_line(none, none, (root / "elsewhere").string(), "en", "CMD"),
            "Talvonix · projects: this folder has no project of its own, its maps are the common project “Main”; a "
            "separate project for it: CMD init" +
                help);
  EXPECT_EQ(hook::projects_line(none, none, "/", "ru", "CMD"),
            "Talvonix · проекты: это общая папка, её карты — общий проект «Main» · трудности или вопросы по картам и "
            "проектам — порядок работы написан в справке: CMD help");

  // Six is the largest number listed in full, so there is no "more" part here; the order is that
  // of the profile's list.
  const Object six = profile_with(root, 6);
  EXPECT_EQ(hook::projects_line(six, six, "/", "en", "CMD"),
            "Talvonix · projects: this is a common folder, its maps are the common project “Main” · the other "
            "projects of this computer: “Walrus” (--project a1), “Pelican” (--project a2), “Giraffe” (--project a3), "
            "“Octopus” (--project a4), “Falcon” (--project a5), “Badger” (--project a6)" +
                help);

  // Eight others: six shown and two more; an entry without a name shows its alias.
  const Object eight = profile_with(root, 8);
  // With eight others the first six are named and the rest counted: 8 - 6 = 2. The seventh alias
  // must therefore not occur anywhere in the line.
  const std::string line = hook::projects_line(eight, eight, "/", "en", "CMD");
  EXPECT_NE(line.find("(--project a6) and 2 more (CMD projects)" + help), std::string::npos) << line;
  EXPECT_EQ(line.find("a7"), std::string::npos);
  EXPECT_NE(hook::projects_line(eight, eight, "/", "ru", "CMD").find("(--project a6) и ещё 2 (CMD projects) · "),
            std::string::npos);

  // Seen from the first further project, the profile's own project is one of the others.
  Object from_first = six;
  // Only id, alias and name change; the list still contains p1. The line must drop p1 from the
  // others because it is now current, and put Main, taken from the first argument, in front of p2.
  from_first.set("project", Value("p1"));
  from_first.set("project_alias", Value("a1"));
  from_first.set("project_name", Value("Walrus"));
  const std::string other_view = hook::projects_line(six, from_first, "/", "en", "CMD");
  EXPECT_NE(other_view.find("common project “Walrus” · the other projects of this computer: “Main” (--project "
                            "main), “Pelican” (--project a2)"),
            std::string::npos)
      << other_view;
}

TEST(LocalHookLines, NamedProjects) {
  platform_test::TempFolder dir;
  const Object raw = profile_with(fs::canonical(dir.path()), 5);
  // The same profile is passed as list and as view, so the current project is Main in each call.
  const auto named = [&](const char* prompt, const char* language = "en") {
    Object event;
    event.set("prompt", Value(prompt));
    return hook::named_line(raw, raw, Value(event), language, "CMD");
  };
  // Four names occur in the message but three are shown, in the order of the profile and not of
  // the message: Octopus is mentioned second yet is fourth in the list and falls out. Lower-case
  // words match the capitalised names.
  EXPECT_EQ(named("compare the walrus, octopus, giraffe and pelican pages"),
            "Talvonix · the message names another project of this computer: “Walrus” - --project a1, “Pelican” - "
            "--project a2, “Giraffe” - --project a3. The map commands without --project go to “Main”; to read and "
            "write the named project from this folder, add its --project to the command. The way of working: CMD "
            "help");
  EXPECT_EQ(named("walrus", "ru"),
            "Talvonix · в сообщении назван другой проект этого компьютера: «Walrus» — --project a1. Команды карт без "
            "--project идут в «Main»; чтобы читать и писать в названный проект из этой папки, добавь к команде его "
            "--project. Порядок работы: CMD help");
  // Naming the current project is no reason for a hint, since commands without --project already
  // go there.
  EXPECT_FALSE(named("fix the main page").has_value());
  EXPECT_FALSE(hook::named_line(raw, raw, json("{}"), "en", "CMD").has_value());
}

}  // namespace

namespace {

// The observer's output is used whole or not at all: it must exit with 0 in time and print a JSON
// array, of which only the strings are kept. Anything else gives an empty list instead of an
// error.
TEST(LocalHookObservation, OnlyTheTextsOfASuccessfulArray) {
  platform_test::TempFolder dir;
  const auto sh = [](const std::string& script) { return std::vector<std::string>{"/bin/sh", "-c", script}; };
  struct Case {
    std::string script;
    std::vector<std::string> want;
  };
  // In the first row the number and the null are dropped and two texts remain. The second prints a
  // valid array, but its exit status voids it. The sleeps must stay longer than the deadline
  // inside observe, or the last two rows would no longer test it.
  const Case cases[] = {
      {R"(printf '["one", 2, "два", null]')", {"one", "два"}},
      {R"(printf '["one"]'; exit 1)", {}},
      {"printf 'no json'", {}},
      {R"(printf '{"a": "b"}')", {}},
      {R"(sleep 5; printf '["late"]')", {}},
      // A grandchild holding the output past the deadline: the group is ended, nothing used.
      {R"(sleep 5 & printf '["left a child"]'; exit 0)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(hook::observe(sh(c.script), "", platform::env_snapshot()), c.want);
  }
  // A program that cannot be started is treated like one that said nothing; no exception may reach
  // the hook.
  EXPECT_TRUE(hook::observe({(dir.path() / "missing").string()}, "", platform::env_snapshot()).empty());

  // The child reads the request and sees the profile it was given.
  const fs::path seen = dir.path() / "seen";
  platform::Environment env = platform::env_snapshot();
  env["EXPERIMENT_PROFILE"] = "rel/profile.json";
  const std::string request = hook::observation_request(json(R"({"hook_event_name": "SessionStart", "prompt": "ёж"})"),
                                                        "claude", "SessionStart");
  EXPECT_EQ(request, R"({"event": {"hook_event_name": "SessionStart", "prompt": "\u0451\u0436"}, "client": "claude", )"
                     R"("phase": "start"})");
  EXPECT_EQ(hook::observation_request(json("{}"), "codex", "UserPromptSubmit"),
            R"({"event": {}, "client": "codex", "phase": "recall"})");
  // One child proves both directions: it copies its standard input to a file and prints the
  // variable as a one-element JSON array. The relative path must come back unchanged.
  EXPECT_EQ(hook::observe(sh("cat > '" + seen.string() + "'; printf '[\"%s\"]' \"$EXPERIMENT_PROFILE\""), request, env),
            std::vector<std::string>{"rel/profile.json"});
  EXPECT_EQ(platform::read_file(seen), request);
}

}  // namespace
