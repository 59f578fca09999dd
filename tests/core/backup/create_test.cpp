// Making a memory copy through a staging folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/digest.hpp"
#include "core/backup/world.hpp"
#include "core/talks/archive_ids.hpp"
#include "platform/sys.hpp"

namespace backup_test {
namespace {

using core::backup::create;

const std::string EMPTY_SHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Looks at the direct entries of folder only, so callers pass the folder that holds the
// destination. The rfind at position 0 is a test for a prefix.
bool no_pending(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(".talvonix-pending-", 0) == 0) return false;
  }
  return true;
}

// The data folder is slot r000, a configured folder that does not exist is r001, and the folder of
// the journal is r002. The totals follow from the three files written here: 9 + 0 + 3 bytes make
// 12.
TEST(Create, CopiesTheMemoryWithAManifestInItsFixedForm) {
  World w;
  const fs::path journal = w.write(w.home / ".claude/projects/p/s.jsonl", "{\"a\": 1}\n");
  w.write(w.data / "secrets.txt", "");
  w.write(w.data / "notes.jsonl", "{}\n");
  const auto cfg = w.configure();
  const fs::path copy = w.dir / "out/копия";
  const Value result = create(copy.string(), cfg);
  // The path is compared unescaped, so the writer has to keep non-ASCII letters as they are.
  EXPECT_EQ(core::backup::_json_text(result),
            "{\n  \"backup\": \"" + copy.string() + "\",\n  \"files\": 3,\n  \"bytes\": 12\n}");
  const Value m = w.manifest(copy);
  std::vector<std::string> keys;
  for (const auto& member : m.as_object()) keys.push_back(member.key);
  // Comparing vectors makes the order of the members part of the format, not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "version", "created_at", "config", "roots", "directories", "files",
                                            "review_roots", "excluded", "snapshot"}));
  EXPECT_EQ(*m.string_at("kind"), "talvonix-memory");
  const std::string& at = *m.string_at("created_at");
  // The time must carry the UTC offset as "+00:00", not as "Z", and index 10 is the character
  // right after a ten-character date.
  EXPECT_EQ(at.substr(at.size() - 6), "+00:00");
  EXPECT_EQ(at[10], 'T');
  const Value& files = *m.find("files");
  const Value& secrets = *files.find("r000/secrets.txt");
  // An empty file still gets a full record, with a digest and the size 0.
  EXPECT_EQ(*secrets.string_at("sha256"), EMPTY_SHA);
  EXPECT_EQ(secrets.int_at("size"), 0);
  // The .jsonl ending does not make a journal: this file lies in the data folder, and only the one
  // in the archive gets a journal_id.
  EXPECT_FALSE(files.find("r000/notes.jsonl")->as_object().contains("journal_id"));
  const Value& chat = *files.find("r002/p/s.jsonl");
  // The id comes from the path of the source file, not from its content or its place in the copy.
  EXPECT_EQ(*chat.string_at("journal_id"), core::talks::archive_ids::digest(journal.string()));
  EXPECT_EQ(*chat.string_at("sha256"), base::digest::hex_digest(base::digest::Algorithm::sha256, "{\"a\": 1}\n"));
  EXPECT_EQ(platform_test::read_text(copy / "payload/r002/p/s.jsonl"), "{\"a\": 1}\n");
  // The configured folders that do not exist are empty folders of the copy, 0700 and time 0.
  const Value& dirs = *m.find("directories");
  // The manifest holds the mode as a decimal number: octal 0700 is 7 * 64 = 448.
  EXPECT_EQ(dirs.find("r001")->int_at("mode"), 448);
  EXPECT_EQ(dirs.find("r001")->int_at("mtime_ns"), 0);
  EXPECT_TRUE(fs::is_directory(copy / "payload/r001"));
  EXPECT_TRUE(no_pending(copy.parent_path()));
  EXPECT_EQ(core::backup::_hash((copy / "payload/r002/p/s.jsonl").string()), *chat.string_at("sha256"));
  // The second argument limits the hash to a prefix. The file is exactly 9 bytes long, so both
  // calls must agree.
  EXPECT_EQ(core::backup::_hash((copy / "payload/r002/p/s.jsonl").string(), 9), *chat.string_at("sha256"));
}

