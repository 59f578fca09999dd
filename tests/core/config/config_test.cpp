/*
 * Checks reading, changing and loading the configuration, along with the path rules that go with
 * it: the home mark, client folders, folder identity, project ids and the other places of a
 * journal. Most tests write a file into a temporary folder, pass an Environment of their own that
 * points to it, and compare whole messages or whole file contents. The environment is an argument,
 * so the variables of the real process are left alone. Only the last test changes state that
 * outlasts a call, and it takes that back itself.
 */
#include "core/config/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/config/lang.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace config = core::config;
using platform::Environment;

std::string slurp(const std::filesystem::path& p) { return platform::read_file(p); }
// Binary mode keeps the bytes as given, which the cases on line ends and on broken UTF-8 depend
// on.
void put(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Returns an empty string when reading succeeds, so a file accepted by mistake shows up as a
// mismatch with the wanted message. Exceptions of other types pass through and fail the test.
std::string read_error(const std::string& path) {
  try {
    (void)config::_read(path);
  } catch (const config::ConfigError& e) {
    return e.what();
  }
  return "";
}

TEST(ConfigRead, StrictReadingMessages) {
  platform_test::TempFolder dir;
  const std::string p = (dir.path() / "c.json").string();
  struct Case {
    std::string_view bytes, want;
  };
  const Case cases[] = {
      {"", ": not valid JSON (line 1, column 1): Expecting value"},
      {"  \n", ": not valid JSON (line 2, column 1): Expecting value"},
      {"{\"a\": 1,\r\n \"a\": 2}", ": the key 'a' is given twice"},
      {R"({"p": [{"id": 1, "id": 2}], "p": 3})", ": the key 'id' is given twice"},
      {"{\"ключ\": 1, \"ключ\": 2}", ": the key 'ключ' is given twice"},
      {"{\"é\": 1 x}", ": not valid JSON (line 1, column 9): Expecting ',' delimiter"},
      {"{\r\"a\":\r\n}", ": not valid JSON (line 3, column 1): Expecting value"},
      {"{\"a\": \"\xff\"}",
       ": not valid JSON (unreadable text): 'utf-8' codec can't decode byte 0xff in position 7: invalid start byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    put(p, c.bytes);
    EXPECT_EQ(read_error(p), p + std::string(c.want));
  }
  // A byte-order mark is accepted in the configuration, unlike in the marker of a bundle.
  put(p, "\xEF\xBB\xBF{\"version\": 1}");
  EXPECT_EQ(config::_read(p).find("version")->as_int64(), 1);
  EXPECT_EQ(read_error((dir.path() / "missing.json").string()),
            (dir.path() / "missing.json").string() + ": cannot be read: No such file or directory");
  EXPECT_EQ(read_error(dir.path().string()), dir.path().string() + ": cannot be read: Is a directory");
}

TEST(SetLanguage, KeepsEveryOtherKeyAndItsPlace) {
  platform_test::TempFolder dir;
  const auto p = dir.path() / "cfg" / "config.json";
  put(p, "{\"version\": 1, \"language\": \"en\", \"odd\": {\"ключ\": [1.0, -0, \"\\ud800\"]}, \"e\": []}");
  Environment env{{"HOME", dir.path().string()}, {"TALVONIX_CONFIG", p.string()}};
  EXPECT_EQ(config::set_language("ru", env), p.string());
  EXPECT_EQ(slurp(p),
            "{\n  \"version\": 1,\n  \"language\": \"ru\",\n  \"odd\": {\n    \"ключ\": [\n      1.0,\n      0,\n"
            "      \"\\ud800\"\n    ]\n  },\n  \"e\": []\n}\n");
  // What was written reads back as the same value.
  EXPECT_EQ(config::_read(p.string()).find("odd")->find("ключ")->as_array()[2].as_string(), "\xED\xA0\x80");
}

TEST(SetLanguage, CreatesAMissingFileAndRefusesOtherCodes) {
  platform_test::TempFolder dir;
  Environment env{{"HOME", dir.path().string()}};
  // The default place lies below the resolved home folder, so the expected path is resolved as
  // well.
  const auto p = platform::real_path(dir.path()) / ".talvonix" / "config.json";
  EXPECT_EQ(config::set_language("en", env), p.string());
  EXPECT_EQ(slurp(p), "{\n  \"version\": 1,\n  \"language\": \"en\"\n}\n");
  // Codes are compared exactly, so RU in capitals is refused like an unknown language.
  for (std::string_view bad : {"RU", "de", ""}) {
    try {
      config::set_language(bad, env);
      ADD_FAILURE() << bad;
    } catch (const config::ConfigError& e) {
      EXPECT_EQ(std::string(e.what()), "\"language\" must be one of en, ru, got '" + std::string(bad) + "'");
    }
  }
  // A refused code leaves the file as it was. The same goes for a file whose content is a list:
  // there is no place for the key, and the user's text must not be overwritten.
  EXPECT_EQ(slurp(p), "{\n  \"version\": 1,\n  \"language\": \"en\"\n}\n");
  put(p, "[1]");
  EXPECT_THROW(config::set_language("ru", env), config::ConfigError);
  EXPECT_EQ(slurp(p), "[1]");
}

TEST(SetLanguage, WritesThroughALinkedConfig) {
  platform_test::TempFolder dir;
  const auto real = dir.path() / "dotfiles" / "talvonix.json";
  put(real, "{\"version\": 1}");
  const auto link = dir.path() / ".talvonix" / "config.json";
  std::filesystem::create_directories(link.parent_path());
  // Replacing the file at the link's own path would turn the link into a plain file and leave the
  // real one with the old text. Both are checked: the link is still a link, and its target has the
  // new language.
  std::filesystem::create_symlink(real, link);
  config::set_language("ru", Environment{{"HOME", dir.path().string()}, {"TALVONIX_CONFIG", link.string()}});
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(slurp(real), "{\n  \"version\": 1,\n  \"language\": \"ru\"\n}\n");
}

TEST(HomeFolders, ExpandHomeAndClientFolder) {
  platform_test::TempFolder dir;
  const std::string home = platform::real_path(dir.path()).string();
  // An empty USERPROFILE counts as not set, so HOME decides here. At the end of the test a filled
  // one wins over HOME.
  const Environment env{{"HOME", home}, {"USERPROFILE", ""}};
  EXPECT_EQ(config::_home(env), home);
  struct Case {
    std::string in, want;
  };
  // The mark counts only at the start of the text, and extra slashes after it are dropped. A name
  // behind the tilde is looked up as a user; if there is none, the text stays as it is. The last
  // case expects root's home folder to be /root.
  const Case expand[] = {
      {"~", home},
      {"~/", home},
      {"~//", home},
      {"~/a//b/", home + "/a/b"},
      {"x~/a", "x~/a"},
      {"", ""},
      {"~no-such-user-here/x", "~no-such-user-here/x"},
      {"~root", "/root"},
  };
  for (const auto& c : expand) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(config::expand_home(c.in, env), c.want);
  }
  const std::string cwd = platform::current_folder().string();
  // An empty CODEX_HOME falls back to .codex in the home folder, a relative one is taken from the
  // current folder, and ~//etc stays under home and does not become /etc.
  const Case codex[] = {{"", home + "/.codex"},     {"~", home},
                        {"~/c//x/..", home + "/c"}, {"rel/dir", cwd + "/rel/dir"},
                        {"/abs//x/", "/abs/x"},     {"~//etc", home + "/etc"}};
  for (const auto& c : codex) {
    SCOPED_TRACE(c.in);
    Environment e = env;
    e["CODEX_HOME"] = c.in;
    EXPECT_EQ(config::client_folder(home, "codex", e), c.want);
  }
  EXPECT_EQ(config::client_folder(home, "claude", env), home + "/.claude");
  EXPECT_EQ(config::default_path(Environment{{"USERPROFILE", home}, {"HOME", "/nowhere"}}),
            home + "/.talvonix/config.json");
}

TEST(SameFolder, ByIdentityElseByResolvedText) {
  platform_test::TempFolder dir;
  const std::string root = platform::real_path(dir.path()).string();
  std::filesystem::create_directories(root + "/a");
  std::filesystem::create_directory_symlink(root + "/a", root + "/l");
  // Two spellings of an existing folder match because they lead to the same folder on disk. For
  // missing paths only the resolved text is left to compare: /l/../gone/x/ comes to /gone/x, while
  // a difference in case keeps two paths apart.
  EXPECT_TRUE(config::same_folder(root + "/a", root + "/l"));
  EXPECT_TRUE(config::same_folder(root + "/a/", root + "/a/../a"));
  EXPECT_TRUE(config::same_folder(root + "/gone/x", root + "/l/../gone/x/"));
  EXPECT_FALSE(config::same_folder(root + "/gone/X", root + "/gone/x"));
}

// Many paths against one give what same_folder gives for each: files reached through a link
// to them, through a link on the way, by another spelling, hard links, and paths and fixed
// paths that are not there.
TEST(SameFolder, ManyPathsAgainstOneAsEachAlone) {
  platform_test::TempFolder dir;
  const std::string root = platform::real_path(dir.path()).string();
  namespace fs = std::filesystem;
  fs::create_directories(root + "/a/sub");
  fs::create_directory_symlink(root + "/a", root + "/l");
  platform_test::write_text(root + "/a/x.jsonl", "x");
  platform_test::write_text(root + "/a/y.jsonl", "y");
  fs::create_hard_link(root + "/a/x.jsonl", root + "/a/hard.jsonl");
  fs::create_symlink(root + "/a/x.jsonl", root + "/a/sub/to-x.jsonl");
  // Neither this link nor its target can be identified on disk at first sight, so such paths test
  // the comparison by resolved text.
  fs::create_symlink(root + "/a/new.jsonl", root + "/a/sub/to-new.jsonl");  // dangling
  const std::vector<std::string> paths = {
      root + "/a/x.jsonl",   root + "/l/x.jsonl",           root + "/a/./x.jsonl",        root + "/a/hard.jsonl",
      root + "/a/y.jsonl",   root + "/a/sub/to-x.jsonl",    root + "/a/sub/to-new.jsonl", root + "/a/new.jsonl",
      root + "/l/new.jsonl", root + "/a/gone/../new.jsonl", root + "/a/sub/..",           root + "/gone/x.jsonl",
      "relative/x.jsonl",
  };
  for (const std::string fixed : {root + "/a/x.jsonl", root + "/l/new.jsonl", root + "/a/gone/../new.jsonl",
                                  root + "/a/sub/to-x.jsonl", root + "/a", root + "/nowhere/x.jsonl"}) {
    // One object answers for the whole list, so anything it keeps from one call to the next would
    // show as a difference from same_folder, which starts afresh for each pair.
    config::SameFolderAs same(fixed);
    for (const std::string& path : paths) {
      SCOPED_TRACE(fixed + " / " + path);
      EXPECT_EQ(same(path), config::same_folder(path, fixed));
    }
  }
}

TEST(ProjectId, MatchesTheWholeText) {
  struct Case {
    std::string_view id;
    bool want;
  };
  // An id starts with a letter or digit, and dots may only stand singly between parts, so a._b
  // passes while a..b and a. do not. The id ending in a line end is refused because the whole text
  // must match, and the Cyrillic letter because looking like a Latin one is not enough.
  const Case cases[] = {
      {"api", true},  {"A1", true},   {"9", true},      {"shop-api_2", true}, {"a.b.c", true}, {"a._b", true},
      {"", false},    {"-a", false},  {"_a", false},    {".a", false},        {"a.", false},   {"a..b", false},
      {"a b", false}, {"a:b", false}, {"api\n", false}, {"\u0430pi", false},  // a Cyrillic letter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(config::is_id(c.id), c.want);
  }
}

}  // namespace

