// maps/hints/hint_sources_native_maps.cpp
#include "maps/hints/hint_sources_native_maps.hpp"

#include <algorithm>
#include <map>

#include "base/digest.hpp"
#include "base/errors.hpp"
#include "base/one_line.hpp"
#include "base/percent_format.hpp"
#include "base/text.hpp"
#include "core/config/command_text.hpp"
#include "maps/hints/hint_sources.hpp"
#include "maps/mapfile/cards.hpp"
#include "maps/mapfile/mapdata.hpp"
#include "platform/files.hpp"

namespace maps::hints::hint_sources {

namespace {

using base::json::Value;

constexpr std::array<std::string_view, 4> VERBS = {"find", "get", "manifest", "check"};
// The order here is the place number that stood reports and WEIGHT grades: name 1.0, desc 0.5, sub
// 0.4, detail 0.25. Moving an entry changes the ranking.
constexpr std::array<std::string_view, 4> FIELDS = {"name", "desc", "sub", "detail"};

std::string sha256_hex(std::string_view bytes) {
  return base::digest::hex_digest(base::digest::Algorithm::sha256, bytes);
}

// The source's tool words and then `more`, each quoted for a POSIX shell, joined by blanks.
std::string tool_command(const Value& source, std::initializer_list<std::string_view> more) {
  // The source must carry a `command` list of texts. Every word is quoted by itself, so a term
  // with a blank stays one argument.
  std::vector<std::string> words;
  for (const Value& word : source.find("command")->as_array()) words.push_back(core::config::quoted(word.as_string()));
  for (std::string_view word : more) words.push_back(core::config::quoted(word));
  return base::text::join(words, " ");
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  // `part` must not be empty, or the search would never move on; the markers passed by
  // _native_data have fixed text around the tag.
  for (std::size_t pos = text.find(part); pos != std::string_view::npos; pos = text.find(part, pos + part.size())) {
    ++count;
  }
  return count;
}

// A name that may stand in a line and a command: a text without control characters or line
// breaks (U+0085, U+2028 and U+2029 among them).
bool is_clean_name(const Value* name) { return name && name->is_string() && base::is_one_line(name->as_string()); }

std::vector<Value> fields_of(const Value& record) {
  std::vector<Value> fields;
  for (std::string_view field : FIELDS) {
    const Value* value = record.find(field);
    // A missing field becomes an empty text, so the fields after it keep their place numbers and
    // weights.
    fields.push_back(value ? *value : Value(""));
  }
  return fields;
}

struct Match {
  // Points into the parsed map, which has to outlive the match.
  const Value* record;
  std::string name;
  std::size_t ordinal;  // this record is the ordinal-th of its name in walk order, from 1
  Places places;
};

}  // namespace

std::string_view native_kind(const base::json::Value& source) {
  const std::string* format = source.string_at("format");
  // A source without a format, or with one other than "works", counts as facts.
  return format && *format == "works" ? "plan" : "fact";
}

base::json::Value native_catalog(const std::vector<base::json::Value>& sources) {
  Value catalog = Value::array();
  for (const Value& source : sources) {
    Value entry = Value::object();
    entry.set("id", *source.find("id"));
    entry.set("name", *source.find("name"));
    entry.set("path", *source.find("path"));
    entry.set("kind", std::string(native_kind(source)));
    Value commands = Value::object();
    for (std::string_view verb : VERBS) commands.set(std::string(verb), tool_command(source, {verb}));
    entry.set("commands", std::move(commands));
    catalog.push_back(std::move(entry));
  }
  return catalog;
}

base::json::Value _native_data(std::string_view text, const base::json::Value& source) {
  const std::string tag = native_kind(source) == "plan" ? "WORKS" : "ATLAS";
  const std::string start = "/*" + tag + "-DATA-START*/";
  const std::string end = "/*" + tag + "-DATA-END*/";
  // Exactly one of each marker is required: with two of them it would be unclear which text is the
  // data.
  if (occurrences(text, start) != 1 || occurrences(text, end) != 1) throw base::ValueError("map markers");
  const std::size_t begin = text.find(start) + start.size();
  const std::size_t stop = text.find(end, begin);
  if (stop == std::string_view::npos) throw base::ValueError("map markers: the end stands before the start");
  Value root;
  try {
    root = base::json::parse(text.substr(begin, stop - begin));
  } catch (const base::json::ParseError& error) {
    // An error for too deep nesting is passed on unchanged, so a caller can tell it apart, while
    // other parse errors join the ValueErrors for bad markers and roots.
    if (mapfile::mapdata::too_deep(error)) throw;
    throw base::ValueError(error.what());
  }
  if (!root.is_object()) throw base::ValueError("map root");
  return root;
}

MapLookup lookup_native(const base::json::Value& source, const core::hook::hint_features::LookupArgs& args,
                        double deadline) {
  const std::string_view kind = native_kind(source);
  const std::string& id = *source.string_at("id");
  const std::string& source_name = *source.string_at("name");
  const std::string& path = *source.string_at("path");
  MapLookup out;
  // `entry` refers into `out.log`, and later steps update it in place, so early returns carry the
  // state reached so far.
  Value& entry = out.log.set(
      std::string(kind),
      base::json::parse(R"({"state": "ok", "matched": 0, "shown": [], "seen": [], "echo": [], "native": true})"));

  // Declared outside the try block because `matches` holds pointers into it until the end of the
  // function.
  std::optional<Value> data;
  std::map<std::string, std::size_t> names;
  std::vector<Match> matches;
  std::string realpath;
  try {
    const mapfile::mapdata::MapText file = mapfile::mapdata::read_text(path, mapfile::cards::MAP_MAX);
    if (file.state == mapfile::mapdata::FileState::big) {
      entry.set("state", "big");
      return out;
    }
    if (file.state != mapfile::mapdata::FileState::ok) throw base::ValueError("unreadable");
    // The resolved path enters each record's signature, so old receipts no longer match when the
    // path comes to lead to another file.
    realpath = platform::resolve_path(path).string();
    data = _native_data(file.text, source);
    std::vector<std::string> folded;
    for (const std::string& term : args.terms) folded.push_back(base::text::casefold(term));
    const std::optional<Candidate> candidate = args.terms.empty() ? std::nullopt : std::optional(Candidate(folded));
    mapfile::mapdata::Walk walk(*data);
    while (const Value* record = walk.next()) {
      if (args.clock() > deadline) {
        // Matches found so far are still ranked and shown, but from here on the counts in `names`
        // may be incomplete.
        entry.set("state", "late");
        break;
      }
      const Value* name = record->find("name");
      if (!is_clean_name(name)) continue;
      // Counted before the match test, so the number depends on the map and not on the question;
      // receipt keys for repeated names rely on that.
      const std::size_t ordinal = ++names[name->as_string()];
      Places places = stood(args.terms, folded, fields_of(*record), candidate ? &*candidate : nullptr);
      if (places.empty()) continue;
      if (args.echoed) {
        std::vector<std::string> hits;
        for (const std::string& term : args.terms) {
          if (std::any_of(places.begin(), places.end(), [&](const auto& p) { return p.first == term; }))
            hits.push_back(term);
        }
        if (args.echoed(hits, *record)) {
          entry.find("echo")->push_back(name->as_string());
          continue;
        }
      }
      matches.push_back({record, name->as_string(), ordinal, std::move(places)});
    }
  } catch (const std::exception&) {
    // Missing or unreadable, not UTF-8, wrong markers, not JSON, no object, nested too deep:
    // the map is unreadable, the hint goes on with the others.
    entry.set("state", "bad");
    // Any matches gathered before the exception are given up, so no line comes from a map that
    // failed midway.
    entry.set("matched", 0);
    return out;
  }
  entry.set("matched", static_cast<std::int64_t>(matches.size()));

  std::vector<Places> found;
  for (const Match& match : matches) found.push_back(match.places);
  const std::vector<double> score = fit(found);
  std::vector<std::size_t> order(matches.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto key = [&](std::size_t i) {
    const std::string* status = matches[i].record->string_at("status");
    // Nearest field comes first, then unverified before verified (false < true), then the higher
    // score, which is why it is negated. At the same place an unverified record with 0.5 comes
    // before a verified one with 1.0; the stable sort leaves full ties in walk order.
    return std::make_tuple(nearest(matches[i].places), status && *status == "verified", -score[i]);
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });

  struct Fresh {
    const Match* match;
    std::string key;
    std::string signature;
  };
  std::vector<Fresh> fresh;
  std::string signatures;
  std::size_t signed_count = 0;
  for (std::size_t i : order) {
    const Match& match = matches[i];
    if (args.shown(match.name) != match.name) continue;  // a name the display would change is never printed
    const std::string signature = record_signature(realpath, *match.record);
    // Records already told are included too, so the joined text stands for all printable matches
    // in ranked order.
    signatures += signature;
    ++signed_count;
    // Later records of a name get a key of their own: under one shared key each would undo
    // the other's receipt, and both would be shown again on every question.
    std::string record_key = "@native:" + id + ":" + sha256_hex(match.name);
    if (match.ordinal > 1) record_key += "#" + std::to_string(match.ordinal);
    // The plain key records a line that was shown; the counted key records a match only covered by
    // a follow-up command, and fits only when the same terms are placed in it again.
    if (has_receipt(args.told, record_key, signature) ||
        has_receipt(args.told, counted(record_key, match.places), signature)) {
      continue;
    }
    if (args.seen) {
      Value card = Value::object();
      card.set("name", match.name);
      if (args.seen(card, *match.record)) {
        entry.find("seen")->push_back(match.name);
        continue;
      }
    }
    fresh.push_back({&match, std::move(record_key), signature});
  }
  Value group = Value::array();
  group.push_back(id);
  group.push_back(path);
  Value terms = Value::array();
  for (const std::string& term : args.terms) terms.push_back(term);
  // The terms keep the question's order, so the same words in another order make another group
  // key.
  group.push_back(std::move(terms));
  const std::string group_key = "@native-group:" + json_digest(group);
  const std::string group_signature = sha256_hex(signatures);
  const bool complete = *entry.string_at("state") == "ok";
  // Matches that no follow-up word reached have no receipt and would surface when the same
  // question comes again; the group receipt stops that until a matching record or the ranking
  // changes.
  if (complete && signed_count > NAMED && has_receipt(args.told, group_key, group_signature)) {
    return out;
  }

  const std::string_view language = args.language;
  if (!fresh.empty()) {
    out.lines.push_back(std::string(base::text::rstrip(label(language, kind), ":")) + " \u00b7 " +
                        args.shown(source_name) + ":");
  }
  for (std::size_t i = 0; i < fresh.size() && i < NAMED; ++i) {
    const Match& match = *fresh[i].match;
    // "get" is offered only when the name is unique, and only a finished walk can show that.
    std::string verb = complete && names[match.name] == 1 ? "get" : "find";
    std::optional<std::string> word = match.name;
    if (!core::config::literal(match.name)) {
      verb = "find";
      // The name cannot stand in a command, so a printable term standing in one of the record's
      // fields takes its place; if there is none, the line carries the "no-command" text.
      word.reset();
      const std::vector<Value> fields = fields_of(*match.record);
      for (const std::string& term : args.terms) {
        if (!core::config::literal(term) || args.shown(term) != term) continue;
        if (std::any_of(fields.begin(), fields.end(), [&](const Value& field) {
              return field.is_string() && mapfile::cards::stands_in(term, field.as_string());
            })) {
          word = term;
          break;
        }
      }
    }
    const std::string command = word ? tool_command(source, {verb, *word}) : std::string(label(language, "no-command"));
    // The line's fields end at " · ": a name holding that mark must not add a field of its own.
    out.lines.push_back(base::percent_format(
        "   %s \u00b7 %s \u00b7 %s", {args.shown(id), base::one_field(args.shown(match.name), "\u00b7"), command}));
    entry.find("shown")->push_back(match.name);
  }
  for (std::size_t i = 0; i < fresh.size() && i < NAMED; ++i)
    put_receipt(out.receipts, fresh[i].key, fresh[i].signature);
  if (complete && signed_count > NAMED) put_receipt(out.receipts, group_key, group_signature);
  if (fresh.size() > NAMED) {
    std::vector<std::vector<std::string>> ways;
    // ways[i] belongs to fresh[NAMED + i]; the receipt loop below relies on this.
    for (std::size_t i = NAMED; i < fresh.size(); ++i) {
      std::vector<std::string> way;
      for (const auto& [term, place] : fresh[i].match->places) way.push_back(term);
      ways.push_back(std::move(way));
    }
    const RestWords words = rest_words(command_ways(ways, args.shown));
    std::vector<std::string> finds;
    for (const std::string& word : words.chosen) finds.push_back(tool_command(source, {"find", word}));
    out.lines.push_back(more_line(language, ways.size(), words, finds));
    for (std::size_t i = 0; i < ways.size(); ++i) {
      const Fresh& item = fresh[NAMED + i];
      if (std::any_of(ways[i].begin(), ways[i].end(), [&](const std::string& term) {
            return std::find(words.chosen.begin(), words.chosen.end(), term) != words.chosen.end();
          })) {
        // Only matches holding a chosen word count as told. The key includes their terms, so a
        // question that hits the record through other terms can show it again.
        put_receipt(out.receipts, counted(item.key, item.match->places), item.signature);
      }
    }
  }
  // With nothing fresh to show no such line is added; a late map is then left to unread_lines.
  if (!fresh.empty() && !complete) out.lines.push_back(std::string(label(language, "partial")));
  return out;
}

}  // namespace maps::hints::hint_sources