// The project names no maps folder, so projects/demo under the data folder is expected. Each
// missing level below the root gets its own record with time 0, while the root itself exists and
// keeps a real time.
TEST(Create, AMissingMapsFolderGetsRecordsDownFromItsRoot) {
  World w;
  const auto cfg = w.configure(R"({"version": 1, "language": "en", "projects": [{"id": "demo"}]})");
  fs::create_directories(w.data);
  const fs::path copy = w.dir / "copy";
  (void)create(copy.string(), cfg);
  const Value dirs = *w.manifest(copy).find("directories");
  EXPECT_EQ(dirs.find("r000/projects")->int_at("mode"), 448);
  EXPECT_EQ(dirs.find("r000/projects/demo")->int_at("mtime_ns"), 0);
  EXPECT_NE(dirs.find("r000")->int_at("mtime_ns"), 0);
  EXPECT_TRUE(fs::is_directory(copy / "payload/r000/projects/demo"));
}

TEST(Create, RefusesADestinationThatExistsOrOverlapsTheStorage) {
  World w;
  w.write(w.data / "secrets.txt", "x");
  const auto cfg = w.configure();
  w.write(w.dir / "file", "x");
  fs::create_directories(w.dir / "empty");
  // The target of this link does not exist, so a check that follows links would take the name for
  // free; the link itself has to count as existing.
  fs::create_symlink(w.dir / "nowhere", w.dir / "dangling");
  for (const char* name : {"file", "empty", "dangling"}) {
    const std::string path = (w.dir / name).string();
    EXPECT_EQ(World::refusal([&] { (void)create(path, cfg); }), "destination must be new: " + path);
  }
  const std::string inside = (w.data / "copy").string();
  EXPECT_EQ(World::refusal([&] { (void)create(inside, cfg); }), "destination overlaps source: " + inside);
  // Overlap counts in both directions: here the destination is a folder that contains configured
  // storage.
  EXPECT_EQ(World::refusal([&] { (void)create(w.home.string(), cfg); }),
            "destination overlaps source: " + w.home.string());
  // As text, to-data/copy does not lie under the data folder, so links must be resolved before the
  // paths are compared. The message still shows the path as it was given.
  fs::create_symlink(w.data, w.dir / "to-data");
  const std::string through = (w.dir / "to-data/copy").string();
  EXPECT_EQ(World::refusal([&] { (void)create(through, cfg); }), "destination overlaps source: " + through);
  EXPECT_FALSE(fs::exists(w.data / "copy"));
}

// An archive named in the configuration has to be there, unlike an unnamed one, which may be
// missing and is then copied as an empty folder.
TEST(Create, RefusesAMissingNamedArchiveAndAStorageThatIsAFile) {
  World w;
  auto cfg = w.configure(R"({"version": 1, "language": "en", "archives": {"claude": "~/chats"}})");
  EXPECT_EQ(World::refusal([&] { (void)create((w.dir / "c").string(), cfg); }),
            "configured archive is missing: " + (w.home / "chats").string());
  // A file in the place of the named archive gives the same message as nothing at all.
  w.write(w.home / "chats", "a file");
  EXPECT_EQ(World::refusal([&] { (void)create((w.dir / "c").string(), cfg); }),
            "configured archive is missing: " + (w.home / "chats").string());
  // Puts the named archive right, so that the next refusal can only come from the other storage
  // folder, which gets a message of its own.
  fs::remove(w.home / "chats");
  fs::create_directories(w.home / "chats");
  w.write(w.home / ".codex/sessions", "a file");
  EXPECT_EQ(World::refusal([&] { (void)create((w.dir / "c").string(), cfg); }),
            "configured storage is not a folder: " + (w.home / ".codex/sessions").string());
  EXPECT_FALSE(fs::exists(w.dir / "c"));
}

// The name is refused while the backup is made, so no copy can exist that a restore would later
// turn down. The failure comes after the storage has been accepted, hence the check that the
// staging folder is gone.
TEST(Create, AFileNameARestoreRefusesFailsTheBackupAndLeavesNoStage) {
  World w;
  w.write(w.data / "a:b.txt", "x");
  const auto cfg = w.configure();
  const fs::path copy = w.dir / "c";
  EXPECT_EQ(World::refusal([&] { (void)create(copy.string(), cfg); }),
            "cannot copy a file whose name a restore refuses: " + (w.data / "a:b.txt").string());
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(no_pending(w.dir.path()));
}

}  // namespace
}  // namespace backup_test

