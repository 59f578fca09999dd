// core/hint/rules.hpp
//
// The hint's rule set: the fixed settings that the word matching, the selection and the hint
// log share, with the version the log rows name. Each reader takes the entries it needs; a
// caller may pass its own value in place of an entry where a function takes one.
#pragma once

#include <cstddef>
#include <string_view>

namespace core::recall {

struct Rules {
  std::string_view version;
  std::size_t max_terms;   // search terms of a question that are kept
  std::size_t win;         // words on each side of a mention that are read for states
  std::size_t near;        // characters within which the words of a combination stand together
  std::size_t hi;
  std::size_t keep;
  std::size_t scan;
  std::string_view wide;
  std::string_view own;
  std::string_view events;
};

inline constexpr Rules RULES{
    .version = "23",
    .max_terms = 6,
    .win = 10,
    .near = 300,
    .hi = 50,
    .keep = 2,
    .scan = 1000,
    .wide = "always",
    .own = "alone",
    .events = "require",
};

}  // namespace core::recall
