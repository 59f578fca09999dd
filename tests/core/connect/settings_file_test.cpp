/*
 * Runs read(), dump() and put() on real files in a temporary folder. read() gives the raw bytes
 * together with the parsed document, and put() takes those bytes back to tell whether the file
 * changed in between, so the order is read, edit, dump, put. The refusal tests check that the file
 * and its folder stay as they were. The put() tests also follow the dated copies, permission bits,
 * links and failing system calls, with a frozen clock and replaced calls where the outcome would
 * otherwise depend on the machine.
 */
#include "core/connect/settings_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/connect/install_texts.hpp"
#include "platform/os_error.hpp"
#include "platform/sys.hpp"
#include "support/env_var.hpp"
#include "support/failing_call.hpp"
#include "support/temp_folder.hpp"

namespace core::connect {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using platform_test::names_in;
using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;

// symlink_status() does not follow links, so for a link this would give the mode of the link
// itself.
fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

// The InstallError that `run` throws, or none.
template <typename Run>
std::optional<InstallError> install_error(Run run) {
  // Only InstallError is turned into a value. Anything else, such as platform::OsError, passes
  // through and fails the calling test.
  try {
    run();
  } catch (const InstallError& e) {
    return e;
  }
  return std::nullopt;
}

// A depth of 2 gives "[[]]". An object put around the result adds one more level.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Every refused file gives its key with the path as given and the fault, and stays as it was.
TEST(SettingsRead, RefusesWhatCannotBeWrittenBackUnchanged) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string key;
    std::string fault;  // the second argument; empty for "not-object"
  };
  // The reader gives up at the 1001st open bracket, which is char 1000 counted from zero and
  // column 1001 counted from one.
  const std::string too_deep =
      "maximum recursion depth exceeded while decoding a JSON array from a unicode string: line 1 column 1001 (char "
      "1000)";
  const Case cases[] = {
      {"twin keys", R"({"a": 1, "a": 2})", "not-json", "the key 'a' is given twice"},
      {"inner twin first", R"({"a": 1, "a": {"b\n": 1, "b\n": 2}})", "not-json", "the key 'b\\n' is given twice"},
      {"lone high surrogate", R"({"k": "\ud800"})", "lossy", "the lone surrogate \\ud800 has no UTF-8 form"},
      {"lone low surrogate in a key", R"({"x\uDC00": 1})", "lossy", "the lone surrogate \\udc00 has no UTF-8 form"},
      {"reversed pair", R"({"k": "\ude00\ud83d"})", "lossy", "the lone surrogate \\ude00 has no UTF-8 form"},
      {"real off by one unit", R"({"x": 0.10000000000000001})", "lossy", "0.10000000000000001"},
      {"real too large", R"({"x": [1, 1e400]})", "lossy", "1e400"},
      {"real too small", R"({"x": -1E-400})", "lossy", "-1E-400"},
      {"NaN", R"({"x": {"y": NaN}})", "not-json", "NaN is not a number of JSON"},
      {"-Infinity", R"({"x": -Infinity})", "not-json", "-Infinity is not a number of JSON"},
      {"too deep", nested_arrays(1001), "lossy", too_deep},
      {"empty file", "", "not-json", "Expecting value: line 1 column 1 (char 0)"},
      {"byte-order mark only", "\xEF\xBB\xBF", "not-json", "Expecting value: line 1 column 1 (char 0)"},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "not-json",
       "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
      {"invalid UTF-8", "{\"k\": \"\xFF\"}", "not-json",
       "'utf-8' codec can't decode byte 0xff in position 7: invalid start byte"},
      {"encoded surrogate", "{\"k\": \"\xED\xA0\x80\"}", "not-json",
       "'utf-8' codec can't decode byte 0xed in position 7: invalid continuation byte"},
      {"extra data", "{} {}", "not-json", "Extra data: line 1 column 4 (char 3)"},
      {"top-level array", "[1, 2]", "not-object", ""},
      {"top-level string", "\"text\"", "not-object", ""},
      // The first fault met wins, in the order of the text; surrogates and the top come last.
      {"lossy real before NaN", "[1e400, NaN]", "lossy", "1e400"},
      {"NaN before lossy real", "[NaN, 1e400]", "not-json", "NaN is not a number of JSON"},
      {"lossy real before the twin's object closes", R"({"a": 1, "a": 1e400})", "lossy", "1e400"},
      {"surrogate after NaN", R"({"a": "\ud800", "b": NaN})", "not-json", "NaN is not a number of JSON"},
      {"surrogate before a syntax error", R"(["\ud800",])", "not-json", "Expecting value: line 1 column 11 (char 10)"},
      {"surrogate at a top that is no object", R"(["\ud800"])", "lossy",
       "the lone surrogate \\ud800 has no UTF-8 form"},
  };
  // One folder and one path serve all cases, each case overwriting the bytes of the one before.
  TempFolder dir;
  const std::string path = (dir / "settings.json").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(path, c.bytes);
    const auto error = install_error([&] { (void)read(path); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->key(), c.key);
    const std::vector<std::string> want =
        c.fault.empty() ? std::vector<std::string>{path} : std::vector<std::string>{path, c.fault};
    EXPECT_EQ(error->args(), want);
    EXPECT_EQ(read_text(path), c.bytes);
    // The listing would show a copy or temporary file left behind by a refused read.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
  }
}

