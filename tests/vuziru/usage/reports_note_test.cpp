/*
 * Checks how command runs and failures are counted in a real reports.json, and how failures are
 * named by kind and place. The fixture points EXPERIMENT_PROFILE at a temporary folder, so note
 * reads and writes its state there and the tests judge it by parsing the file again. Tests that
 * need a certain starting state put the file in place before they call note; the others let it be
 * created. The ReportKinds tests need no folder, as they hand exceptions straight to kind and
 * place or compare the text of the notice.
 */
#include "vuziru/usage/reports_note.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "account/cipher/cipher.hpp"
#include "account/connection/pro_errors.hpp"
#include "account/connection/rules.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/hook/bad_call.hpp"
#include "core/net/http_client.hpp"
#include "core/store/sqlite_db.hpp"
#include "maps/mapfile/mapdata.hpp"
#include "maps/review/map_review.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "support/env_var.hpp"
#include "support/temp_folder.hpp"
#include "vuziru/state/client_errors.hpp"
#include "vuziru/usage/reports_state.hpp"

namespace {

namespace reports = vuziru::usage::reports;
namespace fs = std::filesystem;
using base::json::Value;

// A profile folder of its own for the state, with `text` as its reports.json. No state here
// says `told`, so no test starts a sender.
class Noting : public testing::Test {
 protected:
  // The state lives in the parent folder of the profile path, so profile.json itself need not
  // exist.
  Noting() { m_profile.set((m_temp.path() / "profile.json").string()); }

  // The unnamed stream is closed at the end of the statement, so the text is on disk before the
  // next note reads it. An earlier file is overwritten.
  void put(const std::string& text) const { std::ofstream(m_temp.path() / "reports.json") << text; }
  // Reads the file anew on each call, so a Value taken before a note does not show what that note
  // wrote.
  Value kept() const {
    std::ifstream in(m_temp.path() / "reports.json");
    std::stringstream text;
    text << in.rdbuf();
    return base::json::parse(text.str());
  }
  const fs::path& folder() const { return m_temp.path(); }

