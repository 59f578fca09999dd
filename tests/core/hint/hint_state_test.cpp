/*
 * Drives the stored state of a chat's hint through real files in temporary folders, from naming
 * and reading to writing, locking and sweeping. Reading is held to a forgiving rule: what cannot
 * be used comes back as an empty field or an empty state, not as an exception. Writing is checked
 * by the exact bytes, by reading the state back and by what is left in the folder. The lock tests
 * hand _hold a clock of their own, and its calls are also the moments at which another holder lets
 * go or the lock file disappears, so they need no real waiting.
 */
#include "core/hint/hint_state.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.hpp"
#include "platform/clock.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/sys.hpp"
#include "support/temp_folder.hpp"

namespace {

using core::hint::_hold;
using core::hint::_read_state;
using core::hint::_safe;
using core::hint::_state_path;
using core::hint::_sweep;
using core::hint::_write_state;
using core::hint::ChatHintState;
using core::hint::sweep;
using core::hook::OutOfTime;
using core::hook::Told;
using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;

// Gives the expected name of an id that cannot be used as it is: "x-" and the first 16 of the 40
// hex digits of its SHA-1. The name is therefore 18 characters long whatever the length of the id.
std::string hashed(std::string_view bytes) {
  return "x-" + base::digest::hex_digest(base::digest::Algorithm::sha1, bytes).substr(0, 16);
}

// Sets the access and modification times alike, to a whole second. A failed ASSERT here returns
// from this helper alone, so the test that called it still runs on.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Masks off the file type bits, so that the result compares directly with a value such as 0600.
// EXPECT is used because ASSERT cannot stand in a function that returns a value; after a failed
// stat the zeroed struct gives 0.
std::uint32_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

core::config::Config config_in(const std::filesystem::path& data_dir) {
  core::config::Config cfg;
  cfg.data_dir = data_dir.string();
  return cfg;
}

TEST(HintState, SafeNamesOfChatIds) {
  // Eighty characters is the longest id kept as it is: the same id with one more letter is hashed.
  const std::string eighty(80, 'a');
  struct Case {
    std::string id, want;
  };
  // Letters, digits, dot, underscore and hyphen pass unchanged, while a space, a slash, a colon or
  // a non-ASCII letter sends the whole id to the hash. The empty id is hashed too, so a name is
  // never empty. ".." may stay because the state path wraps it in a prefix and a suffix, as in
  // "claude-...json", where it no longer means the parent folder.
  const Case cases[] = {
      {"0f8c2a1e-5b7d-4c3a-9e2f-1a2b3c4d5e6f", "0f8c2a1e-5b7d-4c3a-9e2f-1a2b3c4d5e6f"},
      {"A.b_C-9", "A.b_C-9"},
      {eighty, eighty},
      {eighty + "a", hashed(eighty + "a")},
      {"a b", hashed("a b")},
      {"a/b", hashed("a/b")},
      {"a:b", hashed("a:b")},
      {"..", ".."},
      {"\u0447\u0430\u0442", hashed("\u0447\u0430\u0442")},
      {"", hashed("")},
      {"a\xED\xA0\x80", hashed("a?")},  // a lone surrogate counts as "?"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(_safe(c.id), c.want);
  }
}

TEST(HintState, StatePathsNameTheAssistant) {
  const auto cfg = config_in("/data");
  EXPECT_EQ(_state_path(cfg, "claude", "abc"), "/data/recall/state/claude-abc.json");
  EXPECT_EQ(_state_path(cfg, "codex", "a b"), "/data/recall/state/codex-" + hashed("a b") + ".json");
  // An empty assistant still needs a prefix of its own, and "any" takes its place.
  EXPECT_EQ(_state_path(cfg, "", "abc"), "/data/recall/state/any-abc.json");
}

// What a read should give. A default-made value stands for the empty state, which is why so many
// cases below can end in "{}".
struct Expected {
  std::string compact;
  std::vector<std::string> covered;
  std::vector<Told::Entry> told;
};

// The told entries are compared as a sequence, so their order counts as well as their content.
void expect_state(const ChatHintState& got, const Expected& want) {
  EXPECT_EQ(got.compact, want.compact);
  EXPECT_EQ(got.covered, want.covered);
  EXPECT_EQ(got.told.items(), want.told);
}

TEST(HintState, ReadsWhatItCanAndDropsTheRest) {
  struct Case {
    std::string_view name, bytes;
    Expected want;
  };
  // Damage is contained to different degrees. A null or mixed "covered" loses just the unusable
  // parts, but a number there empties the whole state, the good "told" included. In "told", an
  // entry whose value is not an array is dropped, and an array keeps its strings. With twin keys
  // the later value wins in the earlier place: a, b, a gives a with "y" and then b. Bytes that are
  // not UTF-8 and a leading byte-order mark each cost the whole state.
  const Case cases[] = {
      {"whole",
       R"({"compact": "2024-05-01T10:00:00Z", "covered": ["a1b2c3-4", "a1b2c3-5"], "told": {"app": ["", "fix"]}})",
       {"2024-05-01T10:00:00Z", {"a1b2c3-4", "a1b2c3-5"}, {{"app", {"", "fix"}}}}},
      {"compact a word", R"({"compact": "yesterday"})", {}},
      {"compact a number", R"({"compact": 5})", {}},
      {"compact null", R"({"compact": null, "covered": ["x"]})", {"", {"x"}, {}}},
      {"covered mixed", R"({"covered": ["a", 1, null, "b"]})", {"", {"a", "b"}, {}}},
      {"covered null", R"({"covered": null, "told": {"k": []}})", {"", {}, {{"k", {}}}}},
      {"covered a number", R"({"covered": 7, "told": {"k": []}})", {}},
      {"told entries",
       R"({"told": {"a": "fix", "b": ["fix", 2, "status"], "c": null}})",
       {"", {}, {{"b", {"fix", "status"}}}}},
      {"told not an object", R"({"covered": ["a"], "told": ["b"]})", {"", {"a"}, {}}},
      {"told twin keys", R"({"told": {"a": ["x"], "b": [], "a": ["y"]}})", {"", {}, {{"a", {"y"}}, {"b", {}}}}},
      {"array", R"(["covered"])", {}},
      {"null", "null", {}},
      {"broken", R"({"covered": [)", {}},
      {"not UTF-8", "{\"covered\": [\"\xff\"]}", {}},
      {"byte-order mark", "\xEF\xBB\xBF{\"covered\": [\"a\"]}", {}},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir / "state.json", c.bytes);
    expect_state(_read_state((dir / "state.json").string()), c.want);
  }
  // Nesting far deeper than any state: a parse error, never a stack overflow.
  write_text(dir / "state.json", "{\"told\": " + std::string(200'000, '[') + std::string(200'000, ']') + "}");
  expect_state(_read_state((dir / "state.json").string()), {});
  // A path with no file reads as the empty state, so a caller need not check for the file first.
  expect_state(_read_state((dir / "missing.json").string()), {});
  expect_state(_read_state(dir.path().string()), {});  // a folder
}

TEST(HintState, ReadsNoFileOverOneMebibyte) {
  TempFolder dir;
  const std::string head = R"({"covered": ["a"], "pad": ")";
  const std::string tail = "\"}";
  // The padding fills what the head and the tail leave of STATE_MAX, making the file exactly as
  // large as is still read. "pad" is not a field of the state and is passed over.
  const std::string exact = head + std::string(core::hint::STATE_MAX - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), core::hint::STATE_MAX);
  write_text(dir / "s.json", exact);
  expect_state(_read_state((dir / "s.json").string()), {"", {"a"}, {}});
  // One more byte of padding. The JSON is still valid, so the size alone turns the result into the
  // empty state.
  const std::string over = head + std::string(core::hint::STATE_MAX - head.size() - tail.size() + 1, 'x') + tail;
  write_text(dir / "s.json", over);
  expect_state(_read_state((dir / "s.json").string()), {});
}

