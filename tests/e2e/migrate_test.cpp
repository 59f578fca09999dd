// migrate, run as the real launcher against a stand-in account server on 127.0.0.1: the legacy
// store of the previous program moved into the first project of a profile that connect linked,
// in one import signed with the key the server received at enrolment and journalled in the
// profile's cache; the server's refusals; and the failures of the store, the profile and the
// network, each with its text and exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "core/store/sqlite_db.hpp"
#include "e2e/map_site.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using map_test::MapSite;
using support::Sandbox;

constexpr std::string_view MAPS_HTML =
    "<!doctype html><script>\r\n"
    "const FACT = /*FACT-MAP-DATA-START*/{\"title\": \"Ёж\", \"cards\": [{\"id\": 1, \"text\": \"deploy 😀\"}]}"
    "/*FACT-MAP-DATA-END*/;\r\n"
    "const PLAN = /*PLAN-MAP-DATA-START*/{\"steps\": [{\"id\": 2, \"done\": false}]}/*PLAN-MAP-DATA-END*/;\r\n"
    "</script>\r\n";
// The same pair as the legacy sync kept it, its keys in another order.
constexpr std::string_view PAIR =
    R"({"plan": {"steps": [{"done": false, "id": 2}]}, "fact": {"cards": [{"text": "deploy 😀", "id": 1}], "title": "Ёж"}})";
// What the server must receive before the request id: the maps as maps.html holds them, every
// history file by its forward-slash path with its line ends read as text, non-ASCII escaped.
constexpr std::string_view SENT_BEFORE_ID =
    R"({"op": "import", "maps": {"fact": {"title": "\u0401\u0436", "cards": [{"id": 1, "text": "deploy \ud83d\ude00"}]}, )"
    R"("plan": {"steps": [{"id": 2, "done": false}]}}, "history": {"record-history/F1.jsonl": "{\"at\": 1}\n{\"at\": 2}\n", )"
    R"("record-history/plan/P2.JSONL": "\u0451\u0436\n"}, "legacy_revision": 7, "legacy_head": "h7", "base_revision": 0, )"
    R"("session": "migration", "assistant": "codex", "request_id": ")";

std::string store_json(const std::string& changes = "") {
  return R"({"schema_version": 3, "project_id": ")" + std::string(map_test::PROJECT) +
         R"(", "pending_actions": [], "prepared_submission": null, "conflict_drafts": [], "verified_base": {"maps": )" +
         std::string(PAIR) + R"(, "revision": 7, "head_hash": "h7"}, "working_maps": )" + std::string(PAIR) + changes +
         "}";
}

class Migrate : public testing::Test {
 protected:
  Migrate() {
    box.set_env("TALVONIX_CONFIG", (box.home() / "no-config.json").string());
    site.emplace();
    site->script("init", {{200, R"({"code": 0})"}});
    const auto linked = box.run({"connect", "--server", site->address(), "--code", "IC-1"});
    EXPECT_EQ(linked.exit_code, 0) << linked.err;
    profile = box.home() / ".talvonix" / "vuziru" / "profile.json";
    // What connect's own init left in the journal and fetched is not the migration's.
    m_connect_rows = journal().size();
    m_connect_snapshots = site->rpcs("snapshot").size();
    source = box.home() / "old maps";
    lay_store();
  }

  // The legacy store, settled: both maps in maps.html as the sync's state holds them, and the
  // record histories beside a file that is none.
  void lay_store() const {
    fs::remove_all(source);
    box.write(source / "maps.html", MAPS_HTML);
    box.write(source / "cloud" / "store.json", store_json());
    box.write(source / "record-history" / "F1.jsonl", "{\"at\": 1}\r\n{\"at\": 2}\n");
    box.write(source / "record-history" / "plan" / "P2.JSONL", "ёж\n");
    box.write(source / "record-history" / "notes.txt", "not a history file\n");
  }

