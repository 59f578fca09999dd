#include "core/cli/cli.hpp"

#include <algorithm>
#include <mutex>

#include "base/best_effort.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/options.hpp"
#include "core/backup/command.hpp"
#include "core/cli/exit.hpp"
#include "core/cli/texts.hpp"
#include "core/config/command_text.hpp"
#include "core/config/config.hpp"
#include "core/config/lang.hpp"
#include "core/config/output.hpp"
#include "core/connect/connections_refresh.hpp"
#include "core/hint/hint_state.hpp"
#include "core/hook/hint_features.hpp"
#include "core/recall/recall_command.hpp"
#include "core/release/daily.hpp"
#include "core/report/report.hpp"
#include "core/search/commands.hpp"
#include "core/setup/install_command.hpp"
#include "core/setup/native_prepare.hpp"
#include "core/start/hook.hpp"
#include "core/update/command.hpp"
#include "core/update/worker.hpp"
#include "platform/environment.hpp"
#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace core::cli {
namespace {

using base::json::Value;

std::mutex g_refresh_mutex;
std::function<void()> g_refresh;

// Puts stale hooks right before the command `first` runs: the hybrid build's replacement
// when one is set, else our own refresh, which never waits on the Codex client for a hook.
void refresh_connections(const std::string& first) {
  std::function<void()> refresh;
  {
    std::lock_guard lock(g_refresh_mutex);
    refresh = g_refresh;
  }
  if (refresh) {
    refresh();
    return;
  }
  const bool is_hook = first == "recall" || first == "start";
  connect::connections::refresh(is_hook ? connect::connections::Waiting::not_allowed
                                        : connect::connections::Waiting::allowed);
}

std::string dump_indented(const Value& value) {
  base::json::DumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  return base::json::dump(value, options);
}

// ---- The option parser of `where` ------------------------------------------------------------
// Words that reach it: "where ..." and any first word beginning with "-". They are read as the
// program always read them (Python's argparse with one optional sub-command).

const base::options::Parser& where_parser() {
  using base::options::Takes;
  static const base::options::Parser parser{
      .prog = "talvonix",
      .command_name = "command",
      .commands = {{.word = "where",
                    .help = "which project a folder belongs to, and where its chats and maps are",
                    .parser = {.prog = "",
                               .options = {{.name = "--cwd",
                                            .takes = Takes::one_value,
                                            .help = "the folder to ask about (default: the current one)"},
                                           {.name = "--json"}}}}}};
  return parser;
}

struct Parsed {
  bool has_command = false;
  WhereOptions options;
};

Parsed parse_where_words(const std::vector<std::string>& words) {
  const base::options::Reading reading = base::options::parse(where_parser(), words);
  if (config::output::told_help(reading)) throw base::ExitRequest{0};
  Parsed parsed;
  parsed.has_command = !reading.values.command().empty();
  if (const std::string* cwd = reading.values.value("--cwd")) parsed.options.cwd = *cwd;
  parsed.options.json = reading.values.has("--json");
  return parsed;
}

int print_help(const std::vector<std::string>& words) {
  const std::string language = config::spoken();
  config::output::print(config::help_text(usage(language), language));
  return words.empty() ? 2 : 0;
}

// `language` answers in JSON, and so does its failure to read or write the configuration:
// base::AnswerError, told by the entry as {"error": <text>} with 1.
int language_command(const std::vector<std::string>& words) {
  if (words.size() == 1) {
    config::Config cfg;
    try {
      cfg = config::load();
    } catch (const config::ConfigError& e) {
      throw base::AnswerError(e.what(), 1);
    }
    Value answer = Value::object();
    answer.set("language", cfg.language);
    answer.set("from", cfg.language_given ? "config" : "system");
    answer.set("system", std::string(config::lang::of_system()));
    answer.set("config", cfg.path ? *cfg.path : config::default_path(platform::env_snapshot()));
    answer.set("change", config::cmd("python3 -m talvonix language ru|en"));
    config::output::print(dump_indented(answer));
    return 0;
  }
  if (words.size() == 2 && (words[1] == "en" || words[1] == "ru")) {
    std::string path;
    try {
      path = config::set_language(words[1]);
    } catch (const config::ConfigError& e) {
      throw base::AnswerError(e.what(), 1);
    } catch (const platform::OsError& e) {
      throw base::AnswerError(platform::python_os_error_str(e), 1);
    }
    Value answer = Value::object();
    answer.set("ok", "language set");
    answer.set("language", words[1]);
    answer.set("config", path);
    config::output::print(dump_indented(answer));
    return 0;
  }
  throw base::UsageError("talvonix language: takes nothing, or one of en, ru");
}

bool is_one_of(const std::string& word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The runner folder of an update worker whose script was killed holds a whole copy of the
// program: install and uninstall clear such folders as a scheduling does. A configuration that
// cannot be read names no data folder, and nothing of this may stop the command.
void sweep_update_runners() {
  (void)base::best_effort([] { update::cleanup_workers(config::load()); });
}

}  // namespace

void set_connections_refresh(std::function<void()> refresh) {
  std::lock_guard lock(g_refresh_mutex);
  g_refresh = std::move(refresh);
}

std::string usage(std::string_view language) {
  return std::string(usage_text(language)) + hook::hint_features::cli_help();
}

int where(const WhereOptions& options) {
  const config::Config cfg = config::load();
  const std::string folder = options.cwd && !options.cwd->empty() ? *options.cwd : platform::current_folder().string();
  const Value d = cfg.as_dict(folder);
  if (options.json) {
    config::output::print(dump_indented(d));
    return 0;
  }
  if (const config::Project* project = cfg.project_for(folder)) {
    config::output::print("project: " + project->name + " (" + project->id + ")");
    config::output::print("  folder: " + project->root.value_or(""));
    config::output::print("  maps:   " + project->maps_dir);
  } else {
    config::output::print("project: none - " + platform::resolve_path(folder).string() +
                          " is not inside any project folder");
  }
  auto archives = cfg.archives;
  std::sort(archives.begin(), archives.end());
  for (const auto& [name, path] : archives) config::output::print("chats (" + name + "): " + path);
  if (cfg.path) {
    config::output::print("config: " + *cfg.path);
  } else {
    config::output::print("config: defaults, no file at " + config::default_path(platform::env_snapshot()));
  }
  return 0;
}

int main(const std::vector<std::string>& words) {
  config::started();
  const std::string first = words.empty() ? "" : words[0];
  // Before the map component and without a connection refresh: the update worker runs from a
  // copy of the program and must touch nothing but the update.
  if (first == "update") return update::run({words.begin() + 1, words.end()});
  if (const auto handled = hook::hint_features::run_command(words)) return *handled;
  if (words.empty() || is_one_of(first, {"-h", "--help", "help"})) return print_help(words);
  if (words.size() == 1 && (first == "--version" || first == "version")) {
    // The install's probe of a placed copy asks this; a test fails it here.
    platform::faults::point("version");
    config::output::print("talvonix " + std::string(RELEASE));
    return 0;
  }
  if (first == connect::connections::CODEX_POSITIONS) {
    connect::connections::codex_positions();
    return 0;
  }
  // The hidden preparation a fresh install runs in the placed copy, before the install writes
  // the settings files it has read: no connection refresh may touch them meanwhile.
  if (words.size() == 1 && first == "_prepare") return setup::native::prepare_worker();
  // The hooks refresh under their own watchdog (hook::run_hook): a settings file that hangs
  // or never ends must not keep the assistant waiting past the hook's deadline.
  if (!is_one_of(first, {"install", "uninstall", "backup", "restore", "report", "recall", "start"})) {
    refresh_connections(first);
  }
  if (first == "install" || first == "uninstall") {
    sweep_update_runners();
    return setup::run(first, {words.begin() + 1, words.end()});
  }
  if (std::find(std::begin(SEARCH), std::end(SEARCH), first) != std::end(SEARCH)) {
    const int code = search::run(words);
    if (first == "index" && code == 0) {
      // The upkeep after a by-hand index run; its failures are not the index run's.
      try {
        const config::Config cfg = config::load();
        // Every chat ever seen leaves a state file and its lock; month-old ones go here.
        (void)hint::sweep(cfg);
        hook::hint_features::background(cfg);
        (void)release::daily(cfg);
      } catch (const std::exception&) {
        // nothing to tell: the index itself is up to date
      }
    }
    return code;
  }
  if (first == "recall") {
    return recall::run({words.begin() + 1, words.end()}, 0, 1, std::nullopt, [&] { refresh_connections(first); });
  }
  if (first == "start") {
    return start::run({words.begin() + 1, words.end()}, 0, 1, std::nullopt, [&] {
      refresh_connections(first);
      // The daily update check rides on the start hook; nothing of it may hold the hook up.
      try {
        update::background(config::load());
      } catch (const std::exception&) {
      }
    });
  }
  if (first == "language") return language_command(words);
  if (first == "backup" || first == "restore") return backup::run(first, {words.begin() + 1, words.end()});
  if (first == "report") return report::run({words.begin() + 1, words.end()});
  if (first == "verify" || first == "repair") return release::run(first, {words.begin() + 1, words.end()});
  if (first != "where" && (first.empty() || first[0] != '-')) {
    std::string message = std::string(unknown(config::spoken()));
    const size_t at = message.find("%s");
    if (at != std::string::npos) message.replace(at, 2, first);
    throw base::UsageError(config::cmd(message));
  }
  const Parsed parsed = parse_where_words(words);
  if (!parsed.has_command) {
    (void)print_help({"--help"});
    return 2;
  }
  // A configuration that cannot be loaded is told by the entry: "talvonix: <text>", 2.
  return where(parsed.options);
}

int run(int argc, char** argv) {
  platform::ignore_sigpipe();
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  return exit_code_of([&] { return main(words); });
}

}  // namespace core::cli
