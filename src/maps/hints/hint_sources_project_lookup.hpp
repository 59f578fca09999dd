// maps/hints/hint_sources_project_lookup.hpp
//
// The map hint's search of one project's maps file: the Fact Map, then the Plan Map, for the
// records whose name (a plan's description too) holds a term of the question, those the
// question names by card number and the plans that touch a matched fact; ordered, stripped of
// what the chat was already told or the assistant has seen, and written as at most NAMED
// record lines per map with one line for the rest. Reports per kind what it did, a stored
// format of the hint log. Never writes the file. The search across projects and native maps
// lives in maps/hints/hint_sources_lookup_all.hpp; the scores and marks in maps/hints/hint_sources.hpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "core/hook/hint_features.hpp"

namespace maps::hints::hint_sources {

// Dedupe key -> receipt (a one-element list holding a signature), in the order given; a key
// given twice keeps its first place and its last receipt.
using Receipts = std::vector<std::pair<std::string, std::vector<std::string>>>;
void put_receipt(Receipts& receipts, std::string key, std::string signature);

struct MapLookup {
  std::vector<std::string> lines;
  Receipts receipts;
  base::json::Value log = base::json::Value::object();  // kind -> entry
};

// Searches the maps file at `path` (empty: nothing, and the log has no kinds) for the terms,
// told memory, display function, language, clock, seen and echo tests and card numbers of
// `args`, until `deadline` on its clock; `project` is the project's id, none for a maps file
// outside the configured projects. The Fact Map gets at most 0.1 s of it. A map that cannot
// be searched never fails the call: its entry says "late", "big" or "bad".
MapLookup lookup(const std::filesystem::path& path, const core::hook::hint_features::LookupArgs& args, double deadline,
                 const std::optional<std::string>& project);

}  // namespace maps::hints::hint_sources