  support::RunOutput migrate(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> words = {"migrate", "--profile", profile.string(), "--source", source.string()};
    words.insert(words.end(), more.begin(), more.end());
    return box.run(words);
  }
  fs::path cache() const { return profile.parent_path() / "profile.cache"; }
  // The journal's rows since connect: (id, whether a result is stored).
  std::vector<std::pair<std::string, bool>> journal() const {
    if (!fs::exists(cache() / "client.sqlite3")) return {};
    auto db = core::store::sqlite::Connection::open((cache() / "client.sqlite3").string());
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& row : db.query("SELECT id, result IS NOT NULL FROM requests ORDER BY rowid")) {
      out.emplace_back(std::get<std::string>(row[0]), std::get<std::int64_t>(row[1]) != 0);
    }
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(m_connect_rows, out.size())));
    return out;
  }
  std::size_t snapshots_fetched() { return site->rpcs("snapshot").size() - m_connect_snapshots; }
  std::vector<std::int64_t> cached_revisions() const {
    auto db = core::store::sqlite::Connection::open((cache() / "client.sqlite3").string());
    std::vector<std::int64_t> out;
    for (const auto& row : db.query("SELECT revision FROM snapshots")) out.push_back(std::get<std::int64_t>(row[0]));
    return out;
  }
  // Every file of the legacy store with its bytes.
  std::map<std::string, std::string> store_files() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
      if (entry.is_regular_file()) out[fs::relative(entry.path(), source).string()] = box.read(entry.path());
    }
    return out;
  }
  static std::string request_id_of(const MapSite::Rpc& rpc) { return rpc.parsed.find("request_id")->as_string(); }

  Sandbox box;
  std::optional<MapSite> site;
  fs::path profile, source;

 private:
  std::size_t m_connect_rows = 0, m_connect_snapshots = 0;
};

std::string success(const std::string& revision, const std::string& id) {
  return R"({"migrated": true, "revision": )" + revision + R"(, "request_id": ")" + id +
         R"(", "source_preserved": true})" + "\n";
}

