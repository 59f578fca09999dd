// maps/review/map_review_commands.cpp
#include "maps/review/map_review_commands.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "base/errors.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/percent_format.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/command_text.hpp"
#include "core/config/lang.hpp"
#include "core/config/output.hpp"
#include "maps/review/map_review.hpp"
#include "maps/review/map_review_scan.hpp"
#include "maps/review/map_review_sources.hpp"
#include "maps/review/review_digest_outcomes.hpp"
#include "maps/review/review_digest_page.hpp"
#include "maps/review/review_texts.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace maps::review::map_review {

using base::json::Value;

namespace {

// The text `key` of the review texts in the language of the moment.
std::string said(std::string_view key, const std::vector<std::string>& parts = {}) {
  return review_texts::said(core::config::lang::current(), key, parts);
}

constexpr std::size_t SHOWN_NOTES = 5;

std::int64_t now_seconds() { return static_cast<std::int64_t>(platform::wall_seconds()); }

// ---- Words ----

using Options = std::map<std::string, std::string, std::less<>>;

// `--name value` pairs of the words after the command word; every name must be one of
// `names`, given once. A word of `flags` stands alone and is kept with an empty value.
Options options_of(const std::vector<std::string>& words, std::initializer_list<std::string_view> names,
                   std::string_view usage, std::initializer_list<std::string_view> flags = {}) {
  Options out;
  std::size_t i = 1;
  while (i < words.size()) {
    const std::string& name = words[i];
    const bool is_flag = std::find(flags.begin(), flags.end(), name) != flags.end();
    const bool is_known = is_flag || std::find(names.begin(), names.end(), name) != names.end();
    if (!is_known || (!is_flag && i + 1 >= words.size()) || out.contains(name)) {
      throw ReviewError("unexpected words: " + name,
                        core::config::cmd("usage: python3 -m talvonix review " + std::string(usage)));
    }
    out[name] = is_flag ? std::string() : words[i + 1];
    i += is_flag ? 1 : 2;
  }
  return out;
}

const std::string& required(const Options& options, std::string_view name, std::string_view usage) {
  const auto found = options.find(name);
  if (found == options.end() || found->second.empty()) {
    throw ReviewError("missing " + std::string(name),
                      core::config::cmd("usage: python3 -m talvonix review " + std::string(usage)));
  }
  return found->second;
}

std::int64_t whole(const std::string& text, std::string_view name) {
  if (text.empty() || text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw ReviewError(std::string(name) + ": a whole number of 0 or more required");
  }
  return std::stoll(text);
}

constexpr std::string_view READ_USAGE =
    "read REQUEST --token TOKEN --source KEY --offset OFFSET [--part N] [--limit ITEMS] [--raw]";
constexpr std::string_view ACK_USAGE =
    "ack --request ID --token TOKEN --project PROJECT (--saved FILE | --no-change REASON)";

// The command that reads a page; `is_raw` asks for the raw page.
std::string read_command(const std::string& id, const std::string& token, const std::string& key, std::int64_t at,
                         std::int64_t part, bool is_raw) {
  return core::config::cmd("python3 -m talvonix review read " + id + " --token " + token + " --source " + key +
                           " --offset " + std::to_string(at) + (part != 0 ? " --part " + std::to_string(part) : "") +
                           (is_raw ? " --raw" : ""));
}

// ---- The reader of this process ----

// The chat that runs the command, from the assistants' own variables: (session, client).
std::optional<std::pair<std::string, std::string>> this_chat() {
  const std::optional<std::string> codex = platform::get_env("CODEX_THREAD_ID");
  if (codex && !codex->empty()) return std::make_pair(*codex, std::string("codex"));
  const std::optional<std::string> claude = platform::get_env("CLAUDE_CODE_SESSION_ID");
  if (claude && !claude->empty()) return std::make_pair(*claude, std::string("claude"));
  return std::nullopt;
}

// ---- Requests ----

Value* find_request(Value& state, const std::string& id) {
  for (Value& request : state.find("requests")->as_array()) {
    const std::string* rid = request.string_at("id");
    if (rid != nullptr && *rid == id) return &request;
  }
  return nullptr;
}

bool is_claim_live(const Value& request, std::int64_t now) {
  const Value* claim = request.object_at("claim");
  return claim != nullptr && count_at(*claim, "until") > now;
}

// Whether `chat` holds the request's claim. A reader without a chat identity (a shell that
// neither assistant started) is one reader too: it holds the claims taken without one, so that
// asking again gives it back what it reads instead of refusing it for its own claim.
bool is_reader(const Value& request, const std::optional<std::pair<std::string, std::string>>& chat) {
  const Value* reader = request.object_at("reader");
  if (!chat) return reader == nullptr;
  return reader != nullptr && *reader->string_at("chat") == chat->first;
}

// `unix_seconds` on the clock of this computer, "14:38:02 CET".
std::string clock_time(std::int64_t unix_seconds) {
  const platform::LocalTime t = platform::local_time(unix_seconds);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return std::string(text) + (t.zone.empty() ? "" : " " + t.zone);
}

// The refusal for requests that other chats read under live claims: `held` (never empty),
// named by the claim that ends first; `whose` follows the request's id (" of this chat").
ReviewError held_elsewhere(const std::vector<const Value*>& held, std::string_view whose = "") {
  const Value& first = **std::min_element(held.begin(), held.end(), [](const Value* a, const Value* b) {
    return count_at(*a->object_at("claim"), "until") < count_at(*b->object_at("claim"), "until");
  });
  const std::string id = *first.string_at("id");
  const std::string until = clock_time(count_at(*first.object_at("claim"), "until"));
  const std::string hint = "retry once its claim has ended, " + std::to_string(CLAIM_SECONDS / 60) + " minutes at most";
  if (held.size() == 1) {
    return ReviewError("review " + id + std::string(whose) + " is being read by another chat until " + until, hint);
  }
  return ReviewError("the " + std::to_string(held.size()) +
                         " open reviews are being read by other chats; the first claim to end, on review " + id +
                         ", lasts until " + until,
                     hint);
}

// The request under the live claim `token`, or the refusal that says why not.
Value& claimed(Value& state, const std::string& id, const std::string& token) {
  Value* request = find_request(state, id);
  if (request == nullptr) {
    throw ReviewError("unknown review request " + id, core::config::cmd("run python3 -m talvonix review open"));
  }
  const Value* claim = request->object_at("claim");
  const Value* progress = request->object_at("progress");
  if (!is_claim_live(*request, now_seconds()) || *claim->string_at("token") != token || progress == nullptr ||
      *progress->string_at("token") != token) {
    throw ReviewError(
        "the claim on review " + id + " has ended or is another reader's",
        core::config::cmd("run python3 -m talvonix review open to claim it again and read it from its start"));
  }
  return *request;
}

// The first span of the request not yet read to its end, with the offset issued for it; the
// command reads raw pages when `is_raw`.
std::optional<std::string> next_read(const Value& request, bool is_raw = false) {
  const Value& progress = *request.find("progress");
  const std::string& id = *request.string_at("id");
  const std::string& token = *progress.string_at("token");
  for (const auto& member : request.find("spans")->as_object()) {
    bool is_done = false;
    for (const Value& done : progress.find("done")->as_array()) is_done = is_done || done.as_string() == member.key;
    if (is_done) continue;
    const Value* at = progress.find("at")->find(member.key);
    const std::int64_t offset = at != nullptr ? at->as_array()[0].as_int64() : count_at(member.value, "start");
    const std::int64_t part = at != nullptr ? at->as_array()[1].as_int64() : 0;
    return read_command(id, token, member.key, offset, part, is_raw);
  }
  return std::nullopt;
}

// What the reader of `request` does next: read on, or acknowledge.
std::string read_on(const Value& request, bool is_raw) {
  const std::optional<std::string> next = next_read(request, is_raw);
  return next ? "read on with: " + *next : std::string("every page is read: acknowledge the review");
}

// Whether the offset pair `at` (a list of two, or none) is `offset`/`part`.
bool is_at(const Value* at, std::int64_t offset, std::int64_t part) {
  return at != nullptr && at->as_array()[0].as_int64() == offset && at->as_array()[1].as_int64() == part;
}

// The request that froze a span of the source `key`, or none.
const Value* frozen_in(const Value& state, const std::string& key) {
  for (const Value& request : state.find("requests")->as_array()) {
    if (request.find("spans")->find(key) != nullptr) return &request;
  }
  return nullptr;
}

// The span that a request froze of the source `key`, or none.
const Value* frozen_span(const Value& state, const std::string& key) {
  const Value* request = frozen_in(state, key);
  return request != nullptr ? request->find("spans")->find(key) : nullptr;
}

// Whether the reader of `request` read the span of `key` to its end.
bool is_read(const Value& request, const std::string& key) {
  const Value* progress = request.object_at("progress");
  if (progress == nullptr) return false;
  const auto& done = progress->find("done")->as_array();
  return std::any_of(done.begin(), done.end(), [&](const Value& k) { return k.as_string() == key; });
}

// Gives up every source that a request froze or that holds an unreviewed part, and whose
// journal can no longer be read as it was recorded (deleted, cut short, rewritten): its
// request could never be read to its end, and would be served to every reader for ever.
// Adds what was given up to `lost`; gives the keys of those that cannot be read now but may be
// later: no request holding one is served, and none is opened over one.
std::set<std::string> give_up_lost(const core::config::Config& cfg, Value& state, Value& lost) {
  std::vector<std::string> keys;
  for (const auto& member : state.find("sources")->as_object()) keys.push_back(member.key);
  std::set<std::string> not_now;
  const std::int64_t now = now_seconds();
  for (const std::string& key : keys) {
    const Value& source = *state.find("sources")->find(key);
    const Value* request = frozen_in(state, key);
    const Value* span = request != nullptr ? request->find("spans")->find(key) : nullptr;
    if (span == nullptr && count_at(source, "users") == 0 && count_at(source, "chars") == 0) continue;
    // A part read to its end under a live claim needs its journal no more: its reader may
    // acknowledge it still.
    if (request != nullptr && is_claim_live(*request, now) && is_read(*request, key)) continue;
    const std::optional<JournalTrouble> trouble = journal_trouble(cfg, source, span);
    if (!trouble) continue;
    if (trouble->is_lost) {
      lost.push_back(give_up(cfg, state, key, trouble->reason));
      // A rewritten journal starts over: what it holds now may be reviewed at once.
      if (Value* again = state.find("sources")->find(key)) scan(cfg, *again, 16 * READ_BYTES);
    } else {
      not_now.insert(key);
    }
  }
  return not_now;
}

// How the refusal of a read or a `here` whose part of a chat was just given up begins its
// hint; what to do now follows.
constexpr std::string_view LOST_HINT =
    "the chat's journal can no longer be read as it was recorded: its unreviewed part is given up and counted as "
    "lost; ";

// The refusal of a read of review `id` whose source was just given up for `reason`.
ReviewError lost_refusal(const Value& state, const std::string& reason, const std::string& id, bool is_raw) {
  const auto& requests = state.find("requests")->as_array();
  const auto open =
      std::find_if(requests.begin(), requests.end(), [&](const Value& r) { return *r.string_at("id") == id; });
  return ReviewError(
      reason, std::string(LOST_HINT) +
                  (open != requests.end() ? read_on(*open, is_raw)
                                          : core::config::cmd("review " + id +
                                                              " is closed: run python3 -m talvonix review open for the "
                                                              "next one")));
}

// Claims `request` for this process's chat: a new token, reading from every span's start.
void claim(Value& request, std::int64_t now) {
  const std::string token = new_token();
  Value hold = Value::object();
  hold.set("token", token);
  hold.set("until", now + CLAIM_SECONDS);
  request.set("claim", std::move(hold));
  if (const auto chat = this_chat()) {
    Value reader = Value::object();
    reader.set("chat", chat->first);
    reader.set("tool", chat->second);
    request.set("reader", std::move(reader));
  } else {
    // The reader of an earlier claim is not this one: left in place, it would hold this claim.
    request.as_object().erase("reader");
  }
  Value at = Value::object();
  for (const auto& member : request.find("spans")->as_object()) {
    at.set(member.key, Value(base::json::Array{Value(count_at(member.value, "start")), Value(0)}));
  }
  Value progress = Value::object();
  progress.set("at", std::move(at));
  progress.set("done", Value::array());
  progress.set("token", token);
  request.set("progress", std::move(progress));
  request.as_object().erase("served");
}

// What every answer of open and here tells of the state as a whole, and the review's settings.
void add_status(Value& out, const core::config::Config& cfg, const Value& state) {
  const auto sums = totals(state);
  out.set("users", sums.first);
  out.set("chars", sums.second);
  out.set("behind", behind(cfg, state));
  out.set("state_used", static_cast<std::int64_t>(encoded(state).size()));
  out.set("state_bytes", static_cast<std::int64_t>(STATE_BYTES));
  if (std::optional<Value> opts = settings(cfg)) out.set("settings", std::move(*opts));
  // The latest chat left unfollowed for want of room, until a new chat is followed again.
  if (const Value* crowded = state.object_at("crowded")) out.set("crowded", *crowded);
}

// The answer that tells a claimed request.
Value claimed_answer(const core::config::Config& cfg, const Value& state, const Value& request) {
  Value out = Value::object();
  out.set("request", *request.find("id"));
  out.set("kind", request.find("kind") != nullptr ? *request.find("kind") : Value());
  out.set("token", *request.find("claim")->find("token"));
  out.set("until", *request.find("claim")->find("until"));
  Value projects = Value::array();
  for (const auto& member : request.find("projects")->as_object()) projects.push_back(member.key);
  out.set("projects", std::move(projects));
  Value spans = Value::array();
  for (const auto& member : request.find("spans")->as_object()) {
    const Value& source = *state.find("sources")->find(member.key);
    Value span = Value::object();
    span.set("source", member.key);
    span.set("client", *source.find("client"));
    span.set("session", *source.find("session"));
    for (const char* field : {"start", "end", "users", "chars"}) span.set(field, *member.value.find(field));
    spans.push_back(std::move(span));
  }
  out.set("spans", std::move(spans));
  const std::optional<std::string> next = next_read(request);
  out.set("next", next ? Value(*next) : Value());
  out.set("rules", rules_text());
  add_status(out, cfg, state);
  return out;
}

Value nothing_answer(const core::config::Config& cfg, const Value& state) {
  Value out = Value::object();
  out.set("request", Value());
  out.set("note", said("nothing"));
  add_status(out, cfg, state);
  return out;
}

const Value& review_settings(const core::config::Config& cfg, std::optional<Value>& opts) {
  opts = settings(cfg);
  if (!opts) {
    throw ReviewError("map review is off", "add a map_review section with the projects to review to the configuration");
  }
  return *opts;
}

// ---- open and here ----

Value open_answer(const core::config::Config& cfg, const Points& points) {
  std::optional<Value> opts;
  const Value eligible_maps = eligible(cfg, review_settings(cfg, opts));
  const auto chat = this_chat();
  Value out;
  std::optional<ReviewError> refusal;
  Value lost = Value::array();
  transaction(cfg, [&](Value& state) {
    catch_up(cfg, state, CATCH_UP * 8);
    for (std::size_t i = 0; i < state.find("sources")->size(); ++i)
      scan(cfg, state.find("sources")->as_object().value_at(i), 16 * READ_BYTES);
    const std::set<std::string> unreadable = give_up_lost(cfg, state, lost);
    Value& sources = *state.find("sources");  // after: giving up may move the state's members
    const std::int64_t now = now_seconds();
    Value* pick = nullptr;
    for (Value& request : state.find("requests")->as_array()) {
      const auto& spans = request.find("spans")->as_object();
      if (std::any_of(spans.begin(), spans.end(), [&](const auto& m) { return unreadable.contains(m.key); })) continue;
      if (!is_claim_live(request, now) || is_reader(request, chat)) {
        pick = &request;
        break;
      }
    }
    if (pick == nullptr && state.find("requests")->size() < MAX_REQUESTS) {
      // One request per group of chats reviewed for the same projects.
      std::map<std::string, Value> groups;
      for (const auto& member : sources.as_object()) {
        const Value& source = member.value;
        const bool is_frozen =
            std::any_of(state.find("requests")->as_array().begin(), state.find("requests")->as_array().end(),
                        [&](const Value& r) { return r.find("spans")->find(member.key) != nullptr; });
        if (is_frozen || unreadable.contains(member.key) ||
            (count_at(source, "users") == 0 && count_at(source, "chars") == 0)) {
          continue;
        }
        const std::string project = *source.string_at("project");
        if (request_projects(eligible_maps, project).size() == 0) continue;
        Value& spans = groups.try_emplace(project, Value::object()).first->second;
        spans.set(member.key, span_of(source, SpanEnd::pos));
      }
      std::size_t opened = 0;
      for (auto& [project, spans] : groups) {
        if (state.find("requests")->size() >= MAX_REQUESTS) break;
        open_request(state, "open", request_projects(eligible_maps, project), std::move(spans), points, now);
        ++opened;
      }
      Value& requests = *state.find("requests");
      if (opened > 0) pick = &requests.as_array()[requests.size() - opened];
    }
    if (pick == nullptr) {
      // Nothing free is not nothing to review while other chats read what there is; the
      // refusal comes after the transaction, which keeps what the scans above read.
      std::vector<const Value*> held;
      for (const Value& request : state.find("requests")->as_array()) {
        if (is_claim_live(request, now)) held.push_back(&request);
      }
      if (!held.empty()) {
        refusal = held_elsewhere(held);
        return;
      }
      out = nothing_answer(cfg, state);
      return;
    }
    claim(*pick, now);
    out = claimed_answer(cfg, state, *pick);
  });
  if (refusal) throw *refusal;
  if (lost.size() > 0) out.set("lost", std::move(lost));
  return out;
}

Value here_answer(const core::config::Config& cfg, const Points& points) {
  std::optional<Value> opts;
  const Value eligible_maps = eligible(cfg, review_settings(cfg, opts));
  const auto chat = this_chat();
  if (!chat) {
    throw ReviewError("no chat to review here: neither CODEX_THREAD_ID nor CLAUDE_CODE_SESSION_ID is set",
                      core::config::cmd("run python3 -m talvonix review open"));
  }
  Value out;
  std::optional<ReviewError> refusal;
  transaction(cfg, [&](Value& state) {
    Value& sources = *state.find("sources");
    std::optional<std::string> key;
    for (std::size_t i = 0; i < sources.as_object().size(); ++i) {
      Value& source = sources.as_object().value_at(i);
      if (*source.string_at("session") == chat->first && *source.string_at("client") == chat->second) {
        key = sources.as_object().key_at(i);
      }
    }
    if (!key) {
      const Value* crowded = state.object_at("crowded");
      const bool is_latest_refusal = crowded != nullptr && crowded->string_at("session") != nullptr &&
                                     *crowded->string_at("session") == chat->first &&
                                     crowded->string_at("client") != nullptr &&
                                     *crowded->string_at("client") == chat->second;
      // `crowded` holds only the latest refusal; the chats told of one before it are listed.
      const Value* told = state.find("crowded_told");
      const Value name(chat->second + ":" + chat->first);
      const bool was_refused =
          told != nullptr && told->is_array() &&
          std::find(told->as_array().begin(), told->as_array().end(), name) != told->as_array().end();
      if (is_latest_refusal || was_refused) {
        throw ReviewError(
            "this chat is not followed by the map review: it follows as many chats as it can (" +
                std::to_string(MAX_SOURCES) + ")",
            core::config::cmd("review the chats it follows to make room: python3 -m talvonix review open"));
      }
      throw ReviewError("this chat is not followed by the map review yet",
                        "it is followed from its next question on; or run review open");
    }
    Value& source = *sources.find(*key);
    scan(cfg, source, 16 * READ_BYTES);
    if (const auto trouble = journal_trouble(cfg, source, frozen_span(state, *key)); trouble && trouble->is_lost) {
      (void)give_up(cfg, state, *key, trouble->reason);
      refusal = ReviewError(trouble->reason,
                            std::string(LOST_HINT) + core::config::cmd("run python3 -m talvonix review here again"));
      return;
    }
    const std::int64_t now = now_seconds();
    for (Value& request : state.find("requests")->as_array()) {
      if (request.find("spans")->find(*key) == nullptr) continue;
      if (is_claim_live(request, now) && !is_reader(request, chat)) throw held_elsewhere({&request}, " of this chat");
      claim(request, now);
      out = claimed_answer(cfg, state, request);
      return;
    }
    const Value projects = request_projects(eligible_maps, *source.string_at("project"));
    if (count_at(source, "pos") == count_at(source, "boundary") || projects.size() == 0) {
      out = nothing_answer(cfg, state);
      return;
    }
    if (state.find("requests")->size() >= MAX_REQUESTS) {
      throw ReviewError("too many open reviews", core::config::cmd("finish one with python3 -m talvonix review open"));
    }
    Value spans = Value::object();
    spans.set(*key, span_of(source, SpanEnd::pos));
    Value& request = open_request(state, "here", projects, std::move(spans), points, now);
    claim(request, now);
    out = claimed_answer(cfg, state, request);
  });
  if (refusal) throw *refusal;
  return out;
}

// ---- read ----

Value read_answer(const core::config::Config& cfg, const std::vector<std::string>& words, const Points& points) {
  // The request comes first, on its own: "read REQUEST --token ... --offset N".
  std::vector<std::string> named(words);
  std::string id;
  if (named.size() > 1 && !named[1].starts_with("--")) {
    id = named[1];
    named.erase(named.begin() + 1);
  }
  const Options options =
      options_of(named, {"--token", "--source", "--offset", "--part", "--limit"}, READ_USAGE, {"--raw"});
  if (id.empty()) {
    throw ReviewError("missing REQUEST",
                      core::config::cmd("usage: python3 -m talvonix review " + std::string(READ_USAGE)));
  }
  const std::string& token = required(options, "--token", READ_USAGE);
  const std::string& key = required(options, "--source", READ_USAGE);
  const std::int64_t at = whole(required(options, "--offset", READ_USAGE), "--offset");
  const auto part_word = options.find("--part");
  const std::int64_t part = part_word != options.end() ? whole(part_word->second, "--part") : 0;
  const bool is_raw = options.contains("--raw");
  const auto limit_word = options.find("--limit");
  const std::size_t limit = limit_word != options.end() ? static_cast<std::size_t>(whole(limit_word->second, "--limit"))
                            : is_raw                    ? RAW_ITEMS
                                                        : review_digest::ITEMS;
  Value out;
  std::optional<ReviewError> refusal;
  transaction(cfg, [&](Value& state) {
    Value& request = claimed(state, id, token);
    // Made first: a member added later would move those that are held below.
    if (request.find("served") == nullptr) request.set("served", Value::object());
    const Value* span = request.find("spans")->find(key);
    if (span == nullptr) {
      const Value* lost = request.find("lost") != nullptr ? request.find("lost")->find(key) : nullptr;
      if (lost == nullptr) throw ReviewError("review " + id + " has no source " + key);
      throw ReviewError("source " + key + " of review " + id + " was given up as lost: " + *lost->string_at("reason"),
                        read_on(request, is_raw));
    }
    Value& progress = *request.find("progress");
    const Value* issued = progress.find("at")->find(key);
    Value& served = *request.find("served");
    // Only the offset this request issued last for the source may be read: any other would
    // let a page start inside a record, or skip pages that an acknowledgement counts as read.
    // Either kind of page may go on from what the other issued: the part counts the items of a
    // page or the parts of a raw line, and one beyond what the line gives shows nothing of it.
    // The page served last may be read again: its answer may never have reached the reader.
    if (!is_at(issued, at, part) && !is_at(served.find(key), at, part)) {
      throw ReviewError("offset " + std::to_string(at) + "/" + std::to_string(part) + " was not issued for " + key +
                            " in review " + id,
                        read_on(request, is_raw));
    }
    const Value& source = *state.find("sources")->find(key);
    const std::string client = *source.string_at("client");
    // A journal deleted or rewritten under the span is given up, so that the review can close.
    const auto give_up_span = [&](const std::string& reason) {
      (void)give_up(cfg, state, key, reason);
      refusal = lost_refusal(state, reason, id, is_raw);
    };
    if (const auto trouble = journal_trouble(cfg, source, span); trouble && trouble->is_lost) {
      give_up_span(trouble->reason);
      return;
    }
    const auto f = source_file(cfg, source);
    const std::uint64_t start = static_cast<std::uint64_t>(count_at(*span, "start"));
    const std::uint64_t end = static_cast<std::uint64_t>(count_at(*span, "end"));
    review_digest::Page page;
    try {
      if (is_raw) {
        review_digest::RawLimits limits;
        limits.items = limit;
        limits.part = static_cast<std::size_t>(part);
        limits.text_size = RAW_TEXT;
        limits.size_limit = RAW_PAGE;
        limits.budget = READ_BYTES;
        page = review_digest::raw_page(*f, end, static_cast<std::uint64_t>(at), limits);
      } else {
        const std::uint64_t outcome_end =
            std::min<std::uint64_t>(end, static_cast<std::uint64_t>(at) + review_digest::READ_BUDGET);
        const review_digest::Outcomes results =
            review_digest::outcomes(*f, static_cast<std::uint64_t>(at), outcome_end, client);
        review_digest::PageLimits limits;
        limits.items = limit;
        limits.part = static_cast<std::size_t>(part);
        page = review_digest::page(*f, start, end, static_cast<std::uint64_t>(at), client, results, limits);
      }
    } catch (const review_digest::SourceChanged& error) {
      give_up_span(error.what());
      return;
    }
    out = Value::object();
    out.set("request", id);
    out.set("source", key);
    out.set("at", at);
    out.set("part", part);
    if (is_raw) out.set("raw", true);
    out.set("items", Value(std::move(page.out)));
    if (!is_raw) out.set("skipped", std::move(page.skipped));
    auto& done = progress.find("done")->as_array();
    const auto was_done = std::find_if(done.begin(), done.end(), [&](const Value& k) { return k.as_string() == key; });
    if (was_done != done.end()) done.erase(was_done);
    served.set(key, Value(base::json::Array{Value(at), Value(part)}));
    if (page.following) {
      progress.find("at")->set(key, Value(base::json::Array{Value(static_cast<std::int64_t>(page.following->offset)),
                                                            Value(static_cast<std::int64_t>(page.following->part))}));
    } else {
      progress.find("at")->as_object().erase(key);
      progress.find("done")->push_back(key);
      if (points.long_records_line) {
        std::vector<std::string> ids;
        for (const auto& member : request.find("projects")->as_object()) ids.push_back(member.key);
        const std::string reference = points.long_records_line(cfg, ids, cfg.language);
        if (!reference.empty()) out.set("reference", reference);
      }
    }
    const std::optional<std::string> next = next_read(request, is_raw);
    out.set("next", next ? Value(*next) : Value());
    if (!next) {
      out.set("then", core::config::cmd(said("then", {std::string(ACK_USAGE)})));
    }
  });
  if (refusal) throw *refusal;
  return out;
}

// ---- ack ----

// The records of a --saved file: a regular file others wrote, read without waiting on a FIFO,
// bounded, strict UTF-8, JSON, and of the saved-fields shape.
Value saved_records(const std::string& path) {
  std::string bytes;
  try {
    bytes = platform::read_regular(path, SAVED_BYTES);
  } catch (const platform::OsError& error) {
    if (error.errnum() == EFBIG) {
      throw ReviewError("--saved file is larger than " + std::to_string(SAVED_BYTES) + " bytes",
                        "Save only the changed fields; no acknowledgement was stored.");
    }
    if (error.errnum() == EINVAL) {
      throw ReviewError("--saved file is not a regular file", "Give a plain file; no acknowledgement was stored.");
    }
    throw;
  }
  if (!base::text::is_valid_utf8(bytes)) {
    throw ReviewError("--saved file is not UTF-8 text", "Save the file as UTF-8; no acknowledgement was stored.");
  }
  Value records;
  try {
    records = base::json::parse(bytes);
  } catch (const base::json::ParseError& error) {
    throw ReviewError("invalid JSON at line " + std::to_string(error.lineno()) + ", column " +
                          std::to_string(error.colno()) + ": " + error.msg(),
                      "Fix the JSON syntax in the --saved file; no acknowledgement was stored.");
  }
  saved_shape(records);
  return records;
}

Value ack_answer_of(const std::string& id, const std::string& project, const Value& result) {
  Value out = Value::object();
  out.set("request", id);
  out.set("project", project);
  out.set("outcome", *result.find("outcome"));
  out.set("recorded", true);
  for (const char* field : {"map_sha256", "map_notes", "map_notes_count", "map_notes_known"}) {
    const Value* value = result.find(field);
    out.set(field, value != nullptr ? *value : Value());
  }
  const Value* known = result.find("map_notes_known");
  out.set("meaning", meaning(count_at(result, "map_notes_count"), known == nullptr || base::json::truthy(*known)));
  return out;
}

// The request's spans become reviewed: each source's boundary moves to its span's end and
// its unreviewed counts shrink by the span's.
void finish(Value& state, const Value& request) {
  for (const auto& member : request.find("spans")->as_object()) {
    Value& source = *state.find("sources")->find(member.key);
    const std::int64_t end = count_at(member.value, "end");
    const std::int64_t users = count_at(member.value, "users");
    const std::int64_t chars = count_at(member.value, "chars");
    source.set("boundary", end);
    source.set("users", std::max<std::int64_t>(0, count_at(source, "users") - users));
    source.set("chars", std::max<std::int64_t>(0, count_at(source, "chars") - chars));
    if (Value* cut = source.find("cut"); cut != nullptr && cut->is_object()) {
      if (count_at(*cut, "at") <= end) {  // reviewed up to and past it
        source.set("cut", Value());
      } else {
        cut->set("users", std::max<std::int64_t>(0, count_at(*cut, "users") - users));
        cut->set("chars", std::max<std::int64_t>(0, count_at(*cut, "chars") - chars));
      }
    }
  }
  close_request(state, *request.string_at("id"));
}

Value ack_answer(const core::config::Config& cfg, const std::vector<std::string>& words, const Points& points) {
  const Options options = options_of(words, {"--request", "--token", "--project", "--saved", "--no-change"}, ACK_USAGE);
  const std::string& id = required(options, "--request", ACK_USAGE);
  const std::string& token = required(options, "--token", ACK_USAGE);
  const std::string& project = required(options, "--project", ACK_USAGE);
  const bool has_saved = options.contains("--saved");
  const bool has_reason = options.contains("--no-change");
  if (has_saved == has_reason) {
    throw ReviewError("give either --saved FILE or --no-change REASON",
                      core::config::cmd("usage: python3 -m talvonix review " + std::string(ACK_USAGE)),
                      saved_example());
  }
  Value records = Value::array();
  Value acknowledged;
  if (has_saved) {
    records = saved_records(options.at("--saved"));
    acknowledged = records;
  } else {
    const std::string_view reason = base::text::strip(options.at("--no-change"));
    if (reason.empty()) throw ReviewError("--no-change needs a reason", "say why nothing in the maps changed");
    acknowledged = Value(std::string(reason));
  }
  const std::string ack = digest(encoded(acknowledged));
  Value out;
  transaction(cfg, [&](Value& state) {
    Value* open = find_request(state, id);
    const Value* earlier = nullptr;
    if (open != nullptr) {
      earlier = open->find("results")->find(project);
    } else {
      for (const Value& receipt : state.find("last")->as_array()) {
        if (*receipt.string_at("id") == id) earlier = receipt.find("results")->find(project);
      }
    }
    if (earlier != nullptr) {
      // The same acknowledgement again gives the same answer; another one is refused.
      if (*earlier->string_at("ack") != ack) {
        throw ReviewError("project " + project + " of review " + id + " was acknowledged with other content");
      }
      out = ack_answer_of(id, project, *earlier);
      return;
    }
    Value& request = claimed(state, id, token);
    const Value* maps_path = request.find("projects")->find(project);
    if (maps_path == nullptr) throw ReviewError("review " + id + " is not for project " + project);
    const std::optional<std::string> unread = next_read(request);
    if (unread) {
      throw ReviewError("read every page of the review before acknowledging it; nothing was stored",
                        "read on with: " + *unread);
    }
    platform::faults::point("review.ack.check");
    if (!points.check_maps) throw ReviewError("no check of the maps is available here; nothing was stored");
    const Value* notes = request.find("notes") != nullptr ? request.find("notes")->find(project) : nullptr;
    const Value checked = points.check_maps(maps_path->as_string(), records, notes != nullptr ? *notes : Value());
    Value result = Value::object();
    result.set("outcome", has_saved ? "saved" : "no_change");
    result.set("ack", ack);
    result.set("map_sha256", checked.find("sha256") != nullptr ? *checked.find("sha256") : Value());
    Value shown = Value::array();
    std::int64_t count = 0;
    if (const Value* found = checked.find("notes"); found != nullptr && found->is_array()) {
      count = static_cast<std::int64_t>(found->size());
      for (std::size_t i = 0; i < std::min(SHOWN_NOTES, found->size()); ++i) shown.push_back(found->as_array()[i]);
    }
    result.set("map_notes", std::move(shown));
    result.set("map_notes_count", count);
    const Value* known = checked.find("known");
    result.set("map_notes_known", known != nullptr && base::json::truthy(*known));
    request.find("results")->set(project, result);
    out = ack_answer_of(id, project, result);
    if (request.find("results")->size() == request.find("projects")->size()) {
      const Value done = request;
      finish(state, done);
    }
  });
  return out;
}

Value usage_answer() {
  Value out = Value::object();
  Value commands = Value::array();
  for (const std::string& line : {
           std::string("open   ") + said("open"),
           std::string("here   ") + said("here"),
           std::string(READ_USAGE),
           std::string(ACK_USAGE),
       }) {
    commands.push_back(core::config::cmd("python3 -m talvonix review " + line));
  }
  out.set("commands", std::move(commands));
  return out;
}

bool is_help_word(std::string_view word) { return word == "-h" || word == "--help" || word == "help"; }

// An answer or an error object as the command shows it: indented by 2, non-ASCII raw.
std::string indented(const Value& value) {
  base::json::DumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  return base::json::dump(value, options);
}

}  // namespace

