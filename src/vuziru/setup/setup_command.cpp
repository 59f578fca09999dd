#include "vuziru/setup/setup_command.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/best_effort.hpp"
#include "base/errors.hpp"
#include "base/options.hpp"
#include "core/config/config.hpp"
#include "core/config/output.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/install_texts.hpp"
#include "core/update/worker.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "vuziru/places/program_places.hpp"
#include "vuziru/setup/assistant_settings.hpp"
#include "vuziru/setup/launcher_words.hpp"
#include "vuziru/setup/setup_texts.hpp"
#include "vuziru/setup/staged_setup.hpp"
#include "vuziru/setup/uninstall.hpp"
#include "vuziru/setup/vuziru_updates.hpp"
#include "vuziru/usage/reports_note.hpp"

namespace vuziru::setup {
namespace {

using base::json::Value;

// The help fills them to its width, as argparse does.
constexpr std::string_view INSTALL_DESCRIPTION =
    "Installs Talvonix and connects it to Claude Code and Codex. Run again after an "
    "assistant is installed later.";
constexpr std::string_view UNINSTALL_DESCRIPTION =
    "Disconnects Talvonix from Claude Code and Codex and removes the program. The "
    "chats and the settings of Talvonix stay.";

struct Options {
  std::optional<std::string> source, home, profile, target, assistant;
  bool allow_unsigned = false;
  bool uninstall = false;
};

// The words of `install` and `uninstall`, read as the program always read them (argparse):
// only --assistant is shown, the others are the installer's own.
base::options::Parser parser_of(std::string prog, std::string_view description) {
  using base::options::Shown;
  using base::options::Takes;
  return {.prog = std::move(prog),
          .description = std::string(description),
          .options = {{.name = "--source", .takes = Takes::one_value, .shown = Shown::hidden},
                      {.name = "--home", .takes = Takes::one_value, .shown = Shown::hidden},
                      {.name = "--profile", .takes = Takes::one_value, .shown = Shown::hidden},
                      {.name = "--target", .takes = Takes::one_value, .shown = Shown::hidden},
                      {.name = "--assistant",
                       .takes = Takes::one_value,
                       .choices = {"claude", "codex"},
                       .help = "only this assistant (both unless given)"},
                      {.name = "--allow-unsigned", .shown = Shown::hidden},
                      {.name = "--uninstall", .shown = Shown::hidden}}};
}

// The parser's help ends the process with 0; its refusal is a usage error (2), told by the entry.
Options read_words(const base::options::Parser& parser, const std::vector<std::string>& words) {
  const base::options::Reading reading = base::options::parse(parser, words);
  if (core::config::output::told_help(reading)) throw base::ExitRequest{0};
  const base::options::Values& values = reading.values;
  const auto text = [&](std::string_view name) -> std::optional<std::string> {
    const std::string* value = values.value(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(*value);
  };
  Options options;
  options.source = text("--source");
  options.home = text("--home");
  options.profile = text("--profile");
  options.target = text("--target");
  options.assistant = text("--assistant");
  options.allow_unsigned = values.has("--allow-unsigned");
  options.uninstall = values.has("--uninstall");
  return options;
}

std::string title_of(const std::string& key) {
  for (const auto& a : core::connect::ASSISTANTS) {
    if (a.key == key) return std::string(a.title);
  }
  return key;
}

std::string titles(const Value& keys) {
  std::string out;
  for (const Value& key : keys.as_array()) out += (out.empty() ? "" : ", ") + title_of(key.as_string());
  return out;
}

std::string joined(const Value& texts) {
  std::string out;
  for (const Value& text : texts.as_array()) out += (out.empty() ? "" : ", ") + text.as_string();
  return out;
}

// The installer's refusals and failures read "Talvonix: <text>" and end the command with 1.
[[noreturn]] void refused(const std::string& text) { throw base::FinishedError("Talvonix: " + text, 1); }

void print_json(const Value& result) {
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  core::config::output::print(base::json::dump(result, options));
}

int uninstall(const Options& options, const std::string& home, const std::string& lang) {
  try {
    std::vector<std::string> lines;
    const Value result = remove(home, options.assistant, lang, &lines);
    print_json(result);
    const bool disconnected = !result.find("assistants")->as_array().empty();
    // The launcher alone (its program folder was deleted by hand) is the program's command.
    const bool removed = !result.find("program")->is_null() || !result.find("launcher")->is_null();
    if (disconnected) {
      const Value& kept = *result.find("kept");
      core::config::output::print_error(
          said(lang, "out", {titles(*result.find("assistants")), kept.as_array().empty() ? "-" : joined(kept)}));
    }
    if (removed) core::config::output::print_error(said(lang, "program-out"));
    for (const std::string& line : lines) core::config::output::print_error(line);
    if (!disconnected && !removed) {
      core::config::output::print_error(said(lang, "nothing"));
    } else if (const std::string* memory = result.string_at("memory")) {
      core::config::output::print_error(said(lang, "memory", {*memory}));
    }
    return 0;
  } catch (const core::connect::InstallError& e) {
    refused(core::connect::shown(lang, e));
  }
}

int placed(const Options& options, const std::string& home, const std::string& profile, const std::string& lang,
           std::string& word) {
  try {
    InstallView view;
    const Value result =
        setup(options.source ? *options.source : vuziru::places::root(), home, profile, options.target,
              options.allow_unsigned ? Unsigned::allowed : Unsigned::refused, options.assistant, &view, lang);
    print_json(result);
    const Value& connected = *result.find("assistants");
    if (!connected.as_array().empty()) core::config::output::print_error(said(lang, "connected", {titles(connected)}));
    for (const std::string& line : view.command_lines) core::config::output::print_error(line);
    for (const std::string& line : view.lines) core::config::output::print_error(line);
    word = spoken(result.find("launcher")->as_string());
    if (connected.as_array().empty() && !options.assistant) {
      core::config::output::print_error(said(lang, "none", {word}));
    } else {
      for (const Value& title : result.find("missing")->as_array()) {
        core::config::output::print_error(said(lang, "missing", {title.as_string(), word}));
      }
    }
    // The line the person must not miss comes last: Codex skips an untrusted hook silently.
    if (view.needs_trust) core::config::output::print_error(core::connect::say(lang, "codex-trust"));
    return 0;
  } catch (const core::connect::InstallError& e) {
    refused(core::connect::shown(lang, e));
  } catch (const base::AreaError&) {
    throw;  // another area's error keeps its own frame and code
  } catch (const std::runtime_error& e) {
    // A refusal of the package or the places (base::ValueError), and a probe of the placed
    // program or an undo that failed (std::runtime_error): the same line as the install's
    // own errors. An OsError is no runtime_error and ends as the entry tells it.
    refused(e.what());
  }
}

// The install, and the one-time notice about the usage reports: asked for before anything is
// installed, told after whatever the install did, before its failure line when it failed.
int install(const Options& options, const std::string& home, const std::string& profile, const std::string& lang) {
  const bool is_first =
      usage::reports::first_time(platform::resolve_path(platform::absolute_path(profile)).parent_path().string());
  std::string word = "talvonix";
  const auto tell = [&] {
    if (!is_first) return;
    try {
      core::config::output::print_error(usage::reports::told(lang, word));
    } catch (const std::exception&) {
      // Standard error is gone: there is nobody to tell.
    }
  };
  try {
    const int code = placed(options, home, profile, lang, word);
    tell();
    return code;
  } catch (...) {
    tell();
    throw;
  }
}

}  // namespace

int main(const std::vector<std::string>& words) {
  load();
  bool uninstalling = false;
  for (const auto& w : words) uninstalling = uninstalling || w == "--uninstall";
  const Options options = read_words(parser_of(uninstalling ? "talvonix uninstall" : "talvonix install",
                                               uninstalling ? UNINSTALL_DESCRIPTION : INSTALL_DESCRIPTION),
                                     words);
  const std::string home = options.home ? *options.home : core::config::_home(platform::env_snapshot());
  const std::string profile = options.profile && !options.profile->empty()
                                  ? *options.profile
                                  : (std::filesystem::path(home) / ".talvonix" / "vuziru" / "profile.json").string();
  const std::string lang = core::config::spoken();
  // The runner folder of an update worker whose script was killed, and the worker copy of a
  // hybrid update whose worker has ended, each hold a whole copy of the program: install and
  // uninstall clear such folders as a scheduling and a check do. A configuration that cannot
  // be read names no data folder, and nothing of this may stop the command.
  (void)base::best_effort([] {
    const core::config::Config cfg = core::config::load();
    core::update::cleanup_workers(cfg);
    vuziru_updates::sweep_workers(cfg);
  });
  return options.uninstall ? uninstall(options, home, lang) : install(options, home, profile, lang);
}

}  // namespace vuziru::setup