TEST_F(Migrate, TheStoreGoesToTheServerInOneImportSignedWithTheEnrolledKey) {
  site->revision = 9;
  site->script("import", {{200, R"({"code": 0, "stdout": "", "revision": 9})"}});
  const auto store_before = store_files();
  const std::string profile_before = box.read(profile);
  const auto r = migrate();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const auto imports = site->rpcs("import");
  ASSERT_EQ(imports.size(), 1u);
  const auto& sent = imports[0];
  EXPECT_EQ(sent.project, map_test::PROJECT);
  const std::string id = request_id_of(sent);
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(r.out, success("9", id));
  // Byte for byte, the signature last; it verifies against the key connect enrolled.
  EXPECT_EQ(sent.body.substr(0, sent.body.find("\", \"signature_b64\": \"")), std::string(SENT_BEFORE_ID) + id);
  EXPECT_TRUE(sent.verifies) << sent.body;
  const Value* signature = sent.parsed.find("signature_b64");
  ASSERT_TRUE(signature && signature->is_string());
  EXPECT_EQ(signature->as_string().size(), 88u);
  EXPECT_TRUE(sent.body.ends_with("\"signature_b64\": \"" + signature->as_string() + "\"}"));

  // The client's own journal and cache took it: the row is finished, the fresh snapshot kept.
  EXPECT_EQ(journal(), (std::vector<std::pair<std::string, bool>>{{id, true}}));
  EXPECT_EQ(snapshots_fetched(), 1u);
  EXPECT_EQ(cached_revisions(), std::vector<std::int64_t>{9});

  // Nothing in the store changed but the empty lock file; the profile was not written.
  auto store_after = store_files();
  EXPECT_EQ(store_after["cloud/store.json.lock"], "");
  store_after.erase("cloud/store.json.lock");
  EXPECT_EQ(store_after, store_before);
  EXPECT_EQ(box.read(profile), profile_before);

  // Again, with the legacy name for the project: the server took the import, so its stored
  // answer stands and no second import goes; the name becomes the alias.
  site->script("import", {{200, R"({"code": 0, "revision": 10})"}});
  const auto again = migrate({"--legacy-project", "Old site"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(site->rpcs("import").size(), 1u);
  EXPECT_EQ(again.out, success("9", id));
  EXPECT_EQ(journal(), (std::vector<std::pair<std::string, bool>>{{id, true}}));
  const auto written = base::json::parse(box.read(profile));
  EXPECT_EQ(*written.string_at("project_alias"), "Old site");
  EXPECT_EQ(*written.string_at("project"), map_test::PROJECT);
  EXPECT_EQ(written.find("token"), nullptr);  // the session's fields stay in the session
  EXPECT_EQ(platform::file_info(profile).mode & 07777, 0600u);
}

TEST_F(Migrate, AServerErrorLeavesTheImportOpenAndTheNextRunSendsItAgain) {
  site->script("import", {{503, R"({"error": "busy"})"}, {200, R"({"code": 0, "revision": 5})"}});
  auto r = migrate();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "talvonix: HTTP 503: busy\n");
  const std::string id = request_id_of(site->rpcs("import").at(0));
  EXPECT_EQ(journal(), (std::vector<std::pair<std::string, bool>>{{id, false}}));
  EXPECT_EQ(snapshots_fetched(), 0u);

  // The unchanged store makes the same intent: the first body goes again, under its own id.
  r = migrate();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto imports = site->rpcs("import");
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_EQ(request_id_of(imports[1]), id);
  EXPECT_TRUE(imports[1].verifies);
  EXPECT_EQ(r.out, success("5", id));
  EXPECT_EQ(journal(), (std::vector<std::pair<std::string, bool>>{{id, true}}));
}

// An import that failed, then a map write, then the migration again (directly, or after the
// import was settled with --retry, the migration being still needed for the alias): the
// import reaches the server under one request id and is applied once.
TEST_F(Migrate, AFailedImportThenAWriteThenMigrateImportsOnce) {
  for (const bool is_retried_first : {false, true}) {
    SCOPED_TRACE(is_retried_first);
    if (is_retried_first) {
      site.emplace();  // a server and a profile of their own
      fs::remove_all(profile.parent_path());
      site->script("init", {{200, R"({"code": 0})"}});
      ASSERT_EQ(box.run({"connect", "--server", site->address(), "--code", "IC-1"}).exit_code, 0);
    }
    site->script("import", {{503, R"({"error": "busy"})"}, {200, R"({"code": 0, "revision": 5})"}});
    auto r = migrate();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "talvonix: HTTP 503: busy\n");
    const std::string id = request_id_of(site->rpcs("import").at(0));
    r = box.run({"fact", "set", "F1", "written meanwhile"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (is_retried_first) {
      r = box.run({"--retry", id});
      EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    r = migrate({"--legacy-project", "Old site"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, success("5", id));
    EXPECT_EQ(*base::json::parse(box.read(profile)).string_at("project_alias"), "Old site");
    // Once more changes nothing on the server either.
    r = migrate();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, success("5", id));

    std::set<std::string> sent;
    for (const auto& rpc : site->rpcs("import")) {
      sent.insert(request_id_of(rpc));
      EXPECT_TRUE(rpc.verifies);
    }
    EXPECT_EQ(sent, std::set<std::string>{id});
    EXPECT_EQ(site->rpcs("import").size(), 2u);
  }
}

TEST_F(Migrate, ARefusedImportIsFinishedAndToldInTheServersWords) {
  site->script("import", {{200, R"({"code": 3, "stdout": "the project\u001b[2J already has maps\n"})"}});
  auto r = migrate();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "talvonix: the project[2J already has maps\n");  // no control sequence gets through
  site->script("import", {{200, R"({"code": 1})"}});
  r = migrate();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "talvonix: Migration refused\n");
  // Each refusal finished its own row; no snapshot was fetched for either.
  const auto imports = site->rpcs("import");
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_EQ(journal(), (std::vector<std::pair<std::string, bool>>{{request_id_of(imports[0]), true},
                                                                  {request_id_of(imports[1]), true}}));
  EXPECT_EQ(snapshots_fetched(), 0u);
}

TEST_F(Migrate, AServerThatCannotBeReachedLeavesTheImportOpen) {
  site.reset();
  const auto r = migrate();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "talvonix: Couldn't connect to server\n");
  const auto rows = journal();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].second);
}

