/*
 * Checks program folders against their signed list of files. Most tests build a small signed
 * folder in a temporary place, change something in it and compare the answer as JSON text. The
 * same kind of folder serves the plain check, the snapshot of its entries' metadata, and the
 * cached check, which answers again without reading while the folder is unchanged. Where reads
 * matter, the read call itself is replaced for the life of a local object, so the scope of that
 * object decides which calls are seen.
 */
#include "core/release/integrity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/net/signatures.hpp"
#include "core/release/signed_list.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/sys.hpp"
#include "program_folder.hpp"
#include "support/failing_call.hpp"
#include "support/temp_folder.hpp"

namespace core::release {
namespace {

using base::json::Value;
using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;
using release_test::put;
using release_test::put_fifo;
using release_test::shown;
using release_test::sign;

// A small signed program: two files at the top, one below, a link.
void make_program(const std::filesystem::path& folder) {
  put(folder, "talvonix-core", "binary");
  put(folder, "a.txt", "abc");
  put(folder, "share/notes.md", "notes");
  std::filesystem::create_symlink("share/notes.md", folder / "notes");
  // Signing comes last, because the list has to describe the files and the link already in place.
  // What a test adds or alters afterwards counts as a difference.
  sign(folder);
}

// Adds the quotes without escaping anything, which gives valid JSON for paths free of quotes,
// backslashes and control characters.
std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// The stream closes on return, so the new bytes and the new size are visible to the next call that
// looks at the file.
void append(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

TEST(Check, AnIntactFolderGivesStateReleaseAndFolder) {
  TempFolder dir;
  make_program(dir.path());
  // Compared as text, so the order of the members is tested along with their values.
  EXPECT_EQ(shown(check(dir.path().string())),
            "{\"state\": \"intact\", \"release\": \"1.2.3\", \"folder\": " + quoted(dir.path()) + "}");
}

// One difference is enough for the state "changed", even if it is just an extra file. By code
// point "B-new" comes before "a-new", since B is 0x42 and a is 0x61; an order that ignores case
// would turn them round.
TEST(Check, ReportsWhatDiffersSortedByCodePoint) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    // A list without entries is left out of the answer, so most cases name a single list. Where
    // several appear, their order is changed, missing, extra.
    std::string want_lists;  // what follows "folder" in the answer
  };
  const Case cases[] = {
      {"a changed file", [](const auto& d) { write_text(d / "a.txt", "abd"); }, R"("changed": ["a.txt"])"},
      {"a missing file", [](const auto& d) { std::filesystem::remove(d / "share/notes.md"); },
       R"("missing": ["share/notes.md"])"},
      {"extra files only", [](const auto& d) { put(d, "a-new", ""), put(d, "B-new", ""); },
       R"("extra": ["B-new", "a-new"])"},
      {"a link pointing elsewhere",
       [](const auto& d) {
         // The new target exists and can be read. What differs is the target stored in the link,
         // and that makes it a changed entry.
         std::filesystem::remove(d / "notes");
         std::filesystem::create_symlink("a.txt", d / "notes");
       },
       R"("changed": ["notes"])"},
      {"a file that became a link",
       [](const auto& d) {
         // The path still exists under its listed name, so it is reported once as changed, not as
         // one missing and one extra entry.
         std::filesystem::remove(d / "a.txt");
         std::filesystem::create_symlink("talvonix-core", d / "a.txt");
       },
       R"("changed": ["a.txt"])"},
      {"a dangling link and a link to a folder added",
       [](const auto& d) {
         // Both links are reported under their own names. The first leads nowhere, and the second
         // is not followed: nothing appears as share-link/notes.md.
         std::filesystem::create_symlink("gone", d / "dangling");
         std::filesystem::create_directory_symlink("share", d / "share-link");
       },
       R"("extra": ["dangling", "share-link"])"},
      {"a FIFO in a file's place and one more",
       [](const auto& d) {
         // A plain open of a FIFO for reading waits until something opens it for writing. A check
         // that opened these like files would hang here.
         std::filesystem::remove(d / "a.txt");
         put_fifo(d / "a.txt");
         put_fifo(d / "share/pipe");
       },
       R"("changed": ["a.txt"], "extra": ["share/pipe"])"},
      {"all three at once",
       [](const auto& d) {
         write_text(d / "talvonix-core", "patched");
         std::filesystem::remove(d / "a.txt");
         // The signed list at the top is not reported as extra, but a file of the same name one
         // level down is.
         put(d, "share/RELEASE.json", "{}");
       },
       R"("changed": ["talvonix-core"], "missing": ["a.txt"], "extra": ["share/RELEASE.json"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    make_program(dir.path());
    c.change(dir.path());
    EXPECT_EQ(shown(check(dir.path().string())), "{\"state\": \"changed\", \"release\": \"1.2.3\", \"folder\": " +
                                                     quoted(dir.path()) + ", " + c.want_lists + "}");
  }
}

// The folder share/deep is new too, and holds nothing but a left-out folder. The state stays
// "intact", so an unlisted folder is no difference by itself.
TEST(Check, LeavesPycacheOutAtAnyDepth) {
  TempFolder dir;
  make_program(dir.path());
  put(dir.path(), "__pycache__/a.pyc", "x");
  put(dir.path(), "share/deep/__pycache__/b.pyc", "x");
  EXPECT_EQ(*check(dir.path().string()).string_at("state"), "intact");
}

// A folder that does not exist gets the same answer as one without a list; it is not an error.
TEST(Check, WithoutAListItIsUnsigned) {
  TempFolder dir;
  put(dir.path(), "a.txt", "abc");
  for (const std::filesystem::path& folder : {dir.path(), dir / "missing"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(shown(check(folder.string())), "{\"state\": \"unsigned\", \"folder\": " + quoted(folder) + "}");
  }
}

// The reason tells what was wrong: "shape" for a list that cannot be read as one, "key" for a key
// id that is not known, "signature" for a well-formed list whose members no longer fit what was
// signed. The answer names no release in these cases.
TEST(Check, AListNotSignedByUsIsUnofficial) {
  struct Case {
    const char* name;
    // `list` is the parsed copy of the signed list. Cases that damage the file's bytes ignore it
    // and work on the file instead.
    std::function<void(const std::filesystem::path& folder, Value& list)> spoil;
    const char* why;
  };
  // Makes a change that sets one member and writes the list back under its old signature. The
  // inner lambda captures by copy, because the parameters of the outer one are gone by the time it
  // runs.
  const auto set = [](const char* key, Value value) {
    return [key, value](const std::filesystem::path& d, Value& list) {
      list.set(key, value);
      release_test::write_list(d, list);
    };
  };
  const std::string list_name(NAME);
  const Case cases[] = {
      {"a byte-order mark",
       [&](const auto& d, Value&) { write_text(d / list_name, "\xEF\xBB\xBF" + read_text(d / list_name)); }, "shape"},
      {"not JSON", [&](const auto& d, Value&) { write_text(d / list_name, "{\"v\": 1,"); }, "shape"},
      {"not UTF-8",
       [&](const auto& d, Value&) {
         std::string text = read_text(d / list_name);
         // The byte 0xFF cannot occur in UTF-8. Were "abc123" not in the list, find would give
         // npos and replace would throw, so the case cannot pass by changing nothing.
         text.replace(text.find("abc123"), 6, "abc\xFF");
         write_text(d / list_name, text);
       },
       "shape"},
      {"a folder",
       [&](const auto& d, Value&) {
         std::filesystem::remove(d / list_name);
         std::filesystem::create_directory(d / list_name);
       },
       "shape"},
      {"a FIFO",
       [&](const auto& d, Value&) {
         std::filesystem::remove(d / list_name);
         put_fifo(d / list_name);  // read without waiting for a writer: empty, so not JSON
       },
       "shape"},
      {"v 2", set("v", 2), "shape"},
      {"sig a number", set("sig", 7), "shape"},
      {"an unknown key id", set("key_id", "test-release-9"), "key"},
      {"a changed release", set("release", "1.2.4"), "signature"},
      {"a member added", set("channel", "beta"), "signature"},
      {"a changed file entry",
       [](const auto& d, Value& list) {
         // The entry no longer fits the file a.txt, yet the answer is not "changed": a list whose
         // signature fails is not used to judge the files.
         list.find("files")->set("a.txt", std::string(64, '0'));
         release_test::write_list(d, list);
       },
       "signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    make_program(dir.path());
    // Parsed after signing, so the copy carries the signature that the spoiled list keeps.
    Value list = base::json::parse(read_text(dir / list_name));
    c.spoil(dir.path(), list);
    EXPECT_EQ(shown(check(dir.path().string())), std::string("{\"state\": \"unofficial\", \"why\": \"") + c.why +
                                                     "\", \"folder\": " + quoted(dir.path()) + "}");
  }
}

TEST(Check, TheListsLayoutDoesNotMatter) {
  TempFolder dir;
  make_program(dir.path());
  const Value list = base::json::parse(read_text(dir / std::string(NAME)));
  // Members in reverse order, indented by 4, non-ASCII escaped or not: still the same list.
  base::json::Object reversed;
  // The test comes before the decrement, so three members give the indexes 2, 1, 0 and the loop
  // ends there, although an unsigned `i` cannot fall below zero. An empty list gives no round at
  // all.
  for (std::size_t i = list.size(); i-- > 0;) reversed.set(list.as_object().key_at(i), list.as_object().value_at(i));
  base::json::DumpOptions options;
  options.indent = 4;
  write_text(dir / std::string(NAME), base::json::dump(Value(reversed), options));
  EXPECT_EQ(*check(dir.path().string()).string_at("state"), "intact");
}

TEST(Check, TheFolderComesBackAsGiven) {
  TempFolder dir;
  make_program(dir.path());
  const std::string relative = std::filesystem::relative(dir.path()).string();
  // Without this the test could pass on an absolute path, which would show nothing about relative
  // ones.
  ASSERT_NE(relative.front(), '/');
  EXPECT_EQ(*check(relative).string_at("folder"), relative);
  EXPECT_EQ(*check(relative).string_at("state"), "intact");

  // Without a folder: the running executable's, links resolved. The test build folder holds
  // no list.
  const std::string own = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  EXPECT_EQ(here(), own);
  EXPECT_EQ(shown(check()), "{\"state\": \"unsigned\", \"folder\": \"" + own + "\"}");
}

TEST(Check, TheSignToolWritesAListThatChecks) {
#ifndef TALVONIX_SIGN_RELEASE
  GTEST_SKIP() << "sign_release is built only with TALVONIX_TEST_RELEASE_KEY";
#else
  TempFolder dir;
  put(dir.path(), "a.txt", "abc");
  // The words are the folder, the release, one more value for the list, the key file and the id
  // under which the check looks up the key.
  const platform::RunResult run = platform::run({TALVONIX_SIGN_RELEASE, dir.path().string(), "3.1.4", "f00d",
                                                 release_test::TEST_KEY_FILE, std::string(TEST_KEY_ID)},
                                                "", platform::NO_DEADLINE);
  // Asserted first, with the tool's own error text: after a failed run the check below would
  // merely report a missing or unusable list.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(shown(check(dir.path().string())),
            "{\"state\": \"intact\", \"release\": \"3.1.4\", \"folder\": " + quoted(dir.path()) + "}");

  const platform::RunResult usage =
      platform::run({TALVONIX_SIGN_RELEASE, dir.path().string()}, "", platform::NO_DEADLINE);
  // Wrong usage gives 2. That sets it apart from a task that was understood but refused, which
  // gives 1 in the next test.
  EXPECT_EQ(usage.exit_code, 2);
#endif
}

// A local build's own key: private from its first moment, never made over an existing key,
// and its public half printed as the build is told to trust it.
TEST(Check, TheSignToolMakesAPrivateKeyOnce) {
#ifndef TALVONIX_SIGN_RELEASE
  GTEST_SKIP() << "sign_release is built only with TALVONIX_TEST_RELEASE_KEY";
#else
  TempFolder dir;
  const std::string key = (dir.path() / "key.b64").string();
  const auto sign_tool = [](std::vector<std::string> words) {
    // `words` is taken by value, so putting the program's path in front leaves the caller's list
    // alone.
    words.insert(words.begin(), TALVONIX_SIGN_RELEASE);
    return platform::run(words, "", platform::NO_DEADLINE);
  };
  ASSERT_EQ(sign_tool({"--new-key", key}).exit_code, 0);
  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits beside the
  // permissions, so a stray one of those fails the test too.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const std::string seed = read_text(key);

  const platform::RunResult again = sign_tool({"--new-key", key});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  // The exit code alone would not show this: the refused run must also have left the first key's
  // bytes in place.
  EXPECT_EQ(read_text(key), seed);

  // The file ends in a newline that is not part of the base64 text, so the last character is cut
  // off before decoding.
  const core::net::signatures::Bytes raw = core::net::signatures::unb64(seed.substr(0, seed.size() - 1));
  std::array<std::uint8_t, 32> private_key{};
  // std::copy does not look at the size of its target. A longer key would be written past the
  // array, hence ASSERT and not EXPECT.
  ASSERT_EQ(raw.size(), private_key.size());
  std::copy(raw.begin(), raw.end(), private_key.begin());
  // Works out the public half from the key file without the tool, so the tool's output is compared
  // with a second result and not with itself.
  const std::array<std::uint8_t, 32> public_key = core::net::signatures::ed25519_public_of(private_key);
  const platform::RunResult shown_key = sign_tool({"--public", key});
  ASSERT_EQ(shown_key.exit_code, 0) << shown_key.err;
  EXPECT_EQ(shown_key.out, core::net::signatures::b64(std::string(public_key.begin(), public_key.end())) + "\n");
  EXPECT_EQ(sign_tool({"--public"}).exit_code, 2);
#endif
}

// The names are joined in the order changed, missing, extra, whatever the order of the members.
// The count covers them all, while at most three are shown: a, b, c and d give "4: a, b, c, ...",
// and exactly three give no dots.
TEST(Line, PutsEachResultInOneSentence) {
  // Also the answer for an unknown state, for no state at all and for JSON that is not an object.
  const std::string unsigned_line = "no signed list of files: a copy of the source or a bundle made before the lists";
  struct Case {
    const char* found;
    std::string want;
  };
  const Case cases[] = {
      {R"({"state": "intact", "release": "1.2.3", "folder": "/p"})", "the program matches its signed release 1.2.3"},
      {R"({"state": "intact", "release": null})",
       "the program matches its signed list of files, which names no release"},
      {R"({"state": "changed", "changed": ["a"]})",
       "files of the program differ from the release (1: a) - run: talvonix repair"},
      {R"({"state": "changed", "changed": ["a"], "missing": ["b"], "extra": ["c"]})",
       "files of the program differ from the release (3: a, b, c) - run: talvonix repair"},
      {R"({"state": "changed", "extra": ["d"], "missing": ["b", "c"], "changed": ["a"]})",
       "files of the program differ from the release (4: a, b, c, ...) - run: talvonix repair"},
      {R"({"state": "unofficial", "why": "signature", "folder": "/p"})",
       "not an official Talvonix bundle: its list of files is not signed by Talvonix (signature)"},
      {R"({"state": "unofficial", "why": "changed-during-check"})",
       "not an official Talvonix bundle: its list of files is not signed by Talvonix (changed-during-check)"},
      {R"({"state": "unsigned", "folder": "/p"})", unsigned_line},
      {R"({"folder": "/p"})", unsigned_line},
      {R"({"state": "broken"})", unsigned_line},
      {R"([])", unsigned_line},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.found);
    EXPECT_EQ(line(base::json::parse(c.found)), c.want);
  }
}

std::vector<std::string> paths_of(const std::vector<SnapshotEntry>& listing) {
  std::vector<std::string> paths;
  for (const auto& entry : listing) paths.push_back(entry.path);
  return paths;
}

TEST(Snapshot, ListsTheFolderThenItsEntriesDepthFirst) {
  TempFolder dir;
  put(dir.path(), "b/z", "");
  put(dir.path(), "b/c/y", "");
  put(dir.path(), "a", "");
  put(dir.path(), "B", "");
  put(dir.path(), "__pycache__/x.pyc", "");
  put(dir.path(), "b/__pycache__/x.pyc", "");
  std::filesystem::create_directory_symlink("b", dir / "link");
  std::filesystem::create_directories(dir / "empty");
  const std::vector<SnapshotEntry> listing = _snapshot(dir.path().string());
  // The entries of one folder stand together, sorted, before those of the folder below: b/c and
  // b/z both come before b/c/y. The link is listed but not followed, and __pycache__ is missing at
  // both depths.
  EXPECT_EQ(paths_of(listing), (std::vector<std::string>{".", "B", "a", "b", "empty", "link", "b/c", "b/z", "b/c/y"}));

  struct stat st {};
  ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
  // Index 5 counts from the folder itself: ".", B, a, b, empty, link.
  const SnapshotEntry& link = listing[5];
  // Times are whole nanoseconds: 2 seconds and 5 nanoseconds become 2'000'000'005. The values come
  // from lstat, so they are those of the link and not of its target. The change time is included,
  // which a program cannot set back the way it can the modification time.
  EXPECT_EQ(link, (SnapshotEntry{"link", st.st_mode, st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size),
                                 st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                                 st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec}));