TEST(SettingsRead, AFolderOrAnUnreadableFileIsUnreadable) {
  TempFolder dir;
  const std::string folder = (dir / "settings.json").string();
  fs::create_directory(folder);
  // Opening a folder for reading can succeed on POSIX systems, with the error coming only from the
  // read itself. Either way the caller must get an InstallError with the system's message.
  auto error = install_error([&] { (void)read(folder); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->key(), "unreadable");
  EXPECT_EQ(error->args(), (std::vector<std::string>{folder, "Is a directory"}));

  // A plain file where a folder should be: no settings file can be written there either.
  const std::string through = (dir / "file" / "settings.json").string();
  write_text((dir / "file").string(), "x");
  // This has to differ from a missing folder, which read() takes as an empty document: here the
  // path can never become a file while "file" is a plain file.
  error = install_error([&] { (void)read(through); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->key(), "unreadable");
  EXPECT_EQ(error->args(), (std::vector<std::string>{through, "Not a directory"}));

  // Root is not held back by permission bits, so the next check would fail for it. The skip ends
  // the test, which is why this part stands last.
  if (platform_test::is_root()) GTEST_SKIP() << "root reads every file";
  const std::string locked = (dir / "locked.json").string();
  write_text(locked, "{}");
  fs::permissions(locked, fs::perms::none);
  error = install_error([&] { (void)read(locked); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->args(), (std::vector<std::string>{locked, "Permission denied"}));
}

TEST(SettingsRead, TakesWhatComesBackTheSame) {
  TempFolder dir;
  const std::string path = (dir / "settings.json").string();

  // Missing, also behind a missing folder: no bytes and a new empty document each time.
  for (const std::string& missing : {path, (dir / "no" / "settings.json").string()}) {
    ReadFile got = read(missing);
    EXPECT_FALSE(got.raw.has_value());
    EXPECT_EQ(got.document, Value::object());
    // Filling the first result must not show up in the next read, as it would if every missing
    // file shared one empty document.
    got.document.set("filled", 1);
    EXPECT_EQ(read(missing).document, Value::object());
  }

  struct Case {
    std::string bytes;
    std::string stored;  // connect::dump() of what was read
  };
  // These files change in form but not in value, which is where the line to the refused ones runs:
  // 1.50 may become 1.5, and zero with a huge exponent is still exactly zero. A byte-order mark
  // and a CRLF at the end are dropped from the stored text, and a proper surrogate pair becomes
  // one character.
  const Case cases[] = {
      {"\xEF\xBB\xBF{\"a\": 1}", "{\n  \"a\": 1\n}\n"},
      {R"({"r": [1.50, 1e5, 2.5E-3, 0.1, -0.0, 0e999999999999999999]})",
       "{\n  \"r\": [\n    1.5,\n    100000.0,\n    0.0025,\n    0.1,\n    -0.0,\n    0.0\n  ]\n}\n"},
      {R"({"big": -123456789012345678901234567890})", "{\n  \"big\": -123456789012345678901234567890\n}\n"},
      {R"({"pair": "\ud83d\ude00"})", "{\n  \"pair\": \"\xF0\x9F\x98\x80\"\n}\n"},
      {R"({"a": {"b": 1}, "b": 2})", "{\n  \"a\": {\n    \"b\": 1\n  },\n  \"b\": 2\n}\n"},
      {"{}\r\n", "{}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    write_text(path, c.bytes);
    const ReadFile got = read(path);
    // The raw bytes keep what the document loses, mark and line ending included, because put()
    // compares them with the file.
    EXPECT_EQ(got.raw, c.bytes);
    EXPECT_EQ(connect::dump(got.document), c.stored);
  }

  // As deep as the reader goes, the document is still copied and written.
  write_text(path, "{\"deep\": " + nested_arrays(999) + "}");
  // 999 arrays inside the object make 1000 levels, the deepest that passes, since 1001 are
  // refused.
  const std::string stored = connect::dump(read(path).document);
  // The documents are compared and not the texts, since dump() spreads the nested arrays over
  // indented lines.
  EXPECT_EQ(base::json::parse(stored), base::json::parse("{\"deep\": " + nested_arrays(999) + "}"));
}

TEST(SettingsDump, KeepsEveryKeyOrderAndValueOfAnOddDocument) {
  const std::string odd =
      "{ \"z\"  :1,\"a\":{\"\xC3\xA9t\xC3\xA9\":\"\xE6\x97\xA5\\u00e9\\/\x7F\",\"m\":[ ] ,\"b\":{}},"
      "\"ctl\":\"\\u0001\\b\\f\\n\\r\\t\\\"\\\\\\u001f\",\"n\":[12345678901234567890123,-0,1E2,true,false,null]}";
  TempFolder dir;
  const std::string path = (dir / "odd.json").string();
  write_text(path, odd);
  const Value document = read(path).document;
  const std::string stored = connect::dump(document);
  EXPECT_EQ(stored,
            "{\n"
            "  \"z\": 1,\n"
            "  \"a\": {\n"
            "    \"\xC3\xA9t\xC3\xA9\": \"\xE6\x97\xA5\xC3\xA9/\x7F\",\n"
            "    \"m\": [],\n"
            "    \"b\": {}\n"
            "  },\n"
            "  \"ctl\": \"\\u0001\\b\\f\\n\\r\\t\\\"\\\\\\u001f\",\n"
            "  \"n\": [\n"
            "    12345678901234567890123,\n"
            "    0,\n"
            "    100.0,\n"
            "    true,\n"
            "    false,\n"
            "    null\n"
            "  ]\n"
            "}\n");
  // Read again, the stored bytes give the same document, keys in the same order.
  write_text(path, stored);
  const Value again = read(path).document;
  EXPECT_EQ(again, document);
  // The text is compared as well, because it shows the order of the keys whatever == makes of it.
  EXPECT_EQ(connect::dump(again), stored);
}

// The wall clock stopped at 2023-11-14 22:13:20 UTC, with TZ set to UTC, while it lives.
class FrozenClock {
 public:
  // The zone matters as much as the clock: with a local TZ the same second would give another
  // stamp in the copy's name.
  FrozenClock() : m_zone("TZ"), m_clock(platform::sys::clock_gettime, stopped) { m_zone.set("UTC"); }

 private:
  static int stopped(clockid_t clock, struct timespec* out) {
    *out = {};
    // Other clocks, such as the monotonic one, still go to the system, so code that measures time
    // is not stopped with the wall clock.
    if (clock != CLOCK_REALTIME) return ::clock_gettime(clock, out);
    out->tv_sec = 1'700'000'000;
    return 0;
  }
  // Members are destroyed in reverse order, so the clock override goes first and the zone after
  // it.
  support::EnvVar m_zone;
  platform::sys::Override<int(clockid_t, struct timespec*)> m_clock;
};

TEST(SettingsPut, KeepsADatedCopyOfEveryChangeNumberedWithinOneSecond) {
  TempFolder dir;
  const std::string path = (dir / "settings.json").string();
  // Neither "home" nor the folders below it exist yet, so put() has to create the whole chain.
  const std::string copies = (dir / "home" / ".talvonix" / "install-copies").string();
  write_text(path, "v1");
  const FrozenClock clock;
  std::vector<std::string> kept;
  for (const char* next : {"v2", "v3", "v4"}) {
    // Each round hands over the current content as the bytes read, so put() sees no foreign
    // change. The copy holds what is being replaced: the round that writes "v2" keeps "v1".
    const auto copy = put(path, read_text(path), next, copies, "claude-settings.json");
    ASSERT_TRUE(copy.has_value());
    kept.push_back(*copy);
    EXPECT_EQ(read_text(path), next);
  }
  // All three calls fall into the same frozen second. The first copy takes the bare stamp and the
  // later ones get -2 and -3, so no copy overwrites an earlier one.
  const std::string stamp = "claude-settings.json.20231114-221320";
  EXPECT_EQ(kept,
            (std::vector<std::string>{copies + "/" + stamp, copies + "/" + stamp + "-2", copies + "/" + stamp + "-3"}));
  EXPECT_EQ(read_text(kept[0]), "v1");
  EXPECT_EQ(read_text(kept[1]), "v2");
  EXPECT_EQ(read_text(kept[2]), "v3");
  for (const auto& copy : kept) EXPECT_EQ(mode_of(copy), fs::perms::owner_read | fs::perms::owner_write);
  // Settings may hold private values, so the folder is open to its owner only, like the copies in
  // it.
  EXPECT_EQ(mode_of(copies), fs::perms::owner_all);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"home", "settings.json"}));
}

TEST(SettingsPut, RefusesAFileThatChangedSinceItWasRead) {
  TempFolder dir;
  const std::string path = (dir / "settings.json").string();
  const std::string copies = (dir / "copies").string();
  write_text(path, "{\"mine\": 1}\n");
  const ReadFile got = read(path);
  write_text(path, "{\"theirs\": 1}\n");  // another writer, between our read and our put
  auto error = install_error([&] { (void)put(path, got.raw, "{}\n", copies, "s.json"); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->key(), "changed");
  EXPECT_EQ(error->args(), std::vector<std::string>{path});
  EXPECT_EQ(read_text(path), "{\"theirs\": 1}\n");
  // The copy is written before the change is noticed, and from the bytes that were read. It
  // therefore holds "mine", although the file already held "theirs" when put() ran.
  const std::vector<std::string> copy = names_in(copies);
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(read_text(fs::path(copies) / copy[0]), "{\"mine\": 1}\n");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"copies", "settings.json"}));

  // A file that appeared after it was read as missing, or went away, counts as changed too;
  // with nothing read there is nothing to keep.
  const std::string fresh = (dir / "fresh.json").string();
  // A missing file gives no raw bytes, and put() takes that as the claim that there is still no
  // file at this path.
  const ReadFile none = read(fresh);
  write_text(fresh, "{}");
  error = install_error([&] { (void)put(fresh, none.raw, "{\"a\": 1}\n", copies, "fresh.json"); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->key(), "changed");
  EXPECT_EQ(read_text(fresh), "{}");
  // Still the one copy from the first part, as nothing was read here that could be kept.
  EXPECT_EQ(names_in(copies).size(), 1u);
  fs::remove(fresh);
  // The reverse case: bytes are given but the file is gone. put() must refuse and not bring back a
  // file that someone removed.
  EXPECT_TRUE(install_error([&] { (void)put(fresh, "{}", "{}\n", copies, "fresh.json"); }).has_value());
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"copies", "settings.json"}));
}