namespace {

TEST(JournalAliases, NamesTheOtherPlacesOfACodexJournal) {
  core::config::Config cfg;
  cfg.archives = {{"claude", "/h/.claude/projects"},
                  {"codex", "/h/.codex/sessions"},
                  {"codex_archived", "/h/.codex/archived_sessions"}};
  const std::string n = "rollout-2025-01-02T10-00-00-x.jsonl";
  using V = std::vector<std::string>;
  // The first answer keeps the path below the source, the second puts the bare file name straight
  // into the other source.
  EXPECT_EQ(cfg.journal_aliases("/h/.codex/sessions/2025/01/02/" + n),
            (V{"/h/.codex/archived_sessions/2025/01/02/" + n, "/h/.codex/archived_sessions/" + n}));
  // In the other direction the date folders are missing from the path and are taken from the file
  // name: rollout-2025-01-02T... gives 2025/01/02.
  EXPECT_EQ(cfg.journal_aliases("/h/.codex/archived_sessions/" + n),
            (V{"/h/.codex/sessions/" + n, "/h/.codex/sessions/2025/01/02/" + n}));
  EXPECT_EQ(cfg.journal_aliases("/elsewhere/" + n), V{});
  EXPECT_EQ(cfg.journal_aliases("/h/.codex/sessions/other.jsonl"), V{});
  // Beginning with the same text as the source is not enough; sessions-old is a different folder.
  EXPECT_EQ(cfg.journal_aliases("/h/.codex/sessions-old/" + n), V{});
  // Without the archived source there is no second place to name.
  cfg.archives.pop_back();
  EXPECT_EQ(cfg.journal_aliases("/h/.codex/sessions/" + n), V{});
}

// Whether a journal lies inside a source is asked of relpath, as the path rule of the aliases
// has it: only ".." or a path beginning with "../" is outside. A prefix test of the texts once
// took a path written with two leading slashes as outside its source, and the source itself
// (a folder that happens to bear a rollout name) as outside too.
TEST(JournalAliases, InsideTheSourceIsWhatRelpathSaysIsNotAbove) {
  core::config::Config cfg;
  const std::string n = "rollout-2025-01-02T10-00-00-x.jsonl";
  cfg.archives = {{"codex", "/h/sessions"}, {"codex_archived", "/h/" + n}};
  using V = std::vector<std::string>;
  EXPECT_EQ(cfg.journal_aliases("//h/sessions/" + n), (V{"/h/" + n + "/" + n, "/h/" + n + "/2025/01/02/" + n}));
  // Here the journal's path is the source itself, so its path below the source is "." and is
  // joined on as it stands, giving /h/sessions/. as the first answer.
  EXPECT_EQ(cfg.journal_aliases("/h/" + n), (V{"/h/sessions/.", "/h/sessions/" + n, "/h/sessions/2025/01/02/" + n}));
  EXPECT_EQ(cfg.journal_aliases("/h/sessions/../" + n),
            (V{"/h/sessions/.", "/h/sessions/" + n, "/h/sessions/2025/01/02/" + n}));
}

}  // namespace

