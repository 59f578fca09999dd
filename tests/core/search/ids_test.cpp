// Record ids, typed ids, the context window around a record, and command outcomes, over small
// Claude Code and Codex journals whose ids an id registry fixes.
#include "core/search/ids.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/talks/archive.hpp"
#include "core/talks/archive_ids.hpp"
#include "core/talks/archive_reader.hpp"
#include "platform/sys.hpp"
#include "support/talks_env.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using core::search::context;
using core::talks::Record;
using platform_test::TempFolder;
using platform_test::write_text;

// Each id is 40 hex digits, six chosen and 34 of filler, so one more digit tells the first two
// apart: "3fa9c20" fits A_ID alone, "3fa9c21" fits B_ID alone, and "3fa9c2" fits both.
const std::string A_ID = "3fa9c2" + std::string(34, '0');
const std::string B_ID = "3fa9c2" + std::string(34, '1');  // shares its first six digits with A
const std::string C_ID = "abcdef" + std::string(34, '2');

std::string speech(int n, const std::string& session) {
  // The literal already holds the tens digit of the seconds, so n % 10 keeps the timestamp well
  // formed: n = 12 gives 04:05:02. The closing newline lets calls be joined into a journal with
  // one record per line.
  return R"({"type":"user","timestamp":"2026-02-03T04:05:0)" + std::to_string(n % 10) + R"(.000Z","sessionId":")" +
         session + R"(","message":{"role":"user","content":"line )" + std::to_string(n) + "\"}}\n";
}

std::string speeches(int count, const std::string& session) {
  std::string out;
  for (int i = 0; i < count; ++i) out += speech(i, session);
  return out;
}

// One journal line with two content blocks, which reads as two records: the text is sub 0 and the
// command sub 1. An empty id leaves the "id" key out altogether. Arguments are pasted in
// unescaped, so they must hold no quotes or backslashes.
std::string bash(const std::string& id, const std::string& command) {
  return R"({"type":"assistant","timestamp":"2026-02-03T04:06:00.000Z","sessionId":"s-c","message":{"role":"assistant","content":[{"type":"text","text":"Running."},{"type":"tool_use",)" +
         (id.empty() ? std::string() : R"("id":")" + id + "\",") + R"("name":"Bash","input":{"command":")" + command +
         "\"}}]}}\n";
}

// The answer to a command is tied to it by tool_use_id alone, so passing the same id twice makes
// two answers to one command.
std::string result(const std::string& id, const std::string& output) {
  return R"({"type":"user","timestamp":"2026-02-03T04:06:01.000Z","sessionId":"s-c","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":")" +
         id + R"(","content":")" + output + "\"}]}}\n";
}

// a.jsonl: 3 speeches of chat s-a; b.jsonl: 8 of chat s-b; c.jsonl: a speech, a command
// (line 1, sub 1) answered twice, a command never answered, one without a call id.
struct Archive {
  // Members are initialised in the order they are declared, and the paths below are built from
  // this one, so it has to stay first.
  TempFolder dir;
  fs::path root = dir / "root";
  std::string a = (root / "a.jsonl").string();
  std::string b = (root / "b.jsonl").string();
  std::string c = (root / "c.jsonl").string();
  std::vector<std::string> roots = {root.string()};

  Archive() {
    fs::create_directories(root);
    // The registry maps each file name, relative to the root, to its full id. Without it the ids
    // would follow from the temporary folder's path and could not be written out in the tests.
    write_text(root / core::talks::archive_ids::NAME, R"({"files": {"a.jsonl": ")" + A_ID + R"(", "b.jsonl": ")" +
                                                          B_ID + R"(", "c.jsonl": ")" + C_ID + "\"}}");
    write_text(a, speeches(3, "s-a"));
    write_text(b, speeches(8, "s-b"));
    // The order here sets the line numbers the tests rely on: speech 0, command b1 on 1, its
    // answers on 2 and 3, command b2 on 4, the command without an id on 5.
    write_text(c, speech(0, "s-c") + bash("b1", "ls") + result("b1", "first") + result("b1", "second") +
                      bash("b2", "make") + bash("", "pwd"));
  }
};

