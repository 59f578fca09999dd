// vuziru/mapclient/profile_rpc.cpp
#include "vuziru/mapclient/profile_rpc.hpp"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "account/cipher/cipher.hpp"
#include "base/digest.hpp"
#include "base/errors.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "base/url_quote.hpp"
#include "base/uuid.hpp"
#include "core/config/config.hpp"
#include "core/net/http_client.hpp"
#include "core/net/signatures.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/replace_file.hpp"
#include "platform/temp_beside.hpp"
#include "vuziru/places/program_places.hpp"
#include "vuziru/state/state.hpp"

namespace vuziru::mapclient::profile_rpc {
namespace http = core::net::http_client;
namespace sig = core::net::signatures;

namespace {

// Files we did not write ourselves are bounded before they are read.
constexpr std::size_t PROFILE_LIMIT_BYTES = 16u << 20;
// Bounds the session file as well as the two kinds of key file.
constexpr std::size_t KEY_FILE_LIMIT_BYTES = 1u << 20;

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Decoding is strict, so a file with broken UTF-8 fails here and no altered key or token text is
// passed on.
base::json::Value read_json_file(const std::filesystem::path& path, std::size_t limit) {
  const std::string bytes = platform::read_regular(path, limit);
  return base::json::parse(base::text::decode_utf8(bytes, base::text::Errors::strict));
}

// The host is lower case and without IPv6 brackets; rpc() puts those back. A missing port and an
// empty one ("h:") both leave `port` unset. has_user is set by an "@" alone, even with nothing
// before it.
struct Address {
  std::string scheme, host;
  std::optional<int> port;
  bool has_user = false, has_password = false;
};

// The parts of `url` that a map request uses, split as urlsplit does; the path, query and
// fragment are dropped.
Address split(std::string_view url) {
  Address out;
  const auto colon = url.find(':');
  const auto first_special = url.find_first_of("/?#");
  std::string_view rest = url;
  if (colon != std::string_view::npos && colon > 0 &&
      (first_special == std::string_view::npos || colon < first_special)) {
    out.scheme = base::text::lower(url.substr(0, colon));
    rest = url.substr(colon + 1);
  }
  // Without "//" there is no host part. "localhost:8080" therefore reads as the scheme "localhost"
  // with an empty host, which rpc() refuses as an invalid URL.
  if (rest.substr(0, 2) != "//") return out;
  rest.remove_prefix(2);
  std::string_view netloc = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
  // The last "@" divides user data from host, so in "a@b@h" the host is "h" and not "b@h".
  if (const auto at = netloc.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = netloc.substr(0, at);
    out.has_user = true;
    out.has_password = userinfo.find(':') != std::string_view::npos;
    netloc = netloc.substr(at + 1);
  }
  std::string_view port_text;
  // Brackets are handled first because an IPv6 host has colons of its own: "[::1]:80" gives host
  // "::1" and port 80, where a plain search for the last colon would also keep the brackets.
  if (!netloc.empty() && netloc.front() == '[') {
    const auto close = netloc.find(']');
    if (close == std::string_view::npos) throw base::ValueError("Invalid IPv6 URL");
    out.host = std::string(netloc.substr(1, close - 1));
    const auto after = netloc.substr(close + 1);
    if (!after.empty() && after.front() == ':') port_text = after.substr(1);
  } else if (const auto sep = netloc.rfind(':'); sep != std::string_view::npos) {
    out.host = std::string(netloc.substr(0, sep));
    port_text = netloc.substr(sep + 1);
  } else {
    out.host = std::string(netloc);
  }
  out.host = base::text::lower(out.host);
  if (!port_text.empty()) {
    int port = 0;
    for (const char c : port_text) {
      // The range is tested before the next digit is added, so the number cannot pass 655359 and a
      // very long digit string cannot overflow the int. The check after the loop catches what the
      // last digit pushed over 65535.
      if (c < '0' || c > '9' || port > 65535) throw base::ValueError("Port could not be cast to integer value");
      port = port * 10 + (c - '0');
    }
    if (port > 65535) throw base::ValueError("Port out of range 0-65535");
    out.port = port;
  }
  return out;
}

// EXPERIMENT_RTT_MS in seconds; 0 when unset.
double simulated_delay_seconds() {
  const std::string text = std::string(base::text::strip(platform::get_env("EXPERIMENT_RTT_MS").value_or("0")));
  char* end = nullptr;
  const double ms = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
  // The whole text must be a number: "20ms" is refused, and so is a variable that is set but
  // blank, unlike an unset one, which reads as "0".
  if (text.empty() || end != text.c_str() + text.size()) {
    throw base::ValueError("could not convert string to float: '" + text + "'");
  }
  const double seconds = ms / 1000.0;
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  // The accepted range is 0 to 500 ms.
  if (!(seconds >= 0.0 && seconds <= 0.5)) throw base::ValueError("invalid simulated RTT");
  return seconds;
}

// Gives the raw private key bytes from one of two places. A keyring named by device_keys_file wins
// and holds the key as base64 in "sign"; otherwise sign_key_file is read as plain bytes. The
// length is left to signed_body(). `current` must already be joined with its session, since the
// keyring is checked against device_id.
std::string signing_key(const base::json::Object& current) {
  if (const std::string keys_file = base::json::string_or_empty(current, "device_keys_file"); !keys_file.empty()) {
    const auto keys = read_json_file(keys_file, KEY_FILE_LIMIT_BYTES);
    const auto* id = keys.find("id");
    const auto* device = current.find("device_id");
    // The keyring and the session are separate files and can come from different connections.
    // Without this check a write could be signed with one device's key while naming another
    // device.
    if (!id || !device || *id != *device) throw base::ValueError("device key belongs to another session");
    const auto* sign = keys.find("sign");
    if (!sign) throw state::MissingField("sign");
    if (!sign->is_string()) throw base::ValueError("sign must be a text");
    const auto raw = sig::unb64(sign->as_string());
    return std::string(raw.begin(), raw.end());
  }
  const auto* key_file = current.find("sign_key_file");
  if (!key_file) throw state::MissingField("sign_key_file");
  if (!key_file->is_string()) throw base::ValueError("sign_key_file must be a text");
  // Taken byte for byte, so a line end after the key makes it 33 bytes long and signed_body()
  // refuses it.
  return platform::read_regular(key_file->as_string(), KEY_FILE_LIMIT_BYTES);
}

// The digest is taken from `body` before the signature is put in, because a signature cannot cover
// itself. The result is a copy, and the caller's body, such as a journalled one, stays unsigned.
base::json::Object signed_body(const base::json::Object& current, const base::json::Object& body) {
  const std::string key = signing_key(current);
  if (key.size() != 32) throw base::ValueError("An Ed25519 private key is 32 bytes long");
  std::array<std::uint8_t, 32> private_key{};
  std::copy(key.begin(), key.end(), private_key.begin());
  const std::string message = commit_message(base::json::string_or_empty(current, "project"),
                                             base::json::string_or_empty(current, "device_id"), write_digest(body));
  const auto signature = sig::ed25519_sign(private_key, message);
  base::json::Object out = body;
  out.set(
      "signature_b64",
      base::json::Value(sig::b64(std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()))));
  return out;
}

}  // namespace

