// maps/hints/hint_sources_project_lookup.cpp
#include "maps/hints/hint_sources_project_lookup.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "base/digest.hpp"
#include "base/one_line.hpp"
#include "base/percent_format.hpp"
#include "base/text.hpp"
#include "core/config/command_text.hpp"
#include "maps/hints/hint_sources.hpp"
#include "maps/hints/map_texts.hpp"
#include "maps/mapfile/cards.hpp"
#include "maps/mapfile/mapdata.hpp"
#include "platform/files.hpp"

namespace maps::hints::hint_sources {

namespace {

using base::json::Value;

// The facts must come first: scanning and scoring the plans reads the facts already selected, and
// lookup runs both of its loops in this order.
constexpr std::array<std::string_view, 2> KINDS = {"fact", "plan"};

// Tells whether the id has the form its kind uses, a number for a fact and a task id for a plan. A
// record that fails this is passed over without making the map bad.
bool has_id(std::string_view kind, const Value& id) {
  return kind == "fact" ? mapfile::cards::is_number(id) : mapfile::cards::is_task(id);
}

// A shared empty value, so that places_of can return a reference for an id without places instead
// of one to a dead temporary.
const Places NO_PLACES;

// One call's working tables.
class Search {
 public:
  // Keeps references to `args` and `project`, so both must outlive the object. The terms are
  // folded once here, not for each record, and with no terms there is no Candidate, which leaves
  // only card numbers and plan links to select records.
  Search(const core::hook::hint_features::LookupArgs& args, double deadline, const std::optional<std::string>& project,
         std::string realpath)
      : m_args(args),
        m_deadline(deadline),
        m_project(project),
        m_realpath(std::move(realpath)),
        m_asked(wanted_ids(args.numbers, project)) {
    for (const std::string& term : args.terms) m_folded.push_back(base::text::casefold(term));
    if (!args.terms.empty()) m_candidate.emplace(m_folded);
  }

  // Scan the facts, then the plans, then write. The first fills the tables and the log entry of
  // one kind, the second turns them into lines and receipts.
  void scan(std::string_view kind, const std::string& text, Value& log);
  void write(std::string_view kind, Value& entry, MapLookup& out) const;

 private:
  struct Kind {
    // The pointers in `selection` point into this value, so it must stay unchanged for as long as
    // they are used.
    std::optional<Value> data;            // the map, kept for the records it holds
    std::vector<const Value*> selection;  // ordered matches
    std::map<std::string, Places> found;  // id -> places
    // Scores by id, empty until the kind has been ordered and reset when its scan fails. The plans
    // read those of the facts.
    std::optional<std::map<std::string, double>> fits;
  };

  Kind& kind_of(std::string_view kind) { return kind == "fact" ? m_fact : m_plan; }
  const Kind& kind_of(std::string_view kind) const { return kind == "fact" ? m_fact : m_plan; }
  const Places& places_of(const Kind& k, const std::string& id) const {
    const auto it = k.found.find(id);
    return it == k.found.end() ? NO_PLACES : it->second;
  }
  // Needs the places and links of every match to be stored already, as it scores from them. It
  // also leaves the scores in the kind's `fits`.
  std::vector<const Value*> ordered(std::string_view kind, std::vector<const Value*> matches);
  std::string record_key(std::string_view kind, const std::string& id) const {
    return m_project ? "@map:" + *m_project + ":" + std::string(kind) + ":" + id
                     : "@map:" + std::string(kind) + ":" + id;
  }
  std::string project_tail() const { return m_project ? " --project " + core::config::quoted(*m_project) : ""; }

