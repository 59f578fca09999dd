// account/connection/rules.hpp
//
// The rules pack: a document signed by the account server whose named texts (the manifests of
// the two maps, the write routes, the rebuild rules, each in Russian and English) take the place
// of the program's built-in texts while this computer is connected. Here: the document's checks
// and reason words, the trusted signing keys, the built-in texts, the kept copy `rules.json` in
// the folder `pro`, its fetch from the server, the choice of the text in force and the status
// answer. The requests themselves are account/connection/pro_session.hpp's.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "base/kind_name.hpp"
#include "core/config/config.hpp"
#include "platform/environment.hpp"

namespace account::connection::rules {

inline constexpr int DOC_VERSION = 1;
inline constexpr std::string_view KIND = "rules";
inline constexpr std::array<std::string_view, 4> BASE_NAMES = {"plan.manifest", "fact.manifest", "write_routes",
                                                               "rebuild_rules"};
// Each base name of BASE_NAMES, followed at once by the same name with ".en".
extern const std::array<std::string, 8> NAMES;

inline constexpr std::string_view PACK = "rules.json";
inline constexpr double EVERY = 3600;   // seconds between two unforced attempts of one process
inline constexpr double FRESH = 21600;  // seconds a kept pack counts as fresh after its last write or touch
// rules_version is at most this many characters (code points).
inline constexpr std::size_t VERSION_LIMIT = 80;

// A document failed a check. what() is the reason word: "no-library", "shape", "version",
// "kind", "key" or "signature".
class Invalid : public std::runtime_error, public base::KindName {
 public:
  using std::runtime_error::runtime_error;
  std::string python_name() const override { return "Invalid"; }
};

// The built-in texts are held by the units of the maps' manifests and of the rebuild guide, which
// this program does not carry; builtin() throws this while nothing provides them.
class ProviderMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The four constants of the built-in texts, each a value with a text form or a text pair.
struct BuiltinConstants {
  base::json::Value plan_manifest;  // "plan.manifest"
  base::json::Value fact_manifest;  // "fact.manifest"
  base::json::Value write_routes;   // "write_routes"
  base::json::Value rebuild_rules;  // "rebuild_rules"
};
using Provider = std::function<BuiltinConstants()>;

// Installs the provider of the built-in texts (an empty function removes it), for the units that
// hold them. Nothing in either build installs one; only tests do.
void set_provider(Provider provider);

// Key id to the standard Base64 of a raw 32-byte Ed25519 public key. The server's keys are a
// build setting (TALVONIX_RULES_KEYS); a test build also trusts TEST_KEY_ID.
inline constexpr std::string_view TEST_KEY_ID = "test-rules-1";
std::map<std::string, std::string, std::less<>> signing_keys();

// The instant `value` names, in microseconds since the Unix epoch: an ISO 8601 date and time
// with a UTC offset, each "Z" read as "+00:00". Throws base::ValueError for a value that is no
// text, is empty, does not read, or carries no offset.
std::int64_t parse_time(const base::json::Value& value);

// Gives `doc` itself when every check passes. Throws Invalid with the reason word of the first
// check that fails: the shape of `sig`, `v`, `kind`, `key_id`, the signature over the canonical
// bytes, then rules_version, issued_at and texts.
const base::json::Value& verify(const base::json::Value& doc);

// A text, a list of texts or an object whose values are texts (empty ones included).
bool _text_shape(const base::json::Value& value);

// An object whose member names are exactly "en" and "ru".
bool is_pair(const base::json::Value& value);

// The full name of the base name `name` in `language` (the current language when none): the
// name itself for "ru", else the name, "." and the language.
std::string named(std::string_view name, std::optional<std::string_view> language = std::nullopt);

// A new table from full name (NAMES) to built-in text. Throws ProviderMissing while no provider
// is installed, and what the provider throws.
std::map<std::string, base::json::Value, std::less<>> builtin();

// The state of the rules for this computer.
struct State {
  std::string source = "built-in";  // "server" or "built-in"
  std::string version = "built-in";
  base::json::Value issued_at;  // null for the built-in state
  base::json::Value texts;      // the pack's texts object; null for the built-in state
};

// The path of the kept pack.
std::string _path(const core::config::Config& cfg);

// The kept document when the file exists, reads as JSON and passes verify(); else none.
std::optional<base::json::Value> kept(const core::config::Config& cfg);

// Whether session.json holds an object whose token is true-like.
bool connected(const core::config::Config& cfg);

// The "server" state of the kept pack while connected, else the built-in one.
State current(const core::config::Config& cfg);

// The text in force for `name` (a base or full name) and its source word: the pack's text when
// it is of the same JSON kind as the built-in `fallback`, else `fallback`. A text pair as
// `fallback` makes the name the full name in the current language.
std::pair<base::json::Value, std::string> chosen(const State& cur, std::string_view name,
                                                 const base::json::Value& fallback);
base::json::Value pick(const State& cur, std::string_view name, const base::json::Value& fallback);
base::json::Value text(std::string_view name, const base::json::Value& fallback, const core::config::Config& cfg);

// The state's version for "server", else "built-in".
std::string version_of(const State& cur, std::string_view source);

// Whether a kept pack that verifies was written or touched less than FRESH seconds before
// `now_seconds` (wall clock; now when none). Never throws.
bool fresh(const core::config::Config& cfg, std::optional<double> now_seconds = std::nullopt);

enum class Force { no, yes };

// Asks the server for a newer pack and keeps it; true when one was stored. At most one fetch
// runs in a process (a second gives false at once); an unforced one is skipped within
// `every_seconds` (0: no limit) of the last attempt and while the kept pack is fresh. Never
// throws for an ordinary failure: every one gives false.
bool fetch(const core::config::Config& cfg, const platform::Environment& env, double every_seconds = EVERY,
           Force force = Force::no);

// Runs fetch() with its defaults on a detached thread named "talvonix-rules" and returns at once.
void behind(const core::config::Config& cfg, const platform::Environment& env);

// Sets the kept file's times to now; errors are ignored.
void _touch(const core::config::Config& cfg);

enum class Ask { no, yes };

// The status answer: rules, rules_version, issued_at, connected, renewed_now and names
// ({"server": [...], "built-in": [...]}). With Ask::yes a forced fetch() runs first. Throws
// what builtin() throws (after the fetch).
base::json::Object status(const core::config::Config& cfg, const platform::Environment& env, Ask ask = Ask::yes);

// Forgets the moment of the last attempt, as at the start of a process; for tests.
void _reset_asked_at();

}  // namespace account::connection::rules
