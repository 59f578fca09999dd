// The legacy store migration with the connected client's operations stood in for: an in-memory
// request journal and a server whose answers the test sets, so that every refusal, the drain,
// the lock and the journal's replay of an open import can be seen.
#include "vuziru/mapclient/migrate.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "platform/environment.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace migrate = vuziru::mapclient::migrate;
using base::json::Object;
using base::json::Value;
using platform_test::write_text;

Value parse(std::string_view text) { return base::json::parse(text); }

// The profile and the store must carry the same id; a store with another one is refused as
// foreign.
const std::string PROJECT = "11111111-2222-4333-8444-555555555555";
// The JSON between each pair of markers is one map. PAIR below holds the same two maps as one
// object, so a change to either constant needs the same change in the other.
const std::string MAPS_HTML =
    "<script>/*FACT-MAP-DATA-START*/{\"cards\": [1]}/*FACT-MAP-DATA-END*/\n"
    "/*PLAN-MAP-DATA-START*/{\"steps\": []}/*PLAN-MAP-DATA-END*/</script>";
const std::string PAIR = R"({"fact": {"cards": [1]}, "plan": {"steps": []}})";

// The code stays -1 until main returns or throws. For an exception the fixture sets the code
// itself and keeps the message in thrown.
struct Outcome {
  int code = -1;
  std::string out, err, thrown;
};

// Each test starts from a store that would migrate without complaint and then spoils one part of
// it. What the replaced steps do is recorded in the members, which the tests read after run().
class Migrate : public testing::Test {
 protected:
  Migrate() {
    fs::create_directories(source() / "cloud");
    fs::create_directories(source() / "record-history" / "deep");
    write_text(source() / "maps.html", MAPS_HTML);
    // The history files cover three rules at once: CRLF is sent as LF, subfolders are searched,
    // and the extension matches in capitals too. notes.txt must not be sent.
    write_text(source() / "record-history" / "a.jsonl", "{\"x\": 1}\r\n");
    write_text(source() / "record-history" / "deep" / "B.JSONL", "b\n");
    write_text(source() / "record-history" / "notes.txt", "not history");
    // Base and working maps are equal and nothing is pending, which is the settled state the
    // migration asks for. Revision 7 and hash h7 come back in the request as legacy_revision and
    // legacy_head.
    store(R"({"schema_version": 3, "project_id": ")" + PROJECT +
          R"(", "pending_actions": [], )"
          R"("prepared_submission": null, "conflict_drafts": [], "verified_base": {"maps": )" +
          PAIR + R"(, "revision": 7, "head_hash": "h7"}, "working_maps": )" + PAIR + "}");
    write_text(profile(), R"({"url": "http://127.0.0.1:1", "project": ")" + PROJECT + R"("})");
    install();
  }
  // The installed steps are global and several hold a pointer to this fixture, so they must be
  // removed before it is destroyed.
  ~Migrate() override { migrate::set_steps(std::nullopt); }

  fs::path source() const { return home.path() / "legacy"; }
  fs::path profile() const { return home.path() / "profile.json"; }
  void store(const std::string& text) { write_text(source() / "cloud" / "store.json", text); }

  void install() {
    migrate::Steps steps;
    steps.load_profile = [](const fs::path& path) { return parse(platform::read_file(path)).as_object(); };
    steps.cache_folder = [](const fs::path& path, const Object&) { return path.string() + ".cache"; };
    steps.credentials = [](const Object& cfg) {
      Object out = cfg;
      out.set("token", Value("tok"));
      return out;
    };
    // The journal's key is the dumped maps, not the request id. While a row for the same maps is
    // open, the stored body is returned and the new one dropped, so a repeated run sends the first
    // request_id again.
    steps.prepare = [this](const Object& cfg, const Object& body) {
      seen_cfg = cfg;
      const std::string intent = base::json::dump(body.find("maps") ? *body.find("maps") : Value());
      if (const auto open = open_rows.find(intent); open != open_rows.end())
        return migrate::Journalled{open->second, {}};
      open_rows[intent] = body;
      return migrate::Journalled{body, {}};
    };
    // The body is recorded before the answer is looked at, so a send that fails still counts in
    // sent. An empty answer plays the part of a timeout.
    steps.rpc = [this](const Object&, const Object& body) {
      sent.push_back(body);
      if (answer.empty()) throw std::runtime_error("timed out");
      return parse(answer).as_object();
    };
    // Finishing removes the row, so the next run with the same maps opens a new one with its own
    // body.
    steps.finish = [this](const Object&, const Object& body, const Value& result) {
      finished.push_back(base::json::dump(result));
      open_rows.erase(base::json::dump(*body.find("maps")));
    };
    steps.refresh = [this](const Object&) {
      ++refreshed;
      // The value differs from the server's revision 9, so the test can tell which of the two is
      // printed.
      return std::int64_t{8};
    };
    // The file is rewritten only when the callback returns true. That is why the first test can
    // compare the untouched profile byte for byte.
    steps.change_profile = [](const fs::path& path, const std::function<bool(Object&)>& change) {
      Object on_disk = parse(platform::read_file(path)).as_object();
      if (change(on_disk)) write_text(path, base::json::dump(Value(on_disk)));
    };
    migrate::set_steps(steps);
  }

  // Runs main with the fixture's profile and source, plus any extra words, and turns both returns
  // and exceptions into an Outcome.
  Outcome run(std::vector<std::string> extra = {}) {
    std::vector<std::string> words = {"--profile", profile().string(), "--source", source().string()};
    words.insert(words.end(), extra.begin(), extra.end());
    Outcome o;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
      o.code = migrate::main(words);
    } catch (const base::UsageError& e) {
      o.code = 2;
      o.thrown = e.what();
    } catch (const std::exception& e) {
      o.code = 1;
      o.thrown = e.what();
    }
    // Both captures end here, after the handlers, so they are closed whether main returned or
    // threw.
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
  }

  platform_test::TempFolder home;
  std::string answer = R"({"code": 0, "stdout": "", "stderr": "", "revision": 9})";
  std::vector<Object> sent;
  std::vector<std::string> finished;
  std::map<std::string, Object> open_rows;
  Object seen_cfg;
  int refreshed = 0;
};