TEST(SettingsPut, CarriesThePermissionBitsOverAndMakesNewFilesPrivate) {
  TempFolder dir;
  const std::string copies = (dir / "copies").string();
  const std::string shared = (dir / "shared.json").string();
  write_text(shared, "{}");
  // These bits, 0644, differ from the 0600 a new file gets, so the check tells bits carried over
  // from bits set by default.
  const fs::perms bits =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(shared, bits);
  (void)put(shared, read(shared).raw, "{\"a\": 1}\n", copies, "shared.json");
  EXPECT_EQ(mode_of(shared), bits);

  const std::string fresh = (dir / "new.json").string();
  // No file was there before, so there is nothing to copy and put() returns no path.
  EXPECT_EQ(put(fresh, read(fresh).raw, "{\"a\": 1}\n", copies, "new.json"), std::nullopt);
  EXPECT_EQ(read_text(fresh), "{\"a\": 1}\n");
  EXPECT_EQ(mode_of(fresh), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names_in(copies).size(), 1u);  // the shared file's copy only
}

TEST(SettingsPut, ReplacesTheLinksTargetAndKeepsTheLink) {
  TempFolder dir;
  fs::create_directory(dir / "real");
  fs::create_directory(dir / "assistant");
  const fs::path target = dir / "real" / "settings.json";
  const std::string link = (dir / "assistant" / "settings.json").string();
  write_text(target, "{\"a\": 1}");
  // A relative link is resolved from the folder that holds it, here "assistant", and not from the
  // working directory.
  fs::create_symlink("../real/settings.json", link);

  const ReadFile got = read(link);
  EXPECT_EQ(got.raw, "{\"a\": 1}");
  (void)put(link, got.raw, "{\"b\": 2}\n", (dir / "copies").string(), "settings.json");
  // Renaming a new file onto the link's own path would have put a plain file in its place and left
  // the real settings untouched.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../real/settings.json");
  EXPECT_EQ(read_text(target), "{\"b\": 2}\n");
  // Both folders are listed, since a temporary file could be left beside the target or beside the
  // link.
  EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(names_in(dir / "assistant"), std::vector<std::string>{"settings.json"});

  // Errors name the path with the link.
  write_text(link, "[1]");
  const auto error = install_error([&] { (void)read(link); });
  ASSERT_TRUE(error.has_value());
  // The message has to name the path the user knows, even though the bad bytes lie in the target.
  EXPECT_EQ(error->args(), std::vector<std::string>{link});
}

