// core/connect/connections_refresh.hpp
//
// Puts stale hooks right at the start of commands, unasked: every assistant of the
// installation record whose settings file lacks our hooks, names another launcher, or lost
// Claude Code's retention is connected again, with a dated copy of each file changed. A
// problem becomes one line on standard error; the command goes on. It works under the
// record's lock (core/connect/connections_record.hpp) and does nothing while another holds it.
#pragma once

namespace core::connect::connections {

// Whether the command that follows may wait for the Codex client. A hook has its own deadline
// and may not: the position repair after a rewritten hooks.json then runs in a background
// copy of the program (codex_positions) instead.
enum class Waiting { allowed, not_allowed };

// The refresh; nothing happens until the program's command is fixed, without a record, or
// with a record of another installation.
void refresh(Waiting waiting = Waiting::allowed);

// The command word of the background position repair, and its run: the Codex connection step
// for the recorded launcher, when the record is this installation's and Codex is connected.
// Its lines go to standard error. Never throws.
inline constexpr const char* CODEX_POSITIONS = "_codex-positions";
void codex_positions();

}  // namespace core::connect::connections
