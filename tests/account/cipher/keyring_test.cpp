/*
 * Runs a Keyring over real files in a temporary folder and checks the text, modes and time stamps
 * it leaves as well as the values it returns. A typical test puts a known file in place, calls a
 * method and reads the file back without the keyring. Where new keys must be predictable, a fixed
 * random source feeds their making, so the whole file can be compared with a known text. Failing
 * system calls are set up inside the test process. Crashes need a second process, so the binary
 * starts itself with environment variables that the global environment reads before the tests.
 */
#include "account/cipher/keyring.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "account/cipher/project.hpp"
#include "account/cipher/vectors.hpp"
#include "account/fixed_random.hpp"
#include "base/errors.hpp"
#include "platform/environment.hpp"
#include "platform/faults.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "support/failing_call.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace cipher = account::cipher;
using account_test::DEVICE_FILE;
using base::json::Value;
using cipher::Blocking;
using cipher::Keyring;
using platform_test::mode_of;
using platform_test::names_in;
using platform_test::read_text;
using platform_test::write_text;

// The crash tests run this binary again with a fault set; the child does one keyring step in
// the folder it is given and exits before any test runs.
class KeyringChild : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto step = platform::get_env("KEYRING_TEST_STEP");
    // In an ordinary run no step is set, and the environment must return here so that the tests go
    // on.
    if (!step) return;
    const std::string folder = platform::get_env("KEYRING_TEST_FOLDER").value_or("");
    Keyring keyring(std::nullopt, std::filesystem::path(folder) / "device.keys");
    if (*step == "remember") keyring.remember_device_id("new-id");
    if (*step == "create") (void)keyring.public_keys();
    // _Exit runs no destructors or exit handlers, so the folder holds just what the step left.
    // Code 0 tells the parent that the step ended before the fault was reached; returning instead
    // would let the child go on to the filtered test.
    std::_Exit(0);
  }
};

// googletest takes ownership of the registered environment and deletes it, so nothing here frees
// it. The initializer of this global registers it before main starts the tests.
[[maybe_unused]] ::testing::Environment* const KEYRING_CHILD = ::testing::AddGlobalTestEnvironment(new KeyringChild);

// A device file as the keyring would have left it: private.
void write_private(const std::filesystem::path& path, std::string_view text) {
  write_text(path, text);
  // permissions() replaces the whole mode by default, so group and other bits are cleared and the
  // file ends at 0600, whatever the umask gave it.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A file's identity and time stamp: a rewrite changes both, so equal means "not written".
std::pair<ino_t, std::int64_t> stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  // ASSERT_EQ can't be used in a function that returns a value. After a failed stat the zeroed
  // struct is returned and the test is already marked as failed.
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return {st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

// googletest builds a new fixture for each test, so every test starts with its own folder and a
// keyring that has read nothing yet.
class KeyringFiles : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return m_folder / "device.keys"; }
  Value stored() const { return base::json::parse(read_text(file())); }
  void write_vector() const { write_private(file(), DEVICE_FILE); }
  // Only the device file and its lock file, both private: no temporary file left behind.
  void expect_only_private_files() const {
    // Call this only after a step that takes the lock: the lock file must exist too, and one name
    // more or less fails the comparison.
    EXPECT_EQ(names_in(m_folder.path()), (std::vector<std::string>{"device.keys", "device.keys.lock"}));
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_EQ(mode_of(m_folder / "device.keys.lock"), 0600u);
  }

  platform_test::TempFolder m_folder;
  // This initializer uses m_folder, so m_folder must stay declared above it; members are built in
  // declaration order. The first argument is the project key file, which this keyring does
  // without.
  Keyring m_keyring{std::nullopt, m_folder / "device.keys"};
};

