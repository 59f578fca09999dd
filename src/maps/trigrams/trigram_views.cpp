// maps/trigrams/trigram_views.cpp
#include "maps/trigrams/trigram_views.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/repr.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/command_text.hpp"
#include "core/hook/deadline.hpp"
#include "core/stamps/time_stamps.hpp"

namespace maps::trigrams::trigram_views {

const base::regex::Regex LIST(base::regex::ON_FIRST_USE, R"re(\brecall\s+words\s+list\s+([0-9a-f]{24})\s+(\d+)\b)re");
const base::regex::Regex PROJECT(base::regex::ON_FIRST_USE,
                                 R"re(--project(?:=|\s+)(?:'([^']+)'|"([^"]+)"|([^\s;|]+)))re");
// Our executables under every name they are started by. Knowing more names only widens what
// later results yield; results already read stay read, so RECEIPT_VERSION stays.
const base::regex::Regex NATIVE(
    base::regex::ON_FIRST_USE,
    R"re(\btalvonix(?:-core|-vuziru)?(?:\.exe|\.cmd)?['"]?\s+(fact|plan)\s+(?:get|context)\b)re");
const base::regex::Regex LABEL(base::regex::ON_FIRST_USE,
                               R"re((?m)^\s*(?:\#{1,6}[ \t]+)?(?:"id"\s*:\s*")?([FP]\d+)(?=[\s"|:\[]))re");

namespace {

using base::json::Value;
namespace sqlite = core::store::sqlite;

// ---- Card and node members ----

const Value& member(const Value& object, std::string_view key) {
  if (const Value* found = object.find(key)) return *found;
  throw base::json::TypeError("missing member " + base::py_repr(key));
}

const std::string& text_member(const Value& object, std::string_view key) { return member(object, key).as_string(); }

// str() of a JSON value as Python shows the object it parsed into.
std::string as_text(const Value& value) { return value.is_string() ? value.as_string() : base::py_value_repr(value); }

// The text as the patterns can match it: PCRE2 refuses a subject that is not UTF-8, so a lone
// surrogate kept from a journal escape becomes U+FFFD here (the substring tests keep the
// original text).
std::string_view matchable(std::string_view text, std::string& storage) {
  if (base::text::is_valid_utf8(text)) return text;
  storage = base::text::replace_lone_surrogates(text);
  return storage;
}

bool is_past(double deadline) { return core::hook::monotonic_seconds() >= deadline; }

// The "node" object of an output that is one JSON document, else none.
std::optional<Value> node_of(std::string_view output) {
  try {
    Value document = base::json::parse(output);
    if (Value* node = document.find("node"); node != nullptr && node->is_object()) return std::move(*node);
  } catch (const base::json::Error&) {
    // not JSON: the output is read as text
  }
  return std::nullopt;
}

// A text `name`, a `desc` or a `detail` member, and every one of the three present a text.
bool is_complete(const Value& node) {
  const Value* name = node.find("name");
  const Value* desc = node.find("desc");
  const Value* detail = node.find("detail");
  if (name == nullptr || !name->is_string()) return false;
  if (desc == nullptr && detail == nullptr) return false;
  return (desc == nullptr || desc->is_string()) && (detail == nullptr || detail->is_string());
}

// name, desc and detail of the node, "" where it has none: what a card's revision digests.
Value node_fields(const Value& node) {
  Value fields = Value::object();
  for (const char* key : {"name", "desc", "detail"}) {
    const Value* found = node.find(key);
    fields.set(key, found != nullptr ? *found : Value(""));
  }
  return fields;
}

// The group number of a list mention (Unicode decimal digits), capped well above any list.
std::int64_t group_number(std::string_view digits) {
  std::int64_t number = 0;
  for (std::size_t at = 0; at < digits.size();) {
    const auto cp = base::text::code_point_at(digits, at);
    at += cp.size_bytes;
    number = std::min<std::int64_t>(number * 10 + base::text::decimal_value(cp.value), 1'000'000'000'000);
  }
  return number;
}

bool occurs(std::string_view needle, std::string_view haystack) {
  return haystack.find(needle) != std::string_view::npos;
}

// `desc` or `detail` of the card's fields, normalized, has 60 characters or more and its first
// 120 stand in the normalized output.
bool description_shown(const Value& card, std::string_view normalized_output) {
  const Value& fields = member(card, "fields");
  for (const char* key : {"desc", "detail"}) {
    const std::string text = normalized(text_member(fields, key));
    if (base::text::length(text) >= 60 && occurs(base::text::first_code_points(text, 120), normalized_output)) {
      return true;
    }
  }
  return false;
}

// A card shown as text: its name as printed, a long enough part of its description, and no
// change since the minute before the result.
bool shown_as_text(const Value& card, std::string_view output, std::string_view normalized_output, double when) {
  return unchanged_at(card, when) && occurs(text_member(card, "name"), output) &&
         description_shown(card, normalized_output);
}

bool visible_in(const Value& card, std::int64_t position, std::string_view normalized_output) {
  return occurs(normalized(trigrams::list_entry(card, position)), normalized_output);
}

// ---- The three kinds of command line ----

void read_list_pages(const base::regex::Subject& command, std::string_view normalized_output,
                     const TicketLoader& ticket_loader, Receipts& found) {
  for (const auto& mention : LIST.finditer(command)) {
    Value groups;
    try {
      groups = ticket_loader(std::string(*mention.group(1)));
    } catch (const std::invalid_argument&) {
      continue;  // invalid, expired or missing ticket: this mention shows nothing
    }
    const std::int64_t number = group_number(*mention.group(2));
    const auto& list = groups.as_array();
    if (number < 1 || static_cast<std::size_t>(number) > list.size()) continue;
    std::int64_t position = 0;
    for (const Value& card : member(list[static_cast<std::size_t>(number - 1)], "items").as_array()) {
      ++position;
      if (visible_in(card, position, normalized_output)) {
        found.emplace(text_member(card, "id"), text_member(card, "revision"));
      }
    }
  }
}

void read_map_command(const base::regex::Subject& command, std::string_view output, std::string_view normalized_output,
                      const std::optional<Value>& node, double when, const CardLookup& cards, const Digest& digest,
                      Receipts& found) {
  std::set<std::string> owners;
  for (const auto& match : PROJECT.finditer(command)) {
    for (std::size_t group = 1; group <= 3; ++group) {
      if (const auto id = match.group(group); id && !id->empty()) {
        owners.emplace(*id);
        break;
      }
    }
  }
  std::set<std::string> kinds;
  for (const auto& match : NATIVE.finditer(command)) kinds.emplace(*match.group(1));
  if (owners.size() != 1 || kinds.empty()) return;
  const std::string& owner = *owners.begin();

  if (node) {
    const Value* id = node->find("id");
    if (id == nullptr) return;  // a node without id names no card
    const bool is_fact = id->is_string() && id->as_string().starts_with('F');
    const std::string kind = is_fact ? "fact" : "plan";
    const std::string card_id = owner + "-" + kind + ":" + as_text(*id);
    if (kinds.contains(kind) && cards.contains(card_id) && is_complete(*node)) {
      found.emplace(card_id, digest(node_fields(*node)));
    }
    return;
  }

  std::string storage;
  const base::regex::Subject subject(matchable(output, storage));
  std::set<std::string> labels;
  for (const auto& match : LABEL.finditer(subject)) labels.emplace(*match.group(1));
  for (const std::string& label : labels) {
    const std::string kind = label.starts_with('F') ? "fact" : "plan";
    const std::string card_id = owner + "-" + kind + ":" + label;
    const Value* card = cards.find(card_id);
    if (!kinds.contains(kind) || card == nullptr) continue;
    if (shown_as_text(*card, output, normalized_output, when)) {
      found.emplace(card_id, text_member(*card, "revision"));
    }
  }
}

// The words of a card's open command; none for a card that opens nothing: an empty command,
// one that is missing or no text, or one that cannot be split would otherwise give an empty
// route, found in every command line, or stop every later read of the chat.
std::optional<std::vector<std::string>> route_of(const Value& card) {
  const std::string* open_command = card.string_at("open_command");
  if (open_command == nullptr) return std::nullopt;
  auto route = core::config::shlex_words(*open_command);
  if (!route || route->empty()) return std::nullopt;
  return route;
}

void read_native_tool(std::string_view command, std::string_view output, std::string_view normalized_output,
                      const std::optional<Value>& node, double when, const CardLookup& cards, const Digest& digest,
                      double deadline, Receipts& found) {
  const std::vector<std::string> words = core::config::shlex_words(command).value_or(std::vector<std::string>{});
  const std::string* node_name = node && is_complete(*node) ? &node->find("name")->as_string() : nullptr;
  for (const auto& entry : cards) {
    if (is_past(deadline)) throw WordBudget();
    const Value& card = entry.value;
    if (const std::string* label = card.string_at("label"); label != nullptr && !label->empty()) continue;
    const auto route = route_of(card);
    if (!route || std::search(words.begin(), words.end(), route->begin(), route->end()) == words.end()) continue;
    const std::string& name = text_member(card, "name");
    if (node_name != nullptr && *node_name == name) {
      found.emplace(text_member(card, "id"), digest(node_fields(*node)));
    } else if (shown_as_text(card, output, normalized_output, when)) {
      found.emplace(text_member(card, "id"), text_member(card, "revision"));
    }
  }
}

// The moment of a record's time stamp; see moment().
std::optional<double> moment_of(std::string_view text) {
  const auto stamp = core::stamps::zoned_or_local_time(text);
  if (!stamp) return std::nullopt;
  return static_cast<double>(stamp->utc_us) / 1e6;
}

// A REAL column read back; none for NULL or a text.
std::optional<double> number_of(const sqlite::Value& value) {
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<double>(*integer);
  return std::nullopt;
}

Value sync_result(std::int64_t added, bool is_partial) {
  Value result = Value::object();
  result.set("new", added);
  result.set("partial", is_partial);
  return result;
}

}  // namespace

const std::string_view TABLES =
    "CREATE TABLE IF NOT EXISTS viewed (session TEXT, id TEXT, revision TEXT, at REAL, "
    "PRIMARY KEY (session, id, revision));\n"
    "CREATE TABLE IF NOT EXISTS observed_tools (session TEXT, call TEXT, at REAL, PRIMARY KEY (session, call));\n"
    "CREATE TABLE IF NOT EXISTS view_epoch (session TEXT PRIMARY KEY, since REAL, marker TEXT);\n"
    "CREATE TABLE IF NOT EXISTS view_parser (session TEXT PRIMARY KEY, version TEXT);\n";

void setup(core::store::sqlite::Connection& con) { con.execute_script(TABLES); }

void reset(core::store::sqlite::Connection& con, const std::string& session, double since, const std::string& marker) {
  con.execute("DELETE FROM viewed WHERE session=?", {session});
  con.execute("DELETE FROM observed_tools WHERE session=?", {session});
  con.execute("DELETE FROM seen WHERE session=?", {session});
  con.execute("INSERT OR REPLACE INTO view_epoch VALUES(?,?,?)", {session, since, marker});
}

std::optional<double> moment(const base::json::Value& text) {
  if (!text.is_string()) return std::nullopt;
  return moment_of(text.as_string());
}

std::string normalized(std::string_view text) {
  std::string out;
  for (const std::string_view word : base::text::split_whitespace(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

bool unchanged_at(const base::json::Value& card, double when) {
  const std::string* touched = card.string_at("touched");
  if (touched == nullptr) return false;
  // "%Y-%m-%d %H:%M" exactly: digits where the form has them, nothing before or after.
  constexpr std::string_view FORM = "dddd-dd-dd dd:dd";
  if (touched->size() != FORM.size()) return false;
  for (std::size_t i = 0; i < FORM.size(); ++i) {
    const char c = (*touched)[i];
    if (FORM[i] == 'd' ? (c < '0' || c > '9') : c != FORM[i]) return false;
  }
  const auto changed = moment_of(*touched);  // checks the calendar and places the local time
  return changed && *changed + 60 <= when;
}

Receipts receipts(std::string_view command, std::string_view output, double when, const CardLookup& cards,
                  const TicketLoader& ticket_loader, const Digest& digest, double deadline) {
  Receipts found;
  std::string command_storage;
  const base::regex::Subject command_subject(matchable(command, command_storage));
  const std::string normalized_output = normalized(output);
  read_list_pages(command_subject, normalized_output, ticket_loader, found);
  const std::optional<Value> node = node_of(output);
  read_map_command(command_subject, output, normalized_output, node, when, cards, digest, found);
  if (occurs(".py", command) && occurs(" get ", command)) {
    read_native_tool(command, output, normalized_output, node, when, cards, digest, deadline, found);
  }
  return found;
}

base::json::Value sync_records(core::store::sqlite::Connection& con, const std::string& session,
                               const std::vector<core::talks::Record>& records, std::optional<double> since,
                               const TicketLoader& ticket_loader, const Digest& digest, double deadline) {
  const auto version = con.query("SELECT version FROM view_parser WHERE session=?", {session});
  const auto* stored_version = version.empty() ? nullptr : std::get_if<std::string>(&version.front().at(0));
  if (stored_version == nullptr || *stored_version != RECEIPT_VERSION) {
    con.execute("DELETE FROM viewed WHERE session=?", {session});
    con.execute("DELETE FROM observed_tools WHERE session=?", {session});
    con.execute("INSERT OR REPLACE INTO view_parser VALUES(?,?)", {session, std::string(RECEIPT_VERSION)});
  }

  const auto epoch = con.query("SELECT since FROM view_epoch WHERE session=?", {session});
  const std::optional<double> stored_since = epoch.empty() ? std::nullopt : number_of(epoch.front().at(0));
  if (since && *since != 0 && (epoch.empty() || *since > stored_since.value_or(0))) reset(con, session, *since);
  const double view_epoch = std::max(since.value_or(0), stored_since.value_or(0));

  std::unordered_set<std::string> read_keys;
  for (const auto& row : con.query("SELECT call FROM observed_tools WHERE session=?", {session})) {
    if (const auto* key = std::get_if<std::string>(&row.at(0))) read_keys.insert(*key);
  }
  std::unordered_map<std::string_view, std::string_view> command_lines;
  for (const auto& record : records) {
    if (record.kind == "command" && !record.call_id.empty()) command_lines[record.call_id] = record.text;
  }

  std::optional<CardLookup> cards;
  sqlite::Statement add_view = con.prepare("INSERT OR IGNORE INTO viewed VALUES(?,?,?,?)");
  sqlite::Statement changes = con.prepare("SELECT changes()");
  sqlite::Statement mark = con.prepare("INSERT OR IGNORE INTO observed_tools VALUES(?,?,?)");
  std::int64_t added = 0;
  for (const auto& record : records) {
    if (is_past(deadline)) return sync_result(added, true);
    if (record.kind != "result" || record.call_id.empty()) continue;
    std::string key = std::string(RECEIPT_VERSION) + ":" + record.call_id;
    const std::optional<double> at = moment_of(record.ts);
    if (read_keys.contains(key) || !at || *at <= view_epoch) continue;
    const auto line = command_lines.find(record.call_id);
    if (line == command_lines.end()) continue;  // read once its call is among the records
    const std::string_view command = line->second;

    std::string storage;
    const base::regex::Subject subject(matchable(command, storage));
    const bool could_show_cards =
        LIST.search(subject) || NATIVE.search(subject) || (occurs(".py", command) && occurs(" get ", command));
    if ((!record.exit_code || *record.exit_code == 0) && could_show_cards) {
      if (!cards) {
        cards.emplace();
        for (const auto& row : con.query("SELECT id,data FROM cards")) {
          const auto* id = std::get_if<std::string>(&row.at(0));
          const auto* data = std::get_if<std::string>(&row.at(1));
          if (id == nullptr || data == nullptr) throw base::json::TypeError("card row without id or data");
          cards->set(*id, base::json::parse(*data));
        }
      }
      Receipts shown;
      try {
        shown = receipts(command, record.text, *at, *cards, ticket_loader, digest, deadline);
      } catch (const WordBudget&) {
        return sync_result(added, true);  // this result stays unread
      }
      for (const auto& [card_id, revision] : shown) {
        add_view.bind_all({session, card_id, revision, *at});
        add_view.step();
        add_view.reset();
        changes.step();
        added += std::get<std::int64_t>(changes.column(0));
        changes.reset();
      }
    }
    mark.bind_all({session, key, *at});
    mark.step();
    mark.reset();
    read_keys.insert(std::move(key));
  }
  return sync_result(added, false);
}

}  // namespace maps::trigrams::trigram_views
