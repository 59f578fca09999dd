// core/recall/snippets.hpp
//
// The snippet `recall list` shows for each record it lists: about PIECE characters of the
// record's text around the place where the searched words stand (where the asked work state
// is told near them, when one is asked), cut at sentence or word edges, secrets masked, and
// "…" where text was cut off. Finding the records is core/recall/listing.hpp's; the word tests
// are core/hint/word_match.hpp's.
//
// Positions count characters of the cleaned text. Nothing here keeps state; any thread may
// call these.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::recall {

inline constexpr std::size_t PIECE = 200;             // characters of the snippet window before its edges move
inline constexpr std::size_t LEAD = 70;               // characters shown before the anchor word
inline constexpr std::size_t SNAP = 24;               // how far an edge may move to a sentence or word edge
inline constexpr std::u32string_view STOPS = U".!?";  // characters that end a sentence

// The snippet of `text` for the lower-cased search `words`: the text with secrets masked
// (the built-in rules and the list in the file `secrets`), non-printable characters other than
// white space dropped and every run of white space made one blank, then a window of about
// PIECE characters around the first mention of the rarest present word around which `state`
// is told (with no state: any state; failing that its first mention), moved to sentence and
// word edges, with "…" before and after where text was left out, and the listed secrets masked
// again. `win` and `near` are the rules of the same names. An empty text gives "". Throws only
// what the masking throws.
std::string _piece(std::string_view text, const std::vector<std::u32string>& words,
                   const std::optional<std::string>& state, std::size_t win, const std::string& secrets,
                   std::optional<std::size_t> near = std::nullopt);

// The window [a, b) of `clean` moved to edges: a start inside a word moves to a sentence start
// at most SNAP characters on (never past the anchor `at`), else back to the start of the cut
// word when that is at most SNAP back, else forward to the next word before the anchor, and the
// end is then set PIECE characters on; an end inside the text moves back to a sentence end at
// most SNAP characters back (not before `name_end`, the end of the anchor word), else, when it
// falls inside a word, back to the last blank after `name_end` or, when there is none, forward
// to the next blank or the end of the text. `at` and `name_end` are 0 when there is no anchor.
std::pair<std::size_t, std::size_t> _edges(std::u32string_view clean, std::size_t a, std::size_t b, std::size_t at,
                                           std::size_t name_end);

}  // namespace core::recall
