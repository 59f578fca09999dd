/*
 * Exercises the installation record kept under the home folder, the retention receipt and notes
 * stored inside it, the lock beside it, and the search for the assistants' settings files. Each
 * test works in a temporary home, either writing a record by hand or making one with enable(),
 * then reads the result back as JSON or raw bytes. Failures come as InstallError, which refusal()
 * turns into a short text to compare. The order matters in the receipt, note and lock tests:
 * enable() must have made a record first, and disable() takes those parts away again.
 */
#include "core/connect/connections_record.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/json.hpp"
#include "core/connect/connections_retention.hpp"
#include "core/connect/install_texts.hpp"
#include "core/connect/targets.hpp"
#include "support/temp_folder.hpp"

namespace core::connect::connections {
namespace {

using base::json::Value;
using connect::InstallError;
using connect::ShortName;
using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;

// Asks state_path() instead of spelling the path out, so the tests look where the code under test
// writes.
std::string record_file(const TempFolder& home) { return state_path(home.path().string()); }

// Goes around write() and its checks, so that malformed records and those of another writer can be
// set up.
void put_record(const TempFolder& home, std::string_view text) {
  std::filesystem::create_directories(home / ".talvonix");
  write_text(record_file(home), text);
}

// The key of the InstallError `call` throws, with the place for "shape"; "" when it throws none.
template <typename Call>
std::string refusal(Call call) {
  // Only InstallError is caught; an exception of another type passes through and fails the test.
  try {
    call();
  } catch (const InstallError& e) {
    // For "shape" the second argument names the part that was wrong, so a bad receipt reads "shape
    // retention" and a bad record "shape installation".
    return e.key() + (e.key() == "shape" ? " " + e.args().at(1) : "");
  }
  return "";
}

TEST(Record, ReadTestsTheShapeOfARecord) {
  struct Case {
    std::string_view text, refused;
  };
  // Numbers count by value, so version 1.0 passes as 1, but true does not pass as a number. An
  // unknown key is kept at the top level yet refused inside the receipt. The receipt's value is
  // tested only when "present" is true: "any" passes beside false, while beside true it must be a
  // whole number above zero, so 30.0 passes and 0, 30.5 and true do not.
  const Case cases[] = {
      {R"({"version": 1, "launcher": "/b/talvonix", "assistants": ["claude", "claude"]})", ""},
      {R"({"version": 1.0, "launcher": "/b", "short": false, "assistants": [], "other": {"kept": 1}})", ""},
      {R"({"version": 2, "launcher": "/b", "assistants": []})", "shape installation"},
      {R"({"version": true, "launcher": "/b", "assistants": []})", "shape installation"},
      {R"({"version": 1, "assistants": []})", "shape installation"},
      {R"({"version": 1, "launcher": "/b", "short": 0, "assistants": []})", "shape installation"},
      {R"({"version": 1, "launcher": "/b", "short": "yes", "assistants": []})", "shape installation"},
      {R"({"version": 1, "launcher": "/b", "assistants": "claude"})", "shape installation"},
      {R"({"version": 1, "launcher": "/b", "assistants": ["Claude"]})", "shape installation"},
      {R"({"version": 1, "launcher": "/b", "assistants": [], "retention": null})", ""},
      {R"({"version": 1, "launcher": "/b", "assistants": [],
           "retention": {"path": "/s", "present": false, "value": "any"}})",
       ""},
      {R"({"version": 1, "launcher": "/b", "assistants": [],
           "retention": {"path": "/s", "present": true, "value": 30.0}})",
       ""},
      {R"({"version": 1, "launcher": "/b", "assistants": [],
           "retention": {"path": "/s", "present": true, "value": 30, "x": 1}})",
       "shape retention"},
      {R"({"version": 1, "launcher": "/b", "assistants": [], "retention": {"path": 1, "present": false, "value": null}})",
       "shape retention"},
      {R"({"version": 1, "launcher": "/b", "assistants": [],
           "retention": {"path": "/s", "present": "true", "value": null}})",
       "shape retention"},
      {R"({"version": 1, "launcher": "/b", "assistants": [], "retention": {"path": "/s", "present": true, "value": 0}})",
       "shape retention"},
      {R"({"version": 1, "launcher": "/b", "assistants": [],
           "retention": {"path": "/s", "present": true, "value": 30.5}})",
       "shape retention"},
      {R"({"version": 1, "launcher": "/b", "assistants": [],
           "retention": {"path": "/s", "present": true, "value": true}})",
       "shape retention"},
      {R"([1])", "not-object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new home for each row, so no record from the row before can be read.
    TempFolder home;
    put_record(home, c.text);
    EXPECT_EQ(refusal([&] { (void)read(home.path().string()); }), c.refused);
  }
  TempFolder empty;
  // A missing record is not an error: raw is empty, which tells it from a file that holds {}, and
  // the document is an empty object.
  const connect::ReadFile none = read(empty.path().string());
  EXPECT_FALSE(none.raw);
  EXPECT_EQ(base::json::dump(none.document), "{}");
}