// The command's option wins over EXPERIMENT_PROFILE, which wins over the default place. An option
// that is given but empty still counts as given.
std::string profile_path(const std::optional<std::string>& option) {
  if (option) return *option;
  if (auto named = platform::get_env("EXPERIMENT_PROFILE")) return *named;
  return vuziru::places::profile();
}

// With a missing file tolerated, the result is an empty object, the same as for a file holding {}.
// A caller that must tell the two apart asks for IfMissing::fails. A file that exists but is not a
// JSON object fails in both modes.
base::json::Object load_profile(const std::filesystem::path& path, IfMissing missing) {
  auto bytes = missing == IfMissing::fails
                   ? std::optional<std::string>(platform::read_regular(path, PROFILE_LIMIT_BYTES))
                   : platform::read_regular_if_present(path, PROFILE_LIMIT_BYTES);
  if (!bytes) return {};
  auto value = base::json::parse(base::text::decode_utf8(*bytes, base::text::Errors::strict));
  if (!value.is_object()) throw base::ValueError("the profile is not a JSON object");
  return value.as_object();
}

// For a profile /w/p.json, a cache_dir of "c" gives /w/c, an absolute one is used as it stands,
// and none gives /w/p.cache.
std::string cache_folder(const std::filesystem::path& path, const base::json::Object& profile) {
  const std::filesystem::path resolved = platform::resolve_path(platform::absolute_path(path));
  if (const std::string given = base::json::string_or_empty(profile, "cache_dir"); !given.empty()) {
    // A relative folder belongs to the profile, never to wherever a command happens to run.
    const std::filesystem::path folder = given;
    return (folder.is_absolute() ? folder : resolved.parent_path() / folder).string();
  }
  std::filesystem::path cache = resolved;
  cache.replace_extension(".cache");
  return cache.string();
}

