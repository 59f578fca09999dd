// A memory re-created in a new or empty folder, its paths remapped, its journal
// ids kept and its review state rewritten; nothing written when anything is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/backup/world.hpp"
#include "core/talks/archive_ids.hpp"
#include "platform/files.hpp"
#include "platform/sys.hpp"

namespace backup_test {
namespace {

using core::backup::restore;

// Gives the time in whole nanoseconds, the unit of mtime_ns in the manifest: 5 s and 7 ns become
// 5000000007. Because of lstat a link would report its own time and not its target's. If the call
// fails the test is marked failed and the zeroed struct yields 0.
std::int64_t mtime_ns_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Looks for a leftover staging folder by its name prefix, directly in `parent` and not deeper, so
// callers pass the folder that holds the destination. Other changes in there go unnoticed. The
// folder must exist, as the iterator throws otherwise.
bool untouched(const fs::path& parent) {
  for (const auto& entry : fs::directory_iterator(parent)) {
    if (entry.path().filename().string().rfind(".talvonix-pending-", 0) == 0) return false;
  }
  return true;
}

// A filled home together with a finished copy of it. The member w has to stay first: the other
// paths are built from its folder, and it is destroyed last.
struct Memory {
  World w;
  fs::path copy = w.dir / "copy";
  fs::path journal;
  fs::path workspace = w.dir / "work";
  // `projects` is a whole configuration text and not just a project list; when empty, the default
  // built below is used.
  Memory(const std::string& projects = "") {
    journal = w.write(w.home / ".claude/projects/-w/s1.jsonl", "{\"type\": \"user\"}\n");
    w.write(w.home / ".claude/projects/-w/deep/s2.jsonl", "{}\n");
    w.write(w.home / ".codex/sessions/2026/01/02/rollout-x.jsonl", "{}\n");
    const fs::path maps = w.data / "projects/demo/maps.html";
    w.write(maps, "<html>maps</html>");
    ::chmod(maps.c_str(), 0640);
    w.write(w.data / "notes.txt", "n");
    fs::create_directories(workspace);
    // Old absolute paths stand in three places a restore must remap: sources, retired and
    // requests. The entry claude:bare has no path and must come through as it is, and the note
    // holds non-ASCII text to pin how the file is written back.
    const std::string review =
        R"({"version": 2, "sources": {"claude:s1": {"path": ")" + journal.string() +
        R"(", "at": 5}}, "retired": {"claude:old": {"path": ")" + journal.string() +
        R"("}, "claude:bare": {"why": "gone"}}, "requests": [{"id": "q", "projects": {"demo": ")" + maps.string() +
        R"("}}], "note": "Ёж"})";
    w.write(w.data / "map_review/state2.json", review);
    // The version 1 form holds a single request object where version 2 has a list, so it needs a
    // remapping of its own.
    w.write(w.data / "map_review/state.json",
            R"({"version": 1, "sources": {}, "request": {"projects": {"demo": ")" + maps.string() + R"("}}})");
    w.write(w.data / "map_review/.lock", "");
    // The workspace lies outside every storage folder, so a restore has no new place for it and
    // keeps the path. The map source is there to show that it gets dropped. Creating the copy
    // comes last, once all files are in place.
    const std::string config = R"({"version": 1, "language": "en", "projects": [{"id": "demo", "root": ")" +
                               workspace.string() + R"("}], "map_sources": [{"id": "src", "name": "S", "path": ")" +
                               (w.dir / "src").string() + R"(", "format": "atlas", "command": ["/bin/true"]}]})";
    (void)core::backup::create(copy.string(), w.configure(projects.empty() ? config : projects));
  }
};