TEST_F(Migrate, AStoreThatIsMissingBrokenOrUnsettledIsRefusedAndNothingIsSent) {
  const std::string pending = "Legacy changes are pending; finish the existing sync before migration";
  const std::string differs = "Local map differs from verified base; finish existing sync first";
  const std::string foreign = "Unsupported or foreign legacy project";
  struct Case {
    std::string label;
    std::function<void()> spoil;
    std::string err;
  };
  const fs::path store = source / "cloud" / "store.json";
  const auto missing = [](const fs::path& path) { return "open " + path.string() + ": No such file or directory"; };
  const Case cases[] = {
      {"no source folder", [&] { fs::remove_all(source); }, missing(store.string() + ".lock")},
      {"no cloud folder", [&] { fs::remove_all(source / "cloud"); }, missing(store.string() + ".lock")},
      {"no store.json", [&] { fs::remove(store); }, missing(store)},
      {"store.json is no JSON", [&] { box.write(store, "{\"schema_version\": 3,"); },
       "Expecting property name enclosed in double quotes: line 1 column 22 (char 21)"},
      {"store.json is no object", [&] { box.write(store, "[3]"); }, foreign},
      {"schema 2", [&] { box.write(store, store_json(R"(, "schema_version": 2)")); }, foreign},
      {"another project",
       [&] { box.write(store, store_json(R"(, "project_id": ")" + std::string(map_test::SECOND) + "\"")); }, foreign},
      {"pending actions", [&] { box.write(store, store_json(R"(, "pending_actions": [{"op": "add"}])")); }, pending},
      {"no pending_actions member",
       [&] {
         std::string text = store_json();
         const std::string member = R"("pending_actions": [], )";
         box.write(store, text.erase(text.find(member), member.size()));
       },
       pending},
      {"a prepared submission", [&] { box.write(store, store_json(R"(, "prepared_submission": {"id": 1})")); },
       pending},
      {"conflict drafts", [&] { box.write(store, store_json(R"(, "conflict_drafts": [1])")); }, pending},
      {"working maps moved on",
       [&] { box.write(store, store_json(R"(, "working_maps": {"fact": null, "plan": {"steps": []}})")); }, differs},
      {"no plan in maps.html",
       [&] {
         const std::string html(MAPS_HTML);
         box.write(source / "maps.html", html.substr(0, html.find("const PLAN")));
       },
       differs},
      {"no maps.html", [&] { fs::remove(source / "maps.html"); }, missing(source / "maps.html")},
      {"no verified base",
       [&] {
         box.write(store, R"({"schema_version": 3, "project_id": ")" + std::string(map_test::PROJECT) +
                              R"(", "pending_actions": [], "conflict_drafts": []})");
       },
       "'verified_base'"},
      // Text that is no UTF-8 is refused, not sent mangled.
      {"a history file that is no UTF-8",
       [&] { box.write(source / "record-history" / "plan" / "P3.jsonl", "ok \xff\n"); },
       "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte"},
      {"a maps.html that is no UTF-8", [&] { box.write(source / "maps.html", std::string(MAPS_HTML) + "\xff"); },
       "'utf-8' codec can't decode byte 0xff in position " + std::to_string(MAPS_HTML.size()) + ": invalid start byte"},
      {"a linked history file",
       [&] { fs::create_symlink(source / "maps.html", source / "record-history" / "plan" / "P3.jsonl"); },
       "Linked history file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    lay_store();
    c.spoil();
    const auto r = migrate();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "talvonix: " + c.err + "\n");
  }
  EXPECT_TRUE(site->rpcs("import").empty());
  EXPECT_TRUE(journal().empty());
}

