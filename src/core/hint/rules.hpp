// core/hint/rules.hpp
//
// The hint's rule set and its time limits: the fixed settings that the question reading, the
// selection, the pipeline and the hint log share, with the version the log rows name. Each
// reader takes the entries it needs; a caller may pass its own rule set where a function takes
// one (the tests do, to switch a step off).
//
// The switches are texts; an empty switch stands for a rule that is not set, which equals none
// of the values ("ignore", "with", "asked", "back", "tied", "independent") a reader tests for.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace core::recall {

struct Rules {
  std::string_view version;
  std::size_t max_terms;        // search terms of a question that are kept
  std::size_t hi;               // records above which a word combination is wide
  std::size_t keep;             // findings one hint keeps
  std::size_t win;              // words on each side of a mention that are read for states
  std::size_t near;             // characters within which the words of a combination stand together
  std::string_view events;      // "require": a finding needs a telling state word near its words
  std::string_view asked;       // "ignore": the question's asked states are not read
  std::string_view before;      // "ignore": the previous question's terms are never used
  std::string_view own;         // "with": a further combination is weighed beside those held
  std::string_view reply;       // "back" or "tied": reply names need the question to point back
  std::string_view reply_context;  // "ignore": no previous question for the reply, no start names
  std::string_view turn;        // "ignore": a change of subject is not looked for
  std::string_view thanks;      // "ignore": thanks are not looked for
  std::size_t scan;             // newest records of a combination read for their states
  std::string_view wide;        // "asked": wide combinations only when states are asked
  std::string_view cards;       // "independent": map lines from the map sources; "ignore": none
  std::string_view atlas;       // "ignore": no atlas names and no card numbers (never set here)
};

inline constexpr Rules RULES{
    .version = "23",
    .max_terms = 6,
    .hi = 50,
    .keep = 2,
    .win = 10,
    .near = 300,
    .events = "require",
    .asked = "use",
    .before = "use",
    .own = "alone",
    .reply = "always",
    .reply_context = "use",
    .turn = "use",
    .thanks = "silent",
    .scan = 1000,
    .wide = "always",
    .cards = "independent",
    .atlas = "",
};

// Time limits of one hint call, in seconds on the monotonic clock.
inline constexpr double LOOK = 1.0;   // the call's budget: its deadline is the hook's start + LOOK
inline constexpr double HARD = 1.3;   // the hook's watchdog ends a call that is still running
inline constexpr double GRACE = 0.1;  // the longest wait of each step of the late path

inline constexpr std::size_t EVENT_MAX = 4'194'304;  // bytes of a hook event that are read

// The hint was called wrongly; what() is the code: "unknown-assistant" or "not-an-event".
class BadCall : public std::runtime_error {
 public:
  explicit BadCall(const std::string& code) : std::runtime_error(code) {}
};

}  // namespace core::recall