TEST(HintState, ReadsNothingFromAFifo) {
  // Opening a fifo for reading would wait for a writer: the reader must not even try.
  TempFolder dir;
  // No writer ever opens this fifo, so a reader that blocked on it would show up as a hanging
  // test, not as a failed expectation.
  ASSERT_EQ(::mkfifo((dir / "s.json").c_str(), 0600), 0);
  expect_state(_read_state((dir / "s.json").string()), {});
}

TEST(HintState, WritesOneCompactObjectOwnerOnly) {
  TempFolder dir;
  // None of the folders below the temporary one exist yet: the write has to make them.
  const std::string path = (dir / "data/recall/state/claude-x.json").string();
  ChatHintState state;
  state.compact = "2024-05-01T10:00:00Z";
  state.covered = {"a1b2c3-4"};
  state.told.put("\u0441\u0435\u0440\u0432\u0435\u0440 app", {"", "fix"});
  _write_state(path, state);
  EXPECT_EQ(read_text(path),
            R"({"compact": "2024-05-01T10:00:00Z", "covered": ["a1b2c3-4"], "told": {"сервер app": ["", "fix"]}})");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dir / "data/recall/state"), 0700u);
  expect_state(_read_state(path),
               {"2024-05-01T10:00:00Z", {"a1b2c3-4"}, {{"\u0441\u0435\u0440\u0432\u0435\u0440 app", {"", "fix"}}}});
  // Only the write's own file is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "data/recall/state")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"claude-x.json"});
}

