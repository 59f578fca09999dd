// maps/hints/hint_sources_lookup_all.cpp
#include "maps/hints/hint_sources_lookup_all.hpp"

#include <algorithm>
#include <set>

#include "base/percent_format.hpp"
#include "base/text.hpp"
#include "core/config/command_text.hpp"
#include "maps/hints/hint_sources.hpp"
#include "maps/hints/hint_sources_native_maps.hpp"
#include "maps/hints/hint_sources_project_lookup.hpp"
#include "maps/mapfile/cards.hpp"
#include "maps/mapfile/mapdata.hpp"
#include "platform/files.hpp"

namespace maps::hints::hint_sources {

namespace {

using base::json::Value;

constexpr std::array<std::string_view, 2> KINDS = {"fact", "plan"};

std::filesystem::path maps_file(const core::config::Project& project) {
  return std::filesystem::path(project.maps_dir) / std::string(mapfile::mapdata::FILE);
}

bool has_maps_file(const std::filesystem::path& path) {
  try {
    return platform::file_kind(path) == platform::FileKind::regular;
  } catch (const std::exception&) {
    // A path that cannot be examined counts as no maps file, so the project is left out instead of
    // failing the whole search.
    return false;
  }
}

// The state stays "none" when no searched map reports this kind.
Value fresh_kind() {
  return base::json::parse(R"({"state": "none", "matched": 0, "shown": [], "seen": [], "echo": [], "projects": {}})");
}

void add_prefixed(Value& into, const Value* items, const std::string& id) {
  if (!items || !items->is_array()) return;
  for (const Value& item : items->as_array()) {
    // Item "F12" of map "web" becomes "web:F12"; unread_lines later cuts at the first colon to
    // compare the id.
    into.push_back(id + ":" + (item.is_string() ? item.as_string() : base::json::dump(item)));
  }
}

// Adds the names of `root`'s tree to `names`.
void add_names(const Value& root, std::set<std::string>& names) {
  mapfile::mapdata::Walk walk(root);
  while (const Value* node = walk.next()) {
    const std::string* name = node->string_at("name");
    if (!name || name->empty()) continue;
    // The cast matters: where char is signed, UTF-8 bytes from 0x80 up are negative and would
    // count as control characters.
    if (std::any_of(name->begin(), name->end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) continue;
    names.insert(*name);
  }
}

}  // namespace

core::hook::hint_features::Lookup lookup_all(const core::hook::hint_features::LookupArgs& args) {
  core::hook::hint_features::Lookup result;
  Value log = Value::object();
  for (std::string_view kind : KINDS) log.set(std::string(kind), fresh_kind());

  // Entries point into `args`, so they are valid only while it lives. Projects come before native
  // sources, which fixes the order of the search and of the lines.
  std::vector<SearchedMap> available;
  for (const core::config::Project& project : args.projects) {
    if (has_maps_file(maps_file(project))) available.push_back({project.id, &project, nullptr});
  }
  for (const Value& source : args.sources) available.push_back({*source.string_at("id"), nullptr, &source});

  Receipts receipts;
  for (std::size_t i = 0; i < available.size(); ++i) {
    const SearchedMap& map = available[i];
    const double now = args.clock();
    if (now >= args.deadline) {
      // Both kinds are marked, even for a native map that has only one, and "late" replaces a
      // state set earlier.
      for (std::string_view kind : KINDS) {
        Value& entry = *log.find(kind);
        entry.set("state", "late");
        entry.find("projects")->set(map.id, "late");
      }
      continue;
    }
    // The time left is split evenly over the maps still to search, so unused time passes on. With
    // 6.0 left and three maps the first gets 2.0; if it takes 1.0, the second gets 5.0 / 2 = 2.5.
    const double until = now + (args.deadline - now) / static_cast<double>(available.size() - i);
    MapLookup found;
    try {
      found =
          map.source ? lookup_native(*map.source, args, until) : lookup(maps_file(*map.project), args, until, map.id);
    } catch (const std::exception&) {
      found = MapLookup{};
      // A failed search still needs a log with both kinds, so that the merge below records the map
      // as bad under each.
      found.log = base::json::parse(R"({"fact": {"state": "bad"}, "plan": {"state": "bad"}})");
    }
    for (std::string& line : found.lines) result.lines.push_back(std::move(line));
    for (auto& [key, receipt] : found.receipts) {
      // front() needs at least one element, so an empty receipt is skipped; only the first text of
      // each is carried over.
      if (!receipt.empty()) put_receipt(receipts, key, receipt.front());
    }
    for (std::string_view kind : KINDS) {
      const Value* details = found.log.find(kind);
      // lookup_native logs a single kind, so the other one is passed over here and keeps its
      // totals.
      if (!details) continue;
      Value& entry = *log.find(kind);
      const std::string* state_text = details->string_at("state");
      const std::string state = state_text ? *state_text : "bad";
      entry.find("projects")->set(map.id, state);
      const std::optional<std::int64_t> matched = details->int_at("matched");
      entry.set("matched", *entry.int_at("matched") + matched.value_or(0));
      for (std::string_view list : {"shown", "seen", "echo"})
        add_prefixed(*entry.find(list), details->find(list), map.id);
      if (details->bool_at("native").value_or(false)) {
        Value* native = entry.find("native");
        if (!native) native = &entry.set("native", Value::array());
        native->push_back(map.id);
      }
      const std::string& current = *entry.string_at("state");
      // Only "none" and "ok" give way in this merge, so the first trouble sticks: ok, late, bad in
      // turn ends as late.
      if (current == "none" || current == "ok") entry.set("state", state);
    }
  }
  // This reads the finished log, so it has to run before `log` is moved into the result.
  for (std::string& line : unread_lines(available, log, args)) result.lines.push_back(std::move(line));
  result.receipts = std::move(receipts);
  result.sources = std::move(log);
  return result;
}

std::vector<std::string> unread_lines(const std::vector<SearchedMap>& available, const base::json::Value& log,
                                      const core::hook::hint_features::LookupArgs& args) {
  std::vector<std::string> lines;
  // A word that masking would change must not be printed in a command.
  const auto word = std::find_if(args.terms.begin(), args.terms.end(), [&](const std::string& term) {
    return core::config::literal(term) && args.shown(term) == term;
  });
  // One word serves every command; without a printable one there is nothing to suggest, and no
  // heading is added either.
  if (word == args.terms.end()) return lines;
  std::vector<std::pair<const SearchedMap*, std::vector<std::string_view>>> unread;
  for (const SearchedMap& map : available) {
    std::vector<std::string_view> kinds;
    for (std::string_view kind : KINDS) {
      const Value* entry = log.find(kind);
      const Value* projects = entry ? entry->find("projects") : nullptr;
      const std::string* state = projects ? projects->string_at(map.id) : nullptr;
      if (!state || *state != "late") continue;
      const Value* shown = entry->find("shown");
      const bool showed =
          shown && std::any_of(shown->as_array().begin(), shown->as_array().end(), [&](const Value& item) {
            return item.is_string() && item.as_string().substr(0, item.as_string().find(':')) == map.id;
          });
      // A late map that did show something of this kind is not listed; for a native map
      // lookup_native has then already added its "partial" line.
      if (!showed) kinds.push_back(kind);
    }
    if (!kinds.empty()) unread.emplace_back(&map, std::move(kinds));
  }
  if (unread.empty()) return lines;
  lines.emplace_back(label(args.language, "unread"));
  // The limit counts maps, not lines: a project late for both kinds takes two lines but one place.
  // With 5 unread maps, 3 are listed and the closing line counts 2.
  for (std::size_t i = 0; i < unread.size() && i < NAMED; ++i) {
    const auto& [map, kinds] = unread[i];
    // A native map's command names no kind, so one line is enough although both kinds may be late.
    if (map->source) {
      std::vector<std::string> words;
      for (const Value& part : map->source->find("command")->as_array())
        words.push_back(core::config::quoted(part.as_string()));
      words.push_back("find");
      words.push_back(core::config::quoted(*word));
      lines.push_back(base::percent_format("   %s \u00b7 %s", {map->id, base::text::join(words, " ")}));
      continue;
    }
    for (std::string_view kind : kinds) {
      // cmd_text gets the text with its placeholders still in it; the quoted values are filled in
      // afterwards and so do not pass through it.
      const std::string command = base::percent_format(
          core::config::cmd_text(std::string(core::config::MODULE_COMMAND) + " %s find %s --project %s"),
          {std::string(kind), core::config::quoted(*word), core::config::quoted(map->id)});
      lines.push_back(base::percent_format("   %s \u00b7 %s", {map->id, command}));
    }
  }
  if (unread.size() > NAMED) {
    lines.push_back(
        base::percent_format(label(args.language, "unread-more"), {static_cast<std::int64_t>(unread.size() - NAMED)}));
  }
  return lines;
}

std::vector<std::string> record_names(const std::vector<core::config::Project>& projects,
                                      const std::vector<base::json::Value>& sources, const core::hook::Clock& clock,
                                      double deadline) {
  std::set<std::string> names;
  std::vector<std::pair<std::filesystem::path, const Value*>> files;
  // The null source marks a project file, which decides below how its text is read.
  for (const core::config::Project& project : projects) files.emplace_back(maps_file(project), nullptr);
  for (const Value& source : sources) files.emplace_back(*source.string_at("path"), &source);
  for (const auto& [path, source] : files) {
    // The clock is checked between files only: one that is begun is read and walked to its end.
    if (clock() > deadline) break;
    try {
      const mapfile::mapdata::MapText file = mapfile::mapdata::read_text(path, mapfile::cards::MAP_MAX);
      if (file.state != mapfile::mapdata::FileState::ok) continue;
      std::vector<std::optional<Value>> blocks;
      if (source) {
        blocks.emplace_back(_native_data(file.text, *source));
      } else {
        // Both blocks are cut before either is walked, so an exception from either cut leaves this
        // file without any names.
        blocks.push_back(mapfile::mapdata::cut(file.text, "fact"));
        blocks.push_back(mapfile::mapdata::cut(file.text, "plan"));
      }
      for (const std::optional<Value>& block : blocks) {
        if (block && block->is_object()) add_names(*block, names);
      }
    } catch (const std::exception&) {
      // Markers, JSON or nesting at fault: the names already taken from this file stay.
    }
  }
  return {names.begin(), names.end()};
}

}  // namespace maps::hints::hint_sources
