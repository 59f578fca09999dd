// maps/hints/hint_sources.hpp
//
// The map hint sources: for the terms of a person's question, the records of the project maps
// and of the registered native maps that name them, ordered and turned into the map lines of
// the hint. This part holds what the lookups share: the line texts, where the terms stand in a
// record's fields, the scores of one search, the dedupe keys of what was shown, the words of a
// follow-up search and the card numbers a question asks for. Nothing here reads a file, a
// clock or a setting. The whole-word test itself lives in core/hint/names.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "core/hook/told.hpp"

namespace maps::hints::hint_sources {

// Records the lines of one map name one by one before one line sums up the rest; also the
// unread maps listed one by one.
inline constexpr std::size_t NAMED = 3;
// The most words in a follow-up search.
inline constexpr std::size_t MORE_FINDS = 3;
// A long field's whole-word test reads this many characters while the term occurs more than
// FIT_TRIES times in it.
inline constexpr std::size_t FIT_READ = 20000;
inline constexpr std::size_t FIT_TRIES = 1000;
// A term's weight by the place of the field it stands in: 0, 1, 2, 3 and beyond.
inline constexpr std::array<double, 4> WEIGHT = {1.0, 0.5, 0.4, 0.25};

// The text of the map hint line `key` in `language` ("en" or "ru"). Keys: "fact", "plan",
// "status", "more", "more-command", "more-some", "partial", "no-command", "unread",
// "unread-more". Throws std::out_of_range for another language or key.
std::string_view label(std::string_view language, std::string_view key);

// Where each term stands: term -> the 0-based place of the first field it stands in, in the
// order the terms were placed.
using Places = std::vector<std::pair<std::string, std::int64_t>>;

// Whether any folded term occurs in a folded field as a plain substring: the cheap test that
// decides whether a field is looked at further.
class Candidate {
 public:
  explicit Candidate(std::vector<std::string> folded) : m_folded(std::move(folded)) {}
  bool occurs_in(std::string_view low) const;

 private:
  std::vector<std::string> m_folded;
};

// The places of `terms` (with their case-folded forms `folded`, in the same order) in one
// record's `fields`; a field that is not a text keeps its place number. Empty when
// `candidate` is null (a question without terms).
Places stood(const std::vector<std::string>& terms, const std::vector<std::string>& folded,
             const std::vector<base::json::Value>& fields, const Candidate* candidate);

// The scores of the records of one search, in the order of `found`: per term the weight of its
// place divided by the number of these records it stands in, summed exactly and rounded to 9
// decimals.
std::vector<double> fit(const std::vector<Places>& found);

// The smallest place of `words`; 0 when it is empty.
std::int64_t nearest(const Places& words);

// The dedupe key of a shown record: `key`, "~" and _mark of its terms sorted by code point.
std::string counted(std::string_view key, const Places& words);
std::string counted(std::string_view key, std::vector<std::string> words);

// The first 16 hex digits of the SHA-256 of the terms as a JSON list ("[\"abc\"]", ASCII
// escapes). The last 512 distinct lists are kept for the process.
std::string _mark(const std::vector<std::string>& words);

struct RestWords {
  std::vector<std::string> chosen;  // at most `limit` terms a command may carry
  std::size_t reached = 0;          // entries of `rest` that hold one of them
};

// The words of a follow-up search for the further matches `rest` (each the terms standing in
// one match): each chosen word the one shared by most matches no earlier word reaches, ties to
// the word met first.
RestWords rest_words(const std::vector<std::vector<std::string>>& rest, std::size_t limit = MORE_FINDS);

// The bare card numbers of `numbers` ("F12", or "project:F12" split at the last ":") that
// belong to `project`; with no project only the numbers without an owner.
std::set<std::string> wanted_ids(const std::vector<std::string>& numbers, const std::optional<std::string>& project);

// ---- Shared by the lookups ------------------------------------------------------------------

// The SHA-256 hex of json.dumps(value, sort_keys=True): ASCII escapes, ", " and ": ". The
// signatures and group keys the hint keeps for a chat are made with it, a stored format.
std::string json_digest(const base::json::Value& value);

// The signature of a map record: json_digest of [realpath, the record without "children"].
std::string record_signature(std::string_view realpath, const base::json::Value& record);

// Whether `told` holds exactly [signature] under `key`.
bool has_receipt(const core::hook::Told& told, std::string_view key, const std::string& signature);

// The terms of each further match that may go into a suggested search command: those the
// display function `shown` leaves as they are (a word it would mask must not be printed).
std::vector<std::vector<std::string>> command_ways(const std::vector<std::vector<std::string>>& ways,
                                                   const std::function<std::string(std::string_view)>& shown);

// The summary line of `rest` further matches for the chosen follow-up words and their
// commands (`finds`, one per chosen word): "more" without words, "more-command" when they
// reach every match, else "more-some".
std::string more_line(std::string_view language, std::size_t rest, const RestWords& words,
                      const std::vector<std::string>& finds);

}  // namespace maps::hints::hint_sources