// A failure of the system after the copy is kept passes as it is; the file stays as it was
// and no temporary file is left beside it.
TEST(SettingsPut, SystemFailureLeavesTheFileAsItWas) {
  TempFolder dir;
  const std::string path = (dir / "settings.json").string();
  const std::string copies = (dir / "copies").string();
  write_text(path, "{\"a\": 1}");
  // The lambda repeats the same put() with the same old bytes. The second attempt can reach its
  // own failure only if the first left the file unchanged, as put() would otherwise report it as
  // changed.
  const auto attempt = [&](const char* want_call, int want_errnum) {
    try {
      (void)put(path, "{\"a\": 1}", "{\"a\": 2}\n", copies, "settings.json");
      ADD_FAILURE() << "no error";
    } catch (const platform::OsError& e) {
      EXPECT_EQ(e.call(), want_call);
      EXPECT_EQ(e.errnum(), want_errnum);
    }
  };
  {
    // The 2 lets the first fsync pass and fails the second, so the error strikes after the copy is
    // stored. The enclosing block ends the replacement before the next attempt.
    const support::FailingCall<platform::sys::fsync> fsync_fails(2, EIO);  // the copy's sync passes
    attempt("fsync", EIO);
  }
  {
    // EXDEV is what rename gives across file systems. By now the new content has been written, so
    // this checks the cleanup at the last step.
    const support::FailingCall<platform::sys::rename> rename_fails(1, EXDEV);
    attempt("rename", EXDEV);
  }
  EXPECT_EQ(read_text(path), "{\"a\": 1}");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"copies", "settings.json"}));
  // The number of copies is left open. What counts is that each one holds the old content in full.
  for (const auto& copy : names_in(copies)) EXPECT_EQ(read_text(fs::path(copies) / copy), "{\"a\": 1}");
}

}  // namespace
}  // namespace core::connect
