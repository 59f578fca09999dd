// account/connection/rules.cpp
#include "account/connection/rules.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "account/cipher/cipher.hpp"
#include "account/connection/pro_errors.hpp"
#include "account/connection/pro_files.hpp"
#include "account/connection/pro_session.hpp"
#include "base/errors.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "base/url_quote.hpp"
#include "core/config/lang.hpp"
#include "core/stamps/time_stamps.hpp"
#include "platform/clock.hpp"
#include "platform/detached.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace account::connection::rules {

namespace {

using base::json::Value;

// The key the tests sign packs with; its private half lies in tests/account/connection/rules_test.cpp.
#ifdef TALVONIX_TEST_RULES_KEY
constexpr std::string_view TEST_KEY = "Kay64UG8yvCyLhqU000LxzYeUm0L/hLIl5S8kyKWbdc=";
#endif

// A function-local static is built on first use, so the lock exists even when a provider is
// installed while other files' statics are still being initialised.
std::mutex& provider_lock() {
  static std::mutex lock;
  return lock;
}

// The one slot for the provider, empty until set_provider fills it. It is handed out by reference,
// so callers hold provider_lock() while they touch it.
Provider& provider() {
  static Provider installed;
  return installed;
}

// One fetch at a time per process, taken without waiting; _ASKED_AT is read and written only
// while it is held.
std::mutex FETCHING;
// Monotonic seconds of the last fetch that got past the interval test; empty before the first one
// and after _reset_asked_at, which lets the next fetch through.
std::optional<double> ASKED_AT;

// Accepts the version as an integer or as a float of the same value (1 and 1.0 are alike in JSON).
// The fits_int64 test comes first so that a huge integer is simply unequal and is never converted.
bool equals_one(const Value* value) {
  if (value == nullptr) return false;
  if (value->is_int()) return value->fits_int64() && value->as_int64() == DOC_VERSION;
  if (value->is_float()) return value->as_float() == DOC_VERSION;
  return false;
}

// Turns any failure of the decoder into an empty result, so check_signature can answer bad key
// text and bad signature text with the same Invalid.
std::optional<std::string> strict_b64(const Value& value) {
  try {
    return account::cipher::_unb64(value, "b64");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Needs a document whose "sig" is present, which verify has checked: the find below is
// dereferenced untested. The signature covers the canonical form of the document without its "sig"
// member.
void check_signature(const Value& doc, const std::string& public_b64) {
  const auto key = strict_b64(Value(public_b64));
  const auto sig = strict_b64(*doc.find("sig"));
  // An Ed25519 public key is exactly 32 bytes; another length is refused before the verification
  // call.
  if (!key || !sig || key->size() != 32) throw Invalid("signature");
  // "sig" is erased from a copy, because the caller's document must keep it: fetch compares
  // signatures and stores the whole answer.
  Value unsigned_doc = doc;
  unsigned_doc.as_object().erase("sig");
  try {
    account::cipher::_ed25519_verify(*key, *sig, account::cipher::_canonical(unsigned_doc));
  } catch (const std::exception&) {
    throw Invalid("signature");
  }
}

// The shapes a text may have, used to compare a server text with the built-in one; null, numbers
// and booleans all fall into `other`.
enum class Kind { text, list, object, other };

Kind kind_of(const Value& value) {
  if (value.is_string()) return Kind::text;
  if (value.is_array()) return Kind::list;
  if (value.is_object()) return Kind::object;
  return Kind::other;
}

Value copy_of(const Value& value) { return value; }  // lists and objects are values here: every copy is new

double seconds_of(std::int64_t ns) { return static_cast<double>(ns) / 1e9; }

}  // namespace

// Each base name yields two neighbours, the plain name (Russian) and the name with ".en", so base
// i sits at 2i and 2i + 1. The eight slots hold exactly four base names; a fifth would write past
// the array, so the size must grow with BASE_NAMES.
const std::array<std::string, 8> NAMES = [] {
  std::array<std::string, 8> names;
  std::size_t i = 0;
  for (const auto base : BASE_NAMES) {
    names[i++] = std::string(base);
    names[i++] = std::string(base) + ".en";
  }
  return names;
}();

// Replaces whatever was installed. A builtin() already running has taken its own copy and finishes
// with the earlier provider.
void set_provider(Provider installed) {
  const std::lock_guard hold(provider_lock());
  provider() = std::move(installed);
}

// Builds the id-to-key table afresh on each call. A build with neither macro defined has an empty
// table, so verify refuses every pack with "key".
std::map<std::string, std::string, std::less<>> signing_keys() {
  std::map<std::string, std::string, std::less<>> keys;
#ifdef TALVONIX_RULES_KEYS
  // "id=key" entries separated by ";", checked when the build is configured.
  std::string_view table = TALVONIX_RULES_KEYS;
  while (!table.empty()) {
    const auto end = table.find(';');
    const std::string_view entry = table.substr(0, end);
    // The first "=" divides id from key, so base64 padding stays in the key: "a=QUI=" gives id "a"
    // and key "QUI=". An entry without "=", such as the empty one between two semicolons, is
    // skipped, and for a repeated id emplace keeps the first key.
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos) keys.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
  }
#endif
#ifdef TALVONIX_TEST_RULES_KEY
  keys.emplace(TEST_KEY_ID, TEST_KEY);
#endif
  return keys;
}

// Throws base::ValueError for a non-string, an empty string or a text the stamp parser refuses.
// The number it returns lets fetch compare two packs by instant and not by their spelling.
std::int64_t parse_time(const Value& value) {
  if (!value.is_string() || value.as_string().empty()) throw base::ValueError("not a time");
  const auto instant = core::stamps::aware_instant_us(value.as_string());
  if (!instant) throw base::ValueError("Invalid isoformat string: " + value.as_string());
  return *instant;
}

// Checks in a fixed order and throws Invalid with the name of the first check that fails: shape of
// "sig", version, kind, key, signature, then the members. Returns the very reference it was given,
// so the result lives only as long as `doc`. Code that has passed a document through here may
// dereference its "sig", "rules_version", "issued_at" and "texts" without testing them.
const Value& verify(const Value& doc) {
  // Step 1, the Ed25519 facility, is linked into this program and cannot be missing.
  const Value* sig = doc.is_object() ? doc.find("sig") : nullptr;
  if (sig == nullptr || !sig->is_string()) throw Invalid("shape");
  if (!equals_one(doc.find("v"))) throw Invalid("version");
  const Value* kind = doc.find("kind");
  if (kind == nullptr || !kind->is_string() || kind->as_string() != KIND) throw Invalid("kind");
  const Value* key_id = doc.find("key_id");
  if (key_id == nullptr || !key_id->is_string()) throw Invalid("key");
  const auto keys = signing_keys();
  const auto key = keys.find(key_id->as_string());
  if (key == keys.end()) throw Invalid("key");
  // The signature comes before the members below, so an altered document is "signature"
  // whatever else is wrong with it.
  check_signature(doc, key->second);
  const Value* version = doc.find("rules_version");
  // A version of blanks alone is refused as well as an empty one; the limit is measured on the
  // text before stripping.
  if (version == nullptr || !version->is_string() || base::text::strip(version->as_string()).empty() ||
      base::text::length(version->as_string()) > VERSION_LIMIT) {
    throw Invalid("shape");
  }
  const Value* issued = doc.find("issued_at");
  try {
    // A missing "issued_at" is passed on as null, which parse_time refuses, so absent and
    // malformed times end in the same "shape".
    parse_time(issued ? *issued : Value());
  } catch (const base::ValueError&) {
    throw Invalid("shape");
  }
  const Value* texts = doc.find("texts");
  if (texts == nullptr || !texts->is_object() || texts->as_object().empty()) throw Invalid("shape");
  for (const auto& member : texts->as_object()) {
    if (!_text_shape(member.value)) throw Invalid("shape");
  }
  return doc;
}

// Allows a string, a list of strings or an object of strings, one level deep. all_of holds for
// nothing at all, so an empty list or object passes too.
bool _text_shape(const Value& value) {
  if (value.is_string()) return true;
  if (value.is_array()) {
    return std::all_of(value.as_array().begin(), value.as_array().end(), [](const Value& v) { return v.is_string(); });
  }
  if (value.is_object()) {
    return std::all_of(value.as_object().begin(), value.as_object().end(),
                       [](const auto& m) { return m.value.is_string(); });
  }
  return false;
}

// Equal size together with every language present means the keys are the languages and nothing
// else: an object with one extra member is an ordinary object text, not a pair. The order of the
// members does not matter.
bool is_pair(const Value& value) {
  if (!value.is_object() || value.as_object().size() != std::size(core::config::lang::LANGUAGES)) return false;
  return std::all_of(std::begin(core::config::lang::LANGUAGES), std::end(core::config::lang::LANGUAGES),
                     [&](std::string_view language) { return value.as_object().contains(language); });
}

// Russian owns the bare name and other languages add a suffix: named("x", "ru") is "x", named("x",
// "en") is "x.en". Without a language the current one decides, so the same call can give another
// name after a language change.
std::string named(std::string_view name, std::optional<std::string_view> language) {
  const std::string_view in = language ? *language : core::config::lang::current();
  if (in == "ru") return std::string(name);
  std::string full(name);
  full += '.';
  full += in;
  return full;
}

std::map<std::string, Value, std::less<>> builtin() {
  Provider source;
  {
    const std::lock_guard hold(provider_lock());
    // The provider is copied under the lock and called after it is released; the mutex is not
    // recursive, so a provider that called set_provider would otherwise lock up.
    source = provider();
  }
  if (!source) throw ProviderMissing("the built-in texts of the maps are not installed");
  const BuiltinConstants constants = source();
  // The table points into `constants`, which therefore has to stay alive until the loop is done.
  const std::pair<std::string_view, const Value*> table[] = {
      {BASE_NAMES[0], &constants.plan_manifest},
      {BASE_NAMES[1], &constants.fact_manifest},
      {BASE_NAMES[2], &constants.write_routes},
      {BASE_NAMES[3], &constants.rebuild_rules},
  };
  std::map<std::string, Value, std::less<>> out;
  for (const auto& [name, constant] : table) {
    for (const auto language : core::config::lang::LANGUAGES) {
      // A pair is split into its languages; a constant that is no pair goes unchanged under each
      // language's name, so every base name has an entry per language.
      const Value& value = is_pair(*constant) ? *constant->find(language) : *constant;
      out.emplace(named(name, language), copy_of(value));
    }
  }
  return out;
}

// fresh and _touch reach the pack by this path while kept reads it through pro::_read, so both
// must lead to the same file or the age would be that of another one.
std::string _path(const core::config::Config& cfg) {
  return (std::filesystem::path(pro::folder(cfg)) / std::string(PACK)).string();
}

// The signature is checked on every read, so a pack edited on disk counts as no pack. Only Invalid
// is absorbed: any other exception goes on to the caller.
std::optional<Value> kept(const core::config::Config& cfg) {
  auto doc = pro::_read(cfg, PACK);
  if (!doc) return std::nullopt;
  try {
    verify(*doc);
  } catch (const Invalid&) {
    return std::nullopt;
  }
  return doc;
}

// Judges by the kept session alone, without asking the server, so a session the server has since
// ended still counts as connected here.
bool connected(const core::config::Config& cfg) {
  const auto session = pro::_read(cfg, "session.json");
  return session && session->is_object() && base::json::truthy(session->find("token"));
}

// A pack left on disk without a session token is ignored, and so is one that fails verification;
// both give the default State, from which chosen falls back to the built-in texts.
State current(const core::config::Config& cfg) {
  if (!connected(cfg)) return State{};
  const auto doc = kept(cfg);
  if (!doc) return State{};
  return State{"server", doc->find("rules_version")->as_string(), *doc->find("issued_at"), *doc->find("texts")};
}

// Picks the server's text only when it has the same kind as the built-in one. With a pair as
// fallback and English current, "x" is looked up as "x.en" and compared with the English member: a
// server string replaces a built-in string, but a server list does not, and the built-in text is
// returned. A fallback that is no pair is looked up under the name as given, which is how status
// passes names that already carry their suffix.
std::pair<Value, std::string> chosen(const State& cur, std::string_view name, const Value& fallback) {
  std::string full(name);
  const Value* in_force = &fallback;
  if (is_pair(fallback)) {
    full = named(name);
    const Value* own = fallback.find(core::config::lang::current());
    in_force = own ? own : fallback.find(core::config::lang::DEFAULT);
  }
  // Without a pack in force there may be no object here to search.
  if (cur.texts.is_object()) {
    const Value* value = cur.texts.find(full);
    // `other` is excluded by itself, since two values of that kind, say a number and a boolean,
    // would otherwise count as matching.
    if (value != nullptr && !value->is_null() && kind_of(*value) != Kind::other &&
        kind_of(*value) == kind_of(*in_force)) {
      return {*value, "server"};
    }
  }
  return {*in_force, "built-in"};
}

Value pick(const State& cur, std::string_view name, const Value& fallback) { return chosen(cur, name, fallback).first; }

// Reads and verifies the pack on each call; for several names take current() once and use pick,
// which also keeps them all from the same pack.
Value text(std::string_view name, const Value& fallback, const core::config::Config& cfg) {
  return pick(current(cfg), name, fallback);
}

// Takes the source word that chosen returned, so a built-in text used while a pack is in force is
// not credited to the pack's version.
std::string version_of(const State& cur, std::string_view source) {
  return source == "server" ? cur.version : std::string("built-in");
}

// The age is the wall clock less the file's modification time, which a write or _touch renews.
// `now_seconds` replaces the clock when given. No valid pack, or any error on the way, means not
// fresh.
bool fresh(const core::config::Config& cfg, std::optional<double> now_seconds) {
  try {
    if (!kept(cfg)) return false;
    const double now = now_seconds ? *now_seconds : platform::wall_seconds();
    const double age = now - seconds_of(platform::file_info(_path(cfg)).mtime_ns);
    // A file time in the future, as after the clock was set back, gives a negative age and counts
    // as stale; otherwise the pack could look fresh for as long as the clock lags.
    return age >= 0 && age < FRESH;
  } catch (const std::exception&) {
    return false;
  }
}

// Renews the pack's age without rewriting it. It uses the wall clock because fresh compares with
// that one.
void _touch(const core::config::Config& cfg) {
  try {
    const std::int64_t now = platform::wall_ns();
    platform::set_times(_path(cfg), now, now);
  } catch (const std::exception&) {
    // best effort: a pack not touched is asked for again sooner
  }
}

// True only when a new pack was written; busy, too early, fresh, not connected, refused and
// unchanged all give false, and no std::exception leaves. Force::yes skips the interval and the
// freshness test, but not the lock, the session or the verification.
bool fetch(const core::config::Config& cfg, const platform::Environment& env, double every_seconds, Force force) {
  // A second caller returns at once and does not queue behind a network request. The lock is held
  // to the end, so the reading, comparing and writing of the pack by one process do not
  // interleave.
  std::unique_lock hold(FETCHING, std::try_to_lock);
  if (!hold.owns_lock()) return false;
  try {
    const double moment = static_cast<double>(platform::monotonic_ns()) / 1e9;
    // Monotonic time keeps clock changes out of the interval: with 60 seconds and a last ask at
    // 100, a call at 130 is turned away and one at 160 goes on. An interval of 0 switches the test
    // off.
    if (force == Force::no && every_seconds != 0 && ASKED_AT && moment - *ASKED_AT < every_seconds) return false;
    // Noted before the remaining tests, so a call that then finds a fresh pack, no session or no
    // network also starts the interval anew.
    ASKED_AT = moment;
    const auto have = kept(cfg);
    if (force == Force::no && have && fresh(cfg)) return false;
    const auto session = pro::_read(cfg, "session.json");
    if (!session || !session->is_object() || !base::json::truthy(session->find("token"))) return false;
    std::string path = "/v1/rules";
    // Tells the server which version is kept, so it can answer "unchanged". The version is free
    // text and has to be quoted for the query.
    if (have) path += "?have=" + base::quote_segment(have->find("rules_version")->as_string());
    const Value* kept_server = session->find("server");
    // The server stored with the session comes first, as the token belongs to that session; the
    // configured address serves only when none is stored.
    const std::string server = base::json::truthy(kept_server) && kept_server->is_string() ? kept_server->as_string()
                                                                                           : pro::server_url(env, &cfg);
    pro::ApiAnswer reply;
    try {
      reply = pro::session_api(cfg, server, session->as_object(), "GET", path);
    } catch (const pro::Failed&) {
      return false;
    }
    if (reply.status != 200 || !reply.answer.is_object() || base::json::truthy(reply.answer.find("unchanged"))) {
      // An "unchanged" answer confirms the kept pack, so its age starts again; after an error
      // status the age stays and the pack is asked for again sooner.
      if (have && reply.status == 200) _touch(cfg);
      return false;
    }
    try {
      // Verified before anything is compared or written, so a refused answer leaves the kept pack
      // as it was, and the finds below may be dereferenced.
      verify(reply.answer);
    } catch (const Invalid&) {
      return false;
    }
    // The same signature means the same pack: renewing the time is enough and the file is not
    // rewritten.
    if (have && *have->find("sig") == *reply.answer.find("sig")) {
      _touch(cfg);
      return false;
    }
    // An earlier pack never replaces a later one, even with a valid signature. One issued at the
    // same instant but signed differently is taken.
    if (have && parse_time(*reply.answer.find("issued_at")) < parse_time(*have->find("issued_at"))) return false;
    pro::_write(cfg, PACK, reply.answer);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void behind(const core::config::Config& cfg, const platform::Environment& env) {
  // A detached thread never keeps the process alive; the kept file is replaced whole, so a
  // process that ends mid-fetch leaves the old pack or the new one.
  platform::run_detached(platform::CutShort::old_or_new, [cfg, env] {
    // The lambda holds copies of cfg and env because the caller may have returned by now. The
    // result is dropped: a new pack is noticed by the next current().
    platform::name_this_thread("talvonix-rules");
    (void)fetch(cfg, env);
  });
}

base::json::Object status(const core::config::Config& cfg, const platform::Environment& env, Ask ask) {
  // Asked before current() so that a pack fetched just now is the one reported. EVERY has no
  // effect under Force::yes. False also covers a server that had nothing newer.
  const bool renewed_now = ask == Ask::yes && fetch(cfg, env, EVERY, Force::yes);
  const State cur = current(cfg);
  Value server_names = Value::array();
  Value builtin_names = Value::array();
  // builtin() gives one plain value per full name, so each name lands in exactly one list; a
  // server text of the wrong kind leaves its name under "built-in". ProviderMissing passes through
  // to the caller.
  for (const auto& [name, fallback] : builtin()) {  // a std::map: ascending full names
    (chosen(cur, name, fallback).second == "server" ? server_names : builtin_names).push_back(Value(name));
  }
  base::json::Object names;
  names.set("server", std::move(server_names));
  names.set("built-in", std::move(builtin_names));
  base::json::Object out;
  out.set("rules", Value(cur.source));
  out.set("rules_version", Value(cur.version));
  out.set("issued_at", cur.issued_at);
  out.set("connected", Value(connected(cfg)));
  out.set("renewed_now", Value(renewed_now));
  out.set("names", Value(std::move(names)));
  return out;
}

// Waits for a running fetch to end, unlike fetch itself, because ASKED_AT may be changed only
// under this lock.
void _reset_asked_at() {
  const std::lock_guard hold(FETCHING);
  ASKED_AT.reset();
}

}  // namespace account::connection::rules
