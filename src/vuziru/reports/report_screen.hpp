// vuziru/reports/report_screen.hpp
//
// The report screen of the hybrid build: the free report screen (core/report/report.hpp)
// rewritten for the hybrid installation, its package and its account, with each assistant's
// hooks judged against the hook command this installation writes, and ending in the state of
// the automatic reports. Reading that state under reports.lock belongs to the usage reporter
// (vuziru/reports/reports.hpp); this module only puts it into words. Nothing here writes or sends.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vuziru::reports {

// One error entry that an automatic report would carry now: an entry of the report state's
// "errors" that passed the error filter of the report message.
struct WaitingError {
  std::string command;
  std::string kind;
  std::string where;
  long long n = 0;
};

// What the report state tells the end of the screen.
struct StateSeen {
  bool busy = false;                 // another process holds reports.lock: nothing below is read
  std::vector<WaitingError> errors;  // the errors of an automatic report made now, in order
  bool automatic = false;            // the state's "auto" is true
  std::optional<double> sent;        // the state's "sent", seconds since the epoch, when present and not 0
};

// Reads the report state once: takes reports.lock without waiting and gives it back before it
// returns, also when it throws. A throw ends the screen in "reports: cannot be told (<Kind>)".
using SeeState = std::function<StateSeen()>;

// The command at the head of the hook commands the hybrid installation writes for the program
// folder `target`: the path of its executable, quoted as a command line names it.
std::string hook_command(const std::string& target);

// The lines of the hybrid report screen, in English, each without a line end; the head line
// says the screen is sent only with --send. Widens the hook patterns for the rest of the
// process first (core::connect::widen_patterns), so the assistants' lines count the hybrid
// installation's hooks as the program's own. Throws only what the free screen's frame or the
// places of the installation let through.
std::vector<std::string> screen(const SeeState& see_state);

}  // namespace vuziru::reports