// "a:1" for line 1 of a.jsonl, "c:1.1" for line 1, sub 1 of c.jsonl.
std::vector<std::string> where(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) {
    std::string w = fs::path(r.path).stem().string() + ":" + std::to_string(r.idx);
    // Sub 0 is left out, as it is in a printed record id.
    if (r.sub != 0) w += "." + std::to_string(r.sub);
    out.push_back(w);
  }
  return out;
}

Record record_at(const std::string& path, std::int64_t idx, int sub) {
  Record r;
  r.path = path;
  r.idx = idx;
  r.sub = sub;
  return r;
}

TEST(RecordId, WidthsAndSubRecords) {
  Archive archive;
  using core::search::record_id;
  EXPECT_EQ(record_id(record_at(archive.a, 0, 0)), "3fa9c2-0");
  EXPECT_EQ(record_id(record_at(archive.a, 41, 2)), "3fa9c2-41.2");
  // The long form takes 12 digits of the id instead of six; the line and sub parts stay the same.
  EXPECT_EQ(record_id(record_at(archive.a, 41, 2), core::talks::ID_LONG), "3fa9c2000000-41.2");
  EXPECT_EQ(record_id(archive.a, 41), "3fa9c2-41");  // a row without a sub
  EXPECT_EQ(record_id(archive.a, 41, 0), "3fa9c2-41");
  EXPECT_EQ(core::search::path_id(archive.c, 40), C_ID);
  // Without a registry entry the id is the SHA-1 of the path text.
  EXPECT_EQ(core::search::path_id("/nowhere/x.jsonl", 40), "3c4619120e70453ac7edc5e50ea3b18c064517c8");
}

TEST(RecordId, LongWhereTwoJournalsShareTheShortDigits) {
  Archive archive;
  const auto shared = core::search::shared_prefixes({archive.a, archive.c, archive.b, archive.a});
  EXPECT_EQ(shared, (std::set<std::string>{"3fa9c2"}));
  // Twelve digits are enough to part the two: A begins 3fa9c2000000 and B 3fa9c2111111. The
  // journal in the next check has a prefix of its own and keeps the short form.
  EXPECT_EQ(core::search::record_id_among(record_at(archive.a, 1, 0), shared), "3fa9c2000000-1");
  EXPECT_EQ(core::search::record_id_among(record_at(archive.c, 1, 1), shared), "abcdef-1.1");
  // One journal listed twice is no second journal.
  EXPECT_TRUE(core::search::shared_prefixes({archive.a, archive.a, archive.c}).empty());
}

// Ids given for some journals are taken as they are; the others are worked out from their
// paths (and the id registry), and a given id that is empty counts as not given.
TEST(RecordId, SharedPrefixesTakeTheIdsGiven) {
  Archive archive;
  const std::string other = "3fa9c2" + std::string(34, '9');  // A's first digits, another journal
  struct Case {
    const char* name;
    std::vector<std::string> journals;
    // Matched to journals by position. The list may be shorter than journals, or empty; the
    // journals past its end count as not given.
    std::vector<std::string> known;
    std::set<std::string> want;
  };
  // Clashes are counted between different full ids, not between paths. In "a given id hides a
  // clash" b.jsonl is passed off as C_ID, so the prefixes are 3fa9c2 and abcdef and nothing is
  // shared; in "one id twice" both journals carry A_ID, which counts as one journal.
  const Case cases[] = {
      {"none given", {archive.a, archive.b, archive.c}, {}, {"3fa9c2"}},
      {"all given, as worked out", {archive.a, archive.b, archive.c}, {A_ID, B_ID, C_ID}, {"3fa9c2"}},
      {"a given id of its own", {archive.a, archive.c}, {"", other}, {"3fa9c2"}},
      {"a given id hides a clash", {archive.a, archive.b}, {"", C_ID}, {}},
      {"empty and missing entries", {archive.a, archive.b, archive.c}, {""}, {"3fa9c2"}},
      {"one id twice", {archive.a, archive.c}, {"", A_ID}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::search::shared_prefixes(c.journals, c.known), c.want);
  }
}

