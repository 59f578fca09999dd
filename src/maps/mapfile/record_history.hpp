// maps/mapfile/record_history.hpp
//
// The canonical bytes of a JSON value and their SHA-256, the fingerprint that a Fact Map
// record's review stamp carries as its `sha`. The stamp is made by the map tools outside this
// program, so the form is a wire format: Python's json.dumps(value, sort_keys=True,
// separators=(",", ":")) with ASCII escapes, byte for byte. Judging stamps lives in
// maps/mapfile/fact_review.hpp.
#pragma once

#include <string>

#include "base/json.hpp"

namespace maps::mapfile::record_history {

// The canonical JSON text of `fields`: members sorted by code point at every depth, no white
// space, every character outside U+0020..U+007E escaped (\u00e9, astral characters as a
// surrogate pair, a lone surrogate as itself), integers exact at any size, other numbers as
// Python's repr of the double, NaN and the infinities as words. Pure ASCII.
std::string encoded(const base::json::Value& fields);

// The SHA-256 of encoded(fields) as 64 lower-case hex digits.
std::string digest(const base::json::Value& fields);

}  // namespace maps::mapfile::record_history