// The whole good path in one run: one request, one finished row and one refresh, with the source
// left as it was.
TEST_F(Migrate, ImportsBothMapsAndEveryHistoryFileInOneSignedRequest) {
  const std::string before = platform::read_file(source() / "cloud" / "store.json");
  const Outcome o = run();
  ASSERT_EQ(o.code, 0) << o.thrown;
  ASSERT_EQ(sent.size(), 1u);
  const Object& body = sent[0];
  std::vector<std::string> keys;
  for (const auto& m : body) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"op", "maps", "history", "legacy_revision", "legacy_head", "base_revision",
                                            "session", "assistant", "request_id"}));
  // History keys are relative to the source folder and use forward slashes; the expected text also
  // fixes their order.
  EXPECT_EQ(base::json::dump(*body.find("history")),
            R"({"record-history/a.jsonl": "{\"x\": 1}\n", "record-history/deep/B.JSONL": "b\n"})");
  EXPECT_EQ(*body.find("maps"), parse(PAIR));
  EXPECT_EQ(*body.find("legacy_revision"), Value(7));
  EXPECT_EQ(*body.find("legacy_head"), Value("h7"));
  const std::string id = body.find("request_id")->as_string();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  // The printed revision is the server's 9, not the 8 from the refresh, and the id is the one that
  // was sent.
  EXPECT_EQ(o.out, R"({"migrated": true, "revision": 9, "request_id": ")" + id +
                       R"(", "source_preserved": true})"
                       "\n");
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(finished.size(), 1u);
  EXPECT_EQ(*seen_cfg.find("cache_dir"), Value(profile().string() + ".cache"));
  EXPECT_EQ(*seen_cfg.find("token"), Value("tok"));
  // Nothing in the store changed; without --legacy-project the profile was not written either.
  EXPECT_EQ(platform::read_file(source() / "cloud" / "store.json"), before);
  EXPECT_EQ(platform::read_file(profile()), R"({"url": "http://127.0.0.1:1", "project": ")" + PROJECT + R"("})");
  // The lock file was created beside the store and is left there, empty.
  EXPECT_EQ(platform::read_file(source() / "cloud" / "store.json.lock"), "");
}

