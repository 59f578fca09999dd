// maps/mapfile/record_history.cpp
#include "maps/mapfile/record_history.hpp"

#include "base/digest.hpp"

namespace maps::mapfile::record_history {

// Serialises a JSON value with the library's canonical dump and hashes exactly that text, so
// values with equal canonical text share one digest.
std::string encoded(const base::json::Value& fields) { return base::json::dump_canonical(fields); }

std::string digest(const base::json::Value& fields) {
  return base::digest::hex_digest(base::digest::Algorithm::sha256, encoded(fields));
}

}  // namespace maps::mapfile::record_history
