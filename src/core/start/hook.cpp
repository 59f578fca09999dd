// core/start/hook.cpp
#include "core/start/hook.hpp"

#include <string>

#include "base/errors.hpp"
#include "core/hint/answer.hpp"
#include "core/index/start_index.hpp"
#include "core/start/answer.hpp"
#include "core/start/start_texts.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"

namespace core::start {
namespace {

// The start log's folder under the data folder.
constexpr std::string_view LOG_FOLDER = "start";

// A row of the late path gets no fields beyond its result, reason and time.
constexpr hook::HookKind START{HARD, LOOK, "start", "SessionStart", LOG_FOLDER, nullptr, nullptr, &hint::spoken};

}  // namespace

void _hook(const std::vector<std::string>& argv, int stdin_fd, hook::HookStream& stdout,
           const platform::Environment& env, const hook::Stop& stop, const hook::Upkeep& upkeep) {
  hook::run_hook(START, argv, stdin_fd, stdout, env, stop, upkeep, [](const hook::HookTurn& turn) {
    StartCall call;
    call.assistant = turn.assistant;
    call.cfg = turn.cfg;
    call.env = turn.env;
    call.spawn = [&env = turn.env](const config::Config& given) -> std::optional<std::string> {
      return index::start_index(given, env);
    };
    call.say = turn.say;
    call.started = turn.started;
    call.row = &turn.row;
    (void)answer(turn.event, call);
  });
}

int run(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd,
        const std::optional<platform::Environment>& env, const hook::Upkeep& upkeep) {
  const platform::Environment environment = env ? *env : platform::env_snapshot();
  hook::FdStream out(stdout_fd);
  const bool is_help = !argv.empty() && (argv[0] == "-h" || argv[0] == "--help" || argv[0] == "help");
  // A terminal where the event should come would keep the hook waiting for a person.
  const bool is_hook = !is_help && !platform::is_terminal(stdin_fd);
  if (!is_hook && upkeep) upkeep();
  if (is_help) {
    (void)hook::_say(out, {usage()});
    return 0;
  }
  if (!is_hook) throw base::UsageError(usage());
  try {
    _hook(argv, stdin_fd, out, environment, {}, upkeep);
  } catch (...) {
    // the hook never fails the assistant
  }
  return 0;
}

}  // namespace core::start
