// maps/mapfile/cards.hpp
//
// The card index: for the words of a question, which records of a project's Fact Map they
// name as whole words, each given as a card with its review state and the open Plan Map work
// on it. Reads the maps file it is given under the size limit, parses only what it needs and
// changes nothing. Turning cards into hint lines is the map side of the hint's affair.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/hint/names.hpp"
#include "maps/mapfile/mapdata.hpp"

namespace maps::mapfile::cards {

inline constexpr std::uint64_t MAP_MAX = mapdata::MAP_MAX;
inline constexpr auto DONE = mapdata::CLOSED;

// The card-name tests, which the map hint sources reach through the card index.
using core::hint::names::is_number;
using core::hint::names::is_task;
using core::hint::names::stands_in;

struct Found {
  std::string_view status;  // "ok", "big" (over MAP_MAX, not opened) or "bad"
  // Word as given -> its cards in walk order; the words in the order they got a first card.
  // Each card: {"id", "name", ["review"], "work", "open", "undone"}.
  base::json::Value found = base::json::Value::object();
};

// The cards that `words` name in the Fact Map of the maps file at `path`. Each Fact number
// counts on its first record in walk order only. "work", "open" and "undone" are null when the
// Plan Map cannot be read. Throws base::json::ParseError for a map nested deeper than the JSON
// reader allows; every other failure is a status.
Found of(const std::filesystem::path& path, const std::vector<std::string>& words);

struct Work {
  std::int64_t total = 0;
  std::int64_t open = 0;
  base::json::Value undone = base::json::Value::array();  // {"id", "name", "status"} in walk order
};

// Fact number -> the Plan Map records that touch it (a number listed twice by one record counts
// once), from the Plan Map's root object.
std::map<std::string, Work> _work(const base::json::Value& plan);

// The `recall list` command for the first file-like token of a record's name (its edges
// stripped of brackets, quotes and punctuation, and of any folder before a "/"), or none
// when `name` is not a text or has no such token.
std::optional<std::string> archive_command(const base::json::Value& name);

}  // namespace maps::mapfile::cards
