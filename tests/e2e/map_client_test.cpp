// The map commands of the connected client, run as the real launcher against a stand-in
// account server on 127.0.0.1: reads, signed writes with their journal, the failures that
// leave a journal entry open or finish it, the retry of either, init, sync and projects.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/net/signatures.hpp"
#include "core/store/sqlite_db.hpp"
#include "e2e/map_site.hpp"
#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "support/sandbox.hpp"
#include "support/stopped_run.hpp"

namespace {

namespace fs = std::filesystem;
namespace sig = core::net::signatures;
using base::json::Value;
using map_test::MapSite;
using support::Sandbox;

// A connected profile made by hand: the session and keyring in the account folder beside it.
class World {
 public:
  World() {
    const auto keys = sig::ed25519_generate();
    const auto b64 = [](const std::array<std::uint8_t, 32>& raw) {
      return sig::b64(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    };
    site.know_sign_key(b64(keys.public_key));
    folder = box.home() / ".talvonix" / "vuziru";
    pro = folder / "account" / "pro";
    fs::create_directories(pro);
    box.write(pro / "session.json", R"({"server": ")" + site.address() + R"(", "token": "tok-1", )" +
                                        R"("account_id": "acct-1", "device_id": ")" + std::string(map_test::DEVICE) +
                                        R"(", "saved_at": 1.5})");
    box.write(pro / "device.keys",
              R"({"id": ")" + std::string(map_test::DEVICE) + R"(", "sign": ")" + b64(keys.private_key) + "\"}");
    box.set_env("TALVONIX_CONFIG", (box.home() / "no-config.json").string());
  }
  // The profile with `more` members after the connection's own (a JSON fragment ", ...").
  void profile(const std::string& more = R"(, "project": ")" + std::string(map_test::PROJECT) + "\"") {
    box.write(folder / "profile.json", R"({"url": ")" + site.address() + R"(", "session_file": ")" +
                                           (pro / "session.json").string() + R"(", "device_keys_file": ")" +
                                           (pro / "device.keys").string() + "\"" + more + "}");
  }
  support::RunOutput run(const std::vector<std::string>& words) const { return box.run(words); }
  // The same with --profile in front, so that options may come before the command word.
  support::RunOutput run_options(const std::vector<std::string>& words) const {
    std::vector<std::string> all = {"--profile", (folder / "profile.json").string()};
    all.insert(all.end(), words.begin(), words.end());
    return box.run(all);
  }
  fs::path cache() const { return folder / "profile.cache"; }
  // The journal rows: (id, whether a result is stored).
  std::vector<std::pair<std::string, bool>> journal() const {
    auto db = core::store::sqlite::Connection::open((cache() / "client.sqlite3").string());
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& row : db.query("SELECT id, result IS NOT NULL FROM requests ORDER BY rowid")) {
      out.emplace_back(std::get<std::string>(row[0]), std::get<std::int64_t>(row[1]) != 0);
    }
    return out;
  }

  MapSite site;
  Sandbox box;
  fs::path folder, pro;
};

std::string recovery(const std::string& id) { return "Request " + id + "; recover with --retry " + id + "\n"; }

std::string request_id_of(const MapSite::Rpc& rpc) { return rpc.parsed.find("request_id")->as_string(); }