TEST(ParseRecordId, TypedForms) {
  struct Case {
    std::string rid;
    bool ok;
    std::string hex;
    std::int64_t line, sub;
  };
  // The hex part takes 6 to 40 lowercase digits. A missing or empty sub reads as 0, while the line
  // must be plain digits: a sign, a space or a number too large for 64 bits, such as the 20 nines,
  // rejects the whole id.
  const Case cases[] = {
      {"3fa9c2-41", true, "3fa9c2", 41, 0},  {"3fa9c2-41.0", true, "3fa9c2", 41, 0},
      {"3fa9c2-41.", true, "3fa9c2", 41, 0}, {"3fa9c2-41.2", true, "3fa9c2", 41, 2},
      {A_ID + "-7", true, A_ID, 7, 0},       {"3fa9c-41", false, "", 0, 0},  // 5 digits
      {A_ID + "f-7", false, "", 0, 0},                                       // 41 digits
      {"3fa9g2-41", false, "", 0, 0},        {"3FA9C2-41", false, "", 0, 0},
      {"3fa9c241", false, "", 0, 0},  // no hyphen
      {"3fa9c2-x", false, "", 0, 0},         {"3fa9c2-", false, "", 0, 0},
      {"3fa9c2-.1", false, "", 0, 0},        {"ab-cdef12-5", false, "", 0, 0},  // the hex part holds a hyphen
      {"3fa9c2-41.2.3", false, "", 0, 0},    {"3fa9c2-+41", false, "", 0, 0},
      {"3fa9c2- 41", false, "", 0, 0},       {"3fa9c2-99999999999999999999", false, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rid);
    const auto id = core::search::parse_record_id(c.rid);
    ASSERT_EQ(id.has_value(), c.ok);
    // Rejected forms have no parts to compare; the empty values in their rows are filler.
    if (id) {
      EXPECT_EQ(id->hex, c.hex);
      EXPECT_EQ(id->line, c.line);
      EXPECT_EQ(id->sub, c.sub);
    }
  }
}

TEST(Context, WindowsAroundTheRecord) {
  Archive archive;
  using V = std::vector<std::string>;
  struct Case {
    std::string rid;
    std::int64_t before, after;
    V want;
  };
  const Case cases[] = {
      {"3fa9c20-1", 4, 4, {"a:0", "a:1", "a:2"}},
      {"3fa9c2-5", 4, 4, {"b:1", "b:2", "b:3", "b:4", "b:5", "b:6", "b:7"}},  // a.jsonl lacks line 5
      {"3fa9c21-2", 0, 0, {"b:2"}},
      {"3fa9c21-2", 4, 1, {"b:0", "b:1", "b:2", "b:3"}},
      {"3fa9c21-7", 1, 4, {"b:6", "b:7"}},
      {"3fa9c21-2.0", 0, 0, {"b:2"}},
      {"3fa9c21-2.", 0, 0, {"b:2"}},
      {B_ID + "-3", 0, 0, {"b:3"}},
      {"abcdef-1.1", 0, 2, {"c:1.1", "c:2", "c:3"}},  // a command's window holds its output
      {"3fa9c21-2.1", 4, 4, {}},                      // no such sub-record
      {"3FA9C21-2", 4, 4, {}},
      {"ffffff-0", 4, 4, {}},
      {"3fa9c2", 4, 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rid);
    const auto block = context(c.rid, archive.roots, c.before, c.after);
    EXPECT_EQ(where(block.records), c.want);
    // Ids that are malformed or match nothing also give an empty block, so this flag is what
    // separates "not found" from "more than one".
    EXPECT_FALSE(block.is_ambiguous);
  }
}

TEST(Context, AShortIdTwoChatsShareIsAmbiguous) {
  Archive archive;
  const auto block = context("3fa9c2-1", archive.roots);
  EXPECT_TRUE(block.is_ambiguous);
  EXPECT_TRUE(block.records.empty());

  // The same chat kept in a second place answers from the first.
  const fs::path copies = archive.dir / "copies";
  fs::create_directories(copies);
  // The copy gets a different full id with the same first six digits. Both files therefore match
  // the typed id under different ids, and what makes them one chat is their content, not the
  // registry.
  write_text(copies / core::talks::archive_ids::NAME,
             R"({"files": {"a.jsonl": ")" + A_ID.substr(0, 6) + std::string(34, '9') + "\"}}");
  fs::copy_file(archive.a, copies / "a.jsonl");
  const auto same = context("3fa9c2-1", std::vector<std::string>{copies.string(), (archive.root / "a.jsonl").string()});
  EXPECT_FALSE(same.is_ambiguous);
  EXPECT_EQ(where(same.records), (std::vector<std::string>{"a:0", "a:1", "a:2"}));
  EXPECT_EQ(same.records[0].path, (copies / "a.jsonl").string());
}