TEST(Record, EnableAndDisableKeepWhatTheyDoNotOwn) {
  TempFolder home;
  const std::string h = home.path().string();
  enable(h, "/b/talvonix", "codex");
  // Fixes the exact bytes of a new record: two spaces of indent, a final newline, and "short"
  // written as false when the caller does not give it.
  EXPECT_EQ(read_text(record_file(home)),
            "{\n  \"version\": 1,\n  \"launcher\": \"/b/talvonix\",\n  \"short\": false,\n  \"assistants\": [\n"
            "    \"codex\"\n  ]\n}\n");
  struct stat info {};
  ASSERT_EQ(::stat(record_file(home).c_str(), &info), 0);
  // The mask drops the file type and keeps the permission bits with the set-id and sticky bits, so
  // a stray one of those fails too. Only the owner may read the record or enter its folder.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(::stat((home / ".talvonix").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // The keys stand in an unusual order with an unknown one among them, to show that enable()
  // changes values where they stand, appends only the missing "short", and lists claude before
  // codex although codex was there first.
  put_record(home, R"({"extra": [1], "assistants": ["codex"], "launcher": "/old", "version": 1,
                       "retention": {"path": "/s", "present": true, "value": 30}})");
  enable(h, "/b/talvonix", "claude", ShortName::yes);
  EXPECT_EQ(base::json::dump(read(h).document),
            R"({"extra": [1], "assistants": ["claude", "codex"], "launcher": "/b/talvonix", "version": 1, )"
            R"("retention": {"path": "/s", "present": true, "value": 30}, "short": true})");
  // A second enable with the same words leaves the file's bytes alone.
  const std::string bytes = read_text(record_file(home));
  enable(h, "/b/talvonix", "claude", ShortName::yes);
  EXPECT_EQ(read_text(record_file(home)), bytes);

  disable(h, "codex");
  // find() gives a null pointer for a missing key; the test guards the dereference so that a lost
  // list fails the comparison instead of crashing.
  EXPECT_EQ(base::json::dump(read(h).document.find("assistants") ? *read(h).document.find("assistants") : Value()),
            R"(["claude"])");
  EXPECT_NE(read(h).document.find("retention"), nullptr);
  // The receipt belongs to Claude Code: it outlived the removal of codex above and goes with this
  // one. The record itself stays, with an empty list, since a name was given.
  disable(h, "claude");
  EXPECT_EQ(base::json::dump(*read(h).document.find("assistants")), "[]");
  EXPECT_EQ(read(h).document.find("retention"), nullptr);

  // Without a name the record goes, and the folder with it only when nothing else is there.
  write_text(home / ".talvonix" / "config.json", "{}");
  disable(h, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(record_file(home)));
  EXPECT_TRUE(std::filesystem::exists(home / ".talvonix"));
  // Without a name, enable() lists both assistants.
  enable(h, "/b", std::nullopt);
  EXPECT_EQ(base::json::dump(*read(h).document.find("assistants")), R"(["claude", "codex"])");
  std::filesystem::remove(home / ".talvonix" / "config.json");
  disable(h, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(home / ".talvonix"));
  disable(h, std::nullopt);  // nothing left: nothing to do
}

