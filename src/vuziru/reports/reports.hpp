// vuziru/reports/reports.hpp
//
// The hybrid build's `report` command: the report screen (vuziru/reports/report_screen.hpp), the same
// screen sent to the developers with --send, the automatic reports shown or switched with
// `auto`, its help, and the hidden route of the report sender (--background). The usage
// reporter's state, counting and sending are vuziru/usage/reports_state.hpp, reports_note.hpp and
// reports_send.hpp; the lines it says, in both languages, vuziru/reports/reports_texts.hpp.
#pragma once
#include <string>
#include <vector>

#include "vuziru/reports/report_screen.hpp"

namespace vuziru::reports {

// The help, English only, with the command placeholder at the head of its usage lines.
extern const std::string HELP;

// The state of the automatic reports as the end of the screen tells it: reports.lock taken
// without waiting, the errors an automatic report would carry now. Throws what reading the
// state or building the report throws.
StateSeen see_state();

// The command with the words after `report`; gives the exit code: --background alone runs the
// sender; a help word alone prints HELP (0); `auto` with status, on or off (status when none)
// prints or switches (0); no words print the screen (0); --send alone prints the screen on
// standard output, sends it and tells on standard error that it went (0), or throws
// base::FinishedError with the "not-sent" text and 1 when it did not; anything else throws
// base::UsageError with the "words" text. A failure it does not handle (a report folder that
// cannot be made) passes on.
int main(const std::vector<std::string>& words);

}  // namespace vuziru::reports