TEST_F(Migrate, AnUnsettledOrForeignStoreIsRefusedBeforeAnythingIsSent) {
  const std::string good_base = R"("verified_base": {"maps": )" + PAIR + R"(, "revision": 7, "head_hash": "h7"})";
  // The tail starts with a comma, so a row can put its own head in front of it. Rows that need
  // pending_actions missing or other drafts spell out the whole store.
  const std::string tail =
      R"(, "pending_actions": [], "conflict_drafts": [], )" + good_base + R"(, "working_maps": )" + PAIR + "}";
  struct Case {
    std::string label, store, want;
  };
  // A missing pending_actions is refused just like pending work, and a prepared submission counts
  // even as an empty object. Without verified_base the message is only the missing key's name in
  // quotes.
  const Case cases[] = {
      {"schema 2", R"({"schema_version": 2, "project_id": ")" + PROJECT + "\"" + tail,
       "Unsupported or foreign legacy project"},
      {"another project", R"({"schema_version": 3, "project_id": "other")" + tail,
       "Unsupported or foreign legacy project"},
      {"pending missing",
       R"({"schema_version": 3, "project_id": ")" + PROJECT + R"(", "conflict_drafts": [], )" + good_base +
           R"(, "working_maps": )" + PAIR + "}",
       "Legacy changes are pending; finish the existing sync before migration"},
      {"a prepared submission",
       R"({"schema_version": 3, "project_id": ")" + PROJECT + R"(", "prepared_submission": {})" + tail,
       "Legacy changes are pending; finish the existing sync before migration"},
      {"conflict drafts",
       R"({"schema_version": 3, "project_id": ")" + PROJECT + R"(", "pending_actions": [], "conflict_drafts": [1], )" +
           good_base + R"(, "working_maps": )" + PAIR + "}",
       "Legacy changes are pending; finish the existing sync before migration"},
      {"working maps differ",
       R"({"schema_version": 3, "project_id": ")" + PROJECT + R"(", "pending_actions": [], "conflict_drafts": [], )" +
           good_base + R"(, "working_maps": {"fact": null, "plan": {"steps": []}}})",
       "Local map differs from verified base; finish existing sync first"},
      {"no verified base",
       R"({"schema_version": 3, "project_id": ")" + PROJECT +
           R"(", "pending_actions": [], "conflict_drafts": [], "working_maps": )" + PAIR + "}",
       "'verified_base'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    store(c.store);
    const Outcome o = run();
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.thrown, c.want);
    EXPECT_EQ(o.out, "");
  }
  // Checked once after the loop: sent collects over all rows, so a single request from any of them
  // would show.
  EXPECT_TRUE(sent.empty());
}

// A page without plan markers yields null for the plan, and the store must hold null as well for
// the comparison to succeed. A null head_hash is accepted too.
TEST_F(Migrate, AMissingPlanIsNullOnBothSides) {
  write_text(source() / "maps.html", "/*FACT-MAP-DATA-START*/{\"cards\": [1]}/*FACT-MAP-DATA-END*/");
  const std::string pair = R"({"fact": {"cards": [1]}, "plan": null})";
  store(R"({"schema_version": 3, "project_id": ")" + PROJECT +
        R"(", "pending_actions": [], "conflict_drafts": [], )"
        R"("verified_base": {"maps": )" +
        pair + R"(, "revision": 1, "head_hash": null}, "working_maps": )" + pair + "}");
  EXPECT_EQ(run().code, 0);
  EXPECT_EQ(*sent.at(0).find("maps"), parse(pair));
}

TEST_F(Migrate, ALinkedHistoryFileIsRefusedEvenOneIntoTheStore) {
  // The target lies inside the source and is an ordinary file, so it is the link itself that is
  // refused, not where it leads.
  fs::create_symlink(source() / "maps.html", source() / "record-history" / "link.jsonl");
  const Outcome o = run();
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.thrown, "Linked history file");
  EXPECT_TRUE(sent.empty());
}

TEST_F(Migrate, ABusyStoreIsRefusedAtOnce) {
  // The lock is taken through a separate descriptor, which must live until run() returns; closing
  // it earlier would free the store and let the migration go ahead.
  const platform::UniqueFd other = platform::open_lock_file(source() / "cloud" / "store.json.lock");
  ASSERT_TRUE(platform::try_lock(other.get()));
  const Outcome o = run();
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.thrown, "Legacy sync is busy; retry migration later");
}