// What an update's install is limited to: the assistants listed, each once, none for an empty
// list; all of them only when nothing is recorded.
TEST(Record, RecordedAssistantsAreThoseListed) {
  using Names = std::optional<std::vector<std::string>>;
  struct Case {
    std::string assistants;  // empty: no record
    Names want;
  };
  // The wanted lists put claude before codex whatever the order in the record. No record and an
  // empty list must stay apart, as nullopt and an empty vector, because the first means all
  // assistants and the second none.
  const Case cases[] = {
      {"", std::nullopt},
      {R"(["claude"])", Names({"claude"})},
      {R"(["codex", "codex"])", Names({"codex"})},
      {R"(["codex", "claude"])", Names({"claude", "codex"})},
      {"[]", Names(std::vector<std::string>{})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assistants);
    TempFolder home;
    if (!c.assistants.empty()) {
      put_record(home, R"({"version": 1, "launcher": "/a", "assistants": )" + c.assistants + "}");
    }
    EXPECT_EQ(recorded_assistants(home.path().string()), c.want);
  }
  TempFolder odd;
  put_record(odd, R"({"version": 1, "launcher": "/a", "assistants": ["Claude"]})");
  // A name that is not known, here one with a capital letter, makes the whole record refused
  // instead of being skipped, which would quietly narrow the update.
  EXPECT_EQ(refusal([&] { (void)recorded_assistants(odd.path().string()); }), "shape installation");
}

TEST(Record, WriteRefusesWhenAnotherWriterCameBetween) {
  TempFolder home;
  const std::string h = home.path().string();
  // Equal to what the bytes hold, whatever the key order: nothing written, no folder made.
  write(h, std::string(R"({"b": 1, "a": 2})"), base::json::parse(R"({"a": 2, "b": 1})"));
  // write() takes the bytes the caller read earlier and the document it wants. Equal content ends
  // the call before the disk is compared, so it passes although no such file exists.
  EXPECT_FALSE(std::filesystem::exists(home / ".talvonix"));

  put_record(home, R"({"version": 1, "launcher": "/theirs", "assistants": []})");
  // nullopt says that the caller saw no record, but one has appeared since, so writing would wipe
  // out the other writer's work.
  EXPECT_EQ(refusal([&] { write(h, std::nullopt, base::json::parse(R"({"version": 1})")); }), "changed");
  EXPECT_EQ(read_text(record_file(home)), R"({"version": 1, "launcher": "/theirs", "assistants": []})");
  // The record must be the only entry in the folder, so a temporary file from the refused write
  // would show up here.
  for (const auto& entry : std::filesystem::directory_iterator(home / ".talvonix")) {
    EXPECT_EQ(entry.path().filename(), STATE) << "a temporary file was left behind";
  }
}

TEST(Record, PreflightNeedsAWritableFolderAndASoundRecord) {
  TempFolder home;
  const std::string h = home.path().string();
  EXPECT_EQ(refusal([&] { preflight(h); }), "");  // .talvonix is not there: the home folder counts
  // The folder can be written to, so the refusal can only come from the record's content.
  put_record(home, R"({"version": 3})");
  EXPECT_EQ(refusal([&] { preflight(h); }), "shape installation");
  // Permission bits do not stop root, so the read-only home below would refuse nothing. The checks
  // above do not depend on the user and have already run.
  if (platform_test::is_root()) GTEST_SKIP() << "root may write anywhere";
  std::filesystem::remove_all(home / ".talvonix");
  ::chmod(home.path().c_str(), 0500);
  // Mode 0500 allows reading and entering but no writing, so .talvonix could not be made in the
  // home. The usual mode is restored afterwards.
  EXPECT_EQ(refusal([&] { preflight(h); }), "no-write-settings");
  ::chmod(home.path().c_str(), 0700);
}

