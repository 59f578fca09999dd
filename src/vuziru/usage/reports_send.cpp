/*
 * Turns the stored counts, or the text of a manual report, into a JSON message, posts it, and
 * takes what was sent off the stored state. background() runs the automatic path in two passes
 * over the state with the post between them: the first copies out the message, the second
 * subtracts it, and only after a 200 answer. What goes out is checked again by message() with the
 * name and range rules of reports_state.cpp, so a state edited by hand cannot put other names into
 * the counts.
 */
#include "vuziru/usage/reports_send.hpp"

#include <filesystem>

#include "base/errors.hpp"
#include "base/text_utf8.hpp"
#include "core/config/config.hpp"
#include "core/net/http_client.hpp"
#include "core/update/updates.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "vuziru/places/program_places.hpp"
#include "vuziru/usage/reports_state.hpp"

namespace vuziru::usage::reports {
namespace {

using base::json::Value;

// A count above its limit is left out, not lowered to it: 1'000'000 runs of a command are sent,
// 1'000'001 are not and stay in the state.
constexpr std::int64_t MOST_USES = 1'000'000;
constexpr std::int64_t MOST_ERRORS = 100'000;
constexpr std::int64_t TIME_OUT_MS = 15'000;
// Small files of ours: a profile and a release record are a few hundred bytes.
constexpr std::size_t SMALL_FILE_BYTES = std::size_t{1} << 20;

// The lower bound of 1 matters to book(): a sent count below it would leave the stored count
// unchanged or raise it.
bool in_range(const Value* value, std::int64_t most) {
  return is_whole(value) && value->as_int64() >= 1 && value->as_int64() <= most;
}

std::optional<std::string> profile_url() {
  const std::optional<std::string> named = platform::get_env("EXPERIMENT_PROFILE");
  // A variable set but empty names no file; the default profile is then not read either.
  if (named && named->empty()) return std::nullopt;
  try {
    const Value read = base::json::parse(
        base::text::decode_utf8(platform::read_regular(named ? *named : vuziru::places::profile(), SMALL_FILE_BYTES),
                                base::text::Errors::strict));
    const std::string* url = read.string_at("url");
    if (url != nullptr && !url->empty()) return *url;
  } catch (const std::exception&) {
    // Missing, unreadable or no JSON: the next choice decides.
  }
  return std::nullopt;
}

std::optional<std::string> channel_server() {
  try {
    const Value channel = core::update::read(core::config::load(), core::update::ACCOUNT);
    const std::string* address = channel.string_at("server");
    if (address != nullptr && !address->empty()) return *address;
  } catch (const std::exception&) {
    // No configuration, or a channel of another shape: the built-in site then.
  }
  return std::nullopt;
}

// For members the message cannot do without; a missing `edition`, by contrast, is filled in by
// message().
const Value& member(const Value& record, const std::string& key) {
  const Value* found = record.find(key);
  if (found == nullptr) throw core::update::KeyError(key);
  return *found;
}

// The screen as a report carries it: every control character but the line feed (and DEL) as a
// blank, at most MAX_SCREEN characters.
std::string carried(const std::string& screen) {
  std::string out;
  out.reserve(screen.size());
  for (const char c : screen) {
    // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would fail
    // the test against 32; as unsigned values they are 128 or more and pass unchanged.
    const auto b = static_cast<unsigned char>(c);
    out += (b == '\n' || (b >= 32 && b != 127)) ? c : ' ';
  }
  // Blanks replace control characters one for one, so they do not shift the cut, and counting code
  // points instead of bytes keeps the last character whole.
  return std::string(base::text::first_code_points(out, MAX_SCREEN));
}

// A member that is missing or no text makes the entries differ, so nothing is subtracted from a
// stored entry without all three.
bool same_place(const Value& a, const Value& b) {
  for (const char* key : {"command", "kind", "where"}) {
    const std::string* x = a.string_at(key);
    const std::string* y = b.string_at(key);
    if (x == nullptr || y == nullptr || *x != *y) return false;
  }
  return true;
}

// Takes what the server took out of the state. A count changed by hand into something that is
// not a whole number counts as 0, so it goes instead of being sent again and again.
void book(Value& kept, const Value& said) {
  // Both members can be used without a null check: repair() puts `uses` and `errors` into the
  // state before state() runs its block, and message() sets them in every message.
  Value& uses = *kept.find("uses");
  for (const auto& [key, sent] : said.find("uses")->as_object()) {
    const Value* stored = uses.find(key);
    // Runs counted while the post was under way survive: with 3 sent and 2 added since, 5 are
    // stored and 2 stay. A key gone from the state gives 0 - 3, which is not above 0, so nothing
    // is stored for it.
    const std::int64_t rest = (is_whole(stored) ? stored->as_int64() : 0) - sent.as_int64();
    if (rest > 0) {
      uses.set(key, rest);
    } else {
      // Erasing here does not disturb the loop, which walks the sent counts and not the stored
      // ones.
      uses.as_object().erase(key);
    }
  }
  Value kept_errors = Value::array();
  for (Value& entry : kept.find("errors")->as_array()) {
    if (!entry.is_object()) {
      kept_errors.push_back(std::move(entry));
      continue;
    }
    for (const Value& sent : said.find("errors")->as_array()) {
      if (!same_place(entry, sent)) continue;
      const Value* n = entry.find("n");
      entry.set("n", is_whole(n) ? n->as_int64() - sent.find("n")->as_int64() : 0);
      break;
    }
    const Value* n = entry.find("n");
    // This also drops an entry that matched nothing sent but has no number above 0 in `n`. Each
    // dropped entry frees a place, which counts because keep_error() in reports_note.cpp adds
    // nothing once MAX_ERRORS entries are stored.
    if (n != nullptr && n->is_number() && n->as_number() > 0) kept_errors.push_back(std::move(entry));
  }
  kept.set("errors", std::move(kept_errors));
}

}  // namespace

std::string server() {
  // The sources are tried in turn, so with the variable set neither the profile nor the
  // configuration is read.
  if (const auto named = platform::get_env("TALVONIX_REPORT_URL"); named && !named->empty()) return *named;
  if (const auto url = profile_url()) return *url;
  if (const auto address = channel_server()) return *address;
  return std::string(site());
}

Value body(const Value& kept, const std::optional<std::string>& screen) {
  const std::filesystem::path record_path = std::filesystem::path(vuziru::places::root()) / "CANDIDATE.json";
  const std::string text = platform::read_regular(record_path, SMALL_FILE_BYTES);
  Value record;
  // Only decoding and parsing are wrapped; a failed read above keeps its own error type, so
  // callers can tell it from a broken record.
  try {
    record = base::json::parse(base::text::decode_utf8(text, base::text::Errors::strict));
  } catch (const std::exception& e) {
    throw base::ValueError(std::string("CANDIDATE.json: ") + e.what());
  }
  return message(kept, record, screen);
}

Value message(const Value& kept, const Value& record, const std::optional<std::string>& screen) {
  if (!record.is_object()) throw base::ValueError("CANDIDATE.json holds no object");
  Value said = Value::object();
  said.set("v", 1);
  said.set("install", member(kept, "install"));
  const Value* edition = record.find("edition");
  said.set("edition", edition != nullptr ? *edition : Value("pro"));
  said.set("release", member(record, "release"));
  said.set("platform", member(record, "platform"));
  said.set("manual", screen.has_value());
  // Set even for a manual report, where they stay empty, so that each message has both members and
  // background() can look at them without a null check.
  said.set("uses", Value::object());
  said.set("errors", Value::array());
  if (screen) {
    said.set("report", carried(*screen));
    return said;
  }
  Value& uses = *said.find("uses");
  if (const Value* stored = kept.object_at("uses")) {
    for (const auto& [key, count] : stored->as_object()) {
      // counted() accepts a command word with or without "-fail", so "sync" and "sync-fail" both
      // pass and are sent as separate counts.
      if (counted(Value(key)) && in_range(&count, MOST_USES)) uses.set(key, count);
    }
  }
  Value& errors = *said.find("errors");
  if (const base::json::Array* stored = kept.array_at("errors")) {
    // The bound is on entries looked at, not on entries sent: one that is refused below still uses
    // up a place.
    for (std::size_t i = 0; i < stored->size() && i < MAX_ERRORS; ++i) {
      const Value& entry = (*stored)[i];
      const std::string* command = entry.string_at("command");
      const std::string* error_kind = entry.string_at("kind");
      const std::string* where = entry.string_at("where");
      if (command == nullptr || error_kind == nullptr || where == nullptr || !is_command(*command) ||
          !is_kind(*error_kind) || !is_place(*where) || !in_range(entry.find("n"), MOST_ERRORS)) {
        continue;
      }
      // Copied member by member, so that anything else a stored entry holds stays out of the
      // message.
      Value copy = Value::object();
      copy.set("command", *command);
      copy.set("kind", *error_kind);
      copy.set("where", *where);
      copy.set("n", *entry.find("n"));
      errors.push_back(std::move(copy));
    }
  }
  return said;
}

bool post(const Value& said) {
  core::net::http_client::Request request;
  request.url = core::update::address(server()) + "/client/report";
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = base::json::dump(said);
  request.connect_limit_ms = TIME_OUT_MS;
  request.silence_limit_ms = TIME_OUT_MS;
  request.total_limit_ms = TIME_OUT_MS;
  // Only the status counts: the answer's body, however long or slow to come, is not read.
  const core::net::http_client::Answer answer = core::net::http_client::exchange_status(request);
  // Tested before the general status check, which would otherwise report a redirect as an
  // HttpError.
  if (answer.status >= 300 && answer.status <= 399) throw base::ValueError("Update redirects are refused.");
  if (answer.status < 200 || answer.status > 299) {
    throw core::net::http_client::HttpError(core::net::http_client::HttpError::Kind::status,
                                            "HTTP Error " + std::to_string(answer.status), answer.status);
  }
  // A 204, for example, is no error but gives false, and background() then keeps the counts for
  // another attempt.
  return answer.status == 200;
}

int background() {
  std::optional<Value> said;
  state(Wait::yes, [&](Value* kept) {
    const Value* told = kept->find("told");
    if (kept->bool_at("auto") != true || told == nullptr || !told->is_bool() || !told->as_bool()) return;
    // Stored even when the post fails later, so note() starts no further sender until AGAIN
    // seconds have passed. If body() throws, state() is left before its write and this mark is
    // lost with it.
    kept->set("tried", platform::wall_seconds());
    said = body(*kept);
  });
  // With nothing to report no request is made, and `sent` keeps its old value.
  if (!said || (said->find("uses")->as_object().empty() && said->find("errors")->as_array().empty())) return 0;
  bool is_sent = false;
  try {
    is_sent = post(*said);
  } catch (const std::exception&) {
    // Not taken: the counts stay for the next attempt.
  }
  if (!is_sent) return 0;
  // state() reads the file anew here, so book() subtracts from the counts as they are now, not
  // from the copy the message was built from.
  state(Wait::yes, [&](Value* kept) {
    book(*kept, *said);
    kept->set("sent", platform::wall_seconds());
  });
  return 0;
}

}  // namespace vuziru::usage::reports