std::string meaning(std::int64_t count, bool known) {
  std::string text(MEANING);
  text.replace(text.find("%d"), 2, std::to_string(count));
  text.replace(text.find("%s"), 2, known ? std::string() : std::string(MEANING_UNKNOWN));
  return text;
}

Value answer(const core::config::Config& cfg, const std::vector<std::string>& words, const Points& points) {
  if (words.empty()) return usage_answer();
  const std::string& word = words[0];
  if (word == "open" || word == "here") {
    if (words.size() > 1)
      throw ReviewError("unexpected words: " + words[1],
                        core::config::cmd("usage: python3 -m talvonix review " + word));
    return word == "open" ? open_answer(cfg, points) : here_answer(cfg, points);
  }
  if (word == "read") return read_answer(cfg, words, points);
  if (word == "ack") return ack_answer(cfg, words, points);
  throw ReviewError("unknown review command: " + word,
                    core::config::cmd("python3 -m talvonix review open|here|read|ack"));
}

bool is_help(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  if (is_help_word(words[0])) return true;
  // Behind a command word only the option forms ask for help: "help" may be a --no-change reason.
  constexpr std::string_view COMMANDS[] = {"open", "here", "read", "ack"};
  if (std::find(std::begin(COMMANDS), std::end(COMMANDS), words[0]) == std::end(COMMANDS)) return false;
  return std::any_of(words.begin() + 1, words.end(), [](const std::string& w) { return w == "-h" || w == "--help"; });
}

int run(const std::vector<std::string>& words, const Points& points) {
  if (is_help(words)) {
    try {
      (void)core::config::load();  // the configuration's language
    } catch (const std::exception&) {
      // a configuration that cannot be loaded leaves the help in the language of the moment
    }
    const std::string_view language = core::config::lang::current();
    core::config::output::print(core::config::help_text(review_texts::text(language, "help"), language));
    return 0;
  }
  Value error = Value::object();
  try {
    const core::config::Config cfg = core::config::load();
    core::config::output::print(indented(answer(cfg, words, points)));
    return 0;
  } catch (const ReviewError& e) {
    error.set("error", e.what());
    if (e.hint()) error.set("hint", *e.hint());
    if (e.example()) error.set("example", *e.example());
  } catch (const core::config::ConfigError& e) {
    error.set("error", e.shown());
  } catch (const platform::OsError& e) {
    error.set("error", platform::python_os_error_str(e));
  } catch (const base::ValueError& e) {
    error.set("error", e.what());
  } catch (const base::json::Error& e) {  // a member of a kind this command cannot read
    error.set("error", e.what());
  }
  throw base::FinishedError(indented(error), 2);
}

}  // namespace maps::review::map_review
