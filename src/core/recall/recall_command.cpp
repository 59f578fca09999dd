#include "core/recall/recall_command.hpp"

#include <string>

#include "base/errors.hpp"
#include "core/hint/hint_texts.hpp"
#include "core/hint/hook.hpp"
#include "core/hook/hook_output.hpp"
#include "core/recall/recall_list.hpp"
#include "core/recall/why.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"

namespace core::recall {
namespace {

// The usage, told by the entry on standard error, and 2.
[[noreturn]] void refuse() { throw base::UsageError(hint::usage()); }

}  // namespace

int run(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd,
        const std::optional<platform::Environment>& env, const hook::Upkeep& upkeep) {
  const platform::Environment environment = env ? *env : platform::env_snapshot();
  const std::string first = argv.empty() ? "" : argv[0];
  hook::FdStream out(stdout_fd);
  const bool is_help = !argv.empty() && (first == "-h" || first == "--help" || first == "help");
  // A terminal where the event should come would keep the hook waiting for a person.
  const bool is_hook = !is_help && first != "list" && first != "why" && !platform::is_terminal(stdin_fd);
  if (!is_hook && upkeep) upkeep();
  if (is_help) {
    (void)hook::_say(out, {hint::usage()});
    return 0;
  }
  const std::vector<std::string> rest(argv.empty() ? argv.end() : argv.begin() + 1, argv.end());
  if (first == "list") return _list(rest, stdout_fd, environment);
  if (first == "why") return why_command(rest, environment, stdout_fd);
  if (!is_hook) refuse();
  try {
    hint::_hook(argv, stdin_fd, out, environment, {}, upkeep);
  } catch (...) {
    // the hook never fails the assistant
  }
  return 0;
}

}  // namespace core::recall