TEST_F(KeyringFiles, FirstUseMakesAPrivateDeviceFileWithBothKeys) {
  // These reads come before anything that makes keys. They must answer for a missing file without
  // creating it, and without leaving a lock file either.
  EXPECT_EQ(m_keyring.device_id(), std::nullopt);
  EXPECT_FALSE(m_keyring.enrolled());
  EXPECT_TRUE(names_in(m_folder.path()).empty());  // pure readers make nothing

  account_test::FixedRandom fixed(account_test::device_random());
  const cipher::PublicKeys keys = m_keyring.public_keys();
  EXPECT_EQ(read_text(file()), DEVICE_FILE);  // sorted keys, one line, no line break
  EXPECT_EQ(keys, (cipher::PublicKeys{std::string(account_test::BOX_KEY), std::string(account_test::SIGN_KEY)}));
  EXPECT_EQ(m_keyring.fingerprint(), account_test::FINGERPRINT);
  EXPECT_EQ(m_keyring.public_keys(), keys);  // made once, then read
  // The fixed source is used up exactly: making the pair took all of its bytes, and the later
  // fingerprint and second read asked for no more.
  EXPECT_EQ(fixed.left(), 0u);
  expect_only_private_files();
}

// The crash test names this test in its child's filter. googletest sets up global environments
// only when some test is selected, so after a rename here without one there the child would exit
// without doing its step.
TEST_F(KeyringFiles, FingerprintsAPairOfPublicKeys) {
  EXPECT_EQ(cipher::fingerprint("", ""), "e3b0 c442 98fc 1c14 9afb f4c8 996f b924");
  EXPECT_EQ(cipher::fingerprint(account_test::BOX_KEY, account_test::SIGN_KEY), account_test::FINGERPRINT);
  // Five base64 characters can't be decoded: four make a whole group, and the fifth alone carries
  // 6 bits, less than one byte.
  EXPECT_THROW(cipher::fingerprint("Zm9vY", ""), base::ValueError);
  // No file exists yet, so this makes a random pair, and only the shape of the result can be
  // checked.
  const std::string made = m_keyring.fingerprint();
  // 16 bytes give 32 hex digits in eight groups of four, with seven spaces between them: 32 + 7 =
  // 39. The spaces stand at 4, 9, 14 and so on up to 34, which is where i % 5 is 4.
  ASSERT_EQ(made.size(), 39u);
  for (size_t i = 0; i < made.size(); ++i) {
    if (i % 5 == 4) {
      EXPECT_EQ(made[i], ' ');
    } else {
      EXPECT_NE(std::string_view("0123456789abcdef").find(made[i]), std::string_view::npos) << made;
    }
  }
}

TEST_F(KeyringFiles, SignsACommitWithTheDeviceKey) {
  write_vector();
  const std::string hash = "1f58b9145b24d108d7ac38887338b3ea3229833b9c1e418250343f907bfd1047";
  const std::string sig = m_keyring.sign_commit(account_test::PROJECT, account_test::DEVICE, hash);
  EXPECT_EQ(sig, "LGZOThrbThNgyw9P6kN4bq6Hi8TZTMebHRMEqMsYSd/TMAbn80Spv4TGQMSsZXjwVrF0/SffxqNe3l/tWWrZBQ==");
  // Ed25519 signatures are deterministic, so signing the same message again gives the same text.
  // That is also why the signature can be compared with a fixed string above.
  EXPECT_EQ(m_keyring.sign_commit(account_test::PROJECT, account_test::DEVICE, hash), sig);
  // Verification reports a bad signature by throwing, so "no throw" is the whole check. The
  // message is built by commit_message from the same three values that sign_commit was given.
  EXPECT_NO_THROW(cipher::_ed25519_verify(*cipher::_unb64(Value(account_test::SIGN_KEY), "key"),
                                          *cipher::_unb64(Value(sig), "sig"),
                                          cipher::commit_message(account_test::PROJECT, account_test::DEVICE, hash)));
  EXPECT_THROW(m_keyring.sign_commit("x", account_test::DEVICE, hash), std::invalid_argument);
  EXPECT_EQ(read_text(file()), DEVICE_FILE);
}

TEST_F(KeyringFiles, SigningOnAMissingFileMakesTheKeysThatSigned) {
  const std::string sig = m_keyring.sign_commit(account_test::PROJECT, account_test::DEVICE, "00");
  // The keys are random here, so the proof is in the order: sign first, then read the public key.
  // If signing had not saved its pair, public_keys would make another one and the signature would
  // not verify.
  const auto sign_key = cipher::_unb64(Value(m_keyring.public_keys().sign_key), "key");
  EXPECT_NO_THROW(cipher::_ed25519_verify(*sign_key, *cipher::_unb64(Value(sig), "sig"),
                                          cipher::commit_message(account_test::PROJECT, account_test::DEVICE, "00")));
  expect_only_private_files();
}