TEST(MapCommands, AReadGoesUnsignedAndAWriteIsSignedJournalledAndCached) {
  World w;
  w.profile();
  w.site.script("map", {{200, R"({"code": 0, "stdout": "F1 ёж\n", "stderr": "note\u001b[2J\n"})"}});
  auto r = w.run({"fact", "--json", "show", "x"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "F1 ёж\n");
  EXPECT_EQ(r.err, "note[2J\n");  // no control sequence reaches the terminal
  auto reads = w.site.rpcs("map");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_FALSE(reads[0].is_signed);
  EXPECT_EQ(*reads[0].parsed.find("args"), base::json::parse(R"(["--json", "show", "x"])"));
  EXPECT_FALSE(reads[0].parsed.contains("base_revision"));
  EXPECT_EQ(reads[0].project, map_test::PROJECT);

  // fact alone asks for help, as a read.
  r = w.run({"fact"});
  EXPECT_EQ(*w.site.rpcs("map").back().parsed.find("args"), base::json::parse(R"(["help"])"));

  // A write with nothing cached: snapshot, the signed write on its revision, snapshot again.
  w.site.revision = 7;
  r = w.run_options({"--json", "fact", "set", "F1", "ёж 😀"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto writes = w.site.rpcs("map");
  ASSERT_EQ(writes.size(), 3u);
  const auto& write = writes.back();
  EXPECT_TRUE(write.is_signed);
  EXPECT_TRUE(write.verifies) << write.body;
  EXPECT_EQ(*write.parsed.find("base_revision"), Value(7));
  const std::string id = request_id_of(write);
  const std::string sent_before_signature = write.body.substr(0, write.body.find(", \"signature_b64\""));
  EXPECT_EQ(sent_before_signature,
            R"({"op": "map", "map": "fact", "args": ["set", "F1", "\u0451\u0436 \ud83d\ude00"], )"
            R"("assistant": "codex", "session": "manual", "request_id": ")" +
                id + R"(", "base_revision": 7)");
  const auto answer = base::json::parse(r.out);
  EXPECT_EQ(*answer.find("cache_revision"), Value(7));
  EXPECT_EQ(*answer.find("cache_updated"), Value(true));
  EXPECT_TRUE(answer.find("client_rpc_ms")->is_number());
  EXPECT_EQ(w.site.rpcs("snapshot").size(), 2u);
  EXPECT_EQ(w.journal(), (std::vector<std::pair<std::string, bool>>{{id, true}}));

  // The cache and its folder are private from the start.
  EXPECT_EQ(platform::file_info(w.cache()).mode & 07777, 0700u);
  EXPECT_EQ(platform::file_info(w.cache() / "client.sqlite3").mode & 07777, 0600u);

  // --base gives the revision without asking the cache; care always writes.
  w.site.script("care", {{200, R"({"code": 0})"}});
  r = w.run_options({"--base", "0", "care"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto care = w.site.rpcs("care").back();
  EXPECT_TRUE(care.verifies);
  EXPECT_EQ(*care.parsed.find("base_revision"), Value(0));
  EXPECT_EQ(*care.parsed.find("args"), base::json::parse("[]"));
}

TEST(MapCommands, AServerErrorLeavesTheEntryOpenAndRetrySendsTheSameRequest) {
  World w;
  w.profile();
  w.site.script("map", {{503, R"({"error": "busy"})"}, {200, R"({"code": 0, "stdout": "saved\n"})"}});
  auto r = w.run({"plan", "add", "x"});
  ASSERT_EQ(w.site.rpcs("map").size(), 1u);
  const auto first = w.site.rpcs("map")[0];
  const std::string id = request_id_of(first);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "HTTP 503: busy\n" + recovery(id));
  EXPECT_EQ(w.journal(), (std::vector<std::pair<std::string, bool>>{{id, false}}));

  r = w.run({"--retry", id});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "saved\n");
  const auto again = w.site.rpcs("map");
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(request_id_of(again[1]), id);
  EXPECT_TRUE(again[1].verifies);
  EXPECT_EQ(w.journal(), (std::vector<std::pair<std::string, bool>>{{id, true}}));

  // A retry of an id the journal does not know.
  r = w.run({"--retry", "nope"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "unknown request for this account/project/device\n");
}

TEST(MapCommands, ARefusalFinishesTheEntryAndRetrySendsNothing) {
  World w;
  w.profile();
  w.site.script("map", {{409, R"({"error": "conflict"})"}});
  auto r = w.run({"fact", "rm", "F2"});
  const std::string id = request_id_of(w.site.rpcs("map").at(0));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "HTTP 409: conflict\n" + recovery(id));
  EXPECT_EQ(w.journal(), (std::vector<std::pair<std::string, bool>>{{id, true}}));

  r = w.run({"--retry", id});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "HTTP 409: conflict");
  EXPECT_EQ(w.site.rpcs("map").size(), 1u);
  r = w.run_options({"--json", "--retry", id});
  EXPECT_EQ(r.out, R"({"code": 2, "stdout": "", "stderr": "HTTP 409: conflict", "http_status": 409, )"
                   R"("error": {"error": "conflict"}})"
                   "\n");
}

TEST(MapCommands, TheExitCodeIsTheServersCodeHeldToWhatAnExitCodeCanSay) {
  World w;
  w.profile();
  struct Case {
    std::string answer;
    int exit_code;
  };
  const Case cases[] = {
      {R"({"code": 3, "stdout": "x"})", 3},
      {R"({"code": 255})", 255},
      {R"({"code": 256})", 1},
      {R"({"code": -1})", 1},
      {R"({"code": 1.0})", 1},
      {R"({"stdout": "no code"})", 0},
      {R"({"code": 99999999999999999999})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    w.site.script("map", {{200, c.answer}});
    EXPECT_EQ(w.run({"fact", "show"}).exit_code, c.exit_code);
  }
  // A 200 that is no object is a server error: a write's entry stays open.
  w.site.script("map", {{200, "[1]"}});
  const auto r = w.run_options({"--base", "1", "fact", "add", "y"});
  const std::string id = request_id_of(w.site.rpcs("map").back());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "the server's answer is not a JSON object\n" + recovery(id));
  EXPECT_EQ(w.journal().back(), (std::pair<std::string, bool>{id, false}));
}

TEST(MapCommands, InitMakesTheFirstProjectAndSyncAndProjectsAnswer) {
  World w;
  w.profile("");
  w.site.script("init", {{200, R"({"code": 0, "stdout": "maps made\n"})"}});
  auto r = w.run({"init", "Site"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "maps made\n");
  const auto creations = w.site.site.seen();
  const auto profile = base::json::parse(w.box.read(w.folder / "profile.json"));
  EXPECT_EQ(*profile.string_at("project"), map_test::PROJECT);
  ASSERT_TRUE(profile.string_at("project_request_id"));
  EXPECT_EQ(platform::file_info(w.folder / "profile.json").mode & 07777, 0600u);
  const auto init = w.site.rpcs("init").at(0);
  EXPECT_TRUE(init.verifies);
  EXPECT_EQ(init.body.substr(0, init.body.find(", \"assistant\"")),
            R"({"op": "init", "name": "Site", "base_revision": 0)");

  // A project for a work folder of its own, beside the first.
  const fs::path work = w.box.cwd() / "shop";
  fs::create_directories(work);
  w.site.create_body = R"({"project_id": ")" + std::string(map_test::SECOND) + "\"}";
  w.site.script("init", {{200, R"({"code": 0})"}});
  const fs::path first_cwd = w.box.cwd();
  w.box.set_cwd(work);
  r = w.run({"init"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string real_work = fs::canonical(work).string();
  EXPECT_EQ(r.out, "Project \"shop\" is made for the folder " + real_work +
                       ". In it and deeper the map commands work by themselves; from another folder: --project shop.\n"
                       "  The earlier maps are in place (talvonix projects). The earlier project was meant, not a new "
                       "one - here: talvonix projects here NAME.\n");
  EXPECT_EQ(w.site.rpcs("init").back().project, map_test::SECOND);

  r = w.run({"projects"});
  w.box.set_cwd(first_cwd);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, R"({
 "projects": [
  {
   "name": "trial",
   "project": "trial",
   "id": ")" + std::string(map_test::PROJECT) +
                       R"(",
   "folder": null,
   "here": false
  },
  {
   "name": "shop",
   "project": "shop",
   "id": ")" + std::string(map_test::SECOND) +
                       R"(",
   "folder": ")" + real_work +
                       R"(",
   "here": true
  }
 ],
 "note": "the first project serves every folder without a project of its own; a project with folder null is reached by --project; a new project: talvonix init in its work folder; a moved folder: talvonix projects here NAME"
}
)");
  r = w.run({"projects", "list"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "Use: talvonix projects - the list; talvonix projects here NAME - this folder becomes the folder of the "
            "project NAME\n");

  w.site.revision = 12;
  r = w.run({"sync"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"revision\": 12, \"saved\": true}\n");
  r = w.run({"sync", "now"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "Use fact/plan, sync, projects, or --retry ID; prompts use local_hook\n");

  // The first project already has its maps: the server says so, and the person is told where.
  w.site.script("init", {{409, R"({"error": "already-initialized"})"}});
  w.box.set_cwd(w.box.home());  // too wide for a project of its own
  r = w.run({"init"});
  const std::string id = request_id_of(w.site.rpcs("init").back());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "This folder already has its maps: project \"trial\" (--project trial). A separate project is made in its "
            "own work folder:\n  open it in the terminal or the chat and run talvonix init there. The list of "
            "projects: talvonix projects.\nHTTP 409: already-initialized\n" +
                recovery(id));
}

// The site's maps went back (restored from a backup): the cache keeps its newer copy, as it
// never moves back, and sync says that nothing was saved, with both revisions and what to do,
// in the person's language, and fails. Once the site is past the cached revision, sync saves.
TEST(MapCommands, ASyncAfterTheSitesMapsWentBackSaysNothingWasSaved) {
  World w;
  w.profile();
  w.site.revision = 12;
  auto r = w.run({"sync"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"revision\": 12, \"saved\": true}\n");

  struct Case {
    std::string language, line;
  };
  const Case cases[] = {
      {"en",
       "This computer's copy of the maps (revision 12) is newer than the site's (revision 7): the site's maps went "
       "back, as after a restore, and nothing was saved; the hints keep showing this computer's copy. Look at the "
       "maps on the site (talvonix pro browser): once the site's revision is past 12, talvonix sync takes the site's "
       "maps.\n"},
      {"ru",
       "Копия карт на этом компьютере (ревизия 12) новее, чем на сайте (ревизия 7): карты на сайте вернулись назад, "
       "как после восстановления, и ничего не сохранено; подсказки по-прежнему показывают копию этого компьютера. "
       "Посмотрите карты на сайте (talvonix pro browser): когда ревизия сайта станет больше 12, talvonix sync "
       "возьмёт карты сайта.\n"},
  };
  w.site.revision = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    w.box.write(w.box.home() / "no-config.json", R"({"version": 1, "language": ")" + c.language + "\"}");
    r = w.run({"sync"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "{\"revision\": 12, \"saved\": false, \"server_revision\": 7}\n");
    EXPECT_EQ(r.err, c.line);
  }
  auto db = core::store::sqlite::Connection::open((w.cache() / "client.sqlite3").string());
  const auto rows = db.query("SELECT revision, html FROM snapshots");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(rows[0][0]), 12);
  EXPECT_EQ(std::get<std::string>(rows[0][1]), "<p>r12</p>");

  w.site.revision = 13;
  r = w.run({"sync"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"revision\": 13, \"saved\": true}\n");
}

// Two inits at once on a profile without any project, as when two assistants are set up at
// one moment. The one held back meets the first project under the profile's lock, before it
// asked the server for one (init.making) or after (init.asking), and goes on as any init on a
// profile with a first project does: from the home folder it makes no project of its own,
// which every chat under the home would then use.
TEST(MapCommands, TwoInitsAtOnceOnAProfileWithoutAProjectMakeOneProject) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "no fault points in this build";
  for (const std::string stop : {"init.making:1:STOP", "init.asking:1:STOP"}) {
    SCOPED_TRACE(stop);
    World w;
    w.profile("");
    w.site.script("init", {{200, R"({"code": 0, "stdout": "maps made\n"})"}});
    w.box.set_cwd(w.box.home());
    w.box.set_env("TALVONIX_FAULT", stop);
    support::StoppedRun held(w.box.start_program(TALVONIX_VUZIRU_EXE, {"init"}));
    ASSERT_TRUE(held.wait_stopped());
    w.box.unset_env("TALVONIX_FAULT");
    const auto r = w.run({"init"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "maps made\n");
    // The held one is told the maps are made already (HTTP 409: already-initialized).
    EXPECT_EQ(held.finish(), 2);

    const auto profile = base::json::parse(w.box.read(w.folder / "profile.json"));
    EXPECT_EQ(*profile.string_at("project"), map_test::PROJECT);
    EXPECT_FALSE(profile.find("projects"));
    EXPECT_FALSE(profile.find("project_pending"));
    std::set<std::string> creation_ids;
    for (const auto& seen : w.site.site.seen()) {
      if (seen.path == "/v1/projects") creation_ids.insert(*base::json::parse(seen.body).string_at("request_id"));
    }
    EXPECT_EQ(creation_ids, std::set<std::string>{*profile.string_at("project_request_id")});
    for (const auto& init : w.site.rpcs("init")) EXPECT_EQ(init.project, map_test::PROJECT);
  }
}

// A folder whose name is not UTF-8 cannot be kept in the profile as it is, so no project would
// ever be bound to it: an init that would make its project, and projects here, refuse before
// anything is made or written. An init of a project named there still goes.
TEST(MapCommands, AFolderWhoseNameIsNotUtf8GetsNoProjectOfItsOwn) {
  World w;
  w.profile();
  const fs::path odd = w.box.cwd() / "caf\xe9";
  fs::create_directories(odd);
  w.box.set_cwd(odd);
  const std::string before = w.box.read(w.folder / "profile.json");
  const std::string refusal = "the folder '" + fs::canonical(odd.parent_path()).string() +
                              "/caf\\udce9' is not UTF-8 text, so no project can be bound to it; nothing was made or "
                              "changed: rename the folder, or name the project with --project NAME\n";
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"init"}, {"init", "Café"}, {"projects", "here", "trial"}}) {
    SCOPED_TRACE(words.back());
    const auto r = w.run(words);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refusal);
  }
  EXPECT_EQ(w.box.read(w.folder / "profile.json"), before);
  EXPECT_TRUE(w.site.site.seen().empty());

  w.site.script("init", {{200, R"({"code": 0, "stdout": "maps made\n"})"}});
  const auto r = w.run({"init", "--project", "trial"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(w.site.rpcs("init").at(0).project, map_test::PROJECT);
  EXPECT_EQ(w.box.read(w.folder / "profile.json"), before);
}

// With the site down, sync and pro status say so in the person's words, and where the maps
// come from meanwhile: the copy of the last sync, or none yet. pro status keeps its answer for
// programs, on a line of its own.
TEST(MapCommands, ASiteThatIsDownIsToldInThePersonsLanguageWithTheCopyInUse) {
  struct Case {
    std::string language, with_copy, without_copy;
  };
  const Case cases[] = {
      {"en", "The site cannot be reached: the maps come from the copy kept at the last sync (revision 12).\n",
       "The site cannot be reached, and this computer keeps no copy of the maps yet: run talvonix sync once it is "
       "back.\n"},
      {"ru", "Сайт недоступен: карты берутся из копии, сохранённой при последней синхронизации (ревизия 12).\n",
       "Сайт недоступен, а копии карт на этом компьютере пока нет: запустите talvonix sync, когда он снова будет "
       "доступен.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    World synced, fresh;
    for (World* w : {&synced, &fresh}) {
      w->profile();
      w->box.write(w->box.home() / "no-config.json", R"({"version": 1, "language": ")" + c.language + "\"}");
    }
    synced.site.revision = 12;
    ASSERT_EQ(synced.run({"sync"}).out, "{\"revision\": 12, \"saved\": true}\n");
    for (World* w : {&synced, &fresh}) {
      w->site.site.stop();
      const std::string& told = w == &synced ? c.with_copy : c.without_copy;
      auto r = w->run({"sync"});
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, told);
      r = w->run({"pro", "status"});
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "{\"error\": \"offline\"}\n");
      EXPECT_EQ(r.err, told);
    }
    // Telling of the copy made no cache where there was none.
    EXPECT_FALSE(fs::exists(fresh.cache() / "client.sqlite3"));
  }
}

