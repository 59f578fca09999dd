#include "vuziru/state/state.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"
#include "vuziru/client_vectors.hpp"
#include "vuziru/state/client_errors.hpp"

namespace {

namespace state = vuziru::state;
namespace fs = std::filesystem;
using base::json::Object;
using base::json::Value;

Object object_of(std::string_view json) { return base::json::parse(json).as_object(); }

template <typename Error>
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(OwnerKey, BindsServerAccountProjectAndDevice) {
  Object cfg;
  cfg.set("url", Value("https://zez.example/"));
  cfg.set("account_id", Value("acct-\xF0\x9F\x98\x80"));
  cfg.set("project", Value(std::string(vuziru_test::PROJECT)));
  cfg.set("device_id", Value(std::string(vuziru_test::DEVICE)));
  EXPECT_EQ(state::owner(cfg), vuziru_test::OWNER_KEY);

  // Every trailing "/" goes; an absent account is null and an empty one is "", two other keys.
  const auto key_of = [](std::string_view json) { return state::owner(object_of(json)); };
  const std::string plain = key_of(R"({"url": "https://zez.example", "project": "p"})");
  EXPECT_EQ(key_of(R"({"url": "https://zez.example//", "project": "p"})"), plain);
  EXPECT_EQ(key_of(R"({"project": "p", "url": "https://zez.example/", "other": 1})"), plain);
  EXPECT_NE(key_of(R"({"url": "https://zez.example", "project": "p", "account_id": ""})"), plain);
  EXPECT_NE(key_of(R"({"url": "https://zez.example", "project": "q"})"), plain);
  // python3: sha256(json.dumps(["https://zez.example", None, PROJECT, None]))
  Object without_account;
  without_account.set("url", Value("https://zez.example"));
  without_account.set("project", Value(std::string(vuziru_test::PROJECT)));
  EXPECT_EQ(state::owner(without_account), "6dd3f6397219aa70d323a4265eb944cf5bf941c333bc2ba85cdb792e6218cca1");
  without_account.set("account_id", Value(""));
  EXPECT_EQ(state::owner(without_account), "02634ced08167cf145e91f78bfd6a4432aa522ea295be94ff0c066ade50a8856");

  EXPECT_EQ(error_of<vuziru::state::MissingField>([&] { key_of(R"({"url": "https://zez.example"})"); }), "'project'");
  EXPECT_EQ(error_of<vuziru::state::MissingField>([&] { key_of(R"({"project": "p"})"); }), "'url'");
}

class Cache : public testing::Test {
 protected:
  Cache() {
    cfg = object_of(R"({"url": "https://zez.example", "account_id": "a", "project": "p1", "device_id": "d"})");
    cfg.set("cache_dir", Value((home.path() / "deep" / "profile.cache").string()));
  }
  Value answer(std::int64_t revision, std::string_view page, std::optional<std::string_view> metadata) const {
    Object out;
    out.set("revision", Value(revision));
    Object files;
    files.set("maps.html", Value(std::string(page)));
    out.set("files", Value(files));
    if (metadata) out.set("metadata", base::json::parse(*metadata));
    return Value(out);
  }
  platform_test::TempFolder home;
  Object cfg;
};

TEST_F(Cache, MakesAPrivateFolderAndFileWithTheSchema) {
  auto db = state::connect(cfg);
  const fs::path folder = cfg.find("cache_dir")->as_string();
  EXPECT_EQ(platform::file_info(folder).mode & 07777, 0700u);
  EXPECT_EQ(platform::file_info(folder / "client.sqlite3").mode & 07777, 0600u);
  const auto tables = db.query("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(std::get<std::string>(tables[0][0]), "metadata");
  EXPECT_EQ(std::get<std::string>(tables[2][0]), "snapshots");
  EXPECT_FALSE(db.in_transaction());
  db.close();
  // A second opening only puts the modes right again.
  platform::set_mode(folder, 0755);
  state::connect(cfg).close();
  EXPECT_EQ(platform::file_info(folder).mode & 07777, 0700u);

  Object no_folder = cfg;
  no_folder.erase("cache_dir");
  EXPECT_EQ(error_of<vuziru::state::MissingField>([&] { state::connect(no_folder); }), "'cache_dir'");
}

TEST_F(Cache, TheCachedRevisionNeverMovesBack) {
  EXPECT_EQ(state::snapshot(cfg), std::nullopt);
  struct Step {
    std::int64_t revision;
    std::string_view page;
    std::optional<std::string_view> metadata;
    std::int64_t kept;
    std::string_view kept_page, kept_metadata;
  };
  const Step steps[] = {
      {0, "<p>0</p>", std::nullopt, 0, "<p>0</p>", "{}"},
      {7, "<p>7</p>", R"({"m": 7})", 7, "<p>7</p>", R"({"m": 7})"},
      // The same revision again: the metadata is the new one, the page stays.
      {7, "<p>7b</p>", R"({"m": "7b"})", 7, "<p>7</p>", R"({"m": "7b"})"},
      // An older one changes nothing.
      {6, "<p>6</p>", R"({"m": 6})", 7, "<p>7</p>", R"({"m": "7b"})"},
      {8, "<p>8</p>", "null", 8, "<p>8</p>", "null"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.revision);
    EXPECT_EQ(state::save_snapshot(cfg, answer(s.revision, s.page, s.metadata)), s.kept);
    const auto got = state::snapshot(cfg);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->revision, s.kept);
    EXPECT_EQ(got->html, s.kept_page);
    EXPECT_EQ(got->metadata, base::json::parse(s.kept_metadata));
  }
  // Another project of the same profile keeps rows of its own.
  Object other = cfg;
  other.set("project", Value("p2"));
  EXPECT_EQ(state::snapshot(other), std::nullopt);
  EXPECT_EQ(state::save_snapshot(other, answer(1, "<p>p2</p>", std::nullopt)), 1);
  EXPECT_EQ(state::snapshot(cfg)->revision, 8);
}

TEST_F(Cache, RefusesASnapshotOfTheWrongShapeBeforeOpening) {
  struct Case {
    std::string_view answer, want;
  };
  const Case cases[] = {
      {R"({"revision": -1, "files": {"maps.html": ""}})", "invalid snapshot"},
      {R"({"revision": true, "files": {"maps.html": ""}})", "invalid snapshot"},
      {R"({"revision": 3.0, "files": {"maps.html": ""}})", "invalid snapshot"},
      {R"({"revision": 3.5, "files": {"maps.html": ""}})", "invalid snapshot"},
      {R"({"revision": "3", "files": {"maps.html": ""}})", "invalid snapshot"},
      {R"({"revision": 3, "files": {"maps.html": 1}})", "invalid snapshot"},
      {R"({"files": {"maps.html": ""}})", "'revision'"},
      {R"({"revision": 3})", "'files'"},
      {R"({"revision": 3, "files": {}})", "'maps.html'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    std::string got;
    try {
      state::save_snapshot(cfg, base::json::parse(c.answer));
      got = "(no error)";
    } catch (const base::ValueError& e) {
      got = e.what();
    } catch (const vuziru::state::MissingField& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want);
  }
  EXPECT_FALSE(fs::exists(cfg.find("cache_dir")->as_string()));
}

TEST(JournalTexts, SortTheBodyAndLeaveTheSenderOutOfTheIntent) {
  const auto body = object_of(vuziru_test::BODY);
  EXPECT_EQ(state::body_text(body), vuziru_test::BODY_TEXT);
  EXPECT_EQ(state::intent_text(body), vuziru_test::INTENT_TEXT);
  EXPECT_EQ(state::result_text(base::json::parse(R"({"z": "ё", "a": [1, 2.5]})")), R"({"z": "ё", "a": [1, 2.5]})");
  // Key order does not matter to either text.
  EXPECT_EQ(state::body_text(object_of(R"({"b": {"y": 1, "x": 2}, "a": 1, "request_id": "r"})")),
            state::body_text(object_of(R"({"request_id": "r", "a": 1, "b": {"x": 2, "y": 1}})")));
}

class Journal : public Cache {
 protected:
  Object body(std::string_view id, std::string_view args, std::string_view session = "chat-1") const {
    Object out;
    out.set("op", Value("map"));
    out.set("request_id", Value(std::string(id)));
    out.set("session", Value(std::string(session)));
    out.set("assistant", Value("codex"));
    out.set("base_revision", Value(3));
    out.set("args", base::json::parse(args));
    return out;
  }
};

TEST_F(Journal, OneOpenRowPerIntentAndOneBodyPerId) {
  const auto first = body("r1", R"(["add", "F", "x"])");
  auto got = state::prepare(cfg, first);
  EXPECT_EQ(Value(got.body), Value(first));
  EXPECT_EQ(got.result, std::nullopt);
  // The same body again while open: sent again, no result.
  got = state::prepare(cfg, first);
  EXPECT_EQ(got.result, std::nullopt);

  // The same change under a new id, from another chat: the earlier request comes back.
  got = state::prepare(cfg, body("r2", R"(["add", "F", "x"])", "chat-2"));
  EXPECT_EQ(Value(got.body), Value(first));
  EXPECT_EQ(error_of<base::ValueError>([&] { state::retry(cfg, "r2"); }),
            "unknown request for this account/project/device");

  // One id never names two bodies, not even when only the chat or the base differs.
  for (const auto& changed : {body("r1", R"(["add", "F", "y"])"), body("r1", R"(["add", "F", "x"])", "chat-9")}) {
    EXPECT_EQ(error_of<base::ValueError>([&] { state::prepare(cfg, changed); }),
              "request id already names another operation");
  }

  const Value result = base::json::parse(R"({"code": 0, "stdout": "ok ё", "client_rpc_ms": 1.5})");
  state::finish(cfg, first, result);
  got = state::prepare(cfg, first);
  EXPECT_EQ(got.result, result);
  const auto again = state::retry(cfg, "r1");
  EXPECT_EQ(again.result, result);
  EXPECT_EQ(Value(again.body), Value(first));
  // A second finish replaces the first result.
  const Value refusal = base::json::parse(R"({"code": 2, "stdout": "", "stderr": "HTTP 409: x", "http_status": 409})");
  state::finish(cfg, first, refusal);
  EXPECT_EQ(state::retry(cfg, "r1").result, refusal);

  // After the row is finished the same change asked again is a new row.
  got = state::prepare(cfg, body("r3", R"(["add", "F", "x"])"));
  EXPECT_EQ(*got.body.find("request_id"), Value("r3"));
  EXPECT_EQ(state::retry(cfg, "r3").result, std::nullopt);

  // finish of an id never journalled changes nothing; another owner sees none of the ids.
  state::finish(cfg, body("nope", "[]"), result);
  Object other = cfg;
  other.set("device_id", Value("d2"));
  EXPECT_EQ(error_of<base::ValueError>([&] { state::retry(other, "r1"); }),
            "unknown request for this account/project/device");
  EXPECT_EQ(state::prepare(other, body("r1", R"(["add", "F", "y"])")).result, std::nullopt);

  Object without_id = first;
  without_id.erase("request_id");
  EXPECT_EQ(error_of<vuziru::state::MissingField>([&] { state::prepare(cfg, without_id); }), "'request_id'");
}

// An open row stands for a change asked again only while nothing overtook it: no row
// journalled after it at all, finished or still open (a later write whose answer was lost may
// have been applied), and a base revision not older than the new write's. Else the server would
// answer it with its stored answer of the earlier request.
TEST_F(Journal, AnOpenRowOvertakenByALaterWriteOrANewerBaseIsHeldBack) {
  const auto lost = body("r1", R"(["set", "F1", "30"])");
  state::prepare(cfg, lost);
  const auto still_open = [&](const Object& again) {
    return error_of<vuziru::state::StillOpen>([&] { state::prepare(cfg, again); });
  };
  const std::string held = "request r1 is still open: settle it with --retry r1";

  // A newer base alone holds it back; an equal or older one does not.
  Object newer = body("r2", R"(["set", "F1", "30"])");
  newer.set("base_revision", Value(4));
  EXPECT_EQ(still_open(newer), held);
  Object older = body("r3", R"(["set", "F1", "30"])");
  older.set("base_revision", Value(2));
  EXPECT_EQ(Value(state::prepare(cfg, older).body), Value(lost));

  // A later write holds it back from its journalling on, still open as once finished, under
  // its own id as under a new one; the later row, last in the journal, still stands.
  EXPECT_FALSE(state::is_overtaken(cfg, "r1"));
  const auto later = body("r4", R"(["set", "F1", "45"])");
  state::prepare(cfg, later);
  EXPECT_TRUE(state::is_overtaken(cfg, "r1"));
  EXPECT_EQ(still_open(body("r5", R"(["set", "F1", "30"])")), held);
  EXPECT_EQ(Value(state::prepare(cfg, body("r8", R"(["set", "F1", "45"])")).body), Value(later));
  state::finish(cfg, later, base::json::parse(R"({"code": 0})"));
  EXPECT_TRUE(state::is_overtaken(cfg, "r1"));
  EXPECT_FALSE(state::is_overtaken(cfg, "r4"));
  EXPECT_FALSE(state::is_overtaken(cfg, "never"));
  EXPECT_EQ(still_open(body("r6", R"(["set", "F1", "30"])")), held);
  EXPECT_EQ(still_open(lost), held);
  // Nothing of the held-back writes was journalled; --retry still reaches the open row.
  for (const char* id : {"r5", "r6", "r8"}) {
    EXPECT_EQ(error_of<base::ValueError>([&] { state::retry(cfg, id); }),
              "unknown request for this account/project/device");
  }
  EXPECT_EQ(state::retry(cfg, "r1").result, std::nullopt);

  // Settled, the change is a row of its own; a finished row's own id still gives its result.
  state::finish(cfg, lost, base::json::parse(R"({"code": 0, "stdout": "set F1"})"));
  EXPECT_EQ(*state::prepare(cfg, body("r7", R"(["set", "F1", "30"])")).body.find("request_id"), Value("r7"));
  EXPECT_EQ(state::prepare(cfg, lost).result, base::json::parse(R"({"code": 0, "stdout": "set F1"})"));
}

// A write applied at most once (an import): its open row goes again whatever came after it,
// and once the server took it its stored answer comes back instead of a second request; a
// refusal stands in nobody's way.
TEST_F(Journal, AWriteOfOnceIsSentAgainAfterOthersAndNeverTwiceOnceTaken) {
  const auto import = [&](std::string_view id) {
    Object out = body(id, R"(["x"])");
    out.set("op", Value("import"));
    return out;
  };
  const auto first = import("i1");
  EXPECT_EQ(Value(state::prepare_once(cfg, first).body), Value(first));
  state::prepare(cfg, body("m1", R"(["set", "F1", "30"])"));  // journalled after it, left open
  state::finish(cfg, state::prepare(cfg, body("m2", R"(["set", "F2", "1"])")).body, Value(Object()));
  auto got = state::prepare_once(cfg, import("i2"));
  EXPECT_EQ(Value(got.body), Value(first));
  EXPECT_EQ(got.result, std::nullopt);
  EXPECT_EQ(error_of<vuziru::state::StillOpen>([&] { state::prepare(cfg, import("i3")); }),
            "request i1 is still open: settle it with --retry i1");

  // Refused: a new row of its own; taken: its answer, for good, under any new id.
  state::finish(cfg, first, base::json::parse(R"({"code": 2, "stderr": "HTTP 429: busy"})"));
  got = state::prepare_once(cfg, import("i4"));
  EXPECT_EQ(*got.body.find("request_id"), Value("i4"));
  EXPECT_EQ(got.result, std::nullopt);
  const Value taken = base::json::parse(R"({"code": 0, "revision": 5})");
  state::finish(cfg, got.body, taken);
  for (const char* id : {"i5", "i6"}) {
    got = state::prepare_once(cfg, import(id));
    EXPECT_EQ(*got.body.find("request_id"), Value("i4"));
    EXPECT_EQ(got.result, taken);
  }
  EXPECT_EQ(error_of<base::ValueError>([&] { state::retry(cfg, "i5"); }),
            "unknown request for this account/project/device");
  Object changed = import("i4");
  changed.set("args", base::json::parse(R"(["y"])"));
  EXPECT_EQ(error_of<base::ValueError>([&] { state::prepare_once(cfg, changed); }),
            "request id already names another operation");
}

TEST_F(Journal, FindsARequestAndTheEarliestOpenOneOfAnOperation) {
  const auto init = [](std::string_view id, std::string_view name) {
    Object out;
    out.set("op", Value("init"));
    out.set("name", Value(std::string(name)));
    out.set("request_id", Value(std::string(id)));
    return out;
  };
  EXPECT_EQ(state::find(cfg, "i1"), std::nullopt);
  EXPECT_EQ(state::first_open(cfg, "init"), std::nullopt);
  state::prepare(cfg, body("m1", R"(["add", "F", "x"])"));  // open, but another operation
  state::prepare(cfg, init("i1", "Site"));
  state::prepare(cfg, init("i2", "Shop"));
  ASSERT_TRUE(state::first_open(cfg, "init"));
  EXPECT_EQ(Value(state::first_open(cfg, "init")->body), Value(init("i1", "Site")));
  EXPECT_EQ(Value(state::first_open(cfg, "map")->body), Value(body("m1", R"(["add", "F", "x"])")));

  // A finished row is found by its id and no longer counts as open.
  const Value result = base::json::parse(R"({"code": 0})");
  state::finish(cfg, init("i1", "Site"), result);
  EXPECT_EQ(state::find(cfg, "i1")->result, result);
  EXPECT_EQ(*state::first_open(cfg, "init")->body.find("request_id"), Value("i2"));
  state::finish(cfg, init("i2", "Shop"), result);
  EXPECT_EQ(state::first_open(cfg, "init"), std::nullopt);

  // Another owner sees none of them.
  Object other = cfg;
  other.set("project", Value("p2"));
  EXPECT_EQ(state::find(other, "i1"), std::nullopt);
  EXPECT_EQ(state::first_open(other, "map"), std::nullopt);
}

}  // namespace
