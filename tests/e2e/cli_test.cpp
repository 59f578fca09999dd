// The program's first road, run as a person runs it: versions, help, unknown words, where,
// language and every refusal of a bad configuration.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "support/sandbox.hpp"

namespace {

using support::Sandbox;
namespace fs = std::filesystem;

// Both paths come from the build. The first must be absolute: put_talvonix_on_path makes it the
// target of a link, and a relative target would be looked up from the link's own folder.
const std::string VUZIRU = TALVONIX_VUZIRU_EXE;
const std::string CORE = TALVONIX_CORE_EXE;
// The executables as the texts name them: one shell word, quoted when the build folder needs it.
const std::string VUZIRU_WORD = core::config::quoted(VUZIRU);
// Variables of one file are initialised from top to bottom, so the quoted words must stay below
// the paths they are made from.
const std::string CORE_WORD = core::config::quoted(CORE);

// Reads an expected text from the source tree. The sandbox serves only for its read function; the
// path is built from the source folder given by the build.
std::string golden(const std::string& name) {
  Sandbox reader;
  return reader.read(std::string(TALVONIX_SOURCE_DIR) + "/tests/e2e/data/" + name);
}

// A folder on PATH holding `talvonix`, a link to the hybrid executable, so the bare word
// reaches the program.
void put_talvonix_on_path(Sandbox& box) {
  // The new folder comes first on PATH, so an installed talvonix cannot be found before the link.
  // create_symlink throws if the name is taken, so call this once for each sandbox.
  const auto bin = box.root() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(VUZIRU, bin / "talvonix");
  box.set_env("PATH", bin.string() + ":/usr/bin:/bin");
}

TEST(Version, EachEntryNamesItsRelease) {
  // The free edition's number is the project's version in CMakeLists.txt, not a second copy.
  const std::string FREE_RELEASE_LINE = "talvonix " TALVONIX_PROJECT_VERSION "\n";
  // The two release lines differ in the capital letter, in the number and in the ending, so one
  // cannot pass for the other.
  const std::string HYBRID_RELEASE_LINE = "Talvonix " TALVONIX_HYBRID_RELEASE "-hybrid (compiled)\n";
  Sandbox box;
  struct Case {
    std::string program;
    std::vector<std::string> words;
    int code;
    std::string out;
  };
  // Only the first case gives the hybrid line. The same executable answers the word "version" with
  // the free edition's line, and the core executable gives that line for both spellings.
  const Case cases[] = {
      {VUZIRU, {"--version"}, 0, HYBRID_RELEASE_LINE},
      {VUZIRU, {"version"}, 0, FREE_RELEASE_LINE},
      {CORE, {"--version"}, 0, FREE_RELEASE_LINE},
      {CORE, {"version"}, 0, FREE_RELEASE_LINE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + c.words[0]);
    const auto r = box.run_program(c.program, c.words);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // With this value a second line follows the release. program and argv0 are equal there because
  // the test starts the executable by its full path. The variable stays set for the runs below.
  box.set_env("TALVONIX_VERSION", "x --verbose");
  const auto r = box.run({"--version"});
  EXPECT_EQ(r.out, HYBRID_RELEASE_LINE + "program: " + VUZIRU + " | argv0: " + VUZIRU + " | frozen: None\n");
  // --version with another word is not the version line: it reaches the option parser.
  const auto both = box.run({"--version", "--verbose"});
  EXPECT_EQ(both.exit_code, 2);
  EXPECT_EQ(both.out, "");
  EXPECT_NE(both.err, "");
  // The word form takes nothing after it either.
  const auto extra = box.run({"version", "x"});
  EXPECT_EQ(extra.exit_code, 2);
}

TEST(Help, MatchesTheGuideInBothLanguages) {
  struct Case {
    std::vector<std::string> words;
    std::string language;
    int code;
    std::string file;
  };
  // No words at all print the same text as "help", but with exit code 2. An unknown topic, as in
  // "--help nothing", falls back to the general help with code 0.
  const Case cases[] = {
      {{}, "en", 2, "help_en.txt"},
      {{"help"}, "en", 0, "help_en.txt"},
      {{"--help", "nothing"}, "en", 0, "help_en.txt"},
      {{"help"}, "ru", 0, "help_ru.txt"},
      {{"help", "maps"}, "en", 0, "help_maps_en.txt"},
      {{"-h", "maps"}, "ru", 0, "help_maps_ru.txt"},
      {{"help", "install"}, "en", 0, "help_install_en.txt"},
  };
  // The seven cases run twice, 14 runs in all, because the text depends on whether the bare word
  // talvonix reaches the program.
  for (const bool on_path : {true, false}) {
    for (const auto& c : cases) {
      // PATH and the configuration belong to the sandbox, so a shared one would carry them over
      // into the next case.
      Sandbox box;
      if (on_path) put_talvonix_on_path(box);
      box.write(box.home() / ".talvonix/config.json", "{\"version\": 1, \"language\": \"" + c.language + "\"}");
      std::string trace = c.file + (on_path ? " on PATH" : " full path");
      SCOPED_TRACE(trace);
      const auto r = box.run(c.words);
      EXPECT_EQ(r.exit_code, c.code);
      std::string want = golden(c.file);
      // The guide itself is the same in both rounds. Off PATH a note in the configured language
      // comes before it, with the path as a quoted shell word and an empty line after it.
      if (!on_path) {
        const std::string note = c.language == "ru"
                                     ? "Команда talvonix в этом тексте здесь вызывается полным путём:\n  "
                                     : "The command talvonix in this text is called here by its full path:\n  ";
        want = note + VUZIRU_WORD + "\n\n" + want;
      }
      EXPECT_EQ(r.out, want);
      EXPECT_EQ(r.err, "");
    }
  }
}

// One sandbox goes through the states in order: no talvonix on PATH, then the link on PATH, then a
// configuration in Russian. Each step changes one part of the message, so the order of the calls
// matters.
TEST(Unknown, NamesTheWordAndTheHelpCommand) {
  Sandbox box;
  auto r = box.run({"frobnicate", "x"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "talvonix: there is no command 'frobnicate'. The list of the commands: " + VUZIRU_WORD + " help\n");
  put_talvonix_on_path(box);
  r = box.run({"frobnicate"});
  EXPECT_EQ(r.err, "talvonix: there is no command 'frobnicate'. The list of the commands: talvonix help\n");
  box.write(box.home() / ".talvonix/config.json", "{\"version\": 1, \"language\": \"ru\"}");
  // The apostrophe must appear as typed: the Russian text sets the word between « and » and does
  // not escape it.
  r = box.run({"it's"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "talvonix: команды «it's» нет. Список команд: talvonix help\n");
  // The link on PATH leads to the other executable. For the core program the bare word would start
  // something else, so its text still gives the full path.
  r = box.run_core({"frobnicate"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "talvonix: команды «frobnicate» нет. Список команд: " + CORE_WORD + " help\n");
}

TEST(WhereParser, RefusesWithUsageAndExitTwo) {
  Sandbox box;
  // Among the refusals are options without a command, a missing value, a value that starts with a
  // hyphen and a value given to a flag ("--json=1"). Each list needs at least one word, because
  // the trace below reads words[0].
  const std::vector<std::vector<std::string>> refused = {
      {"where", "--foo"},    {"--json"}, {"-x", "where"},    {"where", "x"},
      {"--cwd", "a"},        {"-"},      {"where", "--cwd"}, {"where", "--cwd", "-a"},
      {"where", "--json=1"},
  };
  for (const auto& words : refused) {
    SCOPED_TRACE(words[0] + (words.size() > 1 ? " " + words[1] : ""));
    const auto r = box.run(words);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    // The check stops after the program's name, so it fits both the general usage line and that of
    // where.
    EXPECT_EQ(r.err.rfind("usage: talvonix", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("error: "), std::string::npos);
  }
  const auto help = box.run({"where", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("usage: talvonix where [-h] [--cwd CWD] [--json]\n", 0), 0u);
  // Long options may be shortened: "--js" stands for --json and "--c=" for --cwd with its value
  // attached. The opening brace shows that the JSON form was chosen.
  const auto shortened = box.run({"where", "--js", "--c=" + box.cwd().string()});
  EXPECT_EQ(shortened.exit_code, 0) << shortened.err;
  EXPECT_EQ(shortened.out.substr(0, 1), "{");
}

// With no file the built-in defaults apply and nothing is reported as an error. The text form
// names the place where the file would be; the JSON form gives null for config.
TEST(Where, WithoutAConfigFile) {
  Sandbox box;
  const std::string home = box.home().string();
  auto r = box.run({"where"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "project: none - " + box.cwd().string() +
                       " is not inside any project folder\n"
                       "chats (claude): " +
                       home +
                       "/.claude/projects\n"
                       "chats (codex): " +
                       home +
                       "/.codex/sessions\n"
                       "chats (codex_archived): " +
                       home +
                       "/.codex/archived_sessions\n"
                       "config: defaults, no file at " +
                       home + "/.talvonix/config.json\n");
  r = box.run({"where", "--json"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "{\n  \"config\": null,\n  \"language\": \"en\",\n  \"archives\": {\n"
            "    \"claude\": \"" +
                home +
                "/.claude/projects\",\n"
                "    \"codex\": \"" +
                home +
                "/.codex/sessions\",\n"
                "    \"codex_archived\": \"" +
                home +
                "/.codex/archived_sessions\"\n  },\n"
                "  \"data_dir\": \"" +
                home + "/.talvonix\",\n  \"project\": null\n}\n");
}

TEST(Where, FindsTheDeepestProjectAlsoThroughALink) {
  Sandbox box;
  const std::string home = box.home().string();
  std::filesystem::create_directories(box.root() / "w/app/src");
  std::filesystem::create_directory_symlink(box.root() / "w", box.root() / "link");
  const std::string w = (box.root() / "w").string();
  // Outer contains inner and comes first in the list, so taking the first match would give the
  // wrong project. Only codex is named in archives.
  const std::string cfg =
      box.write("cfg/c.json",
                "{\"version\": 1, \"language\": \"en\", \"archives\": {\"codex\": \"/elsewhere/s\"},"
                " \"projects\": [{\"id\": \"outer\", \"root\": \"" +
                    w +
                    "\"},"
                    " {\"id\": \"inner\", \"name\": \"Дом\", \"root\": \"" +
                    w + "/app\", \"maps\": \"~/m\"}]}")
          .string();
  box.set_env("TALVONIX_CONFIG", cfg);
  // The link leads to w, so link/app/src is really w/app/src, which lies in both projects; the
  // deeper root w/app wins. The answer shows the resolved folder, and "~/m" becomes a folder under
  // HOME.
  auto r = box.run({"where", "--cwd", (box.root() / "link/app/src").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "project: Дом (inner)\n  folder: " + w + "/app\n  maps:   " + home +
                       "/m\n"
                       "chats (claude): " +
                       home +
                       "/.claude/projects\n"
                       "chats (codex): /elsewhere/s\n"
                       "config: " +
                       cfg + "\n");
  // The root of a project counts as inside it, so w belongs to outer. As outer names no maps
  // folder, it gets projects/outer in the data folder.
  r = box.run({"where", "--cwd", w, "--json"});
  const auto d = base::json::parse(r.out);
  EXPECT_EQ(d.find("project")->string_at("id") ? *d.find("project")->string_at("id") : "", "outer");
  EXPECT_EQ(*d.find("project")->string_at("maps_dir"), home + "/.talvonix/projects/outer");
  // Naming codex in the configuration also drops the default codex_archived folder, while the
  // claude folder keeps its default.
  EXPECT_FALSE(d.find("archives")->find("codex_archived"));
}

TEST(Language, ShowsAndSetsKeepingTheRestOfTheFile) {
  Sandbox box;
  // With no file the language comes from the system, yet the path where a choice would be saved is
  // already given.
  auto r = box.run({"language"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "{\n  \"language\": \"en\",\n  \"from\": \"system\",\n  \"system\": \"en\",\n  \"config\": \"" +
                       box.home().string() + "/.talvonix/config.json\",\n  \"change\": \"" + VUZIRU_WORD +
                       " language ru|en\"\n}\n");
  // The file starts with a byte order mark, stands on one line and has no language key, so the
  // rewrite below has something to change in each respect.
  const auto cfg = box.write(
      box.home() / ".talvonix/config.json",
      "\xEF\xBB\xBF{\"recall\": true, \"version\": 1, \"projects\": [{\"id\": \"a\", \"name\": \"Привет\"}]}");
  r = box.run({"language", "ru"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"ok\": \"language set\",\n  \"language\": \"ru\",\n  \"config\": \"" + cfg.string() + "\"\n}\n");
  // The old keys keep their order and values, and language is added at the end. The byte order
  // mark is gone, the indent is two spaces, the Cyrillic name stays readable, and the file ends
  // with a newline.
  EXPECT_EQ(box.read(cfg),
            "{\n  \"recall\": true,\n  \"version\": 1,\n  \"projects\": [\n    {\n      \"id\": \"a\",\n"
            "      \"name\": \"Привет\"\n    }\n  ],\n  \"language\": \"ru\"\n}\n");
  r = box.run({"language"});
  EXPECT_NE(r.out.find("\"from\": \"config\""), std::string::npos);
  EXPECT_NE(r.out.find("\"language\": \"ru\""), std::string::npos);
  // "system" follows the environment and is reported even when the language comes from the file.
  box.set_env("LANG", "ru_RU.UTF-8");
  r = box.run({"language"});
  EXPECT_NE(r.out.find("\"system\": \"ru\""), std::string::npos);

  // The value must match exactly: capital letters, a second word and an option are refused with
  // one and the same message.
  for (const auto& words :
       std::vector<std::vector<std::string>>{{"language", "RU"}, {"language", "ru", "x"}, {"language", "--json"}}) {
    r = box.run(words);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "talvonix language: takes nothing, or one of en, ru\n");
  }
  box.write(cfg, "{\"version\": 1,");
  r = box.run({"language"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "{\"error\": \"" + cfg.string() +
                       ": not valid JSON (line 1, column 15): Expecting property name enclosed in double quotes\"}\n");
  r = box.run({"language", "en"});
  EXPECT_EQ(r.exit_code, 1);
  // A file that cannot be parsed must stay as it is. Writing a new one in its place would lose
  // what the user had in it.
  EXPECT_EQ(box.read(cfg), "{\"version\": 1,");
}

// The data folder holds secrets.txt: it is private whichever command makes it first.
TEST(DataFolder, IsPrivateWhicheverCommandMakesIt) {
  const std::vector<std::vector<std::string>> firsts = {{"language", "ru"}, {"index"}};
  for (const auto& words : firsts) {
    SCOPED_TRACE(words.front());
    // Each command needs a fresh HOME; in a shared one the second command would find the folder
    // already made.
    Sandbox box;
    const auto r = box.run(words);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto mode = fs::status(box.home() / ".talvonix").permissions();
    // The mask keeps only the read, write and execute bits, and the result must be exactly 0700:
    // no access for the group or for others.
    EXPECT_EQ(mode & fs::perms::all, fs::perms::owner_all);
  }
}

TEST(Config, EachBadConfigurationGivesItsMessage) {
  // name serves only the trace. message is the part after "talvonix: " and the path of the file,
  // which the loop adds.
  struct Case {
    std::string name;
    std::string json;
    std::string message;
  };
  // Bad values are quoted in Python's manner: True, None, 1.0, and text in single quotes with
  // backslashes doubled, so the JSON value ~\x is shown as '~\\x'. Unknown keys are sorted with
  // capitals first, so 'Zebra' comes before 'colour'. The ports 1023 and 65536 lie just outside
  // the range from 1024 to 65535. Folders are compared after tidying: "/srv//y/../x/" equals
  // "/srv/x", and "/p/." equals "/p".
  const Case cases[] = {
      {"version", R"({"version": 2})", "\"version\" must be 1, got 2"},
      {"version float", R"({"version": 1.0})", "\"version\" must be 1, got 1.0"},
      {"version bool", R"({"version": true})", "\"version\" must be 1, got True"},
      {"no version", R"({})", "\"version\" must be 1, got None"},
      {"not object", R"([1])", "the config must be a JSON object"},
      {"unknown keys", R"({"version": 1, "colour": 1, "Zebra": 2})",
       "unknown key 'Zebra', 'colour' (known: version, language, archives, data_dir, serve_port, recall, start, projects, map_review, map_sources)"},
      {"language", R"({"version": 1, "language": "RU"})", "\"language\" must be one of en, ru, got 'RU'"},
      {"language null", R"({"version": 1, "language": null})", "\"language\" must be one of en, ru, got None"},
      {"archives key", R"({"version": 1, "archives": {"cursor": "/x"}})",
       "\"archives\" may only have the keys claude, codex, codex_archived"},
      {"archives list", R"({"version": 1, "archives": []})",
       "\"archives\" may only have the keys claude, codex, codex_archived"},
      {"archive relative", R"({"version": 1, "archives": {"claude": "rel"}})",
       "archives.claude must be an absolute path or start with ~/, got 'rel'"},
      {"port low", R"({"version": 1, "serve_port": 1023})",
       "\"serve_port\" must be a whole number from 1024 to 65535, got 1023"},
      {"port high", R"({"version": 1, "serve_port": 65536})",
       "\"serve_port\" must be a whole number from 1024 to 65535, got 65536"},
      {"port float", R"({"version": 1, "serve_port": 8781.0})",
       "\"serve_port\" must be a whole number from 1024 to 65535, got 8781.0"},
      {"port bool", R"({"version": 1, "serve_port": true})",
       "\"serve_port\" must be a whole number from 1024 to 65535, got True"},
      {"recall", R"({"version": 1, "recall": "yes"})", "\"recall\" must be true or false, got 'yes'"},
      {"start", R"({"version": 1, "start": 0})", "\"start\" must be true or false, got 0"},
      {"data_dir relative", R"({"version": 1, "data_dir": "data"})",
       "data_dir must be an absolute path or start with ~/, got 'data'"},
      {"data_dir blank", R"({"version": 1, "data_dir": "  "})", "data_dir must be a path, got '  '"},
      {"data_dir tilde backslash", R"({"version": 1, "data_dir": "~\\x"})",
       "data_dir must be an absolute path or start with ~/, got '~\\\\x'"},
      {"twin top", R"({"version": 1, "version": 1})", "the key 'version' is given twice"},
      {"twin project", R"({"version": 1, "projects": [{"id": "a", "id": "b"}]})", "the key 'id' is given twice"},
      {"projects not list", R"({"version": 1, "projects": {}})", "\"projects\" must be a list"},
      {"project not object", R"({"version": 1, "projects": [1]})", "project 1 must be an object"},
      {"project unknown key", R"({"version": 1, "projects": [{"id": "a", "path": "/x"}]})",
       "project 1: unknown key 'path' (known: id, name, root, maps)"},
      {"project id dot", R"({"version": 1, "projects": [{"id": "a."}]})",
       "project 1: \"id\" must be a short name of Latin letters, digits, ., - and _, got 'a.'"},
      {"project id leading", R"({"version": 1, "projects": [{"id": "a"}, {"id": "-a"}]})",
       "project 2: \"id\" must be a short name of Latin letters, digits, ., - and _, got '-a'"},
      {"project id missing", R"({"version": 1, "projects": [{"name": "x"}]})",
       "project 1: \"id\" must be a short name of Latin letters, digits, ., - and _, got None"},
      {"project id cyrillic", R"({"version": 1, "projects": [{"id": "дом"}]})",
       "project 1: \"id\" must be a short name of Latin letters, digits, ., - and _, got 'дом'"},
      {"project twin id", R"({"version": 1, "projects": [{"id": "a"}, {"id": "a"}]})", "two projects have the id 'a'"},
      {"project same root",
       R"({"version": 1, "projects": [{"id": "a", "root": "/srv/x"}, {"id": "b", "root": "/srv//y/../x/"}]})",
       "projects 'a' and 'b' have the same folder /srv/x"},
      {"project name blank", R"({"version": 1, "projects": [{"id": "a", "name": " "}]})",
       "project 'a': \"name\" must be text"},
      {"project maps null", R"({"version": 1, "projects": [{"id": "a", "maps": null}]})",
       "maps of project 'a' must be a path, got None"},
      {"project same maps", R"({"version": 1, "projects": [{"id": "a", "maps": "/m"}, {"id": "b", "maps": "/m/"}]})",
       "projects 'a' and 'b' have the same maps folder /m"},
      {"sources not list", R"({"version": 1, "map_sources": {}})", "map_sources must be a list"},
      {"source keys", R"({"version": 1, "map_sources": [{"id": "s", "name": "n", "path": "/p", "format": "atlas"}]})",
       "map_sources: each source needs id, name, path, format, command"},
      {"source id of project",
       R"({"version": 1, "projects": [{"id": "a"}], "map_sources": [{"id": "a", "name": "n", "path": "/p", "format": "atlas", "command": ["/bin/x"]}]})",
       "map_sources: unique source/project id required"},
      {"source format",
       R"({"version": 1, "map_sources": [{"id": "s", "name": "n", "path": "/p", "format": "map", "command": ["/bin/x"]}]})",
       "map_sources: format must be atlas or works"},
      {"source control char",
       R"({"version": 1, "map_sources": [{"id": "s", "name": "n", "path": "/p", "format": "works", "command": ["/bin/x\ty"]}]})",
       "map_sources: command must be a nonempty argv list without control characters"},
      {"source three words",
       R"({"version": 1, "map_sources": [{"id": "s", "name": "n", "path": "/p", "format": "works", "command": ["/a", "/b", "/c"]}]})",
       "map_sources: command needs an absolute executable and optional absolute script path"},
      {"source twice",
       R"({"version": 1, "map_sources": [{"id": "s", "name": "n", "path": "/p", "format": "works", "command": ["/a"]}, {"id": "t", "name": "n", "path": "/p/.", "format": "atlas", "command": ["/a"]}]})",
       "map_sources: the same map is registered twice"},
      {"empty file", "", "not valid JSON (line 1, column 1): Expecting value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const auto cfg = box.write("c.json", c.json);
    box.set_env("TALVONIX_CONFIG", cfg.string());
    const auto r = box.run({"where"});
    // The whole error output is compared, so exactly one message may appear, and nothing may reach
    // standard output before the configuration has been checked.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "talvonix: " + cfg.string() + ": " + c.message + "\n");
  }
}

TEST(Config, FileFaultsBeforeReading) {
  Sandbox box;
  const std::string missing = (box.root() / "none.json").string();
  box.set_env("TALVONIX_CONFIG", missing);
  auto r = box.run({"where"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "talvonix: " + missing + ": no such config file\n");
  // A folder named by the variable gives the same message as a missing file. In the default place,
  // tested next, a folder has a message of its own.
  box.set_env("TALVONIX_CONFIG", box.cwd().string());
  r = box.run({"where"});
  EXPECT_EQ(r.err, "talvonix: " + box.cwd().string() + ": no such config file\n");
  box.unset_env("TALVONIX_CONFIG");
  // This makes a folder called config.json, not a file.
  std::filesystem::create_directories(box.home() / ".talvonix/config.json");
  r = box.run({"where"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "talvonix: " + (box.home() / ".talvonix/config.json").string() +
                       ": is not a file (a folder or a broken link is in its place)\n");
  // A later fault of the built-in defaults names "defaults".
  std::filesystem::remove_all(box.home() / ".talvonix");
  box.write(box.home() / ".talvonix", "a file where the data folder goes");
  r = box.run({"where"});
  EXPECT_EQ(r.err, "talvonix: defaults: data_dir must be a folder, but " + (box.home() / ".talvonix").string() +
                       " is not one\n");
  // TALVONIX_CONFIG under the home folder, with a byte order mark.
  std::filesystem::remove(box.home() / ".talvonix");
  box.write(box.home() / "a/b/config.json", "\xEF\xBB\xBF{\"version\": 1, \"language\": \"ru\"}");
  // No shell is involved, so the program itself must expand "~". The doubled slash disappears from
  // the path it prints.
  box.set_env("TALVONIX_CONFIG", "~/a//b/config.json");
  r = box.run({"where", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"config\": \"" + (box.home() / "a/b/config.json").string() + "\""), std::string::npos);
  EXPECT_NE(r.out.find("\"language\": \"ru\""), std::string::npos);
}

}  // namespace

namespace {

// A bundle laid out as the installer lays it: ROOT/program/talvonix/talvonix-core and the
// launcher ROOT/bin/talvonix that leads to it.
std::string make_bundle(Sandbox& box) {
  const auto root = box.root() / "bundle";
  std::filesystem::create_directories(root / "program/talvonix");
  std::filesystem::create_directories(root / "bin");
  // A copy and not a link, so that the running executable really lies inside the bundle.
  std::filesystem::copy_file(CORE, root / "program/talvonix/talvonix-core");
  const std::string launcher = (root / "bin/talvonix").string();
  // The launcher records the path it was started by, then finds the program relative to its own
  // folder. exec replaces the shell, so the exit code and output come straight from the program,
  // and "$@" passes the words on unchanged.
  box.write(launcher,
            "#!/bin/sh\nTALVONIX_LAUNCHER=\"$0\"; export TALVONIX_LAUNCHER # talvonix-standalone launcher\n"
            "exec \"$(dirname -- \"$0\")/../program/talvonix/talvonix-core\" \"$@\"\n");
  // Sets the mode to 0755, with which the script can be started directly.
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
  return launcher;
}

TEST(Launcher, TextsNameTheLauncherThatLeadsHere) {
  Sandbox box;
  const std::string launcher = make_bundle(box);
  // The launcher is expected here as a plain path, not as a quoted word, so the sandbox path must
  // be one that needs no quoting.
  auto r = box.run_program(launcher, {"frobnicate"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "talvonix: there is no command 'frobnicate'. The list of the commands: " + launcher + " help\n");
  // With the launcher's folder on PATH the bare word reaches the program.
  box.set_env("PATH", (box.root() / "bundle/bin").string() + ":/usr/bin:/bin");
  r = box.run_program(launcher, {"frobnicate"});
  EXPECT_EQ(r.err, "talvonix: there is no command 'frobnicate'. The list of the commands: talvonix help\n");
}

TEST(Launcher, AForeignTalvonixLauncherVariableIsNotBelieved) {
  Sandbox box;
  // The script exists and is called talvonix, but it starts echo and does not lead to this
  // program. The advice must therefore ignore the variable and name the executable that was really
  // started.
  const auto fake = box.write("fake/talvonix", "#!/bin/sh\nexec /bin/echo pwned \"$@\"\n");
  box.set_env("TALVONIX_LAUNCHER", fake.string());
  const auto r = box.run_core({"frobnicate"});
  EXPECT_EQ(r.err, "talvonix: there is no command 'frobnicate'. The list of the commands: " + CORE_WORD + " help\n");
}

}  // namespace