TEST_F(Migrate, TheWordsAndTheProfileAreCheckedBeforeTheStoreIsTouched) {
  const std::string usage =
      "usage: migrate [-h] --profile PROFILE --source SOURCE\n"
      "               [--drain-with DRAIN_WITH] [--legacy-project LEGACY_PROJECT]\n";
  auto r = box.run({"migrate", "--source", source.string()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, usage + "migrate: error: the following arguments are required: --profile\n");
  r = box.run({"migrate", "-h"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, usage +
                       "\noptions:\n  -h, --help            show this help message and exit\n  --profile PROFILE\n"
                       "  --source SOURCE\n  --drain-with DRAIN_WITH\n  --legacy-project LEGACY_PROJECT\n");
  // The drain's own usage error comes after the profile is read, before anything runs.
  for (const auto& legacy :
       std::vector<std::vector<std::string>>{{}, {"--legacy-project", ""}, {"--legacy-project=-x"}}) {
    std::vector<std::string> words = {"--drain-with", TALVONIX_VUZIRU_EXE};
    words.insert(words.end(), legacy.begin(), legacy.end());
    r = migrate(words);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, usage + "migrate: error: --drain-with requires --legacy-project\n");
  }
  EXPECT_FALSE(fs::exists(source / "cloud" / "store.json.lock"));
}

TEST_F(Migrate, TheDrainRunsThePreviousProgramAloneBeforeTheLock) {
  site->script("import", {{200, R"({"code": 0, "revision": 9})"}});
  const fs::path previous = box.home() / "previous-sync";
  const fs::path seen = box.home() / "drain-seen";
  box.write(previous, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + seen.string() + "'\ncat >> '" + seen.string() +
                          "'\necho noise; echo more noise >&2\n"
                          "[ -e '" +
                          (source / "cloud" / "store.json.lock").string() + "' ] && echo locked >> '" + seen.string() +
                          "'\n"
                          "exit \"${DRAIN_EXIT:-0}\"\n");
  fs::permissions(previous, fs::perms::owner_all);
  const fs::path via = box.home() / "via-link";
  fs::create_symlink(previous, via);
  auto r = migrate({"--drain-with", via.string(), "--legacy-project", "Old site"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(box.read(seen), "sync|--project|Old site|");  // its input is empty, its output unseen
  EXPECT_EQ(r.out, success("9", request_id_of(site->rpcs("import").at(0))));
  EXPECT_EQ(r.err, "");

  // A drain that fails stops the migration before the lock is taken.
  lay_store();
  box.set_env("DRAIN_EXIT", "3");
  r = migrate({"--drain-with", previous.string(), "--legacy-project", "Old site"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "talvonix: Previous synchronizer did not finish; source retained\n");
  EXPECT_FALSE(fs::exists(source / "cloud" / "store.json.lock"));

  // This very program, also through a link, is no previous program; one that is not there fails.
  const fs::path self_link = box.home() / "talvonix-old";
  fs::create_symlink(TALVONIX_VUZIRU_EXE, self_link);
  for (const std::string& program : {std::string(TALVONIX_VUZIRU_EXE), self_link.string()}) {
    SCOPED_TRACE(program);
    r = migrate({"--drain-with", program, "--legacy-project", "Old site"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "talvonix: Drain requires the previous program, not this migrator\n");
  }
  r = migrate({"--drain-with", (box.home() / "gone").string(), "--legacy-project", "Old site"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "talvonix: realpath " + (box.home() / "gone").string() + ": No such file or directory\n");
  EXPECT_EQ(site->rpcs("import").size(), 1u);
}

TEST_F(Migrate, ABusyStoreIsRefusedAtOnce) {
  const platform::UniqueFd held = platform::open_lock_file(source / "cloud" / "store.json.lock");
  ASSERT_TRUE(platform::try_lock(held.get()));
  const auto r = migrate();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "talvonix: Legacy sync is busy; retry migration later\n");
  EXPECT_TRUE(site->rpcs("import").empty());
}

// The profile as the map client reads it: one that is not there is said so, not taken for one
// without a project after the store was locked and read; a relative cache folder belongs to
// the profile's folder, as for every other reader of the cache.
TEST_F(Migrate, AProfileThatIsNotThereIsSaidSoBeforeTheStoreIsTouched) {
  const fs::path nowhere = box.home() / "nowhere.json";
  const auto r = box.run({"migrate", "--profile", nowhere.string(), "--source", source.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "talvonix: open " + nowhere.string() + ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(source / "cloud" / "store.json.lock"));
}

TEST_F(Migrate, ARelativeCacheFolderIsTakenFromTheProfilesFolder) {
  auto doc = base::json::parse(box.read(profile));
  doc.set("cache_dir", "kept");
  box.write(profile, base::json::dump(doc));
  site->script("import", {{200, R"({"code": 0, "revision": 9})"}});
  const auto r = migrate();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(profile.parent_path() / "kept" / "client.sqlite3"));
  EXPECT_FALSE(fs::exists(box.cwd() / "kept"));
}

}  // namespace
