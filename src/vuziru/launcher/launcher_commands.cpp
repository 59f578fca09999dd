#include "vuziru/launcher/launcher_commands.hpp"

#include <algorithm>
#include <string_view>

#include "base/json.hpp"
#include "core/config/output.hpp"
#include "core/recall/why.hpp"
#include "platform/environment.hpp"
#include "vuziru/launcher/free_entry.hpp"
#include "vuziru/launcher/release_number.hpp"
#include "vuziru/linked/background.hpp"
#include "vuziru/linked/editor_bridge.hpp"
#include "vuziru/linked/hook_runner.hpp"
#include "vuziru/linked/local_hook.hpp"
#include "vuziru/linked/local_read.hpp"
#include "vuziru/linked/pro_cmd.hpp"
#include "vuziru/linked/review.hpp"
#include "vuziru/mapclient/connect.hpp"
#include "vuziru/mapclient/map_commands.hpp"
#include "vuziru/mapclient/migrate.hpp"
#include "vuziru/mapclient/profile_rpc.hpp"
#include "vuziru/mapclient/watch.hpp"
#include "vuziru/places/program_places.hpp"
#include "vuziru/reports/reports.hpp"
#include "vuziru/setup/setup_command.hpp"
#include "vuziru/setup/vuziru_updates.hpp"

namespace vuziru::launcher {
namespace {

using Words = std::vector<std::string>;

Words after_first(const Words& words) { return {words.begin() + 1, words.end()}; }

bool has_word(const Words& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

int version(const Words&, const std::string& argv0) {
  core::config::output::print("Talvonix " + std::string(RELEASE_NUMBER) + "-hybrid (compiled)");
  const std::string verbose = platform::get_env("TALVONIX_VERSION").value_or("");
  if (verbose.find("--verbose") != std::string::npos) {
    core::config::output::print("program: " + vuziru::places::program() + " | argv0: " + argv0 + " | frozen: None");
  }
  return 0;
}

// Whether the profile at `path` is linked: a JSON object whose `project` is set and not empty.
// A profile that cannot be read, is no strict UTF-8 (a byte-order mark included) or no JSON
// object is not.
bool is_linked(const std::string& path) {
  try {
    const auto raw = mapclient::profile_rpc::load_profile(path, mapclient::profile_rpc::IfMissing::fails);
    const auto* project = raw.find("project");
    return project && base::json::truthy(*project);
  } catch (const std::exception&) {
    return false;
  }
}

// A hook call: on a linked profile the background sync is asked for and the hook runner
// answers (with "--claude" for Claude Code); otherwise the free hooks do.
int hook_route(const Words& words, const std::string&) {
  const std::string profile = mapclient::profile_rpc::profile_path();
  if (!is_linked(profile)) return free_entry::run(words);
  linked::background::start(profile);
  return linked::hook_runner::main(has_word(words, "claude") ? Words{"--claude"} : Words{});
}

// `recall why`, which the free entry serves: on a linked profile the hooks answer through the
// hook child, which keeps no log, so the command says so instead of "never called".
int why_route(const Words& words, const std::string&) {
  if (is_linked(mapclient::profile_rpc::profile_path())) core::recall::set_hook_log(core::recall::HookLog::not_kept);
  return free_entry::run(words);
}

// How a row knows its command line by its `word`.
enum class Match {
  alone,           // the line is the word and nothing else
  first,           // the first word is the word
  begins,          // the first word begins with the word
  then_words,      // the first word is the word and the second "words"
  then_why,        // the first word is the word and the second "why"
  with_assistant,  // the first word is the word and "--assistant" is among the words
};

struct Row {
  std::string_view word;
  Match match;
  // Serves the command with all the words of the line and the name the program was started by.
  int (*serve)(const Words& words, const std::string& argv0);
};

int with_all(int (*main)(const Words&), const Words& words) { return main(words); }
int with_rest(int (*main)(const Words&), const Words& words) { return main(after_first(words)); }

const Row ROWS[] = {
    {"--version", Match::alone, version},
    {"update", Match::first,
     [](const Words& w, const std::string&) { return with_rest(setup::vuziru_updates::main, w); }},
    {"install", Match::first, [](const Words& w, const std::string&) { return with_rest(setup::main, w); }},
    {"uninstall", Match::first,
     [](const Words& w, const std::string&) {
       Words rest = after_first(w);
       rest.insert(rest.begin(), "--uninstall");
       return setup::main(rest);
     }},
    {"__local_hook", Match::first,
     [](const Words& w, const std::string&) { return with_rest(linked::local_hook::main, w); }},
    {"report", Match::first, [](const Words& w, const std::string&) { return with_rest(reports::main, w); }},
    {"__report_send", Match::first, [](const Words&, const std::string&) { return reports::main({"--background"}); }},
    {"recall", Match::then_words,
     [](const Words& w, const std::string&) { return with_all(linked::local_read::main, w); }},
    {"review", Match::first, [](const Words& w, const std::string&) { return with_rest(linked::review::main, w); }},
    {"hook", Match::first, hook_route},
    {"recall", Match::with_assistant, hook_route},
    {"recall", Match::then_why, why_route},
    {"start", Match::with_assistant, hook_route},
    {"connect", Match::first,
     [](const Words& w, const std::string&) { return with_rest(mapclient::connect::main, w); }},
    {"pro", Match::first, [](const Words& w, const std::string&) { return with_rest(linked::pro_cmd::main, w); }},
    {"watch", Match::first, [](const Words& w, const std::string&) { return with_rest(mapclient::watch::main, w); }},
    {"serve", Match::first,
     [](const Words& w, const std::string&) { return with_rest(linked::editor_bridge::main, w); }},
    {"fact", Match::first,
     [](const Words& w, const std::string&) { return with_all(mapclient::map_commands::main, w); }},
    {"plan", Match::first,
     [](const Words& w, const std::string&) { return with_all(mapclient::map_commands::main, w); }},
    {"care", Match::first,
     [](const Words& w, const std::string&) { return with_all(mapclient::map_commands::main, w); }},
    {"sync", Match::first,
     [](const Words& w, const std::string&) { return with_all(mapclient::map_commands::main, w); }},
    {"init", Match::first,
     [](const Words& w, const std::string&) { return with_all(mapclient::map_commands::main, w); }},
    {"projects", Match::first,
     [](const Words& w, const std::string&) { return with_all(mapclient::map_commands::main, w); }},
    {"--profile", Match::begins,
     [](const Words& w, const std::string&) { return with_all(mapclient::map_commands::main, w); }},
    {"--retry", Match::first,
     [](const Words& w, const std::string&) { return with_all(mapclient::map_commands::main, w); }},
    {"migrate", Match::first,
     [](const Words& w, const std::string&) { return with_rest(mapclient::migrate::main, w); }},
};

bool takes(const Row& row, const Words& words) {
  if (words.empty()) return false;
  const std::string& first = words[0];
  switch (row.match) {
    case Match::alone: return words.size() == 1 && first == row.word;
    case Match::first: return first == row.word;
    case Match::begins: return first.starts_with(row.word);
    case Match::then_words: return words.size() >= 2 && first == row.word && words[1] == "words";
    case Match::then_why: return words.size() >= 2 && first == row.word && words[1] == "why";
    case Match::with_assistant: return first == row.word && has_word(words, "--assistant");
  }
  return false;
}

}  // namespace

std::optional<std::function<int()>> command_for(const Words& words, const std::string& argv0) {
  for (const Row& row : ROWS) {
    if (takes(row, words)) return [&row, words, argv0] { return row.serve(words, argv0); };
  }
  return std::nullopt;
}

}  // namespace vuziru::launcher
