// maps/hints/hint_sources_native_maps.hpp
//
// Native maps: maps that another tool keeps in a file of its own and edits with its own
// command-line program, registered in the configuration's map_sources. Read only: the catalog
// of their tools' commands, the data block of a native map file, and the map hint's search of
// one native map. The project maps' search lives in maps/hints/hint_sources_project_lookup.hpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/hook/hint_features.hpp"
#include "maps/hints/hint_sources_project_lookup.hpp"

namespace maps::hints::hint_sources {

// "plan" for a source of format "works", else "fact".
std::string_view native_kind(const base::json::Value& source);

// One catalog entry per source, in order: {"id", "name", "path", "kind", "commands": {"find",
// "get", "manifest", "check"}}, each command the source's own tool words and the verb, every
// word quoted for a POSIX shell. Reads no file.
base::json::Value native_catalog(const std::vector<base::json::Value>& sources);

// The root object of the data block of a native map file's `text`, between the markers of the
// source's format tag (WORKS or ATLAS). Throws base::ValueError ("map markers" unless each
// marker stands exactly once, "map root" for a value that is no object, and for an end marker
// before the start or a block that does not parse); a block nested deeper than the JSON reader
// allows throws its base::json::ParseError. Never gives a partial tree.
base::json::Value _native_data(std::string_view text, const base::json::Value& source);

// Searches the native map `source` for the terms of `args` until `deadline` on its clock. The
// log holds one member, the map's kind, whose entry carries "native": true. A map that cannot
// be searched never fails the call: its entry says "late", "big" or "bad". Throws only for a
// source without a text "id", "name" or "path" (the configuration guarantees them).
MapLookup lookup_native(const base::json::Value& source, const core::hook::hint_features::LookupArgs& args,
                        double deadline);

}  // namespace maps::hints::hint_sources
