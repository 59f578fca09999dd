// A stand-in for the hint hook, for timing the hint as a whole process (hint_bench.sh): reads
// the UserPromptSubmit event from stdin (at most EVENT_MAX bytes), loads the configuration
// (TALVONIX_CONFIG), answers with core::recall::answer, writing each line to stdout as it is
// handed over, and appends the call's row to the hint log. It has no watchdog and no late
// path; whatever goes wrong still ends in exit code 0, as a hook's does.
//
//   hint_probe [claude|codex] < EVENT
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/hint/answer.hpp"
#include "core/hint/hint_log.hpp"
#include "core/hint/rules.hpp"

namespace {

std::string read_event() {
  std::string text;
  char chunk[65536];
  while (text.size() < core::recall::EVENT_MAX) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, stdin);
    if (got == 0) break;
    text.append(chunk, got);
  }
  if (text.size() > core::recall::EVENT_MAX) text.resize(core::recall::EVENT_MAX);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    base::json::Value event;
    try {
      event = base::json::parse(read_event());
    } catch (const base::json::Error&) {
      event = base::json::Value();  // not an event: answer() says so in the row
    }
    core::recall::AnswerCall call;
    if (argc > 1) call.assistant = argv[1];
    try {
      call.cfg = core::recall::spoken(core::config::load(), event);
    } catch (const core::config::ConfigError&) {
      // answer() meets the same error and logs it; without a configuration there is no log
    }
    call.say = [](const std::vector<std::string>& lines) {
      for (const std::string& line : lines) {
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fputc('\n', stdout) == EOF) {
          return false;
        }
      }
      return std::fflush(stdout) == 0;
    };
    const core::recall::Answer answer = core::recall::answer(event, call);
    core::recall::write_log(call.cfg ? &*call.cfg : nullptr, answer.row);
  } catch (...) {
    // A hook gives the empty answer and exit code 0 whatever happened.
  }
  return 0;
}