TEST_F(KeyringFiles, WritesOnlyWhatChangesAndKeepsMembersItDoesNotKnow) {
  // The file has a member the keyring has no use for and a raw non-ASCII letter, and it is written
  // without setting a private mode. The checks at the end show what a save does with each of them.
  write_text(file(), R"({"box": "AAIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH2A=", "extra": {"k": [1, "é"]}, )"
                     R"("sign": "ISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0A="})");
  const auto before = stamp_of(file());
  // The callback's answer decides about the save: false means nothing changed, so the file must
  // not be replaced, not even by the same text.
  m_keyring._with_device([](base::json::Object&) { return false; });
  m_keyring.forget_enrolled();  // not enrolled: nothing to forget
  EXPECT_EQ(stamp_of(file()), before);

  m_keyring.remember_device_id("dev-1");
  EXPECT_EQ(m_keyring.device_id(), "dev-1");
  const auto after_id = stamp_of(file());
  // Remembering the value that is already stored must not write either; the stamp would show it
  // even though the text would be equal.
  m_keyring.remember_device_id("dev-1");
  EXPECT_EQ(stamp_of(file()), after_id);

  m_keyring.remember_enrolled();
  EXPECT_TRUE(m_keyring.enrolled());
  m_keyring.forget_enrolled();
  EXPECT_FALSE(m_keyring.enrolled());
  m_keyring.remember_device_id("dev-2");
  EXPECT_EQ(
      read_text(file()),
      R"({"box": "AAIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH2A=", "enrolled": false, "extra": {"k": [1, "\u00e9"]}, )"
      R"("id": "dev-2", "sign": "ISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0A="})");
  expect_only_private_files();
}

TEST_F(KeyringFiles, ReadsTheEnrolmentNoteAsPythonTruth) {
  struct Case {
    const char* note;
    bool want;
  };
  const Case cases[] = {{"false", false}, {"0", false}, {"\"\"", false},  {"null", false},
                        {"true", true},   {"1", true},  {"\"yes\"", true}};
  // One keyring reads all the rows, so enrolled() has to look at the file on each call: an answer
  // kept from the first row would fail at "true". The file has no keys, and reading the note must
  // not ask for them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    write_text(file(), std::string(R"({"enrolled": )") + c.note + "}");
    EXPECT_EQ(m_keyring.enrolled(), c.want);
  }
}