TEST(Restore, RecreatesTheMemoryWithRemappedPathsKeptIdsAndTimes) {
  Memory m;
  const Value manifest = m.w.manifest(m.copy);
  // Neither the folder nor its parent exists yet, and the name has a space in it.
  const fs::path dest = m.w.dir / "elsewhere/new home";
  const Value result = restore(m.copy.string(), dest.string());
  EXPECT_EQ(base::json::dump(result), "{\"restored\": \"" + dest.string() + "\", \"config\": \"" +
                                          (dest / "config.json").string() +
                                          "\", \"files\": " + std::to_string(manifest.find("files")->size()) +
                                          ", \"workspace_paths\": \"unchanged\"}");
  EXPECT_TRUE(untouched(dest.parent_path()));
  const fs::path storage = dest / "storage";
  // Every file is back with its bytes, rights and time.
  for (const auto& member : manifest.find("files")->as_object()) {
    if (member.key.find("map_review/") != std::string::npos) continue;  // rewritten below
    const fs::path file = storage / member.key;
    EXPECT_EQ(mtime_ns_of(file), *member.value.int_at("mtime_ns")) << member.key;
    EXPECT_EQ(platform_test::mode_of(file), static_cast<unsigned>(*member.value.int_at("mode"))) << member.key;
  }
  // Unlike the loop over files, this one skips nothing. Writing the registry into r002 or
  // replacing files in map_review changes the time of that folder, so the restore has to set
  // folder times after such writes.
  for (const auto& member : manifest.find("directories")->as_object()) {
    const fs::path folder = storage / member.key;
    EXPECT_TRUE(fs::is_directory(folder)) << member.key;
    EXPECT_EQ(mtime_ns_of(folder), *member.value.int_at("mtime_ns")) << member.key;
  }
  EXPECT_EQ(platform_test::read_text(storage / "r000/projects/demo/maps.html"), "<html>maps</html>");
  EXPECT_EQ(platform_test::mode_of(storage / "r000/projects/demo/maps.html"), 0640u);
  EXPECT_FALSE(fs::exists(storage / "r000/map_review/.lock"));

  // The configuration: paths remapped, workspace folders and the rest unchanged, no map sources.
  const Value cfg = base::json::parse(platform_test::read_text(dest / "config.json"));
  EXPECT_EQ(*cfg.string_at("data_dir"), (storage / "r000").string());
  EXPECT_EQ(*cfg.find("archives")->string_at("claude"), (storage / "r002").string());
  EXPECT_EQ(cfg.find("map_sources")->size(), 0u);
  const Value& project = cfg.find("projects")->as_array()[0];
  EXPECT_EQ(*project.string_at("root"), m.workspace.string());
  // The configuration given to create named no maps folder for the project. The value comes from
  // the configuration stored in the manifest, which carries the filled-in path, and is remapped
  // from there.
  EXPECT_EQ(*project.string_at("maps"), (storage / "r000/projects/demo").string());
  // Loading the file shows that the program accepts what the restore wrote, beyond its being valid
  // JSON.
  const auto loaded = core::config::load((dest / "config.json").string());
  EXPECT_EQ(loaded.data_dir, (storage / "r000").string());

  // The journals keep their ids through the registry of their root, and only that root has one.
  const fs::path registry = storage / "r002/.talvonix-archive-ids.json";
  // Keys are relative to the root and sorted, so deep/s2.jsonl comes before s1.jsonl. Only the
  // start of the text is compared; the ids themselves are checked through digest below.
  EXPECT_EQ(
      platform_test::read_text(registry).rfind("{\n  \"version\": 1,\n  \"files\": {\n    \"-w/deep/s2.jsonl\"", 0),
      0u);
  EXPECT_FALSE(fs::exists(storage / "r000/.talvonix-archive-ids.json"));
  EXPECT_FALSE(fs::exists(storage / "r003/.talvonix-archive-ids.json"));
  EXPECT_EQ(core::talks::archive_ids::digest((storage / "r001/2026/01/02/rollout-x.jsonl").string()),
            core::talks::archive_ids::digest((m.w.home / ".codex/sessions/2026/01/02/rollout-x.jsonl").string()));
  const Value& files = *manifest.find("files");
  EXPECT_EQ(core::talks::archive_ids::digest((storage / "r002/-w/s1.jsonl").string()),
            *files.find("r002/-w/s1.jsonl")->string_at("journal_id"));
  EXPECT_EQ(core::talks::archive_ids::digest((storage / "r002/-w/deep/s2.jsonl").string()),
            *files.find("r002/-w/deep/s2.jsonl")->string_at("journal_id"));
  // The source journal still lies in the old home, so this compares the two places directly: the
  // id stays the same though the path has changed.
  EXPECT_EQ(core::talks::archive_ids::digest((storage / "r002/-w/s1.jsonl").string()),
            core::talks::archive_ids::digest(m.journal.string()));

  // The review state: paths remapped, everything else kept, in the store's own form and mode.
  const fs::path state2 = storage / "r000/map_review/state2.json";
  const std::string text = platform_test::read_text(state2);
  const std::string new_journal = (storage / "r002/-w/s1.jsonl").string();
  const std::string new_maps = platform::resolve_path(storage / "r000/projects/demo/maps.html").string();
  EXPECT_EQ(text, R"({"note":"\u0401\u0436","requests":[{"id":"q","projects":{"demo":")" + new_maps +
                      R"("}}],"retired":{"claude:bare":{"why":"gone"},"claude:old":{"path":")" + new_journal +
                      R"("}},"sources":{"claude:s1":{"at":5,"path":")" + new_journal + R"("}},"version":2})");
  EXPECT_EQ(platform_test::mode_of(state2), 0600u);
  const Value v1 = base::json::parse(platform_test::read_text(storage / "r000/map_review/state.json"));
  EXPECT_EQ(*v1.find("request")->find("projects")->string_at("demo"), new_maps);
}

