// The names written for the kinds of failure: Python's class names in the word-match
// diagnostics, the hint log row's own names, and which failures the word-match hint answers.
#include "core/hook/failure_names.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/kind_name.hpp"
#include "base/text_utf8.hpp"
#include "core/config/config.hpp"
#include "core/hook/bad_call.hpp"
#include "core/hook/deadline.hpp"
#include "core/hook/index_failures.hpp"
#include "core/net/http_client.hpp"
#include "core/store/sqlite_db.hpp"
#include "platform/os_error.hpp"

namespace core::hook {
namespace {

// Hands back whatever the work threw, class type or not, in the form failure_name takes. The
// pointer keeps the exception alive after the handler is left, so the name can be worked out
// later.
std::exception_ptr thrown_by(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    return std::current_exception();
  }
  // Reached only when the work returned normally. ADD_FAILURE does not stop the test, so the null
  // pointer still travels on to the caller.
  ADD_FAILURE() << "nothing was thrown";
  return nullptr;
}

// A word-match search that ran out of its time, as the map side throws it.
class SearchBudget : public base::TimeoutError {
 public:
  // The type carries no name of its own, so it can be known only by its base: the table below
  // expects "TimeoutError", not the name of this class.
  SearchBudget() : base::TimeoutError("word-budget") {}
};

// The three answers vary independently, so a change to one column must not be copied to the
// others. SQLite codes 5, 26 and 19 have three different Python names but share "DatabaseError" in
// the hint log, while a bad JSON type and a missing key differ in both columns and are both
// answered.
TEST(FailureNames, EachKindWithItsPythonNameItsLogNameAndTheWordHooksChoice) {
  using enum WordHook;
  struct Case {
    std::string_view what;
    std::function<void()> work;
    // An empty python means the kind has no Python name for the diagnostics. The hint_log column
    // is filled in every row here, with "RuntimeError" for kinds it does not tell apart, even for
    // a thrown int.
    std::string_view python, hint_log;
    WordHook word_hook;
  };
  // One exception type can give several names: OsError yields "FileNotFoundError" for ENOENT,
  // "PermissionError" for EACCES and plain "OSError" for EIO. Where base code can raise the
  // failure itself, the row calls that code, so the type it really throws is what gets tested.
  const Case cases[] = {
      {"configuration", [] { throw config::ConfigError("bad"); }, "ConfigError", "ConfigError", passes},
      {"missing file", [] { throw platform::OsError("open", "/x", ENOENT); }, "FileNotFoundError", "FileNotFoundError",
       answers},
      {"no access", [] { throw platform::OsError("open", "/x", EACCES); }, "PermissionError", "PermissionError",
       answers},
      {"other OS failure", [] { throw platform::OsError("read", "/x", EIO); }, "OSError", "OSError", answers},
      {"no chat index", [] { throw Missing(); }, "Missing", "Missing", passes},
      {"damaged chat index", [] { throw Broken(); }, "Broken", "Broken", passes},
      {"busy chat index", [] { throw Busy(); }, "Busy", "Busy", passes},
      {"locked database", [] { throw store::sqlite::Error(5, "database is locked"); }, "OperationalError",
       "DatabaseError", answers},
      {"not a database", [] { throw store::sqlite::Error(26, "file is not a database"); }, "DatabaseError",
       "DatabaseError", answers},
      {"broken constraint", [] { throw store::sqlite::Error(19, "UNIQUE constraint failed"); }, "IntegrityError",
       "DatabaseError", answers},
      {"memory", [] { throw std::bad_alloc(); }, "MemoryError", "MemoryError", passes},
      {"search budget", [] { throw SearchBudget(); }, "TimeoutError", "RuntimeError", answers},
      {"missing key", [] { throw std::out_of_range("missing key: id"); }, "KeyError", "RuntimeError", answers},
      {"JSON of a wrong type", [] { (void)base::json::Value(1).as_string(); }, "TypeError", "ValueError", answers},
      {"text that is no JSON", [] { (void)base::json::parse("{"); }, "ValueError", "ValueError", answers},
      {"invalid argument", [] { throw std::invalid_argument("Invalid notice ticket"); }, "ValueError", "RuntimeError",
       answers},
      {"bad value", [] { throw base::ValueError("not Base64"); }, "ValueError", "RuntimeError", answers},
      {"undecodable bytes", [] { (void)base::text::decode_utf8("\xff", base::text::Errors::strict); },
       "UnicodeDecodeError", "RuntimeError", answers},
      {"unencodable text", [] { (void)base::text::encode_utf8(std::u32string(1, char32_t(0xD800))); },
       "UnicodeEncodeError", "RuntimeError", answers},
      {"the hint's deadline", [] { throw OutOfTime(); }, "", "RuntimeError", passes},
      {"anything else", [] { throw std::logic_error("?"); }, "", "RuntimeError", passes},
      {"no exception class", [] { throw 7; }, "", "RuntimeError", passes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FailureName got = failure_name(thrown_by(c.work));
    EXPECT_EQ(got.python, c.python);
    EXPECT_EQ(got.hint_log, c.hint_log);
    EXPECT_EQ(got.word_hook, c.word_hook);
    // No kind in this table derives from KindName here, so own must repeat python, including the
    // empty string for a kind without a name.
    EXPECT_EQ(got.own, c.python) << "a kind that carries no name of its own is named by the table";
  }
}

// Kinds of the rooms above, as they name themselves: a value error of a kind of its own and a
// failure the hint knows nothing of.
class MapShape : public base::ValueError, public base::KindName {
 public:
  // Both bases are public, so the object can be recognised through either: ValueError selects the
  // hint's columns and KindName supplies only the failure's own name.
  MapShape() : base::ValueError("list") {}
  std::string python_name() const override { return "Shape"; }
};
class Refused : public std::runtime_error, public base::KindName {
 public:
  // Nothing but std::runtime_error stands behind this one, so it shows the fallback: an empty
  // Python name, "RuntimeError" in the log and a hint that passes.
  Refused() : std::runtime_error("HTTP 404: unknown") {}
  std::string python_name() const override { return "ApiError"; }
};

// The name a type carries is the failure's own; the hint's columns, and its choice, stay those
// of the kind the table knows it as.
TEST(FailureNames, AKindNamedByItsTypeKeepsTheHintsColumns) {
  using enum WordHook;
  using Http = net::http_client::HttpError;
  using Exchange = net::http_client::ExchangeError;
  struct Case {
    std::string_view what;
    std::function<void()> work;
    // Here own is listed apart from python, because these kinds are the ones where the two differ.
    std::string_view own, python, hint_log;
    WordHook word_hook;
  };
  // The network kinds choose their own name by Kind, not by class: HttpError is "HTTPError",
  // "TimeoutError" or "URLError". A "TimeoutError" that comes this way still has an empty python
  // and passes, unlike SearchBudget above, which is answered; the matching name alone decides
  // nothing.
  const Case cases[] = {
      {"a value of its own kind", [] { throw MapShape(); }, "Shape", "ValueError", "RuntimeError", answers},
      {"unknown here", [] { throw Refused(); }, "ApiError", "", "RuntimeError", passes},
      {"wrong hook call", [] { throw BadCall("not-an-event"); }, "BadCall", "", "RuntimeError", passes},
      {"HTTP status", [] { throw Http(Http::Kind::status, "HTTP Error 500", 500); }, "HTTPError", "", "RuntimeError",
       passes},
      {"HTTP time-out", [] { throw Http(Http::Kind::timeout, "timed out"); }, "TimeoutError", "", "RuntimeError",
       passes},
      {"no answer", [] { throw Http(Http::Kind::transport, "refused"); }, "URLError", "", "RuntimeError", passes},
      {"exchange not sent", [] { throw Exchange(Exchange::Kind::unreachable, "refused"); }, "URLError", "",
       "RuntimeError", passes},
      {"exchange cut off", [] { throw Exchange(Exchange::Kind::cut_off, "reset"); }, "RemoteDisconnected", "",
       "RuntimeError", passes},
      {"exchange broke HTTP", [] { throw Exchange(Exchange::Kind::bad_http, "bad"); }, "BadStatusLine", "",
       "RuntimeError", passes},
      {"exchange too late", [] { throw Exchange(Exchange::Kind::connect_timeout, "late"); }, "TimeoutError", "",
       "RuntimeError", passes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The thrown object is examined through its dynamic type, so the columns are tested on what a
    // catch-all handler would receive.
    const FailureName got = failure_name(thrown_by(c.work));
    EXPECT_EQ(got.own, c.own);
    EXPECT_EQ(got.python, c.python);
    EXPECT_EQ(got.hint_log, c.hint_log);
    EXPECT_EQ(got.word_hook, c.word_hook);
  }
}

}  // namespace
}  // namespace core::hook
