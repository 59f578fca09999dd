// maps/record_history.cpp
#include "maps/record_history.hpp"

#include "base/digest.hpp"

namespace maps::record_history {

// Spells out the canonical form as dump options, sorted keys, ASCII only and no spaces, so the
// order of an object's members cannot change the hash digest takes.
std::string encoded(const base::json::Value& fields) {
  base::json::DumpOptions options;
  options.ensure_ascii = true;
  options.sort_keys = true;
  options.item_separator = ",";
  options.key_separator = ":";
  options.allow_nan = true;
  return base::json::dump(fields, options);
}

std::string digest(const base::json::Value& fields) {
  return base::digest::hex_digest(base::digest::Algorithm::sha256, encoded(fields));
}

}  // namespace maps::record_history
