// maps/mapfile/fact_review.hpp
//
// Judges the review stamps of Fact Map records: the stamp (member "fact_review") says a record
// was reviewed against named evidence, for which content, in which review event, and how far
// its storage links were checked. Gives a record's fingerprint (what the stamp's `sha` must
// equal), the shape check of a stamp, the binding check of a record against its map, and the
// record's review state. Never writes a stamp: reviews go to the server through the map client.
// The canonical digest lives in maps/mapfile/record_history.hpp.
#pragma once

#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace maps::mapfile::fact_review {

inline constexpr std::string_view FIELD = "fact_review";

// The members a record's content leaves out: changing one never makes a stamp stale.
inline constexpr std::array<std::string_view, 12> SKIP = {FIELD,      "children",   "last_id",      "open",
                                                          "focus",    "looked",     "date_touched", "long_ok",
                                                          "short_ok", "hand_texts", "by_hand",      "sync_id"};

// The words a stamp's `dependencies` may give each direction.
inline constexpr std::array<std::string_view, 3> STATES = {"checked", "none", "unknown"};

// A Fact Map card number: "F" and a whole number from 1 without leading zeros.
bool is_number(const base::json::Value& value);

// The record's members in its order, less SKIP.
base::json::Value content(const base::json::Value& node);

// The review context of one Fact Map: its records by number (a later duplicate in walk order
// wins) and each number's storage neighbours. Holds pointers into the map it was made from,
// which must outlive it.
struct Context {
  std::map<std::string, const base::json::Value*> records;
  std::map<std::string, std::set<std::string>> neighbours;
};

// The context of the Fact Map whose root object is `data`. Made once per reading of a map.
Context context(const base::json::Value& data);

// The record's fingerprint: record_history::digest of {"record": content, "neighbours":
// {number: content or null, ...}}, 64 lower-case hex digits.
std::string fingerprint(const base::json::Value& node, const Context& ctx);

enum class Binding { loose, strict };

// The shape messages of the record's stamp in check order; empty without a stamp. With
// Binding::strict a storage record's `dependencies` must name writers and readers and an
// ordinary record's must be empty, and "none"/"checked" must agree with the record's lists.
std::vector<std::string> shape_errors(const base::json::Value& node, Binding binding = Binding::strict);

// One message for each record under `data` (itself included) that is no storage record and
// carries non-empty `writers` or `readers`, in walk order.
std::vector<std::string> arrow_errors(const base::json::Value& data);

// The binding messages of the record: its arrow check alone, then each `writers`/`readers`
// that is no list or names a missing or malformed number.
std::vector<std::string> binding_errors(const base::json::Value& node, const Context& ctx);

// "unreviewed", "invalid", "stale", "partial" or "reviewed". A stamp whose `sha` is out of date
// is "stale" before the stricter checks can make it "invalid".
std::string_view state(const base::json::Value& node, const Context& ctx);

}  // namespace maps::mapfile::fact_review