// What a damaged device file gives: the fault of its kind, and never a silent repair, except
// for the two shapes the keys are made again over.
TEST_F(KeyringFiles, DamagedDeviceFilesFailByKindAndAreNotRepaired) {
  const std::string sign = R"("sign": "ISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0A=")";
  struct Case {
    std::string content;
    std::string kind;
  };
  // Each row breaks one thing. In the sixth, "sign" still has 44 characters but ends in two
  // padding signs, so it decodes to 33 - 2 = 31 bytes and not 32. In the last, "box" has 42
  // characters, which is no multiple of four.
  const Case cases[] = {
      {"", "value"},
      {"{\"box\": ", "value"},
      {"{\"box\": \"\xff\"}", "value"},
      {R"({"box": "AAIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH2A="})", "missing"},
      {R"({"box": 5, )" + sign + "}", "type"},
      {R"({"box": "AAIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH2A=", "sign": "ISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+Pw=="})",
       "value"},
      {R"({"box": "AAIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH2", )" + sign + "}", "value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write_text(file(), c.content);
    std::string kind = "none";
    // The clauses are tried from the top, so the rows also show that the three types are separate:
    // a MissingEntry or TypeError derived from ValueError would be caught as "value" and fail its
    // row.
    try {
      (void)m_keyring.public_keys();
    } catch (const base::ValueError&) {
      kind = "value";
    } catch (const cipher::MissingEntry& e) {
      kind = "missing";
      EXPECT_STREQ(e.what(), "'sign'");
    } catch (const base::json::TypeError&) {
      kind = "type";
    }
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(read_text(file()), c.content);
  }
  // An empty file is not a missing one. Reading and changing it both fail, so a damaged file is
  // not taken for a first use and written over.
  write_text(file(), "");
  EXPECT_THROW(m_keyring.device_id(), base::ValueError);
  EXPECT_THROW(m_keyring.remember_device_id("x"), base::ValueError);
  EXPECT_EQ(read_text(file()), "");
}

TEST_F(KeyringFiles, MakesBothKeysAgainOnlyWhenBoxIsEmptyOrTheFileIsNoObject) {
  for (const std::string& content :
       {std::string(R"({"box": "", "sign": "ISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0A="})"), std::string(R"([1, 2])"),
        std::string(R"({"box": null, "id": "kept"})")}) {
    SCOPED_TRACE(content);
    write_text(file(), content);
    // Each round needs a new source, because making a pair uses the bytes up.
    account_test::FixedRandom fixed(account_test::device_random());
    EXPECT_EQ(m_keyring.public_keys().sign_key, account_test::SIGN_KEY);
    const Value now = stored();
    EXPECT_EQ(*now.string_at("box"), "AAIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH2A=");
    // The id must be there exactly when the row had one. Only the third row does, so new keys are
    // put into the existing object and its other members stay; an array has no members to keep.
    EXPECT_EQ(now.find("id") != nullptr, content.find("kept") != std::string::npos);
    expect_only_private_files();
  }
}

TEST_F(KeyringFiles, AFailingChangeWritesNothingAndFreesTheLock) {
  write_vector();
  // The member is set before the throw, so an unchanged file shows that the callback works on data
  // in memory that is saved only after it returns. The return type must be written out, since a
  // body without a return statement would be deduced as void.
  EXPECT_THROW(m_keyring._with_device([](base::json::Object& data) -> bool {
    data.set("id", "half");
    throw std::runtime_error("no");
  }),
               std::runtime_error);
  EXPECT_EQ(read_text(file()), DEVICE_FILE);
  const auto trust = m_keyring.trust(Blocking::no);
  EXPECT_TRUE(trust);
  expect_only_private_files();
}

// A frame inside a frame of the same keyring on one thread takes no second lock (it would
// wait for itself), and a change that answers false writes nothing.
TEST_F(KeyringFiles, ProjectKeyFramesNestOnOneThread) {
  Keyring keyring(m_folder / "project.keys");
  keyring._with_keys([&](base::json::Object&) {
    keyring._with_keys([](base::json::Object& data) {
      data.set("inner", 1);
      return true;
    });
    // The inner frame has already saved when the outer one answers false, so the inner member must
    // still be in the file afterwards.
    return false;
  });
  EXPECT_EQ(read_text(m_folder / "project.keys"), R"({"inner": 1})");
  EXPECT_EQ(mode_of(m_folder / "project.keys"), 0600u);
  EXPECT_THROW(keyring._with_keys([](base::json::Object&) -> bool { throw std::runtime_error("no"); }),
               std::runtime_error);
  // The failed frame gave its lock back: another keyring's lock on the file is free.
  EXPECT_NO_THROW(cipher::Locked(m_folder / "project.keys", Blocking::no));
}

TEST_F(KeyringFiles, SavingIntoAMissingFolderMakesNothing) {
  Keyring nowhere(std::nullopt, m_folder / "absent" / "device.keys");
  // The keyring does not create folders: saving needs the folder to exist. For a reader, a missing
  // folder is the same as a missing file, so device_id answers nullopt.
  EXPECT_THROW(nowhere.public_keys(), platform::OsError);
  EXPECT_EQ(nowhere.device_id(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(m_folder / "absent"));
}

TEST_F(KeyringFiles, AFolderInThePlaceOfTheFileIsAnErrorNotAMissingFile) {
  std::filesystem::create_directory(file());
  // If this error were taken for "no file", device_id would answer nullopt and hide the problem.
  // Only a path that does not exist may count as first use.
  EXPECT_THROW(m_keyring.device_id(), platform::OsError);
  EXPECT_THROW(m_keyring.public_keys(), platform::OsError);
  EXPECT_TRUE(std::filesystem::is_directory(file()));
}

TEST_F(KeyringFiles, TheDevicePathDefaultsBesideTheProjectKeyFile) {
  const Keyring keyring(m_folder / "project.keys");
  // ".device" is added to the full file name and does not replace its extension.
  EXPECT_EQ(keyring.device_path(), m_folder / "project.keys.device");
  core::config::Config cfg;
  cfg.data_dir = "/data";
  EXPECT_EQ(account::cipher::project::device_keys(cfg), std::filesystem::path("/data/pro/device.keys"));
}

// A failed write at any step leaves the old file and no temporary file (which would hold the
// keys) behind.
template <auto& entry>
void fail_each_call(KeyringFiles& fixture, const std::filesystem::path& file, int errnum) {
  int calls = 0;
  write_text(file, DEVICE_FILE);
  {
    // A start of 0 lets each call through and just counts them. With three calls counted, the loop
    // below runs with from = 1, 2 and 3. The keyring is built inside the block here and below, so
    // that both runs count the same calls.
    support::FailingCall<entry> counting(0, errnum);
    Keyring keyring(std::nullopt, file);
    keyring.remember_device_id("counted");
    calls = counting.calls();
  }
  // With no calls counted the loop would not run at all and the test would pass without checking
  // anything.
  ASSERT_GT(calls, 0);
  for (int from = 1; from <= calls; ++from) {
    SCOPED_TRACE(from);
    // The file is put back for each round, because a round that fails after the move leaves the
    // new file in place.
    write_private(file, DEVICE_FILE);
    {
      support::FailingCall<entry> failing(from, errnum);
      Keyring keyring(std::nullopt, file);
      EXPECT_THROW(keyring.remember_device_id("new-id"), platform::OsError);
    }
    // A sync of the folder fails only after the move: then the new file is whole.
    const std::string now = read_text(file);
    if (now != DEVICE_FILE) {
      EXPECT_EQ(*base::json::parse(now).string_at("id"), "new-id");
    }
    std::vector<std::string> names = names_in(file.parent_path());
    EXPECT_EQ(names, (std::vector<std::string>{"device.keys", "device.keys.lock"}));
    EXPECT_EQ(mode_of(file), 0600u);
  }
}

TEST_F(KeyringFiles, AFailedWriteAtAnyStepLeavesTheOldFileAndNoTemporaryFile) {
  fail_each_call<platform::sys::write>(*this, file(), ENOSPC);
  fail_each_call<platform::sys::fsync>(*this, file(), EIO);
  fail_each_call<platform::sys::rename>(*this, file(), EIO);
  fail_each_call<platform::sys::open>(*this, file(), EACCES);
}

TEST_F(KeyringFiles, TheKeysSurviveACrashAtEveryWriteStep) {
  // Without the built-in faults no child would be killed, and the check on kills at the end of
  // each round would fail.
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  const Value keys = base::json::parse(DEVICE_FILE);
  for (const std::string step : {"remember", "create"}) {
    for (const std::string call : {"open", "write", "fsync", "rename"}) {
      int kills = 0;
      // The loop has no end condition of its own: it goes on until a child ends without being
      // killed. If a step makes two writes, hits 1 and 2 kill it, hit 3 is not reached, and the
      // loop stops with kills at 2.
      for (int hit = 1;; ++hit) {
        SCOPED_TRACE(step + " " + call + ":" + std::to_string(hit));
        // Each round starts from an empty folder, so a temporary file from the last crash can't be
        // mistaken for one from this round.
        std::filesystem::remove_all(m_folder.path());
        std::filesystem::create_directory(m_folder.path());
        if (step == "remember")
          write_private(file(), R"({"box": "AAIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH2A=", "id": "old-id", )"
                                R"("sign": "ISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0A="})");
        platform::Environment env = platform::env_snapshot();
        env["KEYRING_TEST_STEP"] = step;
        env["KEYRING_TEST_FOLDER"] = m_folder.path().string();
        env["TALVONIX_FAULT"] = call + ":" + std::to_string(hit);
        const auto r =
            platform::run({platform::self_exe().string(), "--gtest_filter=KeyringFiles.FingerprintsAPairOfPublicKeys"},
                          "", 60'000, env);
        // Two endings are valid: killed by the fault, or the step finished. Another exit code
        // means that the step itself failed, and then the child's error output is shown.
        ASSERT_TRUE(r.signal == SIGKILL || r.exit_code == 0) << r.err;
        if (step == "remember") {
          // The kill may come before or after the new file takes its place, so either id is right,
          // but both keys must be the old ones in each case.
          const Value now = stored();
          EXPECT_EQ(*now.string_at("box"), *keys.string_at("box"));
          EXPECT_EQ(*now.string_at("sign"), *keys.string_at("sign"));
          EXPECT_TRUE(*now.string_at("id") == "old-id" || *now.string_at("id") == "new-id");
        } else if (std::filesystem::exists(file())) {
          EXPECT_NE(stored().string_at("sign"), nullptr);  // never an empty or torn file
        }
        // What a crash leaves of a temporary file is private and named after the device file,
        // so copies of the memory folder leave it out with the file.
        for (const std::string& name : names_in(m_folder.path())) {
          EXPECT_TRUE(name.starts_with("device.keys")) << name;
          EXPECT_EQ(mode_of(m_folder / name), 0600u) << name;
        }
        if (std::filesystem::exists(file())) {
          Keyring after(std::nullopt, file());
          EXPECT_NO_THROW(after.public_keys());
        }
        if (r.signal == 0) break;
        ++kills;
        // This bounds the loop in case a fault kills the child whatever number it is given.
        ASSERT_LT(hit, 20);
      }
      // A call that never killed the child was not tested; this catches a step that no longer
      // makes it.
      EXPECT_GT(kills, 0) << step << " " << call;
    }
  }
}

TEST_F(KeyringFiles, ANonBlockingLockOrTrustOnABusyFileHoldsNothing) {
  write_vector();
  // The second holder must be another Keyring object, since the first one would count as nested in
  // its own trust. Both live in one process, so the lock has to keep out other objects and not
  // just other processes.
  Keyring other(std::nullopt, file());
  {
    const auto held = m_keyring.trust();
    ASSERT_TRUE(held);
    try {
      cipher::Locked busy(file(), Blocking::no);
      ADD_FAILURE() << "locked twice";
    } catch (const cipher::KeyFileBusy& e) {
      EXPECT_STREQ(e.what(), "the key file is busy");
    }
    {
      // A busy file is an ordinary answer here: trust returns something that tests false, where
      // Locked throws. The block destroys it before the next check, which shows that its end did
      // not free the lock of the first keyring.
      const auto refused = other.trust(Blocking::no);
      EXPECT_FALSE(refused);
    }
    // The refused trust released nothing: the first keyring still holds the lock.
    EXPECT_THROW(cipher::Locked(file(), Blocking::no), cipher::KeyFileBusy);
    // Inside its own trust the keyring changes the file without waiting for itself.
    m_keyring.remember_device_id("inside");
    {
      const auto nested = m_keyring.trust();
      EXPECT_TRUE(nested);
    }
    // The nested trust released nothing either.
    EXPECT_THROW(cipher::Locked(file(), Blocking::no), cipher::KeyFileBusy);
  }
  EXPECT_NO_THROW(cipher::Locked(file(), Blocking::no));
  EXPECT_EQ(other.device_id(), "inside");
}

TEST_F(KeyringFiles, ASecondKeyringOverTheSameFileWaitsForTheFirst) {
  write_vector();
  std::atomic<bool> is_done{false};
  // Declared outside the block so that join comes after the trust has ended. Joining inside would
  // hang, as the thread waits for the lock held there.
  std::thread second;
  {
    const auto held = m_keyring.trust();
    ASSERT_TRUE(held);
    second = std::thread([&] {
      Keyring other(std::nullopt, file());
      other.remember_device_id("second");
      is_done = true;
    });
    m_keyring.remember_device_id("first");
    // The pause gives the thread time to reach the lock. A slow machine can't make the next check
    // fail, because the thread can't finish while the trust is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(is_done);
    EXPECT_EQ(m_keyring.device_id(), "first");
  }
  second.join();
  EXPECT_TRUE(is_done);
  // The first keyring sees the other one's change, so it reads the file again and does not answer
  // from its own last write.
  EXPECT_EQ(m_keyring.device_id(), "second");
}

TEST_F(KeyringFiles, PinsTheFirstSigningKeyOfADevice) {
  EXPECT_EQ(m_keyring.pinned("A"), std::nullopt);
  // pin answers whether the key given is now the pinned one: true for a first key, true without a
  // write for the same key, and false for another key, which leaves the first in place.
  EXPECT_TRUE(m_keyring.pin("A", "K"));
  const auto pinned = stamp_of(file());
  EXPECT_TRUE(m_keyring.pin("A", "K"));
  EXPECT_EQ(stamp_of(file()), pinned);
  EXPECT_FALSE(m_keyring.pin("A", "L"));
  EXPECT_EQ(m_keyring.pinned("A"), "K");
  expect_only_private_files();
}

TEST_F(KeyringFiles, TrustsOnlyDevicesWithTheirPinnedKey) {
  // A device without a pin is pinned by this call, so "A" now has "K". "B" is pinned to "M"
  // beforehand, and so "N" is refused below.
  EXPECT_TRUE(m_keyring.add_trusted("A", "box-1", "K"));
  EXPECT_EQ(m_keyring.pinned("A"), "K");
  EXPECT_TRUE(m_keyring.add_trusted("A", "box-2", "K"));  // a new box key replaces the old
  EXPECT_TRUE(m_keyring.pin("B", "M"));
  EXPECT_FALSE(m_keyring.add_trusted("B", "box-3", "N"));

  base::json::Object trusted = m_keyring.trusted();
  EXPECT_EQ(base::json::dump(Value(trusted)), R"({"A": {"box_key": "box-2", "sign_key": "K"}})");
  trusted.set("C", Value::object());  // a copy: the file does not change with it
  EXPECT_EQ(m_keyring.trusted().size(), 1u);
}

TEST_F(KeyringFiles, RecordsTheHighestEpochGivenAndForgetsItWithTheDevice) {
  EXPECT_EQ(m_keyring.gave("P", "A"), 0);
  m_keyring.remember_gave("P", "A", 3);
  const auto given = stamp_of(file());
  // A lower or equal epoch is not stored and does not touch the file: after 3, both 2 and 3 leave
  // it as it is, while 5 replaces it.
  m_keyring.remember_gave("P", "A", 2);
  m_keyring.remember_gave("P", "A", 3);
  EXPECT_EQ(stamp_of(file()), given);
  EXPECT_EQ(m_keyring.gave("P", "A"), 3);
  m_keyring.remember_gave("P", "A", 5);
  m_keyring.remember_gave("Q", "A", 1);
  m_keyring.remember_gave("Q", "B", 4);
  EXPECT_EQ(m_keyring.gave("P", "A"), 5);
  EXPECT_EQ(m_keyring.gave("R", "A"), 0);

  ASSERT_TRUE(m_keyring.add_trusted("A", "box", "K"));
  // The epochs are stored by the first name and then by device, so dropping "A" has to go through
  // both "P" and "Q" and leave "B" under "Q" alone.
  m_keyring.drop_trusted("A");
  EXPECT_TRUE(m_keyring.trusted().empty());
  EXPECT_EQ(m_keyring.gave("P", "A"), 0);
  EXPECT_EQ(m_keyring.gave("Q", "A"), 0);
  EXPECT_EQ(m_keyring.gave("Q", "B"), 4);
  EXPECT_EQ(m_keyring.pinned("A"), "K");  // the pin outlives the trust
  EXPECT_FALSE(m_keyring.add_trusted("A", "box", "L"));

  const auto dropped = stamp_of(file());
  m_keyring.drop_trusted("unknown");
  EXPECT_EQ(stamp_of(file()), dropped);

  // A given epoch written by hand as text still reads as its number; another value is refused.
  Value data = stored();
  data.set("gave", base::json::parse(R"({"P": {"A": "7", "B": [1]}})"));
  write_private(file(), base::json::dump(data));
  EXPECT_EQ(m_keyring.gave("P", "A"), 7);
  EXPECT_THROW(m_keyring.gave("P", "B"), base::json::TypeError);
  // Storing the higher epoch means reading the old one first, so a value that is no number stops
  // the change and is not overwritten.
  EXPECT_THROW(m_keyring.remember_gave("P", "B", 9), base::json::TypeError);
}

}  // namespace
