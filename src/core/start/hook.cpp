// core/start/hook.cpp
#include "core/start/hook.hpp"

#include <string>

#include "base/errors.hpp"
#include "core/hint/start_index.hpp"
#include "core/start/answer.hpp"
#include "core/start/start_texts.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"

namespace core::start {
namespace {

// The start log's folder under the data folder.
constexpr std::string_view LOG_FOLDER = "start";

// A row of the late path gets no fields beyond its result, reason and time.
constexpr hint::HookKind START{HARD, LOOK, "start", "SessionStart", LOG_FOLDER, nullptr, nullptr};

}  // namespace

void _hook(const std::vector<std::string>& argv, int stdin_fd, hint::HookStream& stdout,
           const platform::Environment& env, const hint::Stop& stop) {
  hint::run_hook(START, argv, stdin_fd, stdout, env, stop, [](const hint::HookTurn& turn) {
    StartCall call;
    call.assistant = turn.assistant;
    call.cfg = turn.cfg;
    call.env = turn.env;
    call.spawn = [&env = turn.env](const config::Config& given) -> std::optional<std::string> {
      return hint::start_index(given, env);
    };
    call.say = turn.say;
    call.started = turn.started;
    call.row = &turn.row;
    (void)answer(turn.event, call);
  });
}

int run(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd,
        const std::optional<platform::Environment>& env) {
  const platform::Environment environment = env ? *env : platform::env_snapshot();
  hint::FdStream out(stdout_fd);
  if (!argv.empty() && (argv[0] == "-h" || argv[0] == "--help" || argv[0] == "help")) {
    (void)hint::_say(out, {std::string(USAGE)});
    return 0;
  }
  // A terminal where the event should come would keep the hook waiting for a person.
  if (platform::is_terminal(stdin_fd)) throw base::UsageError(std::string(USAGE));
  try {
    _hook(argv, stdin_fd, out, environment);
  } catch (...) {
    // the hook never fails the assistant
  }
  return 0;
}

}  // namespace core::start