// Matches the constructor's folder and file name, so every other open goes through to the system.
// File permissions would not do here, since they do not stop a run as root.
int refuse_a(const char* path, int flags, mode_t mode) {
  if (std::string_view(path).ends_with("/root/a.jsonl")) {
    errno = EACCES;
    return -1;
  }
  return ::open(path, flags, mode);
}

TEST(Context, AnUnreadableJournalIsPassedOver) {
  Archive archive;
  platform::sys::Override refusing(platform::sys::open, refuse_a);
  // With a.jsonl readable this same id is ambiguous; once it cannot be opened, b.jsonl is the one
  // candidate left and answers.
  EXPECT_EQ(where(context("3fa9c2-1", archive.roots, 0, 0).records), (std::vector<std::string>{"b:1"}));
}

TEST(Context, FindsACodexJournalAfterItMovedToTheArchivedFolder) {
  TempFolder dir;
  const fs::path active = dir / "sessions";
  const fs::path archived = dir / "archived";
  const std::string name = "rollout-2026-01-25T10-32-00-019b.jsonl";
  fs::create_directories(active);
  fs::create_directories(archived);
  // The journal exists in the archived folder alone; nothing is ever written under the active one.
  fs::copy_file(TALVONIX_SOURCE_DIR "/tests/core/data/codex_kinds.jsonl", archived / name);
  talks_test::Settings settings(R"({"version": 1, "archives": {"claude": ")" + (dir / "claude").string() +
                                R"(", "codex": ")" + active.string() + R"(", "codex_archived": ")" + archived.string() +
                                "\"}}");
  // The id was printed while the journal lay in the dated folder of the active archive.
  const std::string old_path = (active / "2026" / "01" / "25" / name).string();
  const auto first = core::talks::read_archive_file((archived / name).string(), true)->next();
  ASSERT_TRUE(first.has_value());
  // Built from a path where no file lies. No registry covers it, so the id comes from the path's
  // text, and the lookup has to connect the archived file with its former place, whose dated
  // folders repeat the date in the file name.
  const std::string rid = core::search::record_id(old_path, first->idx, first->sub);

  // Passing no roots makes the search use the archives from the settings above.
  const auto found = context(rid, std::nullopt, 0, 0);
  ASSERT_EQ(found.records.size(), 1u);
  EXPECT_EQ(found.records[0], *first);
  // The same folder given as an explicit root finds nothing: the former place is considered when
  // the configured archives are searched, not for a bare folder.
  EXPECT_TRUE(context(rid, std::vector<std::string>{archived.string()}).records.empty());
}

TEST(Outcome, TheFirstResultWithTheCommandsCallId) {
  Archive archive;
  const auto records = context("abcdef-0", archive.roots, 0, 10).records;
  // Pins the positions used below: 2 is command b1, 3 its first answer, 6 command b2 and 8 the
  // command without a call id. If the window changed, the later checks would test the wrong
  // records.
  ASSERT_EQ(where(records),
            (std::vector<std::string>{"c:0", "c:1", "c:1.1", "c:2", "c:3", "c:4", "c:4.1", "c:5", "c:5.1"}));
  const auto answered = core::search::outcome(records[2]);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->text, "first");
  EXPECT_EQ(core::search::outcome(records[6]), std::nullopt);  // never answered
  EXPECT_EQ(records[8].call_id, "");
  EXPECT_EQ(core::search::outcome(records[8]), std::nullopt);  // no call id
  EXPECT_EQ(core::search::outcome(records[0]), std::nullopt);  // no command
  Record result = records[3];                                  // a result shares the call id
  // Sharing the call id is not enough: the record asked about must itself be a command.
  EXPECT_EQ(core::search::outcome(result), std::nullopt);
}

}  // namespace