TEST(Restore, FillsAnEmptyFolderAndRefusesAFullOneOnlyAfterTheCheck) {
  Memory m;
  const fs::path empty = m.w.dir / "empty";
  fs::create_directories(empty);
  // An existing folder is accepted as long as it is empty.
  EXPECT_EQ(*restore(m.copy.string(), empty.string()).string_at("restored"), empty.string());
  EXPECT_TRUE(fs::exists(empty / "config.json"));
  const fs::path full = m.w.dir / "full";
  m.w.write(full / "one", "x");
  EXPECT_EQ(World::refusal([&] { (void)restore(m.copy.string(), full.string()); }),
            "destination must be an empty folder: " + full.string());
  // This folder does not exist, so the overlap has to be found from its path. It would lie within
  // the payload that is being read.
  const std::string inside = (m.copy / "payload/new").string();
  EXPECT_EQ(World::refusal([&] { (void)restore(m.copy.string(), inside); }), "destination overlaps source: " + inside);
  // A bad copy is told before the destination is looked at.
  platform_test::write_text(m.copy / "payload/r000/notes.txt", "N");
  EXPECT_EQ(World::refusal([&] { (void)restore(m.copy.string(), full.string()); }),
            "checksum mismatch: r000/notes.txt");
  EXPECT_EQ(platform_test::names_in(full), (std::vector<std::string>{"one"}));
  EXPECT_TRUE(untouched(m.w.dir.path()));
}

// The destination is two levels deep so that the check on its parent also catches a restore that
// creates parent folders before it refuses.
TEST(Restore, AHostileConfigurationIsRefusedBeforeAnythingIsWritten) {
  Memory m;
  const fs::path dest = m.w.dir / "target/new";
  const std::vector<std::function<void(Value&)>> changes = {
      [](Value& v) { v.find("config")->set("data_dir", "/tmp/../etc"); },
      [](Value& v) { v.find("config")->set("data_dir", "relative"); },
      [](Value& v) { v.find("config")->set("data_dir", 5); },
      [](Value& v) { v.find("config")->as_object().erase("archives"); },
      [](Value& v) { v.find("config")->find("projects")->as_array()[0].as_object().erase("maps"); },
      [](Value& v) { v.find("config")->find("projects")->as_array()[0].set("maps", "/outside/maps"); },
      [](Value& v) { v.set("config", "none"); },
      [](Value& v) { v.as_object().erase("config"); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string saved = platform_test::read_text(m.copy / "manifest.json");
    m.w.edit_manifest(m.copy, changes[i]);
    const std::string message = World::refusal([&] { (void)restore(m.copy.string(), dest.string()); });
    EXPECT_NE(message, "");
    // Index 5 is the change to /outside/maps, an absolute path that belongs to no root; it is the
    // one case with a pinned message. The others need only be a BackupError, as `refusal` lets
    // other exceptions through and the test would then fail.
    if (i == 5) {
      EXPECT_EQ(message, "no storage root for /outside/maps");
    }
    // Each change must start from the intact manifest, or the refusal could come from an earlier
    // one.
    fs::remove(m.copy / "manifest.json");
    platform_test::write_text(m.copy / "manifest.json", saved);
    EXPECT_FALSE(fs::exists(dest.parent_path()));
  }
}

TEST(Restore, AConfigurationTheLoaderRefusesLeavesNoStage) {
  Memory m;
  m.w.edit_manifest(m.copy, [](Value& v) { v.find("config")->set("serve_port", 1); });
  const fs::path dest = m.w.dir / "target";
  // The loader's own error type comes through unchanged. `refusal` catches only BackupError, so
  // the type is checked here directly.
  EXPECT_THROW((void)restore(m.copy.string(), dest.string()), core::config::ConfigError);
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(untouched(m.w.dir.path()));
}

TEST(Restore, ADamagedReviewStateFailsTheRestoreAndLeavesNoStage) {
  Memory m;
  // The payload and its digest changed together, so the copy itself is consistent.
  const fs::path state = m.copy / "payload/r000/map_review/state2.json";
  const std::string damaged = R"({"sources": {"claude:x": {"at": 1}}})";
  platform_test::write_text(state, damaged);
  m.w.edit_manifest(m.copy, [&](Value& v) {
    Value& record = *v.find("files")->find("r000/map_review/state2.json");
    // Size and digest are brought in line with the damaged text. Without this the validation would
    // stop at a checksum mismatch and the review state would never be parsed.
    record.set("size", damaged.size());
    record.set("sha256", core::backup::_hash(state.string()));
  });
  const fs::path dest = m.w.dir / "target";
  EXPECT_EQ(World::refusal([&] { (void)restore(m.copy.string(), dest.string()); }),
            "invalid review state: state2.json: a source lacks path");
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(untouched(m.w.dir.path()));
}

}  // namespace
}  // namespace backup_test