// Takes no lock of its own. A change that depends on what the file held must go through
// change_profile(), or a parallel run's update can be overwritten.
void save_profile(const std::filesystem::path& path, const base::json::Object& data) {
  platform::replace_file(path, base::json::dump(base::json::Value(data)), platform::Access::owner_only);
}

// Reading, changing and saving happen under one lock, held until return, so two runs cannot lose
// each other's members. If `change` throws, nothing is saved. If it answers false, the file stays
// as it was, yet the returned object still shows whatever `change` did to it.
base::json::Object change_profile(const std::filesystem::path& path,
                                  const std::function<bool(base::json::Object&)>& change) {
  // The lock sits on a neighbouring file because saving replaces the profile: a lock on the
  // profile itself would stay with the replaced file, and the next run could lock the new one at
  // once.
  std::filesystem::path lock_path = path;
  lock_path += ".lock";
  const auto held = platform::open_and_lock(lock_path, platform::Wait::yes, platform::Access::owner_only);
  // Must come after the lock; a profile read earlier could be stale by the time it is saved. A
  // missing file gives `change` an empty object to fill.
  base::json::Object profile = load_profile(path);
  if (change(profile)) save_profile(path, profile);
  return profile;
}

// Clears leftovers of interrupted key and session writes, both in the account folder beside the
// profile and wherever the profile points. No failure leaves it.
void sweep_key_temporaries(const std::filesystem::path& path) noexcept {
  try {
    const std::filesystem::path account_pro = path.parent_path() / "account" / "pro";
    std::vector<std::filesystem::path> keyrings = {account_pro / "device.keys"};
    std::vector<std::filesystem::path> sessions = {account_pro / "session.json"};
    // A separate try, so that a broken profile loses just the named places and the default ones
    // are still swept.
    try {
      const base::json::Object profile = load_profile(path);
      if (const std::string named = base::json::string_or_empty(profile, "device_keys_file"); !named.empty()) {
        keyrings.emplace_back(named);
      }
      if (const std::string named = base::json::string_or_empty(profile, "session_file"); !named.empty()) {
        sessions.emplace_back(named);
      }
    } catch (...) {
      // An unreadable profile names nothing more; the account folder beside it is still ours.
    }
    // The keyring is written through platform::TempBeside, the session through replace_file.
    for (const auto& keyring : keyrings) {
      platform::remove_stale_temps_beside(keyring.parent_path(), keyring.filename().native());
    }
    for (const auto& session : sessions) platform::remove_stale_replace_temps(session);
  } catch (...) {
    // Best effort: the command goes on either way.
  }
}

// Without a session_file, cfg comes back as it is and must carry its own token and ids. With one,
// the session's three values replace those in cfg, and a missing one is an error instead of a
// silent fallback to the old value.
base::json::Object credentials(const base::json::Object& cfg) {
  base::json::Object out = cfg;
  const std::string session_file = base::json::string_or_empty(cfg, "session_file");
  if (session_file.empty()) return out;
  const auto session = read_json_file(session_file, KEY_FILE_LIMIT_BYTES);
  if (!session.is_object()) throw base::ValueError("the session file is not a JSON object");
  const auto& kept = session.as_object();
  const auto* server = kept.find("server");
  if (!server) throw state::MissingField("server");
  const std::string kept_server = server->is_string() ? server->as_string() : base::json::dump(*server);
  // Keeps the token with the server that issued it: if the profile's url was changed afterwards,
  // the session is refused here, before any request carries the token elsewhere.
  if (without_trailing_slashes(kept_server) != without_trailing_slashes(base::json::string_or_empty(cfg, "url"))) {
    throw base::ValueError("session belongs to another server");
  }
  for (const char* name : {"token", "device_id", "account_id"}) {
    const auto* value = kept.find(name);
    if (!value) throw state::MissingField(name);
    out.set(name, *value);
  }
  return out;
}

