// core/hint/rules.hpp
//
// The hint's rule set and its time limits: the fixed settings that the question reading, the
// selection, the pipeline and the hint log share, with the version the log rows name. Each
// reader takes the entries it needs; a caller may pass its own rule set where a function takes
// one (the tests do, to switch a step off).
//
// The switches are enums, so that a reader can only test for a value a switch has: a misspelt
// one does not compile.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/hook/cards.hpp"

namespace core::hint {

// A step of the question reading that runs (use) or is switched off (ignore).
enum class Step { use, ignore };
enum class Telling { require, any };      // require: a finding needs a telling state word near its words
enum class Own { alone, with };           // with: a further combination is weighed beside those held
enum class Reply { always, back, tied };  // back, tied: reply names need the question to point back
enum class Thanks { silent, ignore };     // ignore: thanks are not looked for
enum class Wide { always, asked };        // asked: wide combinations only when states are asked

struct Rules {
  std::string_view version;
  std::size_t max_terms;  // search terms of a question that are kept
  std::size_t hi;         // records above which a word combination is wide
  std::size_t keep;       // findings one hint keeps
  std::size_t win;        // words on each side of a mention that are read for states
  std::size_t near;       // characters within which the words of a combination stand together
  Telling events;
  Step asked;   // ignore: the question's asked states are not read
  Step before;  // ignore: the previous question's terms are never used
  Own own;
  Reply reply;
  Step reply_context;  // ignore: no previous question for the reply, no start names
  Step turn;           // ignore: a change of subject is not looked for
  Thanks thanks;
  std::size_t scan;  // newest records of a combination read for their states
  Wide wide;
  hook::Cards cards;
  Step atlas;  // ignore: no atlas names and no card numbers (never set here)
};

inline constexpr Rules RULES{
    .version = "23",
    .max_terms = 6,
    .hi = 50,
    .keep = 2,
    .win = 10,
    .near = 300,
    .events = Telling::require,
    .asked = Step::use,
    .before = Step::use,
    .own = Own::alone,
    .reply = Reply::always,
    .reply_context = Step::use,
    .turn = Step::use,
    .thanks = Thanks::silent,
    .scan = 1000,
    .wide = Wide::always,
    .cards = hook::Cards::independent,
    .atlas = Step::use,
};

// Time limits of one hint call, in seconds on the monotonic clock.
inline constexpr double LOOK = 1.0;  // the call's budget: its deadline is the hook's start + LOOK
inline constexpr double HARD = 1.3;  // the hook's watchdog ends a call that is still running
// The word-match hint and the map lookup together: the lookup may take what the word hint left.
inline constexpr double MAP_LOOKUP = 0.3;
inline constexpr double ATLAS_NAMES = 0.1;  // gathering the names of the map records for atlas terms

}  // namespace core::hint