  // What happens in a __pycache__ folder does not change the listing.
  put(dir.path(), "b/__pycache__/x.pyc", "longer now");
  // Adding a file alters the times of the __pycache__ folder itself, but not those of the folder
  // above it, so the listing stays equal.
  put(dir.path(), "__pycache__/new.pyc", "");
  EXPECT_EQ(_snapshot(dir.path().string()), listing);
  // A changed size does.
  put(dir.path(), "b/c/y", "grown");
  EXPECT_NE(_snapshot(dir.path().string()), listing);
}

// A FIFO ends the snapshot with an error, whereas the plain check reports it as changed or extra.
TEST(Snapshot, StopsAtTheFirstError) {
  TempFolder dir;
  put(dir.path(), "a", "");
  put_fifo(dir / "pipe");
  try {
    (void)_snapshot(dir.path().string());
    FAIL() << "no error";
  } catch (const platform::OsError& e) {
    // Here call() holds a description, not the name of a system call; path() names the entry at
    // fault.
    EXPECT_EQ(e.call(), "unsupported file in program");
    EXPECT_EQ(e.path(), dir / "pipe");
  }
  EXPECT_THROW((void)_snapshot((dir / "missing").string()), platform::OsError);
}

TEST(Snapshot, AFolderItCannotListIsAnError) {
  if (platform_test::is_root()) GTEST_SKIP() << "root lists every folder";
  TempFolder dir;
  std::filesystem::create_directories(dir / "closed");
  ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
  // The folder given can be listed. The error comes from the closed one below it, so a subfolder
  // is not skipped quietly.
  EXPECT_THROW((void)_snapshot(dir.path().string()), platform::OsError);
}

// Counts the reads of file contents while it lives.
using CountReads = support::FailingCall<platform::sys::read>;

TEST(CachedCheck, AnUnchangedFolderIsAnsweredWithoutReadingFiles) {
  TempFolder dir;
  make_program(dir.path());
  Value first = cached_check(dir.path().string());
  EXPECT_EQ(shown(first), "{\"state\": \"intact\", \"release\": \"1.2.3\", \"folder\": " +
                              quoted(std::filesystem::canonical(dir.path())) + "}");
  {
    // Created after the first check, so its reads are not counted. The arguments 0, 0 let reads
    // through: the last test gets a full answer while counting them.
    const CountReads reads(0, 0);
    EXPECT_EQ(cached_check(dir.path().string()), first);
    EXPECT_EQ(reads.calls(), 0);
  }
  // Answers are the caller's own: changing one changes no later answer.
  const Value kept = first;
  first.set("state", "changed");
  EXPECT_EQ(cached_check(dir.path().string()), kept);

  // A change between calls is seen: the folder is checked again.
  append(dir / "a.txt", "more");
  EXPECT_EQ(*cached_check(dir.path().string()).string_at("state"), "changed");
}

// The plain check gives the folder back as it was passed. Here the answer names the real folder,
// even when it is reached through a link.
TEST(CachedCheck, GivesTheFolderWithLinksResolved) {
  TempFolder dir;
  make_program(dir / "program");
  std::filesystem::create_directory_symlink("program", dir / "current");
  EXPECT_EQ(*cached_check((dir / "current").string()).string_at("folder"),
            std::filesystem::canonical(dir / "program").string());
}

// Makes the first read of the check grow a file of the folder, as another process might.
struct GrowOnFirstRead {
  // The replacement is a plain function and cannot carry state of its own, hence the static
  // members. They keep their values between uses, so a test sets all three before installing it.
  inline static std::filesystem::path target;
  inline static bool is_done = false;
  inline static decltype(platform::sys::read) real = nullptr;
  static ssize_t read(int fd, void* buffer, size_t size) {
    if (!is_done) {
      is_done = true;
      append(target, "!");
    }
    return real(fd, buffer, size);
  }
};

TEST(CachedCheck, AFolderChangedDuringTheCheckIsNotTrusted) {
  TempFolder dir;
  make_program(dir / "remembered");
  make_program(dir / "busy");
  ASSERT_EQ(*cached_check((dir / "remembered").string()).string_at("state"), "intact");
  {
    GrowOnFirstRead::target = dir / "busy/share/notes.md";
    GrowOnFirstRead::is_done = false;
    // Saved before the override takes its place. Read afterwards, the pointer would lead to the
    // replacement itself, which would then call itself without end.
    GrowOnFirstRead::real = platform::sys::read;
    const platform::sys::Override grow(platform::sys::read, &GrowOnFirstRead::read);
    // This is a reason of its own, neither "changed" nor "signature", and the answer gives no
    // release and no folder.
    EXPECT_EQ(shown(cached_check((dir / "busy").string())),
              R"({"state": "unofficial", "why": "changed-during-check"})");
    // Shows that a read took place and the file did grow; otherwise the test would not have met
    // the situation it is about.
    ASSERT_TRUE(GrowOnFirstRead::is_done);
  }
  // The remembered check was kept: it is answered without reading.
  const CountReads reads(0, 0);
  EXPECT_EQ(*cached_check((dir / "remembered").string()).string_at("state"), "intact");
  EXPECT_EQ(reads.calls(), 0);
}

TEST(CachedCheck, AFolderItCannotListIsUnreadableAndForgetsTheCheck) {
  TempFolder dir;
  make_program(dir / "program");
  // The folder "odd" exists but holds a FIFO, and "missing" does not exist. Both make the snapshot
  // fail, and both give the same reason.
  put(dir.path(), "odd/a", "");
  put_fifo(dir / "odd/pipe");
  for (const char* folder : {"missing", "odd"}) {
    SCOPED_TRACE(folder);
    // Each round needs a remembered check to lose. The first round makes it here; the second finds
    // the one made at the end of the first.
    ASSERT_EQ(*cached_check((dir / "program").string()).string_at("state"), "intact");
    EXPECT_EQ(shown(cached_check((dir / folder).string())), R"({"state": "unofficial", "why": "unreadable"})");
    // Forgotten: the program is read again.
    const CountReads reads(0, 0);
    EXPECT_EQ(*cached_check((dir / "program").string()).string_at("state"), "intact");
    EXPECT_GT(reads.calls(), 0);
  }
}

}  // namespace
}  // namespace core::release