// Decides whether rpc() signs the body. Most operations are settled by "op" alone; "map" is a
// write or a read depending on the first word of its args. Null or absent args mean a read, while
// args that are no list, or an empty one, are an error. A new writing operation has to be listed,
// or it goes out unsigned.
bool is_write(const base::json::Object& body) {
  static constexpr std::array<std::string_view, 7> ALWAYS = {"edit", "add-record",   "remove-record", "import",
                                                             "care", "review-check", "init"};
  const auto* op = body.find("op");
  if (!op || !op->is_string()) return false;
  const std::string& name = op->as_string();
  if (std::find(ALWAYS.begin(), ALWAYS.end(), name) != ALWAYS.end()) return true;
  if (name != "map") return false;
  const auto* args = body.find("args");
  if (!args || args->is_null()) return false;
  if (!args->is_array()) throw base::ValueError("args must be a list");
  if (args->as_array().empty()) throw base::ValueError("args must not be empty");
  const auto& action = args->as_array().front();
  return action.is_string() && std::find(WRITE.begin(), WRITE.end(), action.as_string()) != WRITE.end();
}

// The digest is over bytes, so equal bodies must give equal text whatever order their members were
// set in. A body with b set to 1 and then a set to 2 becomes {"a":2,"b":1}, without spaces, and
// letters outside ASCII stay as UTF-8. Changing any of these options changes every signature.
std::string write_canonical(const base::json::Object& body) {
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  options.sort_keys = true;
  options.item_separator = ",";
  options.key_separator = ":";
  return base::json::dump(base::json::Value(body), options);
}

// The fixed prefix keeps this digest apart from a plain SHA-256 of the same JSON.
std::string write_digest(const base::json::Object& body) {
  return base::digest::digest(base::digest::Algorithm::sha256, std::string(WRITE_DOMAIN) + write_canonical(body));
}

// Both ids go in as their raw 16 bytes, so they need no separator and the letter case of their
// text does not matter. An id that is not a UUID cannot be signed for.
std::string commit_message(std::string_view project, std::string_view device, std::string_view digest) {
  return std::string(COMMIT_DOMAIN) + base::uuid::read(project).raw() + base::uuid::read(device).raw() +
         std::string(digest);
}

