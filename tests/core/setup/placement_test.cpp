/*
 * Drives placement, release reading, version comparison and the folder rename against throwaway
 * bundles in temporary folders. Box supplies a new bundle and a program path; after a placement
 * the tests check what that path holds, what stays beside it and which callbacks ran. The first
 * callback runs while the old copy still stands at the program path, the second once the new copy
 * is there, and an exception from the second brings the old copy back. File system failures are
 * staged through the function pointers in platform::sys, which the whole process shares, so a test
 * that replaces them must put them back.
 */
#include "core/setup/placement.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/connect/install_texts.hpp"
#include "core/setup/fake_bundle.hpp"
#include "platform/os_error.hpp"
#include "platform/sys.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using core::connect::InstallError;

// The renames and exchanges of the swap, answered by `answer` (0: made for real) and then
// shown to `after` (when given) once made, for as long as the hook lives.
class RenameHook {
 public:
  using Answer = std::function<int(const std::string& from, const std::string& to)>;
  using After = std::function<void(const std::string& from, const std::string& to)>;
  // Only one hook may live at a time: a second one would save &call as the real function, and its
  // first call let through would then call itself without end. The platform pointers are
  // redirected last, when the answer and the real functions behind them are already set.
  explicit RenameHook(Answer answer, After after = {})
      : m_real(platform::sys::rename_noreplace), m_real_exchange(platform::sys::rename_exchange) {
    s_answer = std::move(answer);
    s_after = std::move(after);
    s_real = m_real;
    s_real_exchange = m_real_exchange;
    platform::sys::rename_noreplace = &call;
    platform::sys::rename_exchange = &exchange;
  }
  ~RenameHook() {
    // The real functions go back before the answers are cleared; in the other order a call in
    // between would reach an empty std::function, which throws.
    platform::sys::rename_noreplace = m_real;
    platform::sys::rename_exchange = m_real_exchange;
    s_answer = nullptr;
    s_after = nullptr;
  }

 private:
  using Call = int (*)(const char*, const char*);
  static int through(Call real, const char* from, const char* to) {
    // A nonzero answer acts as a failed system call: errno is set, -1 comes back and the disk is
    // not touched, so the caller's own error handling runs as it would for a real failure.
    if (const int e = s_answer(from, to)) {
      errno = e;
      return -1;
    }
    const int done = real(from, to);
    // A failed real call is not shown, so the observer sees just the states that a completed step
    // has left on disk.
    if (done == 0 && s_after) s_after(from, to);
    return done;
  }
  static int call(const char* from, const char* to) { return through(s_real, from, to); }
  static int exchange(const char* a, const char* b) { return through(s_real_exchange, a, b); }
  Call m_real;
  Call m_real_exchange;
  // Static, because the platform pointers are plain function pointers and cannot carry the hook
  // object along with them.
  inline static Answer s_answer;
  inline static After s_after;
  inline static Call s_real = nullptr;
  inline static Call s_real_exchange = nullptr;
};

// The prefix is wider than the placement's own new and old folders: it also catches a file such as
// .talvonix-notes, which one test below relies on.
std::vector<std::string> swap_folders(const fs::path& parent) {
  std::vector<std::string> left;
  for (const auto& name : platform_test::names_in(parent)) {
    if (name.starts_with(".talvonix-")) left.push_back(name);
  }
  return left;
}

// The members are built in this order, so temp must stay first: source and dest take their paths
// from it. Neither dest nor its parent folder exists until old_copy or a placement makes them, so
// a fresh Box stands for a first installation.
struct Box {
  platform_test::TempFolder temp;
  fs::path source = setup_test::fake_bundle(temp.path() / "source", "echo new");
  fs::path dest = temp.path() / "program" / "talvonix";
  void old_copy() { setup_test::fake_bundle(dest, "echo old"); }
  std::string entry() const { return platform_test::read_text(dest / "talvonix-core"); }
};