TEST(HintState, WriteKeepsTheNewestIdsAndTellings) {
  TempFolder dir;
  const std::string path = (dir / "s.json").string();
  ChatHintState state;
  // This makes 20,001 ids, one over what is kept. The oldest stand at the front, so id-0 is the
  // one dropped.
  for (int i = 0; i <= 20'000; ++i) state.covered.push_back("id-" + std::to_string(i));
  for (int i = 0; i <= 1'000; ++i) state.told.put("k" + std::to_string(i), {""});
  // Putting a key again moves it to the end. The order is now k1 to k1000 and then k0, 1,001
  // entries, and dropping the oldest removes k1. That leaves k2 at index 0, k1000 at index 998 and
  // k0 last.
  state.told.put("k0", {"fix"});  // told again: now the most recent
  _write_state(path, state);
  const auto back = _read_state(path);
  // The size is asserted because front() and back() on an empty vector would be undefined.
  ASSERT_EQ(back.covered.size(), 20'000u);
  EXPECT_EQ(back.covered.front(), "id-1");
  EXPECT_EQ(back.covered.back(), "id-20000");
  ASSERT_EQ(back.told.size(), 1'000u);
  EXPECT_EQ(back.told.items().front().first, "k2");
  EXPECT_EQ(back.told.items()[998].first, "k1000");
  EXPECT_EQ(back.told.items().back(), (Told::Entry{"k0", {"fix"}}));
}

TEST(HintState, FailedWritesLeaveTheOldFile) {
  TempFolder dir;
  const std::string path = (dir / "s.json").string();
  write_text(path, R"({"covered": ["old"]})");
  ChatHintState lone;
  // These bytes encode a lone surrogate, so the state cannot be written as UTF-8 text. The failure
  // must come before the old file is replaced.
  lone.covered = {"a\xED\xA0\x80"};  // no UTF-8 form
  _write_state(path, lone);
  EXPECT_EQ(read_text(path), R"({"covered": ["old"]})");
  // A file where the folder should be: nothing thrown, nothing written.
  write_text(dir / "blocker", "");
  _write_state((dir / "blocker/s.json").string(), lone);
  EXPECT_EQ(read_text(dir / "blocker"), "");
}

// Two fsyncs under the chat's lock took most of a second on a busy disk: the state is
// replaced by a rename alone, and a write that fails still leaves no temporary file.
TEST(HintState, WriteNeverWaitsOnTheDisk) {
  TempFolder dir;
  const std::string path = (dir / "s.json").string();
  write_text(path, R"({"covered": ["old"]})");
  ChatHintState state;
  state.covered = {"new"};
  {
    // The braces keep the replacement to this one write. A call to fsync would fail the test by
    // itself, whatever the write made of the error.
    platform::sys::Override no_sync(platform::sys::fsync, [](int) {
      ADD_FAILURE() << "fsync called";
      errno = EIO;
      return -1;
    });
    _write_state(path, state);
  }
  EXPECT_EQ(_read_state(path).covered, std::vector<std::string>{"new"});
  {
    // Each write now fails as on a full disk, so "lost" must not reach the file and the state from
    // the write before has to survive.
    platform::sys::Override full(platform::sys::write, [](int, const void*, size_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    });
    state.covered = {"lost"};
    _write_state(path, state);
  }
  EXPECT_EQ(_read_state(path).covered, std::vector<std::string>{"new"});
  // Looks at the folder after one good and one failed write: a temporary file left by either would
  // appear here.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"s.json"});
}

TEST(HintState, TakesAFreeLockEvenPastTheDeadline) {
  TempFolder dir;
  const std::string path = (dir / "recall/state/claude-x.json").string();
  const std::string lock = path + ".lock";
  // The second of slack allows for file timestamps that lag a little behind the wall clock.
  const std::int64_t before_ns = platform::wall_ns() - 1'000'000'000;
  // The clock stands at 10.0, long past the deadline of 1.0, and the lock is still taken: the
  // first attempt comes before the time is looked at.
  auto fd = _hold(
      path, [] { return 10.0; }, 1.0);
  ASSERT_TRUE(fd.is_open());
  EXPECT_EQ(mode_of(lock), 0600u);
  EXPECT_EQ(mode_of(dir / "recall/state"), 0700u);
  EXPECT_GE(platform::file_info(lock).mtime_ns, before_ns);
  // Held: another open of the lock file cannot take it.
  const auto other = platform::open_lock_file(lock);
  // The lock belongs to the open file and not to the process, which is why a second open within
  // this same test is refused until the first is closed.
  EXPECT_FALSE(platform::try_lock(other.get()));
  fd.reset();
  EXPECT_TRUE(platform::try_lock(other.get()));
}

TEST(HintState, GivesUpOnABusyLockAtTheDeadline) {
  TempFolder dir;
  const std::string path = (dir / "s.json").string();
  write_text(path + ".lock", "");
  const auto holder = platform::open_lock_file(path + ".lock");
  ASSERT_TRUE(platform::try_lock(holder.get()));
  int calls = 0;
  // The order is attempt, clock, decision: the held lock refuses the attempt, the clock says 2.0
  // against a deadline of 1.0, and the wait ends in an exception.
  EXPECT_THROW(_hold(
                   path,
                   [&] {
                     ++calls;
                     return 2.0;
                   },
                   1.0),
               OutOfTime);
  EXPECT_EQ(calls, 1);  // one attempt, one look at the clock
}

TEST(HintState, WaitsForTheLockWhileInTime) {
  TempFolder dir;
  const std::string path = (dir / "s.json").string();
  auto holder = platform::open_lock_file(path + ".lock");
  ASSERT_TRUE(platform::try_lock(holder.get()));
  int calls = 0;
  // The holder lets go while the waiting side looks at the clock for the second time.
  const auto clock = [&] {
    // The attempts before the first and second looks both fail, and the one after the second look
    // succeeds, hence two calls. The time stays at 0.0, so the deadline plays no part.
    if (++calls == 2) holder.reset();
    return 0.0;
  };
  const auto fd = _hold(path, clock, 1.0);
  EXPECT_TRUE(fd.is_open());
  EXPECT_EQ(calls, 2);
}

TEST(HintState, RelocksALockFileSweptAwayMeanwhile) {
  TempFolder dir;
  const std::string path = (dir / "s.json").string();
  const std::string lock = path + ".lock";
  auto holder = platform::open_lock_file(lock);
  ASSERT_TRUE(platform::try_lock(holder.get()));
  // While the hold waits, a sweep deletes the lock file and its holder ends.
  const auto clock = [&] {
    // From here a descriptor already opened by the waiting side points to a file without a name.
    // Locking it would keep nobody out, since the next caller would create and lock a new file. A
    // repeated call is harmless because removing an absent file is no error.
    std::filesystem::remove(lock);
    holder.reset();
    return 0.0;
  };
  const auto fd = _hold(path, clock, 1.0);
  ASSERT_TRUE(fd.is_open());
  const auto held = platform::file_info(fd.get());
  const auto named = platform::file_info(lock);
  // Equal inodes show that the lock held is on the file now found under that name.
  EXPECT_EQ(held.inode, named.inode);
}

TEST(HintState, LocksThroughALinkedLockFile) {
  // A lock file that is a link is locked where it leads, not taken for a swept one again and
  // again.
  TempFolder dir;
  const std::string path = (dir / "s.json").string();
  write_text(dir / "elsewhere", "");
  std::filesystem::create_symlink(dir / "elsewhere", path + ".lock");
  int calls = 0;
  const auto fd = _hold(
      path,
      [&] {
        ++calls;
        return 0.0;
      },
      1.0);
  ASSERT_TRUE(fd.is_open());
  // The lock was free, so the first attempt took it and the clock was not asked.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(platform::file_info(fd.get()).inode, platform::file_info(dir / "elsewhere").inode);
}

TEST(HintState, NoLockWhereTheFolderCannotBeMade) {
  TempFolder dir;
  write_text(dir / "blocker", "");
  const auto fd = _hold((dir / "blocker/state/s.json").string(), [] { return 0.0; }, 1.0);
  // A folder that cannot be made gives a closed descriptor and no exception, so the caller has to
  // ask is_open() to know whether it holds a lock.
  EXPECT_FALSE(fd.is_open());
}

TEST(HintState, SweepDeletesOnlyWhatIsOlderThanTheEdge) {
  TempFolder dir;
  const std::int64_t edge = 1'700'000'000;
  for (const auto* name : {"old.json", "old.json.lock", "x.json.1.2.tmp", "edge.json", "new.json"}) {
    write_text(dir / name, "");
  }
  // The comparison is strict: one second before the edge is deleted, the edge itself is kept. Lock
  // files and temporary files age by the same rule as states.
  set_mtime(dir / "old.json", edge - 1);
  set_mtime(dir / "old.json.lock", edge - 86'400);
  set_mtime(dir / "x.json.1.2.tmp", edge - 1);
  set_mtime(dir / "edge.json", edge);
  set_mtime(dir / "new.json", edge + 1);
  // A folder is kept however old it is, which its time of a day before the edge shows.
  std::filesystem::create_directory(dir / "folder");
  set_mtime(dir / "folder", edge - 86'400);
  EXPECT_EQ(_sweep(dir.path().string(), static_cast<double>(edge)), 3u);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"edge.json", "folder", "new.json"}));
  EXPECT_EQ(_sweep((dir / "missing").string(), static_cast<double>(edge)), 0u);
}

TEST(HintState, SweepOfTheConfiguredStateFolder) {
  TempFolder dir;
  const auto cfg = config_in(dir.path());
  EXPECT_EQ(sweep(cfg), 0u);  // no state folder yet
  const auto folder = dir / "recall/state";
  std::filesystem::create_directories(folder);
  write_text(folder / "a.json", "");
  write_text(folder / "b.json", "");
  const auto now = static_cast<std::int64_t>(platform::wall_seconds());
  // The default age lies between these two, 31 and 29 days, and the day to spare on each side
  // keeps the running time of the test from mattering.
  set_mtime(folder / "a.json", now - 31 * 86'400);
  set_mtime(folder / "b.json", now - 29 * 86'400);
  EXPECT_EQ(sweep(cfg), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder / "a.json"));
  EXPECT_TRUE(std::filesystem::exists(folder / "b.json"));
  // With the age given as 28 days the file of 29 days goes as well.
  EXPECT_EQ(sweep(cfg, 28), 1u);
}

}  // namespace