TEST(Retention, ExtendRaisesOnlyClaudeCodesShortRetention) {
  struct Case {
    std::string_view json, assistant, want;  // want "shape" for a refusal
  };
  // A missing number or one below 3650 becomes 3650, at the place where the key stood; 3650 itself
  // and 5000 stay. For codex the document passes through untouched, even with a value that would
  // be refused for claude. For claude a present value must be a whole number above zero, so 100.0
  // is raised, while null is refused and not taken as missing.
  const Case cases[] = {
      {R"({"a": 1})", "claude", R"({"a": 1, "cleanupPeriodDays": 3650})"},
      {R"({"cleanupPeriodDays": 30, "a": 1})", "claude", R"({"cleanupPeriodDays": 3650, "a": 1})"},
      {R"({"cleanupPeriodDays": 100.0})", "claude", R"({"cleanupPeriodDays": 3650})"},
      {R"({"cleanupPeriodDays": 3650})", "claude", R"({"cleanupPeriodDays": 3650})"},
      {R"({"cleanupPeriodDays": 5000})", "claude", R"({"cleanupPeriodDays": 5000})"},
      {R"({"cleanupPeriodDays": "30"})", "codex", R"({"cleanupPeriodDays": "30"})"},
      {R"({"cleanupPeriodDays": "30"})", "claude", "shape"},
      {R"({"cleanupPeriodDays": 0})", "claude", "shape"},
      {R"({"cleanupPeriodDays": -1})", "claude", "shape"},
      {R"({"cleanupPeriodDays": 7.5})", "claude", "shape"},
      {R"({"cleanupPeriodDays": true})", "claude", "shape"},
      {R"({"cleanupPeriodDays": null})", "claude", "shape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Value data = base::json::parse(c.json);
    if (c.want == "shape") {
      EXPECT_EQ(refusal([&] { (void)extend(data, c.assistant, "/s.json"); }), "shape cleanupPeriodDays");
    } else {
      EXPECT_EQ(base::json::dump(extend(data, c.assistant, "/s.json")), c.want);
      // extend() must leave the document it was given alone, since the callers below hand both the
      // old and the new one to remember().
      EXPECT_EQ(base::json::dump(data), base::json::dump(base::json::parse(c.json)));
    }
  }
}

TEST(Retention, RemovalPutsBackWhatTheReceiptKept) {
  TempFolder home;
  const std::string h = home.path().string();
  const std::string settings = (home / "settings.json").string();
  // The file has to exist, because std::filesystem::canonical() throws for a path that does not,
  // and it is called on this one below.
  write_text(settings, "{}");
  struct Case {
    std::string_view before, at_removal, want;
  };
  // A key that was not there before is removed again, and an old number comes back as it was
  // written, 100.0 and not 100. The comparison goes by value, so 3650.0 at removal still counts as
  // the number that was set.
  const Case cases[] = {
      {R"({})", R"({"cleanupPeriodDays": 3650})", R"({})"},
      {R"({"cleanupPeriodDays": 30})", R"({"cleanupPeriodDays": 3650})", R"({"cleanupPeriodDays": 30})"},
      {R"({"cleanupPeriodDays": 100.0})", R"({"cleanupPeriodDays": 3650.0})", R"({"cleanupPeriodDays": 100.0})"},
      // The person changed the number since: it stays.
      {R"({"cleanupPeriodDays": 30})", R"({"cleanupPeriodDays": 90})", R"({"cleanupPeriodDays": 90})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    // Removing the record first drops the receipt of the row before; enabling again gives
    // remember() the record it needs to write into.
    disable(h, std::nullopt);
    enable(h, "/b", std::nullopt);
    const Value before = base::json::parse(c.before);
    remember(h, settings, before, extend(before, "claude", settings));
    EXPECT_EQ(base::json::dump(restore(h, settings, base::json::parse(c.at_removal))), c.want);
  }
  // A receipt for another file acts not on this one, and tells where it belongs.
  const std::string moved = (home / "elsewhere.json").string();
  EXPECT_EQ(base::json::dump(restore(h, moved, base::json::parse(R"({"cleanupPeriodDays": 3650})"))),
            R"({"cleanupPeriodDays": 3650})");
  // The receipt of the last row is still in the record. It holds the resolved path of the settings
  // file, so the expected path is resolved too.
  EXPECT_EQ(receipt_elsewhere(h, moved), std::filesystem::canonical(settings).string());
  EXPECT_EQ(receipt_elsewhere(h, settings), std::nullopt);
  // Equal values before and after write nothing, not even a record.
  disable(h, std::nullopt);
  // 3650 and 3650.0 are equal, so there is no change to note. The call must end before it looks
  // for a record, as there is none now and a real change would be refused with "changed".
  remember(h, settings, base::json::parse(R"({"cleanupPeriodDays": 3650})"),
           base::json::parse(R"({"cleanupPeriodDays": 3650.0})"));
  EXPECT_FALSE(std::filesystem::exists(record_file(home)));
}

// An uninstall removed the record while a refresh was connecting Claude Code: a record that
// held only the receipt made every later install and uninstall refuse it as malformed.
TEST(Retention, ARemovedRecordIsNeverMadeAgainForTheReceiptAlone) {
  TempFolder home;
  const std::string h = home.path().string();
  const std::string settings = (home / "settings.json").string();
  write_text(settings, "{}");
  const Value before = base::json::parse("{}");
  // Going from {} to 3650 days is a real change, so a receipt is due, but there is no record to
  // hold it. The call refuses and leaves no file behind.
  EXPECT_EQ(refusal([&] { remember(h, settings, before, extend(before, "claude", settings)); }), "changed");
  EXPECT_FALSE(std::filesystem::exists(record_file(home)));
}

TEST(Record, NotesTheSettingsFilesOurWriteCreatedUntilTheirAssistantIsDropped) {
  TempFolder home;
  const std::string h = home.path().string();
  const std::string claude = (home / "claude" / "settings.json").string();
  const std::string codex = (home / "codex" / "hooks.json").string();
  // As with the receipt, a note needs a record to go into and never makes one.
  EXPECT_EQ(refusal([&] { note_created(h, "claude", claude); }), "changed");
  EXPECT_FALSE(std::filesystem::exists(record_file(home)));
  enable(h, "/b", std::nullopt);
  note_created(h, "claude", claude);
  // The same path noted twice must be listed once, as the expected text below shows.
  note_created(h, "claude", claude);
  note_created(h, "codex", codex);
  Value record = read(h).document;
  EXPECT_EQ(base::json::dump(*record.find("created")),
            R"({"claude": [")" + claude + R"("], "codex": [")" + codex + R"("]})");
  EXPECT_TRUE(was_created(record, "claude", claude));
  // A note counts for its own assistant only, so the same path under another name is not found.
  EXPECT_FALSE(was_created(record, "codex", claude));
  EXPECT_FALSE(was_created(record, "claude", (home / "claude" / "other.json").string()));
  disable(h, "claude");
  record = read(h).document;
  EXPECT_FALSE(was_created(record, "claude", claude));
  EXPECT_TRUE(was_created(record, "codex", codex));
  disable(h, "codex");
  // With the last note gone the "created" key goes as well, instead of staying as an empty object.
  EXPECT_EQ(read(h).document.find("created"), nullptr);
  // A note of another shape, written by hand, counts as none.
  put_record(home, R"({"version": 1, "launcher": "/b", "assistants": [], "created": {"claude": "x"}})");
  // The record is still read without a refusal; only the question about the note is answered with
  // no. So a file is not taken for one that our write created unless a well-formed note says so.
  EXPECT_FALSE(was_created(read(h).document, "claude", claude));
}

// The lock is only ever made beside a record, and goes with it when the uninstall that removed
// the record lets go: removed earlier, the next install made a new one and ran beside the rest
// of the uninstall.
TEST(Record, TheLockStandsBesideTheRecordOnly) {
  TempFolder home;
  const std::string h = home.path().string();
  // Without a record, hold() gives back a handle that is not open and makes neither the lock file
  // nor its folder, even when it is asked to wait.
  EXPECT_FALSE(hold(h, platform::Wait::yes).is_open());
  EXPECT_FALSE(std::filesystem::exists(home / ".talvonix"));
  enable(h, "/b", std::nullopt);
  {
    const SetupHold held = hold_setup(h);
    // It must not wait here: the holder lives in this same block and could not let go while the
    // call was waiting.
    EXPECT_FALSE(hold(h, platform::Wait::no).is_open());  // a second holder is kept out
    disable(h, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(record_file(home)));
    // Removing the record leaves the lock file, and with it the folder, in place for as long as
    // the setup is held. The end of the block releases the hold, and only then do both go.
    EXPECT_TRUE(std::filesystem::exists(lock_path(h)));
  }
  EXPECT_FALSE(std::filesystem::exists(home / ".talvonix"));
}

TEST(Targets, ListAssistantsPresentAndReadTheirFilesFirst) {
  TempFolder home;
  const std::string h = home.path().string();
  platform::Environment env;
  std::vector<std::string> notes;
  // With no name given, an assistant whose folder is missing is left out and a line about it is
  // added to the notes.
  EXPECT_TRUE(connect::_targets(h, std::nullopt, "en", &notes, env).empty());
  EXPECT_EQ(notes, (std::vector<std::string>{"  Claude Code: not found (" + h + "/.claude) - nothing to connect",
                                             "  Codex: not found (" + h + "/.codex) - nothing to connect"}));
  // An assistant asked for by name must be there, so its absence is an error when notes are
  // collected; with a null pointer for the notes the same call just gives an empty list.
  EXPECT_EQ(refusal([&] { (void)connect::_targets(h, "codex", "en", &notes, env); }), "absent");
  EXPECT_TRUE(connect::_targets(h, "codex", "en", nullptr, env).empty());

  std::filesystem::create_directories(home / ".claude");
  std::filesystem::create_directories(home / "other-codex");
  // The key "a" appears twice, which is refused as "not-json" instead of letting one of the two
  // values win.
  write_text(home / ".claude" / "settings.json", R"({"a": 1, "a": 2})");
  write_text(home / "other-codex" / "hooks.json", R"({"hooks": {}})");
  // Moves Codex's folder away from .codex, so the target's path below must follow the variable.
  env["CODEX_HOME"] = (home / "other-codex").string();
  env["CLAUDE_CONFIG_DIR"] = "";  // empty counts as not set
  // Naming Codex never reads Claude Code's broken file; listing both stops at it.
  const std::vector<connect::Target> codex = connect::_targets(h, "codex", "en", nullptr, env);
  // An assertion, since the first element is used right after it.
  ASSERT_EQ(codex.size(), 1u);
  EXPECT_EQ(codex[0].path, (home / "other-codex" / "hooks.json").string());
  EXPECT_EQ(codex[0].raw, std::optional<std::string>(R"({"hooks": {}})"));
  EXPECT_EQ(refusal([&] { (void)connect::_targets(h, std::nullopt, "en", nullptr, env); }), "not-json");

  // The .claude folder alone is enough to make Claude Code a target. Its missing file gives an
  // empty raw and the document {}, so the caller can tell a file to be created from one that is
  // there.
  std::filesystem::remove(home / ".claude" / "settings.json");
  const std::vector<connect::Target> both = connect::_targets(h, std::nullopt, "en", nullptr, env);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].key, "claude");
  EXPECT_FALSE(both[0].raw);
  EXPECT_EQ(base::json::dump(both[0].data), "{}");
  // A connected document whose retention is high enough needs nothing; an empty one the hooks.
  const std::optional<Value> fresh = connect::_settings(both[1].data, "codex", "/b/talvonix", both[1].path);
  ASSERT_TRUE(fresh);
  // Feeding the result back in must give nullopt, so connecting a second time finds nothing to
  // write.
  EXPECT_EQ(connect::_settings(*fresh, "codex", "/b/talvonix", both[1].path), std::nullopt);
}

}  // namespace
}  // namespace core::connect::connections