  const core::hook::hint_features::LookupArgs& m_args;
  double m_deadline;
  const std::optional<std::string>& m_project;
  std::string m_realpath;
  std::set<std::string> m_asked;
  std::vector<std::string> m_folded;
  std::optional<Candidate> m_candidate;
  Kind m_fact;
  Kind m_plan;
  // Filled for facts too, but with empty lists, since no fact is selected yet when the facts are
  // scanned.
  std::map<std::string, std::vector<std::string>> m_links;  // plan id -> matched facts it touches
};

// Cuts the kind's block out of the text, walks its records and keeps those with a term, a touched
// matched fact or an asked number. Every way out sets the kind's log entry, which lookup relies on
// when it dereferences that entry.
void Search::scan(std::string_view kind, const std::string& text, Value& log) {
  Kind& k = kind_of(kind);
  // With the clock at 5.0 and the deadline at 5.3, the facts stop at 5.1 and the plans may run
  // until 5.3, so a large Fact Map cannot use up the time of the plans.
  const double limit = kind == "fact" ? std::min(m_deadline, m_args.clock() + 0.1) : m_deadline;
  try {
    // A block too large to be read by the kind's deadline is as late as a walk cut short.
    k.data = mapfile::mapdata::cut(text, kind, [this, limit] { return m_args.clock() > limit; });
    if (!k.data) {
      log.set(std::string(kind), base::json::parse(R"({"state": "bad"})"));
      return;
    }
    std::set<std::string> met;
    std::set<std::string> facts;
    // These are the facts already matched. The set is empty while the facts themselves are
    // scanned.
    for (const Value* record : m_fact.selection) facts.insert(record->find("id")->as_string());
    Value entry = Value::object();
    std::vector<const Value*> matches;
    bool is_late = false;
    mapfile::mapdata::Walk walk(*k.data);
    while (const Value* record = walk.next()) {
      // Running out of time here keeps the matches made so far and marks them late, while a stop
      // inside the cut leaves none.
      if (m_args.clock() > limit) {
        is_late = true;
        break;
      }
      const Value* id = record->find("id");
      // The form of the id is checked before it is read as text. The first record with an id wins,
      // and it claims the id even if it is then dropped for want of a text name.
      if (!id || !has_id(kind, *id) || !met.insert(id->as_string()).second) continue;
      const std::string& number = id->as_string();
      const Value* name = record->find("name");
      if (!name || !name->is_string()) continue;
      std::vector<Value> fields = {*name};
      if (kind == "plan") {
        if (const std::string* desc = record->string_at("desc")) fields.emplace_back(*desc);
      }
      Places places = stood(m_args.terms, m_folded, fields, m_candidate ? &*m_candidate : nullptr);
      std::vector<std::string> hits;
      // Walks the terms rather than the places, so each term counts once and in the order of the
      // question, however many places it has.
      for (const std::string& term : m_args.terms) {
        if (std::any_of(places.begin(), places.end(), [&](const auto& p) { return p.first == term; }))
          hits.push_back(term);
      }
      std::vector<std::string> linked;
      if (kind == "plan") {
        if (const base::json::Array* touches = record->array_at("touches")) {
          for (const Value& item : *touches) {
            if (item.is_string() && facts.contains(item.as_string())) linked.push_back(item.as_string());
          }
        }
      }
      const bool is_asked = m_asked.contains(number);
      // An echo is dropped only when terms alone brought the record in. A card number in the
      // question or a link to a matched fact keeps it, and the dropped id is still logged.
      if (!hits.empty() && linked.empty() && !is_asked && m_args.echoed && m_args.echoed(hits, *record)) {
        Value* echo = entry.find("echo");
        if (!echo) echo = &entry.set("echo", Value::array());
        echo->push_back(number);
        continue;
      }
      if (hits.empty() && linked.empty() && !is_asked) continue;
      matches.push_back(record);
      // Must be stored before ordered() runs, which looks up both tables by id.
      k.found[number] = std::move(places);
      m_links[number] = std::move(linked);
    }
    const std::size_t matched = matches.size();
    k.selection = ordered(kind, std::move(matches));
    entry.set("state", is_late ? "late" : "ok");
    entry.set("matched", static_cast<std::int64_t>(matched));
    entry.set("shown", Value::array());
    entry.set("seen", Value::array());
    if (!entry.find("echo")) entry.set("echo", Value::array());
    log.set(std::string(kind), std::move(entry));
  } catch (const base::json::Stopped&) {
    // Without a selection write() finds nothing fresh and adds no line, and without scores the
    // plans inherit nothing from a Fact Map that was cut off.
    k.selection.clear();
    k.fits.reset();
    log.set(std::string(kind),
            base::json::parse(R"({"state": "late", "matched": 0, "shown": [], "seen": [], "echo": []})"));
  } catch (const std::exception&) {
    // A map nested past the JSON reader's limit, or anything else gone wrong in this kind:
    // the kind is unreadable, the other is still searched.
    k.selection.clear();
    k.fits.reset();
    log.set(std::string(kind), base::json::parse(R"({"state": "bad"})"));
  }
}

// Sorts by four keys in turn: asked by number, still open (plans only), nearest place, highest
// score. Ties keep the order of the map.
std::vector<const Value*> Search::ordered(std::string_view kind, std::vector<const Value*> matches) {
  Kind& k = kind_of(kind);
  std::vector<Places> places;
  for (const Value* record : matches) places.push_back(places_of(k, record->find("id")->as_string()));
  const std::vector<double> scores = fit(places);
  std::map<std::string, double> score;
  for (std::size_t i = 0; i < matches.size(); ++i) score[matches[i]->find("id")->as_string()] = scores[i];
  // A plan takes the best score among its own and those of the facts it touches: one at 0.2 that
  // touches a fact at 0.7 is ranked with 0.7. Skipped when the facts were not scored.
  if (kind == "plan" && m_fact.fits) {
    for (const Value* record : matches) {
      const std::string& id = record->find("id")->as_string();
      for (const std::string& link : m_links[id]) {
        if (const auto fact = m_fact.fits->find(link); fact != m_fact.fits->end()) {
          score[id] = std::max(score[id], fact->second);
        }
      }
    }
  }
  k.fits = score;
  // Compared member by member in this order, with false before true. The score is negated so that
  // the higher one sorts first.
  struct Key {
    bool not_asked;
    bool closed;
    std::int64_t nearest;
    double negated;
    auto operator<=>(const Key&) const = default;
  };
  std::map<const Value*, Key> keys;
  for (const Value* record : matches) {
    const std::string& id = record->find("id")->as_string();
    const Value* status = record->find("status");
    keys[record] = {!m_asked.contains(id), kind == "plan" && status && mapfile::mapdata::is_closed(*status),
                    nearest(places_of(k, id)), -score[id]};
  }
  std::stable_sort(matches.begin(), matches.end(), [&](const Value* a, const Value* b) { return keys[a] < keys[b]; });
  return matches;
}

// Drops what was already told or seen, then writes the heading, up to NAMED record lines and one
// line for the rest, noting a receipt for what was conveyed. `entry` must not live inside
// `out.log`, and its "seen" and "shown" lists may be missing when the kind is bad.
void Search::write(std::string_view kind, Value& entry, MapLookup& out) const {
  const Kind& k = kind_of(kind);
  const std::string* state = entry.string_at("state");
  const bool complete = state && *state == "ok";
  struct Fresh {
    const Value* record;
    std::string id;
    std::string key;
    std::string signature;
  };
  std::vector<Fresh> fresh;
  std::string signatures;
  Value* seen_ids = entry.find("seen");
  for (const Value* record : k.selection) {
    const std::string& id = record->find("id")->as_string();
    const std::string signature = record_signature(m_realpath, *record);
    // Added before the skips below, so the group's signature covers the whole selection in its
    // order and changes when a match is added, removed, altered or moved.
    signatures += signature;
    const std::string key = record_key(kind, id);
    // A record whose signature has changed since it was told does not match its receipt and is
    // shown again.
    if (has_receipt(m_args.told, key, signature)) continue;
    // A record that was only counted in the line for the rest stays quiet while its places are the
    // same, but a question that names its number still gets it in full.
    if (!m_asked.contains(id) && has_receipt(m_args.told, counted(key, places_of(k, id)), signature)) continue;
    if (m_args.seen) {
      Value identity = Value::object();
      identity.set("project", m_project ? Value(*m_project) : Value());
      identity.set("id", id);
      identity.set("name", *record->find("name"));
      if (m_args.seen(identity, *record)) {
        if (seen_ids) seen_ids->push_back(id);
        continue;
      }
    }
    fresh.push_back({record, id, key, signature});
  }
  // The group stands for one question to one file: resolved path plus terms, kept apart by kind.
  Value group = Value::array();
  group.push_back(m_realpath);
  Value terms = Value::array();
  for (const std::string& term : m_args.terms) terms.push_back(term);
  group.push_back(std::move(terms));
  const std::string group_key = "@maps:" + std::string(kind) + ":" + json_digest(group);
  const std::string group_signature = base::digest::hex_digest(base::digest::Algorithm::sha256, signatures);
  // Without this, repeating a question with more than NAMED matches would bring out the next few
  // records each time. It holds only for a complete search, since a partial one may have missed
  // some.
  if (complete && k.selection.size() > NAMED && has_receipt(m_args.told, group_key, group_signature)) return;
  if (fresh.empty()) return;

  const std::string_view language = m_args.language;
  const std::string heading(label(language, kind));
  // With a project the label's colon moves behind the project's name, so "X:" becomes "X · p:".
  out.lines.push_back(m_project
                          ? std::string(base::text::rstrip(heading, ":")) + " \u00b7 " + m_args.shown(*m_project) + ":"
                          : heading);
  const std::string open(map_texts::text(language, "open-quote"));
  const std::string close(map_texts::text(language, "close-quote"));
  Value* shown_ids = entry.find("shown");
  for (std::size_t i = 0; i < fresh.size() && i < NAMED; ++i) {
    const Fresh& item = fresh[i];
    const Value* status = item.record->find("status");
    // A status that is not text is shown as its JSON. A missing one reads "plan" for a plan and
    // "?" for a fact.
    const std::string status_text =
        status ? m_args.shown(status->is_string() ? status->as_string() : base::json::dump(*status))
               : std::string(kind == "plan" ? "plan" : "?");
    const std::string command =
        base::percent_format(core::config::cmd_text(std::string(core::config::MODULE_COMMAND) + " %s get %s"),
                             {std::string(kind), item.id}) +
        project_tail();
    const std::string shown_label = m_project ? m_args.shown(*m_project) + ":" + item.id : item.id;
    // The name and the status come from the map and stay on this line; the name cannot close
    // its quote, nor the status its field, early and add a field of their own.
    const std::string name = base::one_field(m_args.shown(item.record->find("name")->as_string()), close);
    out.lines.push_back(base::percent_format("   %s %s%s%s \u00b7 %s: %s \u00b7 %s",
                                             {shown_label, open, name, close, std::string(label(language, "status")),
                                              base::one_field(status_text, "\u00b7"), command}));
    put_receipt(out.receipts, item.key, item.signature);
    if (shown_ids) shown_ids->push_back(item.id);
  }
  if (fresh.size() > NAMED) {
    // One list per record left unnamed, so ways[i] belongs to fresh[NAMED + i]. It holds the terms
    // that find the record, and a plan without terms of its own borrows those of the matched facts
    // it touches. A record asked only by number can have an empty list.
    std::vector<std::vector<std::string>> ways;
    for (std::size_t i = NAMED; i < fresh.size(); ++i) {
      const Places& own = places_of(k, fresh[i].id);
      std::vector<std::string> way;
      if (!own.empty()) {
        for (const auto& [term, place] : own) way.push_back(term);
      } else if (const auto links = m_links.find(fresh[i].id); links != m_links.end()) {
        for (const std::string& link : links->second) {
          for (const auto& [term, place] : places_of(m_fact, link)) {
            if (std::find(way.begin(), way.end(), term) == way.end()) way.push_back(term);
          }
        }
      }
      ways.push_back(std::move(way));
    }
    const RestWords words = rest_words(command_ways(ways, m_args.shown));
    std::vector<std::string> finds;
    for (const std::string& word : words.chosen) {
      finds.push_back(
          base::percent_format(core::config::cmd_text(std::string(core::config::MODULE_COMMAND) + " %s find %s"),
                               {std::string(kind), core::config::quoted(word)}) +
          project_tail());
    }
    out.lines.push_back(more_line(language, ways.size(), words, finds));
    for (std::size_t i = 0; i < ways.size(); ++i) {
      const bool reached = std::any_of(ways[i].begin(), ways[i].end(), [&](const std::string& term) {
        return std::find(words.chosen.begin(), words.chosen.end(), term) != words.chosen.end();
      });
      const Fresh& item = fresh[NAMED + i];
      // Only a record that one of the offered find commands would reach counts as told. The others
      // get no receipt and can come up again later.
      if (reached) put_receipt(out.receipts, counted(item.key, places_of(k, item.id)), item.signature);
    }
  }
  // Reached only when something fresh was written, so a late search with nothing new adds no line
  // at all.
  if (!complete) out.lines.push_back(std::string(label(language, "partial")));
  // Left out for a partial search, so that a later complete one is not silenced by it.
  if (complete && k.selection.size() > NAMED) put_receipt(out.receipts, group_key, group_signature);
}

}  // namespace

// A linear search that replaces in place: putting A, B and then A again leaves A first, with the
// newer signature.
void put_receipt(Receipts& receipts, std::string key, std::string signature) {
  for (auto& [have, receipt] : receipts) {
    if (have == key) {
      receipt = {std::move(signature)};
      return;
    }
  }
  receipts.emplace_back(std::move(key), std::vector<std::string>{std::move(signature)});
}

// Checks the time before reading the file, then scans both kinds before writing either. A failure
// up to that point concerns the file as a whole and gives both kinds the same state, while later
// ones are settled per kind in scan().
MapLookup lookup(const std::filesystem::path& path, const core::hook::hint_features::LookupArgs& args, double deadline,
                 const std::optional<std::string>& project) {
  MapLookup out;
  if (path.empty()) return out;
  const auto both = [&](std::string_view state) {
    for (std::string_view kind : KINDS) {
      Value entry = Value::object();
      entry.set("state", std::string(state));
      out.log.set(std::string(kind), std::move(entry));
    }
    return out;
  };
  if (args.clock() > deadline) return both("late");
  const mapfile::mapdata::MapText file = mapfile::mapdata::read_text(path, mapfile::cards::MAP_MAX);
  if (file.state == mapfile::mapdata::FileState::big) return both("big");
  if (file.state != mapfile::mapdata::FileState::ok) return both("bad");
  std::string realpath;
  try {
    // The resolved path goes into the signatures and the group key, so they do not depend on how
    // the path was spelled.
    realpath = platform::resolve_path(path).string();
  } catch (const std::exception&) {
    return both("bad");  // the current folder is gone: a relative path names nothing
  }
  Search search(args, deadline, project, std::move(realpath));
  for (std::string_view kind : KINDS) search.scan(kind, file.text, out.log);
  // The entries are written into while the lines are made; out.log is not otherwise touched.
  Value log = std::move(out.log);
  for (std::string_view kind : KINDS) search.write(kind, *log.find(kind), out);
  out.log = std::move(log);
  return out;
}

}  // namespace maps::hints::hint_sources