namespace backup_test {
namespace {

namespace sys = platform::sys;

// Changes one payload file the second time it is opened, that is after the validation has
// read it and just before the restore copies it.
struct ChangeOnSecondOpen {
  static inline std::string path;
  static inline std::string bytes;
  static inline int opened = 0;
  static int open(const char* file, int flags, mode_t mode) {
    // The left side is tested first, so only opens of exactly this path are counted. The bytes are
    // replaced before the real open, so the second reader sees the new ones; a third open would
    // change nothing more.
    if (path == file && ++opened == 2) platform_test::write_text(path, bytes);
    return ::open(file, flags, mode);
  }
};

TEST(Restore, APayloadChangedAfterTheCheckIsRefusedAndAGrownOneCutToItsSize) {
  Memory m;
  const fs::path notes = m.copy / "payload/r000/notes.txt";
  const fs::path dest = m.w.dir / "target";
  // The hook is a plain function and keeps its state in static members, which outlive a test. They
  // have to be set, and the counter put to 0, before each override.
  ChangeOnSecondOpen::path = notes.string();
  // As long as the original "n", so the size cannot give the change away; only the digest of the
  // bytes being copied can.
  ChangeOnSecondOpen::bytes = "N";
  ChangeOnSecondOpen::opened = 0;
  {
    const sys::Override<int(const char*, int, mode_t)> change(sys::open, &ChangeOnSecondOpen::open);
    EXPECT_EQ(World::refusal([&] { (void)restore(m.copy.string(), dest.string()); }),
              "copy changed while restoring: r000/notes.txt");
  }
  // One open by the validation and one by the copying. Another count would mean that the change
  // fell at a different moment than intended.
  EXPECT_EQ(ChangeOnSecondOpen::opened, 2);
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(untouched(m.w.dir.path()));

  // The first part left "N" on disk, which the validation would now refuse, so the listed content
  // is put back first.
  platform_test::write_text(notes, "n");
  // The manifest lists one byte. The restore takes just that byte of the ten, its digest still
  // matches, and the restore succeeds with "n".
  ChangeOnSecondOpen::bytes = "n and more";
  ChangeOnSecondOpen::opened = 0;
  {
    const sys::Override<int(const char*, int, mode_t)> grow(sys::open, &ChangeOnSecondOpen::open);
    EXPECT_EQ(*restore(m.copy.string(), dest.string()).string_at("restored"), dest.string());
  }
  EXPECT_EQ(platform_test::read_text(dest / "storage/r000/notes.txt"), "n");
}

}  // namespace
}  // namespace backup_test
