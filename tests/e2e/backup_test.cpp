// `talvonix-core backup` and `restore` as a person runs them: a memory with an index, hint
// state, maps and a review state backed up, restored into another HOME at another path, and
// asked again; a changed, missing or hostile copy refused with nothing written; the words and
// answers of both commands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/json.hpp"
#include "support/chat_journals.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::RunOutput;
using support::Sandbox;

// Parses standard output alone; text on standard error never reaches the parser. The tests
// therefore assert the exit code first and show err when it fails.
Value json_of(const RunOutput& r) { return base::json::parse(r.out); }

// Makes the text that a recall run gets on standard input. It goes through the JSON writer, so
// quotes in a prompt are escaped. The session id cur-1 differs from old-1 and old-2, the chats
// that Memory puts into the archives.
std::string event(const std::string& prompt) {
  Value e = Value::object();
  e.set("session_id", "cur-1");
  e.set("prompt", prompt);
  return base::json::dump(e);
}

// Looks only at direct children of the folder, so pass the folder in which the leftover would lie.
// A folder that does not exist gives an empty list; without that test directory_iterator would
// throw.
std::vector<std::string> pending_in(const fs::path& folder) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // rfind with position 0 can match only at the start of the name, so this is a prefix test.
    if (entry.path().filename().string().rfind(".talvonix-pending-", 0) == 0) out.push_back(entry.path());
  }
  return out;
}

// A memory as it stands after some use: chats of both assistants indexed, a hint told (so
// the hint has state), a project with its maps, and a review state that follows a journal.
struct Memory {
  // Members are initialised in the order of their declaration. The paths below call box.home(),
  // and maps also uses data, so box must stay first and data must stay above maps.
  Sandbox box;
  fs::path data = box.home() / ".talvonix";
  fs::path claude_journal = box.home() / ".claude/projects/-w-shop/0a1b2c3d-old1.jsonl";
  fs::path maps = data / "projects/shop/maps.html";
  // The exact text written to state2.json, kept so that a test can parse it, replace the paths
  // that should move and compare the whole.
  std::string review;

  // The order matters: the configuration and both journals are in place before the index runs, and
  // the hint is asked for after it. The checks are EXPECT because a fatal gtest assertion returns
  // a value and cannot be compiled inside a constructor.
  Memory() {
    box.write(data / "config.json", R"({"version": 1, "language": "en", "projects": [{"id": "shop", "root": ")" +
                                        (box.home() / "work/shop").string() + R"("}]})");
    box.write(claude_journal,
              journal_lines::claude_user("old-1", "/w/shop", "the billing-worker.py deploy broke on friday",
                                         "2026-01-10T09:00:00Z") +
                  journal_lines::claude_reply("old-1", "/w/shop", "I fixed billing-worker.py: the deploy works again",
                                              "2026-01-10T09:01:00Z"));
    box.write(box.home() / ".codex/sessions/2026/01/12/rollout-2026-01-12T10-00-00-old2.jsonl",
              journal_lines::codex_meta("old-2", "/w/shop") +
                  journal_lines::codex_user("billing-worker.py broke again with a timeout", "2026-01-12T10:00:01Z"));
    const RunOutput indexed = box.run_core({"index"});
    EXPECT_EQ(indexed.exit_code, 0) << indexed.err;
    box.write(data / "recall/index.stamp", "");
    const RunOutput hint = box.run_core({"recall", "--assistant", "claude"}, event("what about billing-worker.py?"));
    EXPECT_EQ(hint.exit_code, 0) << hint.err;
    box.write(maps, "<html><body>shop maps</body></html>");
    box.write(data / "projects/shop/history/2026-01-10.html", "<html>old</html>");
    // Two absolute paths of this HOME are built in: the journal under sources and the maps page
    // under requests. These are what a restore has to rewrite; the offset 120, the empty retired
    // object and the empty last list have to come back as they are.
    review = R"({"version": 2, "sources": {"claude:old-1": {"path": ")" + claude_journal.string() +
             R"(", "offset": 120}}, "retired": {}, "requests": [{"id": "r1", "projects": {"shop": ")" + maps.string() +
             R"("}}], "last": []})";
    box.write(data / "map_review/state2.json", review);
    box.write(data / "map_review/.lock", "");
    // Both sign-in files hold the word "secret" in their tokens, so one search of the manifest for
    // that word covers the two of them.
    box.write(data / "pro/session.json", R"({"token": "secret"})");
    box.write(data / "updates/account.json", R"({"server": "https://x.example", "token": "ABC-secret"})");
  }

  RunOutput find() const { return box.run_core({"find", "billing-worker.py", "--json"}); }
};