namespace backup_test {
namespace {

namespace sys = platform::sys;

// Runs `act` at the n-th opening of a path that ends with `suffix` (a file of the storage is
// opened to be copied, then its copy in the payload is made, then it is opened to be hashed).
struct ActOnOpen {
  // The state is static because the hook is a plain function, which cannot capture anything. One
  // run at a time can use it.
  static inline std::string suffix;
  static inline int at = 0;
  static inline int seen = 0;
  static inline std::function<void()> act;
  static int open(const char* file, int flags, mode_t mode) {
    const std::string name = file;
    // The counter stands last in the condition, so it moves only for names that match. With at = 2
    // the first match leaves seen at 1 and the second runs act. As act runs before the real open,
    // that opening already meets the changed file.
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        ++seen == at) {
      act();
    }
    return ::open(file, flags, mode);
  }
  // Runs one backup with the hook in place and returns the text of its refusal, which is empty
  // when the backup succeeds.
  static std::string backup_with(const std::string& end, int nth, std::function<void()> what, const fs::path& copy,
                                 const core::config::Config& cfg) {
    suffix = end;
    at = nth;
    // The count starts again for each run; a value left from the run before would shift the moment
    // at which act fires.
    seen = 0;
    act = std::move(what);
    const sys::Override<int(const char*, int, mode_t)> hook(sys::open, &ActOnOpen::open);
    return World::refusal([&] { (void)create(copy.string(), cfg); });
  }
};

// The runs share one storage, and each changes it at a chosen step. A journal may grow during a
// backup, while other files must stay untouched.
TEST(Create, WritersDuringTheBackupAreCaughtAndAGrowingJournalIsCutToItsPrefix) {
  World w;
  const fs::path journal = w.write(w.home / ".claude/projects/p/s.jsonl", "{\"n\": 1}\n");
  const fs::path notes = w.write(w.data / "notes.txt", "n");
  const auto cfg = w.configure();
  const fs::path copy = w.dir / "copy";

  // Lines added to a journal while it is copied: the copy holds what the first walk saw.
  EXPECT_EQ(ActOnOpen::backup_with(
                "/s.jsonl", 1, [&] { support::append_file(journal, "{\"n\": 2}\n"); }, copy, cfg),
            "");
  // The second line was added before the journal was opened for copying, yet the copy stops at the
  // 9 bytes of the first line.
  EXPECT_EQ(platform_test::read_text(copy / "payload/r002/p/s.jsonl"), "{\"n\": 1}\n");
  EXPECT_EQ(w.manifest(copy).find("files")->find("r002/p/s.jsonl")->int_at("size"), 9);
  // Frees the name, since the destination of the next run must be new. The journal now holds 18
  // bytes, and the rewrite tried below keeps that length, so its size cannot reveal the change.
  fs::remove_all(copy);

  // Any other file touched after its copy, even with the same bytes.
  EXPECT_EQ(ActOnOpen::backup_with(
                "/notes.txt", 2, [&] { platform_test::write_text(notes, "n"); }, copy, cfg),
            "file changed during backup: " + notes.string());
  // The first bytes of a journal rewritten after they were copied.
  EXPECT_EQ(ActOnOpen::backup_with(
                "/s.jsonl", 3, [&] { platform_test::write_text(journal, "{\"n\": 9}\n{\"n\": 2}\n"); }, copy, cfg),
            "file changed during backup: " + journal.string());
  // A file that shrinks before it is copied.
  EXPECT_EQ(ActOnOpen::backup_with(
                "/notes.txt", 1, [&] { platform_test::write_text(notes, ""); }, copy, cfg),
            "file was truncated: " + notes.string());
  // Puts back the byte that the run before took away.
  platform_test::write_text(notes, "n");
  // A file added meanwhile.
  EXPECT_EQ(ActOnOpen::backup_with(
                "/notes.txt", 1, [&] { platform_test::write_text(w.data / "new.txt", "x"); }, copy, cfg),
            "storage changed during backup; please retry");
  fs::remove(w.data / "new.txt");
  // The destination made by someone else before the publication.
  EXPECT_EQ(ActOnOpen::backup_with(
                "/manifest.json", 1, [&] { fs::create_directories(copy / "theirs"); }, copy, cfg),
            "destination appeared or is no longer empty: " + copy.string());
  // The folder that appeared at the destination is left exactly as it was, with nothing from the
  // backup mixed in.
  EXPECT_EQ(platform_test::names_in(copy), (std::vector<std::string>{"theirs"}));
  // Checked once after all the runs, so it covers the successful one and each of the refused ones.
  EXPECT_TRUE(no_pending(w.dir.path()));
}

}  // namespace
}  // namespace backup_test
