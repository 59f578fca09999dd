// platform/stop_signals.hpp
//
// Asking a long-running command to stop: the termination and interrupt signals only set a
// flag, so work under way runs to its end, and a wait between two pieces of work ends at
// once when the flag is set.
#pragma once
#include <cstdint>

namespace platform {

// Installs the handlers of SIGTERM and SIGINT for the rest of the process. Throws
// OsError("pipe2"/"sigaction").
void catch_stop_signals();

// Whether a stop signal has come since catch_stop_signals().
bool is_stop_requested() noexcept;

// Waits up to `timeout_ms` for a stop signal; gives whether one came (also one that came
// before the call).
bool wait_for_stop(std::int64_t timeout_ms);

}  // namespace platform