TEST(Release, ReadsTheVersionLineOfTheInitFile) {
  struct Case {
    std::string text;
    std::optional<std::string> release;
    std::optional<std::vector<std::string>> parts;
  };
  // The string holds 38 digits: with "1." in front the version text is 40 characters long and
  // still reads, and one more digit makes 41, for which no release is found.
  const std::string forty(38, '1');
  // Parts lose leading zeros and trailing zero parts: "1.2.0" gives 1 and 2, "07.0.0" gives just
  // 7. A text such as "1.0-rc1" is still a release but has no parts, so it cannot be ordered by
  // number.
  const Case cases[] = {
      {"__version__ = \"1.2.0\"\n", "1.2.0", std::vector<std::string>{"1", "2"}},
      {"x = 1\n__version__ = \"3\" \t\r\n", "3", std::vector<std::string>{"3"}},
      {"__version__ = \"07.0.0\"", "07.0.0", std::vector<std::string>{"7"}},
      {"__version__ = \"1.0-rc1\"", "1.0-rc1", std::nullopt},
      {"__version__ = \"1.0-rc-1\"", std::nullopt, std::nullopt},
      {"__version__ = '1.0'", std::nullopt, std::nullopt},
      {"__version__= \"1.0\"", std::nullopt, std::nullopt},
      {"__version__ = \"1.0\"\r\r", std::nullopt, std::nullopt},
      {"__version__ = \"1." + forty + "\"", "1." + forty, std::vector<std::string>{"1", forty}},
      {"__version__ = \"1." + forty + "1\"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    platform_test::TempFolder box;
    platform_test::write_text(box.path() / "__init__", c.text);
    const auto got = core::setup::release(box.path().string());
    ASSERT_EQ(got.has_value(), c.release.has_value());
    // Without a release there is no text or parts to compare; that both sides are empty was
    // checked just above.
    if (!got) continue;
    EXPECT_EQ(got->text, *c.release);
    EXPECT_EQ(got->parts, c.parts);
  }
  platform_test::TempFolder box;
  EXPECT_FALSE(core::setup::release((box.path() / "missing").string()));
  EXPECT_EQ(core::setup::release(setup_test::fake_bundle(box.path() / "b", "").string())->text, "1.2.0");
}

TEST(Release, ComparesNumberPartsAsWholeNumbers) {
  using V = std::vector<std::string>;
  EXPECT_TRUE(core::setup::older(V{"1", "9"}, V{"1", "10"}));
  EXPECT_FALSE(core::setup::older(V{"1", "10"}, V{"1", "9"}));
  // When one list is the beginning of the other, the shorter one is older.
  EXPECT_TRUE(core::setup::older(V{"1"}, V{"1", "1"}));
  EXPECT_FALSE(core::setup::older(V{"2"}, V{"2"}));
  // Twenty nines do not fit into 64 bits, so the parts stay digit strings. Compared as plain text,
  // "9..." would come after "1..." and the answer would be the wrong way round.
  EXPECT_TRUE(core::setup::older(V{"99999999999999999999"}, V{"100000000000000000000"}));
}

TEST(Place, PutsANewCopyReadOnlyAndLeavesNoSwapFolder) {
  Box box;
  bool ran_before = false;
  EXPECT_TRUE(core::setup::place(box.source.string(), box.dest.string(), [&] { ran_before = true; }));
  // With no earlier copy there is nothing to swap out, so the first callback is left uncalled.
  EXPECT_FALSE(ran_before);
  EXPECT_EQ(box.entry(), "#!/bin/sh\necho new\n");
  EXPECT_EQ(fs::status(box.dest / "talvonix-bundle.json").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_TRUE(swap_folders(box.dest.parent_path()).empty());
}

TEST(Place, SameFilesOnlyPutTheMarksBack) {
  Box box;
  ASSERT_TRUE(core::setup::place(box.source.string(), box.dest.string()));
  // A __pycache__ folder that appears in the installed copy does not count as a difference; if it
  // did, the second placement would return true and swap the program for an identical one.
  fs::create_directories(box.dest / "__pycache__");
  bool ran = false;
  EXPECT_FALSE(core::setup::place(
      box.source.string(), box.dest.string(), [&] { ran = true; }, [&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(swap_folders(box.dest.parent_path()).empty());
}

TEST(Place, RefusesWhatIsNotOurs) {
  // An empty folder, a plain file and a dangling link. The last one needs a look at the link
  // itself, since a check that follows links would report the path as free.
  const std::function<void(const fs::path&)> makers[] = {
      [](const fs::path& p) { fs::create_directories(p); },
      [](const fs::path& p) { platform_test::write_text(p, "x"); },
      [](const fs::path& p) { fs::create_symlink("gone", p); },
  };
  for (const auto& make : makers) {
    Box box;
    fs::create_directories(box.dest.parent_path());
    make(box.dest);
    try {
      core::setup::place(box.source.string(), box.dest.string());
      ADD_FAILURE() << "no refusal";
    } catch (const InstallError& e) {
      EXPECT_EQ(e.key(), "foreign");
    }
    // The foreign entry still stands under its name, and the refusal left no swap folder beside
    // it.
    EXPECT_EQ(platform_test::names_in(box.dest.parent_path()), std::vector<std::string>{"talvonix"});
  }
}

TEST(Place, SwapsTheOldCopyOutAfterBefore) {
  Box box;
  box.old_copy();
  int before_runs = 0;
  EXPECT_TRUE(core::setup::place(box.source.string(), box.dest.string(), [&] {
    ++before_runs;
    EXPECT_EQ(box.entry(), "#!/bin/sh\necho old\n");  // the new copy is ready beside it
    // One folder holds the finished new copy and the other waits for the old one. Building both
    // first keeps the time between the callback and the swap short.
    EXPECT_EQ(swap_folders(box.dest.parent_path()).size(), 2u);
  }));
  EXPECT_EQ(before_runs, 1);
  EXPECT_EQ(box.entry(), "#!/bin/sh\necho new\n");
  EXPECT_TRUE(swap_folders(box.dest.parent_path()).empty());
}

TEST(Place, KeepsTheOldCopyAsideUntilTheNewOnePassed) {
  Box box;
  box.old_copy();
  bool seen_aside = false;
  EXPECT_THROW(core::setup::place(box.source.string(), box.dest.string(), {},
                                  [&] {
                                    EXPECT_EQ(box.entry(), "#!/bin/sh\necho new\n");
                                    // Just one of the swap folders is expected to hold a copy at
                                    // this point, so the search goes by the entry file and not by
                                    // the folder's name.
                                    for (const auto& name : swap_folders(box.dest.parent_path())) {
                                      const fs::path aside = box.dest.parent_path() / name / "talvonix";
                                      if (fs::exists(aside / "talvonix-core")) {
                                        seen_aside = platform_test::read_text(aside / "talvonix-core") ==
                                                     "#!/bin/sh\necho old\n";
                                      }
                                    }
                                    throw InstallError("not-found", {box.dest.string(), "x"});
                                  }),
               InstallError);
  EXPECT_TRUE(seen_aside);
  EXPECT_EQ(box.entry(), "#!/bin/sh\necho old\n");
  EXPECT_TRUE(swap_folders(box.dest.parent_path()).empty());
}

TEST(Place, AFailedUndoNeverDeletesTheWorkingCopy) {
  Box box;
  box.old_copy();
  bool armed = false;
  const std::string dest = box.dest.string();
  // Until armed is set the hook lets every call through, so the swap itself succeeds. The check
  // then arms it and throws, and the undo, which moves the copy away from the program path, fails
  // with EIO. Both captured variables are declared before the hook and so outlive it.
  RenameHook hook([&](const std::string& from, const std::string&) { return armed && from == dest ? EIO : 0; });
  try {
    core::setup::place(box.source.string(), dest, {}, [&] {
      armed = true;
      throw std::runtime_error("probe failed");
    });
    FAIL() << "no error";
  } catch (const core::setup::PlaceError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("probe failed"), std::string::npos) << text;
    EXPECT_NE(text.find("putting the earlier copy back failed"), std::string::npos) << text;
    // The message ends with the folder that holds the old copy; 9 is the length of " kept in ", so
    // the rest of the text is the path alone.
    const std::string kept_in = text.substr(text.rfind(" kept in ") + 9);
    EXPECT_EQ(platform_test::read_text(fs::path(kept_in) / "talvonix-core"), "#!/bin/sh\necho old\n");
  }
  // The folder with the old copy has to stay, because after the failed undo it is the one place
  // where that copy still exists.
  EXPECT_EQ(swap_folders(box.dest.parent_path()).size(), 1u);
}

// A kill may come between any two steps of the swap: after each rename or exchange that it
// makes, the program path holds a whole copy, the old one or the new one.
TEST(Place, NeverLeavesTheProgramPathEmpty) {
  Box box;
  box.old_copy();
  const std::string dest = box.dest.string();
  std::vector<std::string> seen;
  RenameHook hook([](const std::string&, const std::string&) { return 0; },
                  [&](const std::string&, const std::string&) {
                    // Records what a kill right after this step would leave. A swap by two renames
                    // would record "nothing" and then the new copy; the single entry expected
                    // below therefore also proves that one exchange did the whole swap.
                    seen.push_back(fs::exists(box.dest / "talvonix-core") ? box.entry() : "nothing");
                  });
  EXPECT_TRUE(core::setup::place(box.source.string(), dest));
  EXPECT_EQ(seen, std::vector<std::string>{"#!/bin/sh\necho new\n"});
  EXPECT_TRUE(swap_folders(box.dest.parent_path()).empty());
}

// NFS and some FUSE file systems answer the exchange with EINVAL: the swap still happens, by
// the two renames, and leaves nothing behind.
TEST(Place, AFileSystemWithoutTheExchangeStillSwaps) {
  Box box;
  box.old_copy();
  int before_runs = 0;
  const auto saved = platform::sys::rename_exchange;
  // RenameHook would not do here: its answer sees the two paths but not which call was made, and
  // the plain renames have to keep working. The lambda captures nothing, so it converts to a
  // function pointer.
  platform::sys::rename_exchange = [](const char*, const char*) {
    errno = EINVAL;
    return -1;
  };
  bool placed = false;
  try {
    placed = core::setup::place(box.source.string(), box.dest.string(), [&] { ++before_runs; });
  } catch (...) {
    // The pointer goes back on an exception too, or the tests that follow in this process would
    // run without the exchange.
    platform::sys::rename_exchange = saved;
    throw;
  }
  platform::sys::rename_exchange = saved;
  EXPECT_TRUE(placed);
  EXPECT_EQ(before_runs, 1);
  EXPECT_EQ(box.entry(), "#!/bin/sh\necho new\n");
  EXPECT_TRUE(swap_folders(box.dest.parent_path()).empty());
}

// What a killed placement left beside the program (a new copy half built, or the copy it
// replaced) goes at the next placement, whether that one changes the program or not.
TEST(Place, SwapFoldersOfAKilledRunGoNextTime) {
  for (const bool same : {false, true}) {
    SCOPED_TRACE(same ? "same files" : "new files");
    Box box;
    if (same) {
      ASSERT_TRUE(core::setup::place(box.source.string(), box.dest.string()));
    } else {
      box.old_copy();
    }
    const fs::path parent = box.dest.parent_path();
    setup_test::fake_bundle(parent / ".talvonix-new-k1ll3d" / "talvonix", "echo old");
    fs::create_directories(parent / ".talvonix-old-k1ll3d");
    // It shares the beginning of the name but is no swap folder, so the cleaning must go by more
    // than ".talvonix-" and leave it alone.
    platform_test::write_text(parent / ".talvonix-notes", "not a swap folder");
    // The result tells only whether the program changed; clearing old swap folders does not make
    // it true.
    EXPECT_EQ(core::setup::place(box.source.string(), box.dest.string()), !same);
    EXPECT_EQ(swap_folders(parent), std::vector<std::string>{".talvonix-notes"});
    EXPECT_EQ(box.entry(), "#!/bin/sh\necho new\n");
  }
}

TEST(Place, CopiesLinksAsLinks) {
  Box box;
  platform_test::write_text(box.source / "libreal.so.1", "lib");
  fs::create_symlink("libreal.so.1", box.source / "libreal.so");
  ASSERT_TRUE(core::setup::place(box.source.string(), box.dest.string()));
  ASSERT_TRUE(fs::is_symlink(box.dest / "libreal.so"));
  // The link keeps its relative target, so it points inside the new copy and not back to the
  // source.
  EXPECT_EQ(fs::read_symlink(box.dest / "libreal.so"), "libreal.so.1");
  // A changed link is a change.
  fs::remove(box.source / "libreal.so");
  fs::create_symlink("talvonix-core", box.source / "libreal.so");
  EXPECT_TRUE(core::setup::place(box.source.string(), box.dest.string()));
}

TEST(Rename, WaitsOutOnlyABusyFolder) {
  struct Case {
    int errnum;
    int failures;
    bool renamed;
    int calls;
  };
  // Only the two busy errors are tried again: EBUSY twice and then success makes 3 calls. EACCES
  // and EEXIST come out at the first call, since waiting would not cure them.
  const Case cases[] = {{EBUSY, 2, true, 3}, {ETXTBSY, 1, true, 2}, {EACCES, 1, false, 1}, {EEXIST, 1, false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.errnum));
    platform_test::TempFolder box;
    // The source must exist because the attempt after the staged failures is made for real.
    fs::create_directories(box.path() / "a");
    int calls = 0;
    RenameHook hook([&](const std::string&, const std::string&) { return ++calls <= c.failures ? c.errnum : 0; });
    bool renamed = true;
    try {
      core::setup::_rename((box.path() / "a").string(), (box.path() / "b").string());
    } catch (const platform::OsError& e) {
      renamed = false;
      EXPECT_EQ(e.errnum(), c.errnum);
    }
    EXPECT_EQ(renamed, c.renamed);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(Rename, NeverReplacesAnEmptyFolder) {
  platform_test::TempFolder box;
  fs::create_directories(box.path() / "a");
  fs::create_directories(box.path() / "b");
  // A plain POSIX rename of a folder onto an empty one succeeds and replaces it, so this holds
  // only while _rename goes through the call that refuses an existing target.
  EXPECT_THROW(core::setup::_rename((box.path() / "a").string(), (box.path() / "b").string()), platform::OsError);
  EXPECT_TRUE(fs::exists(box.path() / "a"));
}

TEST(Place, ABusyOldCopyStopsWithBusyAndChangesNothing) {
  Box box;
  box.old_copy();
  const std::string dest = box.dest.string();
  // The program path stays busy at every attempt, so the waiting runs out and the placement
  // reports "busy" with the path, not a bare system error.
  RenameHook hook([&](const std::string& from, const std::string&) { return from == dest ? EBUSY : 0; });
  try {
    core::setup::place(box.source.string(), dest);
    FAIL() << "no refusal";
  } catch (const InstallError& e) {
    EXPECT_EQ(e.key(), "busy");
    EXPECT_EQ(e.args().at(0), dest);
  }
  EXPECT_EQ(box.entry(), "#!/bin/sh\necho old\n");
  EXPECT_TRUE(swap_folders(box.dest.parent_path()).empty());
}

}  // namespace