// The server applies a write and its answer is lost; a second change of the same record goes
// through; then the first change is asked for again. Its open journal entry must not be sent
// again: the server would give back the stored answer of that first request ("set"), while
// it holds the second value. The write is held back naming the open entry; once that is
// settled with --retry, the change asked for again is truly written.
TEST(MapCommands, AChangeAskedForAgainAfterALostAnswerIsNeverReportedDoneOnTheOldAnswer) {
  struct Case {
    std::string map, record;
    std::vector<std::string> first, second;
    std::string held_first, held_second;
  };
  const Case cases[] = {
      {"fact",
       "F1",
       {"set", "F1", "Timeout", "is", "30", "s"},
       {"set", "F1", "Timeout", "is", "45", "s"},
       "Timeout is 30 s",
       "Timeout is 45 s"},
      {"plan", "P1", {"set", "P1", "status", "doing"}, {"set", "P1", "status", "done"}, "status doing", "status done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    World w;
    w.profile();
    const auto write = [&](const std::vector<std::string>& words, bool is_json = false) {
      std::vector<std::string> all = {c.map};
      if (is_json) all.insert(all.begin(), "--json");
      all.insert(all.end(), words.begin(), words.end());
      return w.run_options(all);
    };
    const auto get = [&] { return w.run({c.map, "get", c.record}).out; };

    w.site.lost_answers = 1;
    auto r = write(c.first);
    const std::string lost = request_id_of(w.site.rpcs("map").back());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "HTTP 504: gateway-timeout\n" + recovery(lost));
    EXPECT_EQ(w.site.held().at(c.record), c.held_first);  // applied all the same

    r = write(c.second);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "set " + c.record + "\n");
    EXPECT_EQ(get(), c.record + ": " + c.held_second + "\n");

    // Asked for again, plain and with --json: held back, nothing sent, the open entry named.
    const std::size_t sent = w.site.rpcs().size();
    for (const bool is_json : {false, true}) {
      SCOPED_TRACE(is_json);
      r = write(c.first, is_json);
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "request " + lost + " is still open: settle it with --retry " + lost + "\n");
    }
    EXPECT_EQ(w.site.rpcs().size(), sent);
    EXPECT_EQ(w.site.held().at(c.record), c.held_second);
    EXPECT_EQ(w.journal().size(), 2u);
    EXPECT_EQ(w.journal()[0], (std::pair<std::string, bool>{lost, false}));

    // Settled: the server gives that request's own answer again; the change is then new.
    r = w.run({"--retry", lost});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(w.site.held().at(c.record), c.held_second);
    r = write(c.first, true);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto answer = base::json::parse(r.out);
    EXPECT_EQ(*answer.find("stdout"), Value("set " + c.record + "\n"));
    EXPECT_EQ(*answer.find("revision"), *answer.find("cache_revision"));
    EXPECT_NE(request_id_of(w.site.rpcs("map").back()), lost);
    EXPECT_EQ(get(), c.record + ": " + c.held_first + "\n");
    EXPECT_EQ(w.site.held().at(c.record), c.held_first);
  }
}

