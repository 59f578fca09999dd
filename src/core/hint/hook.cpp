// core/hint/hook.cpp
#include "core/hint/hook.hpp"

#include <optional>
#include <string>

#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "core/hint/answer.hpp"
#include "core/hint/rules.hpp"
#include "core/hook/hint_features.hpp"
#include "core/hook/hint_log.hpp"
#include "core/index/start_index.hpp"

namespace core::hint {
namespace {

using base::json::Value;

void nothing_shown(Value& row) { row.set("shown", Value::array()); }
void partial(Value& row) { row.set("partial", true); }

// The frame, run_hook, gets the behaviour special to this hook as plain function pointers, which
// lets the whole description be a compile-time constant.
constexpr hook::HookKind HINT{HARD,           LOOK,     "recall", "UserPromptSubmit", hook::LOG_FOLDER,
                              &nothing_shown, &partial, &spoken};

}  // namespace

void _hook(const std::vector<std::string>& argv, int stdin_fd, hook::HookStream& stdout,
           const platform::Environment& env, const hook::Stop& stop, const hook::Upkeep& upkeep) {
  hook::run_hook(HINT, argv, stdin_fd, stdout, env, stop, upkeep, [](const hook::HookTurn& turn) {
    const std::optional<std::string> asked = hook::hint_features::write_request_line(turn.event, turn.cfg);
    // The request line goes out before the hint is worked out. None and an empty string both print
    // nothing, and the result of _say is dropped, so the hint is still tried afterwards.
    if (asked && !asked->empty()) (void)hook::_say(turn.out, config::hook_lines({*asked}, turn.cfg.language));

    AnswerCall call;
    call.assistant = turn.assistant;
    call.cfg = turn.cfg;
    // An empty TALKS_CACHE counts as not set and leaves call.cache at its default.
    if (const auto it = turn.env.find("TALKS_CACHE"); it != turn.env.end() && !it->second.empty()) {
      call.cache = it->second;
    }
    // The environment is captured by reference, so this function must not be kept beyond the turn.
    call.spawn = [&env = turn.env](const config::Config& given) -> std::optional<std::string> {
      return index::start_index(given, env);
    };
    call.say = turn.say;
    call.started = turn.started;
    // A pointer, so that answer writes into the turn's own row and not into a copy.
    call.row = &turn.row;
    (void)answer(turn.event, call);
  });
}

}  // namespace core::hint
