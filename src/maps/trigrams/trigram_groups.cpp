// maps/trigrams/trigram_groups.cpp
#include "maps/trigrams/trigram_groups.hpp"

#include <algorithm>
#include <map>

#include "base/json_writer.hpp"
#include "base/one_line.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/command_text.hpp"
#include "core/hook/deadline.hpp"
#include "maps/trigrams/trigram_index.hpp"
#include "maps/trigrams/trigram_texts.hpp"
#include "maps/trigrams/trigram_views.hpp"
#include "maps/trigrams/trigram_words.hpp"
#include "platform/clock.hpp"

namespace maps::trigrams {

using base::json::Value;

namespace {

// Groups the cards that match a question's phrases, keeps the group list in the database under a
// ticket, and writes it out as text. groups() builds the JSON list, store() files it under the
// start of its digest, and get_ticket() brings it back for a later command. render() and
// list_entry() need no database: they read the fields set by groups() through member(). The
// commands printed by render() name a group by its place in the stored list, so that order must
// not change between storing and printing.
constexpr std::string_view NO_DESCRIPTION = "Описание отсутствует.";
constexpr std::size_t DESCRIPTION_CHARACTERS = 240;
constexpr std::size_t TICKET_DIGITS = 24;

// The choice of `detail` rests on the raw `desc` being empty; a `desc` that normalizes to nothing
// gives NO_DESCRIPTION.
std::string description(const Value& fields) {
  const std::string& desc = member(fields, "desc").as_string();
  const std::string shown = trigram_views::normalized(desc.empty() ? member(fields, "detail").as_string() : desc);
  // Cut by code points, not bytes, so a Cyrillic letter of two bytes is never split.
  const std::string cut(base::text::first_code_points(shown, DESCRIPTION_CHARACTERS));
  return cut.empty() ? std::string(NO_DESCRIPTION) : cut;
}

std::string group_json(const Value& value) {
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  return base::json::dump(value, options);
}

// Card order: project, map, name, id, each by code point (UTF-8 byte order is the same).
bool comes_before(const Value& left, const Value& right) {
  // The id comes last to settle ties between cards of the same project, map and name; equal cards
  // give false, as a sort needs.
  for (const char* key : {"project", "map", "name", "id"}) {
    const std::string& a = member(left, key).as_string();
    const std::string& b = member(right, key).as_string();
    if (a != b) return a < b;
  }
  return false;
}

std::string text_at(const core::store::sqlite::Row& row, std::size_t column) {
  return std::get<std::string>(row.at(column));
}

}  // namespace

// The reference points into `object`, which must outlive it. A missing key throws here rather than
// giving null.
const Value& member(const Value& object, std::string_view key) {
  const Value* found = object.as_object().find(key);
  if (found == nullptr) throw std::out_of_range("missing key: " + std::string(key));
  return *found;
}

Value groups(core::store::sqlite::Connection& con, std::string_view prompt, const std::optional<std::string>& reply,
             const Viewed& viewed, const std::optional<std::set<std::string>>& allowed, double deadline) {
  (void)reply;  // only the question is searched: every group has the origin "сообщение"
  Value result = Value::array();
  std::map<std::vector<std::string>, std::size_t> by_key;  // the cards' ids -> place in result
  for (const trigram_words::Gram& gram : trigram_words::grams(prompt)) {
    if (core::hook::monotonic_seconds() >= deadline) throw WordBudget();
    // `h.*` makes the positions used below depend on the column order of hits: a column added
    // there would move data from 5 and source from 6. The inner join drops a hit that has no card
    // row.
    const std::vector<core::store::sqlite::Row> rows = con.query(
        "SELECT h.*, c.data, c.source FROM hits h JOIN cards c USING(id) WHERE phrase=? ORDER BY id", {gram.phrase});
    if (rows.empty()) continue;
    // Columns by position: phrase, id, field, a, b of hits, then data and source.
    std::int64_t matched_count = 0;
    std::vector<Value> kept;
    for (const core::store::sqlite::Row& row : rows) {
      const std::string source = text_at(row, 6);
      if (allowed && !allowed->contains(source)) continue;
      // Counted after the source filter but before the viewed filter: of 5 hits, 1 from a source
      // that is not allowed and 2 already viewed, matched_count is 4 and count is 2.
      ++matched_count;
      Value card = base::json::parse(text_at(row, 5));
      // Copied out before the erase, because the excerpt and description still need the fields
      // that the stored item leaves out.
      Value fields = member(card, "fields");
      card.as_object().erase("fields");
      // The revision is part of the pair, so a card that changed since it was viewed is offered
      // again.
      if (viewed.contains({member(card, "id").as_string(), member(card, "revision").as_string()})) continue;
      const std::string field = text_at(row, 2);
      // Negative positions become 0 before the cast; -1 would otherwise turn into a huge unsigned
      // offset.
      const auto a = static_cast<std::size_t>(std::max<std::int64_t>(0, std::get<std::int64_t>(row.at(3))));
      const auto b = static_cast<std::size_t>(std::max<std::int64_t>(0, std::get<std::int64_t>(row.at(4))));
      std::string shown = excerpt(member(fields, field).as_string(), a, b);
      // A hit in the name would show little but the name, so the description follows on a second
      // line. list_entry() splits at this line break and strips the three blanks.
      if (field == "name") shown += "\n   " + description(fields);
      card.set("excerpt", std::move(shown));
      kept.push_back(std::move(card));
    }
    if (kept.empty()) continue;
    // The key is built in this order, which ends in the id, so two phrases that keep the same
    // cards give equal keys.
    std::stable_sort(kept.begin(), kept.end(), comes_before);
    std::vector<std::string> key;
    Value pairs = Value::array();
    // The key holds ids alone and serves to merge groups within this call; the signature also
    // covers revisions, so it changes when a card does.
    for (const Value& card : kept) {
      key.push_back(member(card, "id").as_string());
      Value pair = Value::array();
      pair.push_back(member(card, "id"));
      pair.push_back(member(card, "revision"));
      pairs.push_back(std::move(pair));
    }
    const auto known = by_key.find(key);
    // A later phrase with the same cards only adds its text to the first group. If A and B both
    // keep cards 1 and 2, one group lists A and B, with the excerpts and matched_count of A.
    if (known != by_key.end()) {
      Value& phrases = *result.as_array()[known->second].find("phrases");
      const auto& listed = phrases.as_array();
      if (std::find(listed.begin(), listed.end(), Value(gram.phrase)) == listed.end()) phrases.push_back(gram.phrase);
      continue;
    }
    Value group = Value::object();
    Value phrases = Value::array();
    phrases.push_back(gram.phrase);
    group.set("phrases", std::move(phrases));
    group.set("origin", std::string(ORIGIN_QUESTION));
    group.set("count", static_cast<std::int64_t>(kept.size()));
    // Moves `kept` away, so its size has to be read before this line.
    group.set("items", Value(base::json::Array(std::move(kept))));
    group.set("matched_count", matched_count);
    group.set("signature", digest(pairs));
    // The size before the push is the index the new group is about to get, so this must come
    // before push_back.
    by_key.emplace(std::move(key), result.size());
    result.push_back(std::move(group));
  }
  return result;
}

std::string store(core::store::sqlite::Connection& con, const Value& result) {
  const std::string ticket = digest(result).substr(0, TICKET_DIGITS);
  con.execute("INSERT OR REPLACE INTO tickets VALUES(?,?,?)", {ticket, platform::wall_seconds(), group_json(result)});
  return ticket;
}

Value get_ticket(core::store::sqlite::Connection& con, std::string_view ticket) {
  const bool is_well_formed = ticket.size() == TICKET_DIGITS && std::all_of(ticket.begin(), ticket.end(), [](char c) {
                                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                              });
  if (!is_well_formed) throw std::invalid_argument("Invalid notice ticket");
  const std::vector<core::store::sqlite::Row> rows =
      con.query("SELECT at,data FROM tickets WHERE id=?", {std::string(ticket)});
  // Takes the time as a real or a whole number; a value of another type gives none and is treated
  // below as expired.
  const auto stored_at = [](const core::store::sqlite::Value& at) -> std::optional<double> {
    if (const auto* real = std::get_if<double>(&at)) return *real;
    if (const auto* whole = std::get_if<std::int64_t>(&at)) return static_cast<double>(*whole);
    return std::nullopt;
  };
  if (rows.empty()) throw std::invalid_argument("Notice expired or missing; search again");
  const std::optional<double> at = stored_at(rows[0].at(0));
  if (!at || *at < platform::wall_seconds() - TTL)
    throw std::invalid_argument("Notice expired or missing; search again");
  const auto* data = std::get_if<std::string>(&rows[0].at(1));
  if (data == nullptr) throw std::invalid_argument("the stored notice is not JSON text");
  // A parse failure is rethrown as std::invalid_argument, the type run() turns into exit code 2
  // along with the other ticket errors.
  try {
    return base::json::parse(*data);
  } catch (const base::json::Error& error) {
    throw std::invalid_argument(error.what());
  }
}

std::string cmd(const std::vector<std::string>& args) {
  std::string text = core::config::cmd_text(core::config::MODULE_COMMAND) + " recall words ";
  for (std::size_t i = 0; i < args.size(); ++i) text += (i == 0 ? "" : " ") + core::config::quoted(args[i]);
  return text;
}

std::string amount(std::int64_t n, std::string_view language) {
  std::string_view form = n == 1 ? "card-one" : "card-many";
  if (language == "ru") {
    // Keeps the remainder from 0 to 99 even for a negative n. The 11 to 14 test must come first:
    // 21 takes "card-one" and 22 "card-few", but 11 and 112 take "card-many".
    const std::int64_t hundreds = ((n % 100) + 100) % 100;
    const std::int64_t tens = hundreds % 10;
    if (hundreds >= 11 && hundreds <= 14) {
      form = "card-many";
    } else if (tens == 1) {
      form = "card-one";
    } else if (tens >= 2 && tens <= 4) {
      form = "card-few";
    } else {
      form = "card-many";
    }
  }
  return std::to_string(n) + " " + trigram_texts::said(language, form);
}

std::vector<std::string> render(const Value& gs, const std::string& ticket, std::string_view language,
                                std::size_t start, std::size_t limit) {
  const base::json::Array& all = gs.as_array();
  std::vector<std::string> lines;
  const std::size_t first = std::min(start, all.size());
  const std::size_t end = limit == 0 ? all.size() : std::min(all.size(), first + limit);
  for (std::size_t i = first; i < end; ++i) {
    const Value& group = all[i];
    const std::int64_t count = member(group, "count").as_int64();
    const std::int64_t matched_count = member(group, "matched_count").as_int64();
    std::string line = "«" + member(group, "phrases").as_array().at(0).as_string() + "» — " + amount(count, language);
    // Added only when some matched cards were left out as viewed; the number given is the full
    // match count.
    if (matched_count > count) line += trigram_texts::said(language, "unread", {std::to_string(matched_count)});
    // One or two cards are named in the line itself; a larger group shows just its count and the
    // command that lists it.
    if (count <= 2) {
      std::string cards;
      for (const Value& card : member(group, "items").as_array()) {
        if (!cards.empty()) cards += "; ";
        cards += base::one_line(member(card, "project").as_string()) + " · " +
                 base::one_field(member(card, "label").as_string(), "«") + " «" +
                 base::one_field(trigram_views::normalized(member(card, "name").as_string()), "»") + "»";
      }
      line += ": " + cards;
    }
    const std::string& origin = member(group, "origin").as_string();
    const std::string label =
        trigram_texts::said(language, origin == ORIGIN_QUESTION ? "question" : "previous-reply", {origin});
    // The number is the place in the whole list, from 1, even when `start` skips groups: with
    // start 2 the first line says 3, which list_lines() turns back into index 2.
    line += " (" + label + "); " + cmd({"list", ticket, std::to_string(i + 1)});
    lines.push_back(std::move(line));
  }
  // With 5 groups, start 0 and limit 2, 2 < 5 adds the line. Using `start` rather than the clamped
  // `first` is harmless: a start past the end shows nothing and adds no line.
  if (start + (end - first) < all.size()) {
    lines.push_back(trigram_texts::said(language, "more", {cmd({"more", ticket})}));
  }
  return lines;
}

// Each card text goes through one_line(), so the line breaks left in the entry are the ones added
// here.
std::string list_entry(const Value& card, std::int64_t position) {
  std::string entry = std::to_string(position) + ". " + base::one_line(member(card, "project").as_string()) + " · " +
                      base::one_line(member(card, "map").as_string()) + " · " +
                      base::one_line(member(card, "label").as_string()) + " " +
                      base::one_line(member(card, "name").as_string());
  // The excerpt's own white space is collapsed; its one line break is the one that puts a name
  // hit's description on a line of its own (three blanks after it).
  const std::string& excerpt = member(card, "excerpt").as_string();
  for (std::string_view line : base::text::split(excerpt, "\n")) {
    if (line.starts_with("   ")) line.remove_prefix(3);
    entry += "\n   > " + base::one_line(line);
  }
  // A card whose words could not make a command that runs as printed (an id or name with a
  // line break) opens nothing: its entry has no "Open:" line rather than an empty one.
  const std::string& open_command = member(card, "open_command").as_string();
  if (open_command.empty()) return entry;
  return entry + "\n   Open: " + base::one_line(open_command);
}

}  // namespace maps::trigrams