// Two changes of one record applied with both answers lost (when one answer is lost the next
// often is too), then the first change asked for again: its open entry, sent again, would bring
// back the server's stored "set" while the map holds the second value. Held back naming that
// entry, nothing sent; the second entry, which nothing came after, still stands for its own
// change; once the first is settled the change asked again is truly written.
TEST(MapCommands, TwoLostAnswersInARowThenTheFirstChangeAgainIsNeverReportedDone) {
  World w;
  w.profile();
  w.site.lost_answers = 2;
  auto r = w.run({"fact", "set", "F1", "A"});
  EXPECT_EQ(r.exit_code, 2);
  const std::string first = request_id_of(w.site.rpcs("map").back());
  r = w.run({"fact", "set", "F1", "B"});
  const std::string second = request_id_of(w.site.rpcs("map").back());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "HTTP 504: gateway-timeout\n" + recovery(second));
  EXPECT_EQ(w.site.held().at("F1"), "B");  // both applied all the same

  const std::size_t sent = w.site.rpcs().size();
  r = w.run({"fact", "set", "F1", "A"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "request " + first + " is still open: settle it with --retry " + first + "\n");
  EXPECT_EQ(w.site.rpcs().size(), sent);
  EXPECT_EQ(w.journal(), (std::vector<std::pair<std::string, bool>>{{first, false}, {second, false}}));
  EXPECT_EQ(w.run({"fact", "get", "F1"}).out, "F1: B\n");

  r = w.run({"fact", "set", "F1", "B"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "set F1\n");
  EXPECT_EQ(request_id_of(w.site.rpcs("map").back()), second);

  r = w.run({"--retry", first});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(w.site.held().at("F1"), "B");
  r = w.run({"fact", "set", "F1", "A"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "set F1\n");
  EXPECT_NE(request_id_of(w.site.rpcs("map").back()), first);
  EXPECT_EQ(w.run({"fact", "get", "F1"}).out, "F1: A\n");
  EXPECT_EQ(w.journal().size(), 3u);
}

// An open entry that nothing has overtaken is still sent again under its own id, and the
// server's stored answer is then the truth.
TEST(MapCommands, AChangeAskedForAgainWhileNothingElseWasWrittenSendsTheOpenEntry) {
  World w;
  w.profile();
  w.site.lost_answers = 1;
  auto r = w.run({"fact", "set", "F1", "Timeout", "is", "30", "s"});
  const std::string lost = request_id_of(w.site.rpcs("map").back());
  EXPECT_EQ(r.exit_code, 2);
  r = w.run({"fact", "set", "F1", "Timeout", "is", "30", "s"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "set F1\n");
  EXPECT_EQ(request_id_of(w.site.rpcs("map").back()), lost);
  EXPECT_EQ(w.journal(), (std::vector<std::pair<std::string, bool>>{{lost, true}}));
  EXPECT_EQ(w.run({"fact", "get", "F1"}).out, "F1: Timeout is 30 s\n");
}

// A word that is no UTF-8 would be signed over other characters than are sent: it is refused,
// shown as Python's repr shows it (a stray byte as \udcXX), before any request (not even the snapshot a first write
// needs) and before the journal.
TEST(MapCommands, AWordThatIsNotUtf8IsRefusedBeforeAnythingIsSentOrJournalled) {
  World w;
  w.profile();
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const Case cases[] = {
      {{"fact", "set", "F1", "Timeout\xff"}, "the word 'Timeout\\udcff' is not UTF-8 text: nothing was sent\n"},
      {{"plan", "add", "\xed\xa0\x80 ёж"}, "the word '\\ud800 ёж' is not UTF-8 text: nothing was sent\n"},
      {{"care", "a'b\xc3"}, "the word \"a'b\\udcc3\" is not UTF-8 text: nothing was sent\n"},
      {{"fact", "show", "\x1b[2J\x80"}, "the word '\\x1b[2J\\udc80' is not UTF-8 text: nothing was sent\n"},
      {{"--session", "chat\xfe", "fact", "set", "F1", "x"},
       "the word 'chat\\udcfe' is not UTF-8 text: nothing was sent\n"},
      {{"init", "Site\xff"}, "the word 'Site\\udcff' is not UTF-8 text: nothing was sent\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto r = w.run_options(c.words);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
  }
  EXPECT_TRUE(w.site.rpcs().empty());
  EXPECT_TRUE(w.site.site.seen().empty());
  EXPECT_FALSE(fs::exists(w.cache() / "client.sqlite3"));

  // The same words in UTF-8 go out, and the server's own reading of the bytes verifies them.
  const auto r = w.run_options({"fact", "set", "F1", "Timeout ёж \"q\" \\ \t 😀"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(w.site.rpcs("map").back().verifies);
  EXPECT_EQ(w.site.held().at("F1"), "Timeout ёж \"q\" \\ \t 😀");
}

// The characters a terminal obeys instead of showing (C0 and C1 controls, the bidi embeddings,
// overrides and isolates) never reach it from a server's answer or error; with --json they
// stand as escapes, so the value read back is the server's.
TEST(MapCommands, ControlAndBidiCharactersOfTheServerNeverReachTheTerminal) {
  World w;
  w.profile();
  const std::string hostile = R"(a\u0085b\u009b2Jc\u202ed\u2066e\u2069f\u202ag\u001b]0;t\u0007h)";
  w.site.script("map", {{200, R"({"code": 0, "stdout": ")" + hostile + R"(\n", "stderr": "x\u202ey\tz\n"})"}});
  auto r = w.run({"fact", "show"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ab2Jcdefg]0;th\n");
  EXPECT_EQ(r.err, "xy\tz\n");

  r = w.run_options({"--json", "fact", "show"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (const std::string obeyed : {"\u0085", "\u009b", "\u202e", "\u2066", "\u2069", "\u202a", "\x1b"}) {
    EXPECT_EQ(r.out.find(obeyed), std::string::npos) << r.out;
  }
  EXPECT_EQ(*base::json::parse(r.out).find("stdout"), *base::json::parse(R"({"s": ")" + hostile + R"(\n"})").find("s"));

  w.site.script("map", {{409, R"({"error": "conflict\u202e\u0085\u009b2J\u2067"})"}});
  r = w.run_options({"--base", "1", "fact", "rm", "F2"});
  const std::string id = request_id_of(w.site.rpcs("map").back());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "HTTP 409: conflict2J\n" + recovery(id));
  // The stored refusal, shown again, is cleaned the same way.
  r = w.run({"--retry", id});
  EXPECT_EQ(r.err, "HTTP 409: conflict2J");
}

TEST(MapCommands, AnOpenInitOfTheFirstProjectIsSentAgainBeforeAProjectIsMadeBesideIt) {
  World w;
  const fs::path web = w.box.cwd() / "web", shop = w.box.cwd() / "shop";
  fs::create_directories(web);
  fs::create_directories(shop);
  // A profile of an earlier version: its first project names no init of its own.
  w.profile(R"(, "project": ")" + std::string(map_test::PROJECT) + R"(", "projects": [{"id": ")" +
            std::string(map_test::SECOND) + R"(", "alias": "web", "folder": ")" + fs::canonical(web).string() + "\"}]");
  w.site.script("init", {{503, R"({"error": "busy"})"}, {200, R"({"code": 0, "stdout": "maps made\n"})"}});
  w.box.set_cwd(w.box.home());
  auto r = w.run({"init"});
  EXPECT_EQ(r.exit_code, 2);
  const std::string id = request_id_of(w.site.rpcs("init").at(0));
  EXPECT_EQ(w.journal(), (std::vector<std::pair<std::string, bool>>{{id, false}}));

  // The init of another project that is there already goes its own way.
  w.box.set_cwd(web);
  r = w.run({"init"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(w.site.rpcs("init").back().project, map_test::SECOND);

  // A folder of its own would get a new project: the open init of the first goes instead, and
  // the person is told so in their language.
  w.box.write(w.box.home() / "no-config.json", R"({"version": 1, "language": "ru"})");
  w.box.set_cwd(shop);
  r = w.run({"init", "Shop"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "maps made\n");
  EXPECT_EQ(r.err,
            "Этот init сделал карты первого проекта: его прежний init не прошёл, а своего проекта у этой папки пока "
            "нет. Завести его: ещё раз talvonix init здесь.\n");
  const auto resent = w.site.rpcs("init").back();
  EXPECT_EQ(resent.project, map_test::PROJECT);
  EXPECT_EQ(request_id_of(resent), id);
  EXPECT_TRUE(resent.verifies);
  EXPECT_EQ(w.journal().front(), (std::pair<std::string, bool>{id, true}));
  EXPECT_EQ(base::json::parse(w.box.read(w.folder / "profile.json")).find("projects")->as_array().size(), 1u);
  for (const auto& s : w.site.site.seen()) EXPECT_NE(s.path, "/v1/projects");
}

// A first project recorded (by an earlier version) under an id that is no UUID, its init still
// named: no init can ever be signed for it, so init in a work folder makes that folder's own
// project instead of failing on the first one's.
TEST(MapCommands, AFirstInitThatCanNeverBeSentDoesNotBlockInitInAWorkFolder) {
  World w;
  w.profile(R"(, "project": "not-a-uuid", "project_init_id": "5b1f4c8e-0d2a-4b7e-9c3f-1a2b3c4d5e6f")");
  const fs::path work = w.box.cwd() / "shop";
  fs::create_directories(work);
  w.box.set_cwd(work);
  w.site.create_body = R"({"project_id": ")" + std::string(map_test::SECOND) + "\"}";
  w.site.script("init", {{200, R"({"code": 0, "stdout": "maps made\n"})"}});
  const auto r = w.run({"init"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("maps made\nProject \"shop\" is made for the folder ", 0), 0u) << r.out;
  ASSERT_EQ(w.site.rpcs("init").size(), 1u);
  EXPECT_EQ(w.site.rpcs("init")[0].project, map_test::SECOND);
  EXPECT_TRUE(w.site.rpcs("init")[0].verifies);
  EXPECT_EQ(w.site.applied_init(std::string(map_test::SECOND)), request_id_of(w.site.rpcs("init")[0]));
}

TEST(MapCommands, AProfileThatIsNotConnectedIsSaidSo) {
  World w;
  auto r = w.run({"fact", "show"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("profile.json"), std::string::npos) << r.err;
  w.box.write(w.folder / "profile.json", "{}");
  r = w.run({"fact", "show"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "The Fact Map and the Plan Map are part of Zez, and this computer is not connected to an account.\n"
            "  Connect: the installation command from your account on the site (the Zez page), or talvonix connect.\n"
            "  The free search over the chats works as it is: talvonix find \"two three words\".\n");
  r = w.run({"init", "help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("talvonix init [PROJECT NAME] - make the maps", 0), 0u) << r.out;
  r = w.run_options({"--assistant", "gemini", "fact"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("invalid choice"), std::string::npos);
  EXPECT_TRUE(w.site.rpcs().empty());
}

}  // namespace

namespace {

TEST(MapCommands, AFailedProfileWriteKeepsTheOldProfileAndLeavesNoTemporaryFile) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "no fault points in this build";
  World w;
  w.profile(R"(, "project": ")" + std::string(map_test::PROJECT) + R"(", "projects": [{"id": "p2", "alias": "web"}])");
  const fs::path work = w.box.cwd() / "site";
  fs::create_directories(work);
  w.box.set_cwd(work);
  const std::string before = w.box.read(w.folder / "profile.json");
  for (const std::string fault : {"write:1:ENOSPC", "write:1:EIO", "fsync:1:EIO", "rename:1:EIO"}) {
    SCOPED_TRACE(fault);
    w.box.set_env("TALVONIX_FAULT", fault);
    const auto r = w.run({"projects", "here", "web"});
    // A failing write also takes the error line with it, so only the failure itself is sure.
    EXPECT_NE(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.exit_code, -9);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(w.box.read(w.folder / "profile.json"), before);
    for (const auto& entry : fs::directory_iterator(w.folder)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
  }
  w.box.unset_env("TALVONIX_FAULT");
  const auto r = w.run({"projects", "here", "web"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(platform::file_info(w.folder / "profile.json").mode & 07777, 0600u);
  EXPECT_NE(w.box.read(w.folder / "profile.json").find(fs::canonical(work).string()), std::string::npos);
}

}  // namespace

namespace {

// The words before the command word are read before any profile is: the help, and each kind
// of refusal in the option parser's own words.
TEST(MapCommands, TheWordsBeforeTheCommandWordAreRefusedInTheParsersWords) {
  const std::string usage =
      "usage: talvonix [-h] [--profile PROFILE] [--session SESSION] [--assistant {codex,claude}]\n"
      "                [--request-id REQUEST_ID] [--base BASE] [--retry RETRY] [--json]\n"
      "                ...";
  const std::string help = usage +
                           "\n\nMap commands of the connected client: fact, plan, care, init, sync, projects.\n\n"
                           "options:\n"
                           "  -h, --help            show this help message and exit\n"
                           "  --profile PROFILE\n"
                           "  --session SESSION\n"
                           "  --assistant {codex,claude}\n"
                           "  --request-id REQUEST_ID\n"
                           "  --base BASE\n"
                           "  --retry RETRY\n"
                           "  --json\n";
  const auto refused = [&](const std::string& why) { return usage + "\ntalvonix: error: " + why + "\n"; };
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string out, err;
  };
  const Case cases[] = {
      {{"--profile", "p", "-h", "--bogus"}, 0, help, ""},
      {{"--profile", "p", "--bogus", "fact"}, 2, "", refused("unrecognized arguments: --bogus")},
      {{"--retry"}, 2, "", refused("argument --retry: expected one argument")},
      {{"--profile", "p", "--json", "--session"}, 2, "", refused("argument --session: expected one argument")},
      {{"--profile=p", "--base", "1x", "care"}, 2, "", refused("argument --base: invalid int value: '1x'")},
      {{"--profile", "p", "--assistant=gemini", "fact"},
       2,
       "",
       refused("argument --assistant: invalid choice: 'gemini' (choose from 'codex', 'claude')")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words.back());
    Sandbox box;
    const auto r = box.run(c.words);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(box.home() / ".talvonix"));
  }
}

}  // namespace