TEST(BackupRestore, AMemoryRestoredIntoAnotherHomeAnswersAsBefore) {
  Memory m;
  // The index and the hint state must exist before the backup. Otherwise the later checks that
  // they are absent from the copy would pass without proving anything.
  ASSERT_TRUE(fs::exists(m.data / "cache/talks.db"));
  ASSERT_TRUE(fs::exists(m.data / "recall/state"));
  const RunOutput before = m.find();
  ASSERT_EQ(before.exit_code, 0) << before.err;
  // Three messages in two chats name billing-worker.py. With fewer than two hits the comparison
  // after the restore would have little to compare.
  ASSERT_GE(json_of(before).array_at("hits")->size(), 2u) << before.out;

  const fs::path copy = m.box.root() / "copies/копия 1";
  const RunOutput made = m.box.run_core({"backup", copy.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.err, "");
  const Value answer = json_of(made);
  std::vector<std::string> keys;
  for (const auto& member : answer.as_object()) keys.push_back(member.key);
  // The lists are compared in order, so a key that is added, missing or moved fails the test.
  EXPECT_EQ(keys, (std::vector<std::string>{"backup", "files", "bytes"}));
  EXPECT_EQ(*answer.string_at("backup"), copy.string());
  EXPECT_NE(made.out.find("копия 1"), std::string::npos) << made.out;
  const std::string manifest_text = m.box.read(copy / "manifest.json");
  // What a copy never holds: rebuildable state, locks, the sign-in and the download token.
  for (const char* left_out : {"cache/", "recall/state", "map_review/.lock", "pro/session.json", "updates/account.json",
                               "index.stamp", "config.json"}) {
    // The names are searched as plain text anywhere in the manifest. "config.json" is absent
    // although the settings do travel: they are stored as an object under the key "config".
    EXPECT_EQ(manifest_text.find(left_out), std::string::npos) << left_out;
  }
  EXPECT_EQ(manifest_text.find("secret"), std::string::npos);

  // Another computer: another HOME at another path, the copy brought along.
  Sandbox other;
  // The parent of dest is the other HOME, which is why the search for pending leftovers at the end
  // looks there.
  const fs::path dest = other.home() / "restored memory";
  const RunOutput restored = other.run_core({"restore", copy.string(), dest.string()});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  const Value result = json_of(restored);
  keys.clear();
  for (const auto& member : result.as_object()) keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"restored", "config", "files", "workspace_paths"}));
  EXPECT_EQ(*result.string_at("restored"), dest.string());
  EXPECT_EQ(*result.string_at("config"), (dest / "config.json").string());
  EXPECT_EQ(result.int_at("files"), answer.int_at("files"));
  EXPECT_EQ(*result.string_at("workspace_paths"), "unchanged");
  // r000 is the slot that receives the data folder, as the data_dir check below confirms. This has
  // to be checked before the index runs, because indexing builds the cache again.
  EXPECT_FALSE(fs::exists(dest / "storage/r000/cache"));

  // The restored configuration runs the program: the index is rebuilt from the restored
  // journals, and the record ids and answers are the same as before.
  other.set_env("TALVONIX_CONFIG", (dest / "config.json").string());
  const RunOutput indexed = other.run_core({"index"});
  ASSERT_EQ(indexed.exit_code, 0) << indexed.err;
  const RunOutput after = other.run_core({"find", "billing-worker.py", "--json"});
  ASSERT_EQ(after.exit_code, 0) << after.err;
  // The outputs are compared byte for byte, so the record ids and everything else printed must not
  // depend on where the journals lie.
  EXPECT_EQ(after.out, before.out);
  // The id comes from the restored memory and is then asked of both memories. The first one can
  // answer only if it knows the record by the same id.
  const std::string id = *json_of(after).array_at("hits")->at(0).string_at("id");
  const RunOutput shown = other.run_core({"context", id, "--before", "0", "--after", "0"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out, m.box.run_core({"context", id, "--before", "0", "--after", "0"}).out);

  // The maps and the review state are back, the review state pointing into the new place.
  const fs::path storage = dest / "storage";
  const Value cfg = base::json::parse(other.read(dest / "config.json"));
  const fs::path new_data = *cfg.string_at("data_dir");
  EXPECT_EQ(new_data, storage / "r000");
  EXPECT_EQ(other.read(new_data / "projects/shop/maps.html"), "<html><body>shop maps</body></html>");
  EXPECT_EQ(other.read(new_data / "projects/shop/history/2026-01-10.html"), "<html>old</html>");
  const Value state = base::json::parse(other.read(new_data / "map_review/state2.json"));
  Value expected = base::json::parse(m.review);
  // The journal's new place is built from the archive folder that the restored configuration
  // names, not from an assumed slot number. Only the part below the archive folder,
  // -w-shop/0a1b2c3d-old1.jsonl, is the same as before.
  const fs::path new_journal = fs::path(*cfg.find("archives")->string_at("claude")) / "-w-shop/0a1b2c3d-old1.jsonl";
  ASSERT_TRUE(fs::exists(new_journal));
  expected.find("sources")->find("claude:old-1")->set("path", new_journal.string());
  // The request path is expected with its links resolved, while the source path above keeps the
  // form in which the configuration gives the archive folder. The two forms can differ when the
  // sandbox itself lies behind a link.
  expected.find("requests")
      ->as_array()[0]
      .find("projects")
      ->set("shop", fs::canonical(new_data / "projects/shop/maps.html").string());
  // The whole values are compared, so a field lost or changed beside the two paths is noticed as
  // well.
  EXPECT_EQ(state, expected);
  EXPECT_FALSE(fs::exists(new_data / "map_review/.lock"));
  EXPECT_FALSE(fs::exists(new_data / "pro/session.json"));
  EXPECT_FALSE(fs::exists(new_data / "updates/account.json"));
  EXPECT_FALSE(fs::exists(new_data / "recall/state"));
  // Project roots are not moved: the restored configuration still names work/shop in the first
  // HOME, in line with the "unchanged" reported for workspace_paths.
  EXPECT_EQ(*cfg.find("projects")->as_array()[0].string_at("root"), (m.box.home() / "work/shop").string());
  EXPECT_TRUE(pending_in(other.home()).empty());
}

