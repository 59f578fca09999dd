// Calls of the two hooks timed against their hard deadlines, as the end-to-end tests that put a
// hook under a hostile or loaded machine make them: each hook's word, hard limit and log, a
// whole call's wall time, an event handed over late on a non-blocking pipe or never ended, and
// a log row without what differs from call to call.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "core/hint/rules.hpp"
#include "core/start/start_texts.hpp"
#include "support/sandbox.hpp"

namespace support {

struct HookLimits {
  std::string word;  // "recall" or "start"
  double hard_s;     // the watchdog's limit
  std::string log;   // below the data folder
};
inline const HookLimits HOOKS[] = {
    {"recall", core::hint::HARD, "recall/log.jsonl"},
    {"start", core::start::HARD, "start/log.jsonl"},
};
// How much later than its hard deadline a whole call may end: the process's start and exit,
// which no watchdog of its own covers.
inline constexpr double HOOK_SLACK_S = 0.3;

struct TimedRun {
  RunOutput run;
  double seconds = 0;  // wall time of the whole call
};

// Runs `call` (a function giving a RunOutput) and times it.
template <class Call>
TimedRun timed(Call&& call) {
  const auto begun = std::chrono::steady_clock::now();
  RunOutput run = std::forward<Call>(call)();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
  return {std::move(run), took.count()};
}

// Runs the free entry with these words on a pipe with O_NONBLOCK set, as a careless parent hands
// it over, and writes `event` into it `late` after the start: the first reads answer EAGAIN.
inline RunOutput run_with_late_input(const Sandbox& box, const std::vector<std::string>& words,
                                     const std::string& event, std::chrono::milliseconds late) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot make a pipe");
  std::thread late_writer([&] {
    std::this_thread::sleep_for(late);
    // The writing end is non-blocking too: a full pipe answers EAGAIN until the hook reads.
    for (std::size_t at = 0; at < event.size();) {
      const ssize_t wrote = ::write(ends[1], event.data() + at, event.size() - at);
      if (wrote > 0) {
        at += static_cast<std::size_t>(wrote);
      } else if (wrote < 0 && (errno == EAGAIN || errno == EINTR)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        break;  // the hook has gone: what it got is what the test sees
      }
    }
    ::close(ends[1]);
  });
  RunOutput run = box.run_core_on(words, ends[0]);
  late_writer.join();
  ::close(ends[0]);
  return run;
}

// Runs the free entry with these words on a pipe that holds `start`, the beginning of an event
// whose end never comes: the writing end stays open until the call has ended.
inline RunOutput run_with_unended_input(const Sandbox& box, const std::vector<std::string>& words,
                                        const std::string& start) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  if (::write(ends[1], start.data(), start.size()) != static_cast<ssize_t>(start.size())) {
    ::close(ends[0]);
    ::close(ends[1]);
    throw std::runtime_error("cannot write the start of the event");
  }
  RunOutput run = box.run_core_on(words, ends[0]);
  ::close(ends[0]);
  ::close(ends[1]);
  return run;
}

// A hook's log row without its time stamp and duration.
inline base::json::Value steady(base::json::Value row) {
  for (const char* key : {"ts", "ms"}) row.as_object().erase(key);
  return row;
}

}  // namespace support