// Reads the session afresh, signs a write that has no signature yet, checks the address and sends
// one POST. An answer of 200 with an object is returned with the measured time added; other
// outcomes are thrown.
base::json::Object rpc(const base::json::Object& cfg, const base::json::Object& body, double timeout_seconds) {
  const base::json::Object current = credentials(cfg);
  // Applies when cfg was joined with a session earlier. If the session file has since come to name
  // another device or account, a body prepared for the old one must not go out under the new one.
  if (!base::json::string_or_empty(cfg, "session_file").empty() &&
      !base::json::string_or_empty(cfg, "device_id").empty()) {
    const auto differs = [&](std::string_view name) {
      const auto* a = current.find(name);
      const auto* b = cfg.find(name);
      // Absent on both sides counts as equal; present on just one side counts as a change.
      return (a == nullptr) != (b == nullptr) || (a && *a != *b);
    };
    if (differs("device_id") || differs("account_id")) {
      throw base::ValueError("account/device changed; request was not sent");
    }
  }
  const base::json::Object payload_body =
      is_write(body) && !body.contains("signature_b64") ? signed_body(current, body) : body;

  const Address address = split(base::json::string_or_empty(current, "url"));
  // The request carries the bearer token, so unencrypted HTTP is accepted just for this computer's
  // own addresses.
  if (address.scheme == "http" && address.host != "127.0.0.1" && address.host != "::1" && address.host != "localhost") {
    throw base::ValueError("HTTPS is required outside loopback");
  }
  if ((address.scheme != "http" && address.scheme != "https") || address.has_user || address.has_password) {
    throw base::ValueError("invalid URL");
  }
  // Read before the clock starts and before anything is sent, so a bad value stops the call with
  // no request made.
  const double delay_seconds = simulated_delay_seconds();

  // Started before the simulated delay, so client_rpc_ms includes it.
  const std::int64_t start_ns = platform::monotonic_ns();
  if (delay_seconds > 0) platform::sleep_ms(static_cast<std::int64_t>(std::llround(delay_seconds * 1000.0)));

  const bool is_ipv6 = address.host.find(':') != std::string::npos;
  http::Request request;
  request.url = address.scheme + "://" + (is_ipv6 ? "[" + address.host + "]" : address.host) +
                (address.port ? ":" + std::to_string(*address.port) : std::string()) + "/v1/projects/" +
                base::quote_segment(base::json::string_or_empty(current, "project")) + "/maps/rpc";
  request.method = "POST";
  request.headers = {{"Authorization", "Bearer " + base::json::string_or_empty(current, "token")},
                     {"Talvonix-Protocol", "1"},
                     {"Content-Type", "application/json"},
                     {"Accept-Language", core::config::spoken()}};
  request.body = base::json::dump(base::json::Value(payload_body));
  // The simulated delay uses up part of the caller's time-out, with at least 1 ms left. A time-out
  // of 10 s with a delay of 0.25 s gives 9750 ms for connecting and for silence, and 19500 ms in
  // total.
  const auto limit_ms = static_cast<std::int64_t>(std::ceil(std::max(0.001, timeout_seconds - delay_seconds) * 1000.0));
  request.connect_limit_ms = limit_ms;
  request.silence_limit_ms = limit_ms;
  request.total_limit_ms = limit_ms * 2;

  http::Answer answer;
  // At most three attempts. After a connect time-out no request has left, so repeating cannot
  // apply a write twice; a failure of another kind may come after the server acted, and is thrown
  // at once.
  for (int attempt = 1;; ++attempt) {
    try {
      answer = http::exchange(request, ANSWER_LIMIT_BYTES);
      break;
    } catch (const http::ExchangeError& e) {
      // Only a connect that timed out is tried again, at once; the request itself goes out once.
      if (e.kind() != http::ExchangeError::Kind::connect_timeout || attempt == 3) throw;
    }
  }
  // Decoded before the status is looked at, because ApiError carries the server's decoded words
  // along with the status.
  auto decoded = base::json::parse(base::text::decode_utf8(answer.body, base::text::Errors::strict));
  if (answer.status != 200) throw state::ApiError(answer.status, std::move(decoded));
  if (!decoded.is_object()) throw BadAnswer();
  base::json::Object out = decoded.as_object();
  const double elapsed_ms = static_cast<double>(platform::monotonic_ns() - start_ns) / 1e6;
  // Milliseconds kept to three decimals: 12.34567 becomes 12.346. It is set on the client's copy
  // of the answer and replaces a member of that name.
  out.set("client_rpc_ms", base::json::Value(std::round(elapsed_ms * 1000.0) / 1000.0));
  return out;
}

std::int64_t refresh(const base::json::Object& cfg) { return refresh_revisions(cfg).cached_revision; }

// Fetches a snapshot and hands it to the cache. The two revisions are kept apart because the
// cache's can differ from the one just received, as when the site's maps went back to an earlier
// revision.
Refreshed refresh_revisions(const base::json::Object& cfg) {
  base::json::Object body;
  body.set("op", base::json::Value("snapshot"));
  body.set("session", base::json::Value("cache"));
  body.set("assistant", base::json::Value("codex"));
  body.set("request_id", base::json::Value(new_request_id()));
  const base::json::Value answer(rpc(cfg, body));
  Refreshed out;
  // Has to come before the revision is read below, since the unchecked find() there relies on its
  // refusals.
  out.cached_revision = state::save_snapshot(cfg, answer);
  // save_snapshot has refused every answer whose revision is no whole number of 0 or more.
  out.server_revision = answer.find("revision")->as_int64();
  return out;
}

// A random UUID from 16 random bytes, of which six bits are then fixed: a byte 6 of 0xA7 becomes
// 0x47, and a byte 8 of 0xC5 becomes 0x85. A repeat of a request must reuse its stored id and not
// call this again.
std::string new_request_id() {
  const std::string raw = account::cipher::random_bytes(16);
  base::uuid::Uuid id{};
  std::copy(raw.begin(), raw.end(), id.bytes.begin());
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id.text();
}

}  // namespace vuziru::mapclient::profile_rpc