// Every review state that the backup accepts, the restore takes: a journal path through a
// linked archive folder (in the home form and in the real form), and paths in no storage root
// (a retired journal, an active one, a request from a folder no longer configured), which
// keep their text.
TEST(BackupRestore, EveryReviewStateABackupAcceptsIsRestored) {
  // The path of a case is written in three places of one review state: a source, a retired source
  // and a request. want is what must be found there after the restore.
  struct Case {
    std::string name, path, want;  // want: "" for the journal's new place
  };
  Sandbox box;
  // The archive lies outside HOME and ~/.claude becomes a link to it. home_journal and
  // real_journal are therefore two names of one file, and both must lead to the same restored
  // journal.
  const fs::path real_claude = box.root() / "disk/claude";
  const fs::path home_journal = box.home() / ".claude/projects/-w/s1.jsonl";
  const fs::path real_journal = real_claude / "projects/-w/s1.jsonl";
  const Case cases[] = {
      {"home form through the link", home_journal.string(), ""},
      {"real form", real_journal.string(), ""},
      {"retired folder no longer configured", "/old/place/-w/gone.jsonl", "/old/place/-w/gone.jsonl"},
      {"outside every root", (box.root() / "stray.jsonl").string(), (box.root() / "stray.jsonl").string()},
  };
  box.write(real_journal, journal_lines::claude_user("s1", "/w", "hello", "2026-01-10T09:00:00Z"));
  fs::create_symlink(real_claude, box.home() / ".claude");
  // No archives are named here, so the default ~/.claude/projects is used and the journal is
  // reached through the link.
  box.write(box.home() / ".talvonix/config.json", R"({"version": 1, "language": "en"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value review = Value::object();
    review.set("version", 2);
    Value source = Value::object();
    source.set("path", c.path);
    Value sources = Value::object();
    sources.set("claude:s1", source);
    review.set("sources", sources);
    Value retired = Value::object();
    retired.set("claude:old", source);
    review.set("retired", retired);
    Value projects = Value::object();
    projects.set("shop", c.path);
    Value request = Value::object();
    request.set("projects", projects);
    Value requests = Value::array();
    requests.push_back(request);
    review.set("requests", requests);
    // Clears the state of the previous case. In the first round there is no file yet; fs::remove
    // then just returns false.
    fs::remove(box.home() / ".talvonix/map_review/state2.json");
    box.write(box.home() / ".talvonix/map_review/state2.json", base::json::dump(review));

    // A backup destination must be new, so each case gets folders with its own name. Two cases
    // with the same name would collide.
    const fs::path copy = box.root() / ("copy " + c.name);
    const RunOutput made = box.run_core({"backup", copy.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const fs::path dest = box.root() / ("restored " + c.name);
    const RunOutput restored = box.run_core({"restore", copy.string(), dest.string()});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(restored.err, "");
    const Value cfg = base::json::parse(box.read(dest / "config.json"));
    const fs::path new_journal = fs::path(*cfg.find("archives")->string_at("claude")) / "-w/s1.jsonl";
    ASSERT_TRUE(fs::exists(new_journal));
    // The journal's new place is known only after the restore, so an empty want is filled in here.
    // The two paths that lie in no storage root are expected back letter for letter, although
    // neither file exists.
    const std::string want = c.want.empty() ? new_journal.string() : c.want;
    const Value state = base::json::parse(box.read(fs::path(*cfg.string_at("data_dir")) / "map_review/state2.json"));
    EXPECT_EQ(*state.find("sources")->find("claude:s1")->string_at("path"), want);
    EXPECT_EQ(*state.find("retired")->find("claude:old")->string_at("path"), want);
    // As in the test above, a request gets the path with links resolved, and sources and retired
    // get the path as the configuration spells it.
    const std::string want_request = c.want.empty() ? fs::canonical(new_journal).string() : c.want;
    EXPECT_EQ(*state.find("requests")->as_array()[0].find("projects")->string_at("shop"), want_request);
  }
}

// Copies that must not be restored: each is refused with the command's line and 2, and the
// destination and its parent stay as they were.
struct Refusals {
  // m must be declared first, since the paths below are built from it. Neither target nor dest is
  // made here, so a restore that creates even the parent folder before it refuses will be noticed.
  Memory m;
  fs::path copy = m.box.root() / "copy";
  fs::path target = m.box.root() / "target";
  fs::path dest = target / "new";
  // The manifest as the backup wrote it, the starting point of each change.
  std::string saved;

  Refusals() {
    const RunOutput made = m.box.run_core({"backup", copy.string()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    saved = m.box.read(copy / "manifest.json");
  }

  // Runs the restore and compares its error text in full. A refusal must leave no target folder
  // and no pending folder beside it, so the same copy and destination can be used for the next
  // refusal without tidying up.
  void expect_refused(const std::string& message) {
    const RunOutput r = m.box.run_core({"restore", copy.string(), dest.string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "talvonix restore: " + message + "\n");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(pending_in(m.box.root()).empty());
    // Nothing of the copy's names reached the folders it would have climbed to.
    EXPECT_FALSE(fs::exists(m.box.root() / "escaped"));
    EXPECT_FALSE(fs::exists(m.box.home() / "escaped"));
  }

  // The old manifest is removed first, so the text lands in a new file and not in whatever stood
  // under that name.
  void with_manifest(const std::string& text) {
    fs::remove(copy / "manifest.json");
    m.box.write(copy / "manifest.json", text);
  }

  // Each change is applied to a fresh parse of the saved manifest. Changes do not add up, and a
  // refusal can only come from the change just made.
  void with_change(const std::function<void(Value&)>& change) {
    Value manifest = base::json::parse(saved);
    change(manifest);
    base::json::DumpOptions options;
    options.indent = 2;
    options.ensure_ascii = false;
    with_manifest(base::json::dump(manifest, options) + "\n");
  }
};

TEST(BackupRestore, AChangedOrMissingPayloadFileIsRefusedWithNothingWritten) {
  Refusals r;
  const fs::path maps = r.copy / "payload/r000/projects/shop/maps.html";
  const std::string kept = r.m.box.read(maps);
  // "mapz" has as many letters as "maps", so the file keeps its size and only the digest can tell
  // the difference.
  r.m.box.write(maps, "<html><body>shop mapz</body></html>");
  r.expect_refused("checksum mismatch: r000/projects/shop/maps.html");
  fs::remove(maps);
  r.expect_refused("missing or unlisted payload");
  // With the original bytes back, the same copy is accepted. This shows that the refusals came
  // from the damaged file and that they left nothing at the destination to get in the way.
  r.m.box.write(maps, kept);
  const RunOutput fine = r.m.box.run_core({"restore", r.copy.string(), r.dest.string()});
  EXPECT_EQ(fine.exit_code, 0) << fine.err;
}

TEST(BackupRestore, AHostileManifestIsRefusedAndNeverWritesOutside) {
  Refusals r;
  // A well-formed record, so that the refusals below are about the name and not the entry. JSON
  // has no octal numbers: 420 is mode 0644, and 448 further down is 0700.
  const std::string any_file =
      R"({"size": 0, "sha256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "mode": 420, "mtime_ns": 0})";
  // The name begins with a valid slot and only then climbs, so a check of the beginning alone
  // would let it through.
  r.with_change([&](Value& v) { v.find("files")->set("r000/../../escaped", base::json::parse(any_file)); });
  r.expect_refused("invalid payload path: 'r000/../../escaped'");
  r.with_change([&](Value& v) { v.find("files")->set("/escaped", base::json::parse(any_file)); });
  r.expect_refused("invalid payload path: '/escaped'");
  // Directory names go through the same check as file names and give the same message.
  r.with_change(
      [&](Value& v) { v.find("directories")->set("r000/..", base::json::parse(R"({"mode": 448, "mtime_ns": 0})")); });
  r.expect_refused("invalid payload path: 'r000/..'");
  r.with_change([&](Value& v) { v.find("roots")->as_array()[0].set("source", "../escaped"); });
  r.expect_refused("invalid root");
  // From .talvonix the two steps up lead out of HOME. The message repeats the path as it was
  // written, with the dots unresolved.
  r.with_change([&](Value& v) { v.find("config")->set("data_dir", (r.m.data / "../../escaped").string()); });
  r.expect_refused("invalid configuration in the copy: data_dir: " + (r.m.data / "../../escaped").string());
  // This path is absolute and well formed, but none of the copy's roots covers it, so there is no
  // slot to restore it from.
  r.with_change([&](Value& v) { v.find("config")->find("archives")->set("claude", "/escaped"); });
  r.expect_refused("no storage root for /escaped");
  r.with_change([&](Value& v) { v.as_object().erase("config"); });
  r.expect_refused("invalid configuration in the copy: config is not an object");
  // A section of the wrong type, here a list in place of an object, counts as missing.
  r.with_change([&](Value& v) { v.set("files", Value::array()); });
  r.expect_refused("incomplete manifest");
  r.with_change([&](Value& v) { v.set("version", 2); });
  r.expect_refused("not a supported Talvonix memory copy");
  r.with_manifest("[\"talvonix-memory\"]\n");
  r.expect_refused("not a supported Talvonix memory copy");
  // A repeated key is refused by name and not settled by taking one of the two values. This
  // message also carries the path of the manifest.
  r.with_manifest("{\"kind\": \"talvonix-memory\", \"kind\": \"x\"}\n");
  r.expect_refused((r.copy / "manifest.json").string() + ": the key 'kind' is given twice");
  fs::remove(r.copy / "manifest.json");
  // expect_refused compares the full text; here only the beginning of the message is fixed, so the
  // checks are written out.
  const RunOutput none = r.m.box.run_core({"restore", r.copy.string(), r.dest.string()});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.err.rfind("talvonix restore: ", 0), 0u) << none.err;
  EXPECT_FALSE(fs::exists(r.target));
}

// A manifest that is no plain file of a sane size is refused before it is read, at once; and
// an address registry carried in the payload, which would override the manifest's journal ids
// where the restore's own registry stands higher up, is refused like any name a copy never holds.
TEST(BackupRestore, AManifestThatIsNoPlainFileOrAPlantedRegistryIsRefusedAtOnce) {
  Refusals r;
  // Opening a FIFO for reading blocks until someone opens it for writing, and nobody does here.
  // The limit of 20 seconds turns such a hang into a failure.
  r.m.box.set_time_limit_ms(20000);
  const fs::path manifest = r.copy / "manifest.json";
  const fs::path aside = r.m.box.root() / "manifest aside.json";
  r.m.box.write(aside, r.saved);
  fs::remove(manifest);
  // The link leads to an intact manifest, so being a link is the only thing wrong with it.
  fs::create_symlink(aside, manifest);
  r.expect_refused("manifest is a link or special file");
  fs::remove(manifest);
  ASSERT_EQ(::mkfifo(manifest.c_str(), 0600), 0);
  r.expect_refused("manifest is a link or special file");
  fs::remove(manifest);
  r.m.box.write(manifest, r.saved);
  // One byte above 64 MiB: 64 << 20 is 67108864, so the file gets 67108865 bytes. The valid
  // manifest stays at the start and the rest is filled with zeros.
  fs::resize_file(manifest, (std::uintmax_t{64} << 20) + 1);
  r.expect_refused("manifest is too large");

  std::string slot;
  const Value saved = base::json::parse(r.saved);
  // The slot of the Claude archive is looked up by its source folder, so the test does not depend
  // on the order in which the backup numbers its roots.
  for (const Value& root : saved.find("roots")->as_array()) {
    if (*root.string_at("source") == (r.m.box.home() / ".claude/projects").string()) slot = *root.string_at("slot");
  }
  // With an empty slot the name below would begin with "/" and be refused for that reason, and the
  // test would pass without reaching the registry.
  ASSERT_NE(slot, "");
  const std::string name = slot + "/-w-shop/.talvonix-archive-ids.json";
  const std::string planted = R"({"version": 1, "files": {"0a1b2c3d-old1.jsonl": ")" + std::string(40, 'f') + R"("}})";
  r.m.box.write(r.copy / "payload" / name, planted);
  // The size and digest are those of the planted file, and the file is in the payload. Only its
  // name is left as a reason to refuse it. The mode 384 is 0600.
  r.with_change([&](Value& v) {
    Value record = Value::object();
    record.set("size", planted.size());
    record.set("sha256", base::digest::hex_digest(base::digest::Algorithm::sha256, planted));
    record.set("mode", 384);
    record.set("mtime_ns", 0);
    v.find("files")->set(name, record);
  });
  r.expect_refused("invalid payload path: '" + name + "'");
}

TEST(BackupRestore, TheWordsOfBothCommands) {
  Memory m;
  // Expects the usage line, then the error line, and nothing on standard output. The command's
  // name is taken from words[0], so the list must not be empty.
  const auto refused = [&](const std::vector<std::string>& words, const std::string& usage, const std::string& error) {
    const RunOutput r = m.box.run_core(words);
    EXPECT_EQ(r.exit_code, 2) << words[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage + "\n" + "talvonix " + words[0] + ": error: " + error + "\n");
  };
  const std::string backup_usage = "usage: talvonix backup [-h] destination";
  const std::string restore_usage = "usage: talvonix restore [-h] backup destination";
  refused({"backup"}, backup_usage, "the following arguments are required: destination");
  refused({"backup", "a", "b"}, backup_usage, "unrecognized arguments: b");
  // An unknown option with no destination is reported as the missing destination, not as an
  // unrecognized argument.
  refused({"backup", "-x"}, backup_usage, "the following arguments are required: destination");
  refused({"restore", "a"}, restore_usage, "the following arguments are required: destination");
  refused({"restore"}, restore_usage, "the following arguments are required: backup, destination");
  // The refused calls named the relative folders a and b. An empty working folder shows that none
  // of them was made.
  EXPECT_TRUE(fs::is_empty(m.box.cwd()));

  const RunOutput help = m.box.run_core({"backup", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out,
            "usage: talvonix backup [-h] destination\n\npositional arguments:\n  destination  a new folder\n\n"
            "options:\n  -h, --help   show this help message and exit\n");
  const RunOutput restore_help = m.box.run_core({"restore", "-h"});
  EXPECT_EQ(restore_help.exit_code, 0);
  EXPECT_NE(restore_help.out.find("  backup       a completed Talvonix memory copy\n"), std::string::npos)
      << restore_help.out;
  EXPECT_NE(restore_help.out.find("  destination  a new or empty folder\n"), std::string::npos) << restore_help.out;

  // After "--" a word with a hyphen is a folder name.
  const RunOutput dashed = m.box.run_core({"backup", "--", "-copy"});
  EXPECT_EQ(dashed.exit_code, 0) << dashed.err;
  EXPECT_TRUE(fs::exists(m.box.cwd() / "-copy/manifest.json"));

  // Without "--" the same word is read as an option, so this call fails before the question
  // whether the folder exists. The next call does reach that question, and its message gives the
  // relative name as a full path.
  const RunOutput again = m.box.run_core({"backup", "-copy"});
  EXPECT_EQ(again.exit_code, 2);
  const RunOutput existing = m.box.run_core({"backup", "--", "-copy"});
  EXPECT_EQ(existing.exit_code, 2);
  EXPECT_EQ(existing.err, "talvonix backup: destination must be new: " + (m.box.cwd() / "-copy").string() + "\n");
  EXPECT_EQ(existing.out, "");

  // The configuration is broken only now, because the earlier backup of -copy needed a valid one.
  // That copy is then used for the last restore.
  m.box.write(m.data / "config.json", "{");
  const RunOutput broken = m.box.run_core({"backup", "other"});
  EXPECT_EQ(broken.exit_code, 2);
  // Only the beginning is compared, so the parser's position and explanation may follow it.
  EXPECT_EQ(broken.err.rfind("talvonix backup: " + (m.data / "config.json").string() + ": not valid JSON", 0), 0u)
      << broken.err;
  EXPECT_FALSE(fs::exists(m.box.cwd() / "other"));
  // The restore does not read the configuration of this computer.
  const RunOutput restored = m.box.run_core({"restore", "--", "-copy", "back"});
  EXPECT_EQ(restored.exit_code, 0) << restored.err;
}

}  // namespace