// Found by fuzzing: a data_dir the system cannot look at (a name longer than a file name may
// be) escaped from load() as an OsError. Like Python's os.path.lexists and isdir, a path that
// cannot be looked at counts as not there; only a data_dir that is there and no folder fails.
TEST(ConfigLoad, DataDirThatCannotBeLookedAtIsNoError) {
  platform_test::TempFolder dir;
  const std::string home = platform::real_path(dir.path()).string();
  const auto p = dir.path() / "config.json";
  const Environment env{{"HOME", home}, {"USERPROFILE", ""}, {"TALVONIX_CONFIG", p.string()}, {"LANG", "C.UTF-8"}};
  put(dir.path() / "a-file", "x");
  // Longer than the 255 bytes that common file systems allow for one name, so looking it up fails
  // with an error other than "not found".
  const std::string too_long(300, 'n');
  struct Case {
    std::string data_dir, want;
  };
  // The third case fails in another way: its parent is a plain file, so nothing below it can be
  // looked up. All three must load with the home mark expanded.
  const Case cases[] = {
      {"~/" + too_long, home + "/" + too_long},
      {"~/" + too_long + "/x", home + "/" + too_long + "/x"},
      {"~/a-file/x", home + "/a-file/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_dir);
    put(p, "{\"version\": 1, \"data_dir\": \"" + c.data_dir + "\"}");
    EXPECT_EQ(config::load(std::nullopt, env).data_dir, c.want);
  }
  // The same file named directly does exist and is no folder, which is the one case here that must
  // fail, with the expanded path in the message.
  put(p, "{\"version\": 1, \"data_dir\": \"~/a-file\"}");
  try {
    config::load(std::nullopt, env);
    ADD_FAILURE() << "a data_dir that is a file was taken";
  } catch (const config::ConfigError& e) {
    EXPECT_EQ(std::string(e.what()), p.string() + ": data_dir must be a folder, but " + home + "/a-file is not one");
  }
}

// A path joined the way Python joins it lets "//etc" replace the home folder; the home mark
// keeps whatever follows "~/" under the home folder, in the file's path rule and in the name
// of the file itself.
TEST(ConfigLoad, HomeMarkFollowedBySlashesStaysUnderHome) {
  platform_test::TempFolder dir;
  const std::string home = platform::real_path(dir.path()).string();
  // Both values would leave the home folder if the rest after ~/ were read as an absolute path:
  // ~//etc/./t must become etc/t below home, not /etc/t.
  put(dir.path() / "c.json", "{\"version\": 1, \"data_dir\": \"~//etc/./t\", \"archives\": {\"claude\": \"~///x/\"}}");
  // The file's own name uses the mark as well. Read as /c.json it would miss the file written
  // above, so the values checked below also prove that it was found under home.
  const Environment env{{"HOME", home}, {"USERPROFILE", ""}, {"TALVONIX_CONFIG", "~//c.json"}, {"LANG", "C.UTF-8"}};
  const config::Config cfg = config::load(std::nullopt, env);
  EXPECT_EQ(cfg.data_dir, home + "/etc/t");
  EXPECT_EQ(cfg.archive("claude"), home + "/x");
}

namespace {

TEST(HandOver, LoadAnswersTheHandedConfigurationUntilTakenBack) {
  platform_test::TempFolder dir;
  const std::string file = (dir.path() / "config.json").string();
  put(file, R"({"version": 1, "language": "en"})");
  Environment env{{"HOME", dir.path().string()}, {"TALVONIX_CONFIG", file}};
  // Its values differ from those in the file, so the language alone tells where an answer came
  // from: ru from the handed configuration, en from disk.
  config::Config mine;
  mine.path = "/nowhere/config.json";
  mine.language = "ru";
  mine.data_dir = "/nowhere/data";
  config::hand_over(mine);
  // Whatever it is asked, even for a file that is not there, it reads nothing.
  for (const auto& asked : {std::optional<std::string>(), std::optional<std::string>("/no/such/file.json")}) {
    const config::Config got = config::load(asked, env);
    EXPECT_EQ(got.path, mine.path);
    EXPECT_EQ(got.language, "ru");
    EXPECT_EQ(got.data_dir, "/nowhere/data");
  }
  // Needed for the tests that follow in the same process too, since load() would otherwise go on
  // answering with mine and ignore their files.
  config::_take_back();
  EXPECT_EQ(config::load(std::nullopt, env).language, "en");
}

}  // namespace