 private:
  // Declared before m_profile, so the folder is made first and removed last, after the variable's
  // guard is gone.
  platform_test::TempFolder m_temp;
  support::EnvVar m_profile{"EXPERIMENT_PROFILE"};
};

// A failure raised inside the program's own code (its platform layer).
std::exception_ptr os_error() {
  // A real throw is needed here: place reports where an error was thrown, and an exception made by
  // error_of gives it no such site in the platform layer.
  try {
    (void)platform::read_file("/nonexistent/reports-test");
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

template <typename Error>
std::exception_ptr error_of(const Error& error) {
  // The pointer holds a copy of type Error as deduced from the argument, so pass the concrete
  // type; through a reference to a base class the derived part would be cut off.
  return std::make_exception_ptr(error);
}

TEST_F(Noting, CountsUsesAndFailuresByOutcome) {
  // Status 2 counts the run but not a failure: help becomes 1 and no help-fail appears.
  reports::note({}, 2);
  reports::note({"find", "x"}, 1);
  reports::note({"find", "y"}, 0);
  // An exception makes the run a failure even with status 0, hence where-fail.
  reports::note({"where"}, 0, error_of(std::runtime_error("boom")));
  // This command line and the next have no word to be counted under, so they leave no key,
  // whatever their status.
  reports::note({"__report_send"}, 1);
  reports::note({"watch", "--once"}, 0);
  const Value got = kept();
  EXPECT_EQ(*got.find("uses"),
            base::json::parse(R"({"help": 1, "find": 2, "find-fail": 1, "where": 1, "where-fail": 1})"));
  // Only the run that came with an exception adds an entry; the find that ended with 1 raised
  // find-fail alone.
  ASSERT_EQ(got.find("errors")->size(), 1u);
  EXPECT_EQ(got.find("tried"), nullptr) << "nobody was told, so no sender";
}

TEST_F(Noting, CountsThatAreNotWholeNumbersStartAgainFromNothing) {
  // 3.5, "7" and true are each taken as 0 and end at 1, while the whole number 4 goes on to 5.
  // Reading true as 1 would give 2 for where.
  put(R"({"auto": true, "uses": {"find": 3.5, "cmd": "7", "where": true, "today": 4}})");
  for (const char* w : {"find", "cmd", "where", "today"}) reports::note({w}, 0);
  EXPECT_EQ(*kept().find("uses"), base::json::parse(R"({"find": 1, "cmd": 1, "where": 1, "today": 5})"));
}

TEST_F(Noting, ErrorsMergeByCommandKindAndPlaceUpToTheLimit) {
  const std::exception_ptr failure = os_error();
  // Asked for rather than written out, because the place holds a line number that moves when the
  // platform sources are edited.
  const std::string where = reports::place(failure);
  reports::note({"find"}, 1, failure);
  reports::note({"find"}, 1, failure);
  reports::note({"cmd"}, 1, failure);
  // Copied, since find points into the temporary that kept returns, which is gone after this
  // statement.
  Value errors = *kept().find("errors");
  // Three notes of one failure give two entries: the two from find merge to n 2, and cmd gets its
  // own because the command is part of the match.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors.as_array()[0], base::json::parse(R"({"command": "find", "kind": "FileNotFoundError", "where": ")" +
                                                    where + R"(", "n": 2})"));

  // An entry whose n is no whole number never matches; at the limit only matches still count.
  Value full = base::json::parse(R"({"auto": true})");
  Value list = Value::array();
  Value odd = base::json::parse(R"({"command": "find", "kind": "FileNotFoundError", "n": 2.0})");
  odd.set("where", where);
  list.push_back(odd);
  // Leaves exactly one free slot: with a limit of 40, the odd entry and 38 fillers make 39. Each
  // filler has a place of its own.
  for (std::size_t i = 1; i < reports::MAX_ERRORS - 1; ++i) {
    list.push_back(base::json::parse(R"({"command": "today", "kind": "KeyError", "where": "talvonix.a:)" +
                                     std::to_string(i) + R"(", "n": 1})"));
  }
  full.set("errors", list);
  put(base::json::dump(full));
  reports::note({"find"}, 1, failure);  // appended: the 40th entry
  reports::note({"find"}, 1, failure);  // matches the 40th
  reports::note({"cmd"}, 1, failure);   // no room
  errors = *kept().find("errors");
  ASSERT_EQ(errors.size(), reports::MAX_ERRORS);
  // The last entry reaches 2 only if the odd one, equal in command, kind and place, was passed
  // over both times.
  EXPECT_EQ(*errors.as_array().back().find("n"), Value(2));
  EXPECT_EQ(*errors.as_array().back().find("command"), Value("find"));
  EXPECT_EQ(*kept().find("uses")->find("cmd-fail"), Value(1)) << "a run whose error is not kept is still counted";
}

TEST_F(Noting, NothingIsCountedWhileOffOrWhileTheLockIsHeld) {
  put(R"({"auto": false, "uses": {}})");
  reports::note({"find"}, 0);
  EXPECT_EQ(*kept().find("uses"), Value::object());

  put(R"({"auto": true})");
  // Must stay alive until note has returned, as closing the descriptor would give up the lock.
  const platform::UniqueFd holder = platform::open_lock_file(folder() / "reports.lock");
  ASSERT_TRUE(platform::try_lock(holder.get()));
  reports::note({"find"}, 0);
  // The whole file is compared, so this also shows that no missing member such as install was
  // filled in.
  EXPECT_EQ(kept(), base::json::parse(R"({"auto": true})"));
}

TEST_F(Noting, TheFirstTimeIsToldOnce) {
  // The first call records told in the state and answers true; the second finds it there and
  // answers false.
  EXPECT_TRUE(reports::first_time(folder().string()));
  EXPECT_FALSE(reports::first_time(folder().string()));
  EXPECT_EQ(*kept().find("told"), Value(true));
  EXPECT_FALSE(reports::first_time("/dev/null/x")) << "a folder that cannot be made answers false";
}