// A non-zero code is a final answer, unlike a timeout: the row is finished and no refresh follows.
// The error text is the server's stdout, or a fixed sentence when there is none.
TEST_F(Migrate, ARefusalFinishesTheRowAndTellsTheServersText) {
  answer = R"({"code": 3, "stdout": "project is archived"})";
  Outcome o = run();
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.thrown, "project is archived");
  answer = R"({"code": 1})";
  o = run();
  EXPECT_EQ(o.thrown, "Migration refused");
  // Two finished rows show that the second run did not replay the first, because its row had been
  // removed.
  EXPECT_EQ(finished.size(), 2u);
  EXPECT_TRUE(open_rows.empty());
  EXPECT_EQ(refreshed, 0);
}

// After a timeout it is unknown whether the server did the import, so the row must survive. The
// second run has the same maps, finds that row and sends the same request_id, which the output
// then repeats.
TEST_F(Migrate, AFailedSendLeavesTheRowOpenAndTheNextRunSendsItAgain) {
  answer = "";
  Outcome o = run();
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.thrown, "timed out");
  EXPECT_EQ(open_rows.size(), 1u);
  const std::string first_id = sent.at(0).find("request_id")->as_string();
  answer = R"({"code": 0, "revision": 10})";
  o = run({"--legacy-project", "Old name"});
  ASSERT_EQ(o.code, 0) << o.thrown;
  EXPECT_EQ(sent.at(1).find("request_id")->as_string(), first_id);
  EXPECT_NE(o.out.find(first_id), std::string::npos);
  EXPECT_TRUE(open_rows.empty());
  // On success --legacy-project also becomes the profile's project_alias.
  EXPECT_EQ(*parse(platform::read_file(profile())).find("project_alias"), Value("Old name"));
}

TEST_F(Migrate, TheDrainRunsThePreviousProgramFirst) {
  const fs::path program = home.path() / "previous";
  const fs::path log = home.path() / "drain.log";
  write_text(program, "#!/bin/sh\necho \"$@\" > '" + log.string() + "'\nexit \"${DRAIN_EXIT:-0}\"\n");
  fs::permissions(program, fs::perms::owner_all);
  Outcome o = run({"--drain-with", program.string(), "--legacy-project", "proj"});
  ASSERT_EQ(o.code, 0) << o.thrown;
  EXPECT_EQ(platform::read_file(log), "sync --project proj\n");

  write_text(program, "#!/bin/sh\nexit 1\n");
  // The first run left a lock file behind. Only with it removed can its absence later prove that
  // the failed drain stopped the migration before the lock was opened.
  fs::remove(source() / "cloud" / "store.json.lock");
  o = run({"--drain-with", program.string(), "--legacy-project", "proj"});
  EXPECT_EQ(o.thrown, "Previous synchronizer did not finish; source retained");
  EXPECT_FALSE(fs::exists(source() / "cloud" / "store.json.lock"));  // stopped before the lock

  // The form with = passes a value that starts with a dash. It is turned down as if the option
  // were not given, so it cannot reach the drained program as an option.
  o = run({"--drain-with", program.string(), "--legacy-project=-x"});
  EXPECT_EQ(o.code, 2);
  EXPECT_TRUE(o.thrown.ends_with("\nmigrate: error: --drain-with requires --legacy-project")) << o.thrown;
  EXPECT_TRUE(o.thrown.starts_with("usage: migrate [-h] --profile PROFILE --source SOURCE")) << o.thrown;

  // The running executable is this test program, so naming it as the drain program would make the
  // migrator call itself.
  o = run({"--drain-with", platform::self_exe().string(), "--legacy-project", "proj"});
  EXPECT_EQ(o.thrown, "Drain requires the previous program, not this migrator");
  // Only the first of the four runs reached the server.
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Migrate, UsageErrorsComeBeforeAnythingIsRead) {
  // With no steps installed, the missing --profile must still be what is reported, so the words
  // are checked before the steps.
  migrate::set_steps(std::nullopt);
  Outcome o;
  testing::internal::CaptureStderr();
  try {
    migrate::main({"--source", "x"});
  } catch (const base::UsageError& e) {
    o.thrown = e.what();
  }
  (void)testing::internal::GetCapturedStderr();
  EXPECT_TRUE(o.thrown.ends_with("migrate: error: the following arguments are required: --profile")) << o.thrown;
  // One step out of the set is not enough: main refuses a partial set with StepsMissing, before
  // the made-up paths p and s matter.
  migrate::Steps partial;
  partial.load_profile = [](const std::filesystem::path&) { return base::json::Object(); };
  migrate::set_steps(partial);
  EXPECT_THROW(migrate::main({"--profile", "p", "--source", "s"}), migrate::StepsMissing);
}

}  // namespace