TEST(ReportKinds, ErrorsAreNamedByTheirKindAndPlace) {
  // The error number picks the name: a missing file gives FileNotFoundError, and EACCES below
  // gives PermissionError.
  EXPECT_EQ(reports::kind(os_error()), "FileNotFoundError");
  EXPECT_EQ(reports::kind(error_of(platform::OsError("open", "/x", EACCES))), "PermissionError");
  EXPECT_EQ(reports::kind(error_of(account::connection::pro::Failed("offline"))), "Failed");
  // out_of_range derives from logic_error, so it must be recognised as itself; the plain base
  // class on the next line is only "other".
  EXPECT_EQ(reports::kind(error_of(std::out_of_range("k"))), "KeyError");
  EXPECT_EQ(reports::kind(error_of(std::logic_error("?"))), "other");

  // The kinds of the rooms above the shared table are named by the names their types carry;
  // the reporter itself knows none of those types.
  using Http = core::net::http_client::HttpError;
  using Exchange = core::net::http_client::ExchangeError;
  struct Case {
    std::string_view what;
    std::exception_ptr error;
    std::string_view want;
  };
  // Some types have more than one name, chosen by a code they carry: Http and Exchange go by their
  // Kind, and the sqlite error by its result code, where 5 (busy) is OperationalError and 11
  // (corrupt) is DatabaseError.
  const Case cases[] = {
      {"api", error_of(vuziru::state::ApiError(404, Value())), "ApiError"},
      {"rules", error_of(account::connection::rules::Invalid("shape")), "Invalid"},
      {"cipher", error_of(account::cipher::Unreadable("bad")), "Unreadable"},
      {"cipher's derived", error_of(account::cipher::NoKey(3)), "Unreadable"},
      {"review", error_of(maps::review::map_review::ReviewError("no")), "ReviewError"},
      {"shape", error_of(maps::mapfile::mapdata::Shape("list")), "Shape"},
      {"bad call", error_of(core::hook::BadCall("not-an-event")), "BadCall"},
      {"http status", error_of(Http(Http::Kind::status, "HTTP Error 500", 500)), "HTTPError"},
      {"http timeout", error_of(Http(Http::Kind::timeout, "timed out")), "TimeoutError"},
      {"http transport", error_of(Http(Http::Kind::transport, "refused")), "URLError"},
      {"exchange timeout", error_of(Exchange(Exchange::Kind::connect_timeout, "t")), "TimeoutError"},
      {"exchange unreachable", error_of(Exchange(Exchange::Kind::unreachable, "u")), "URLError"},
      {"exchange cut off", error_of(Exchange(Exchange::Kind::cut_off, "c")), "RemoteDisconnected"},
      {"exchange bad http", error_of(Exchange(Exchange::Kind::bad_http, "b")), "BadStatusLine"},
      {"sqlite", error_of(core::store::sqlite::Error(5, "database is locked")), "OperationalError"},
      {"sqlite corrupt", error_of(core::store::sqlite::Error(11, "malformed")), "DatabaseError"},
      {"config", error_of(core::config::ConfigError("broken")), "ConfigError"},
      // A map value error of no kind of its own is a ValueError, and so is any JSON failure.
      {"still open", error_of(vuziru::state::StillOpen("r1")), "ValueError"},
      {"json", error_of(base::json::ParseError("Expecting value", "", 0)), "ValueError"},
      {"json type", error_of(base::json::TypeError("not a list")), "TypeError"},
      {"time-out", error_of(base::TimeoutError("late")), "TimeoutError"},
      // The kinds that name no kind of their own are no kind the reports know.
      {"area", error_of(base::FinishedError("told", 2)), "other"},
      {"missing member", error_of(vuziru::state::MissingField("id")), "other"},
      {"runtime", error_of(std::runtime_error("x")), "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reports::kind(c.error), c.want);
  }

  // The place is the throw site in our sources, named as a module of the program.
  const std::string where = reports::place(os_error());
  // Only the start is fixed, since the module and line after it depend on where the platform code
  // throws.
  EXPECT_TRUE(where.starts_with("talvonix.platform.")) << where;
  EXPECT_TRUE(reports::is_place(where)) << where;
  EXPECT_EQ(reports::place(error_of(std::runtime_error("no place"))), "runtime:0");
}

TEST(ReportKinds, TheNoticeNamesTheInstallersCommand) {
  EXPECT_EQ(reports::told("en", "/opt/t"),
            "Reports: once a day and after a failure Talvonix tells its developers which of its commands were run and "
            "which errors happened - no text of a chat, no question, no name of a folder or a file. What waits to be "
            "sent: /opt/t report auto status. To switch off: /opt/t report auto off.");
  // Checks one sentence of the other language, enough to show that the command is put in there
  // too.
  EXPECT_NE(reports::told("ru", "talvonix").find("Выключить: talvonix report auto off."), std::string::npos);
}

}  // namespace
