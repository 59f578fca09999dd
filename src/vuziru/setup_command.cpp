/*
 * Runs the install and uninstall commands of the program. main turns the words into an Options
 * through Parser, fills in the home folder, the profile path and the language, and passes them to
 * install or uninstall. Those two leave the work to setup and remove, print the returned record as
 * JSON, and then add sentences for the person in the chosen language. Nothing is kept between
 * calls: every way out is either the return value 0 or an exception carrying the text and the exit
 * code, so a caller has to turn these exceptions into output.
 */
#include "vuziru/setup_command.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/errors.hpp"
#include "base/repr.hpp"
#include "core/config/config.hpp"
#include "core/config/output.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/install_texts.hpp"
#include "platform/environment.hpp"
#include "vuziru/assistant_settings.hpp"
#include "vuziru/launcher.hpp"
#include "vuziru/launcher_words.hpp"
#include "vuziru/setup_texts.hpp"
#include "vuziru/staged_setup.hpp"
#include "vuziru/uninstall.hpp"

namespace vuziru::setup_client {
namespace {

using base::json::Value;

constexpr std::string_view INSTALL_DESCRIPTION =
    "Installs Talvonix and connects it to Claude Code and Codex. Run again after an\n"
    "assistant is installed later.";
constexpr std::string_view UNINSTALL_DESCRIPTION =
    "Disconnects Talvonix from Claude Code and Codex and removes the program. The\n"
    "chats and the settings of Talvonix stay.";

// An empty optional means the option was not given, which differs from an empty text: "--home="
// stores "" and so still replaces the default home.
struct Options {
  std::optional<std::string> source, home, profile, target, assistant;
  bool allow_unsigned = false;
  bool uninstall = false;
};

// Holds just the wording that differs between the two commands; both accept the same set of
// options.
struct Parser {
  std::string prog;
  std::string_view description;

  // Names only the options meant for everyday use. --source, --home, --profile, --target,
  // --allow-unsigned and --uninstall are parsed as well but appear neither here nor in help().
  std::string usage() const { return "usage: " + prog + " [-h] [--assistant {claude,codex}]\n"; }

  [[noreturn]] void fail(const std::string& message) const {
    throw base::UsageError(usage() + prog + ": error: " + message);
  }

  // Leaves by exception with code 0, so parsing stops at the help word and later words are not
  // looked at: "--help --bad" prints the help, with no complaint about --bad.
  [[noreturn]] void help() const {
    core::output::write(usage() + "\n" + std::string(description) +
                        "\n\noptions:\n  -h, --help            show this help message and exit\n"
                        "  --assistant {claude,codex}\n"
                        "                        only this assistant (both unless given)\n");
    throw base::ExitRequest{0};
  }

  Options parse(const std::vector<std::string>& words) const {
    static constexpr std::string_view NAMES[] = {"--help",   "--source", "--home",           "--profile",
                                                 "--target", "--assistant", "--allow-unsigned", "--uninstall"};
    Options options;
    // Unknown words are gathered and refused only after the loop, so a faulty known option, or a
    // request for help, is answered first even when it comes later.
    std::vector<std::string> extras;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string& word = words[i];
      if (word == "-h") help();
      if (!word.starts_with("--") || word == "--") {
        extras.push_back(word);
        continue;
      }
      const std::size_t eq = word.find('=');
      // Without "=", eq is npos and substr gives the whole word. "--home=/tmp/a=b" splits at the
      // first "=", giving the name --home and the value /tmp/a=b.
      const std::string given = word.substr(0, eq);
      // Long options may be shortened to any unique beginning.
      std::vector<std::string_view> hits;
      for (const std::string_view name : NAMES) {
        // A full name settles the matter and drops earlier partial hits, so adding an option whose
        // name extends an existing one keeps the shorter name usable. Otherwise "--as" finds
        // --assistant alone, while "--h" finds --help and --home and is refused as ambiguous.
        if (name == given) {
          hits = {name};
          break;
        }
        if (name.starts_with(given)) hits.push_back(name);
      }
      if (hits.empty()) {
        extras.push_back(word);
        continue;
      }
      if (hits.size() > 1) {
        std::string list;
        for (const auto h : hits) list += (list.empty() ? "" : ", ") + std::string(h);
        fail("ambiguous option: " + given + " could match " + list);
      }
      const std::string_view name = hits.front();
      const bool is_flag = name == "--help" || name == "--allow-unsigned" || name == "--uninstall";
      if (is_flag) {
        // A flag takes no value, so "--uninstall=yes" is an error, and "--help=x" fails too
        // instead of showing the help.
        if (eq != std::string::npos) {
          const std::string shown = name == "--help" ? "-h/--help" : std::string(name);
          fail("argument " + shown + ": ignored explicit argument " + base::py_repr(word.substr(eq + 1)));
        }
        if (name == "--help") help();
        (name == "--uninstall" ? options.uninstall : options.allow_unsigned) = true;
        continue;
      }
      std::string value;
      if (eq != std::string::npos) {
        // The "=" form takes any text, also an empty one or one that begins with a dash, such as
        // "--home=-x". As a separate word, a value may not begin with a dash unless it is "-"
        // alone; otherwise "--home --uninstall" would swallow the next option.
        value = word.substr(eq + 1);
      } else if (i + 1 < words.size() && !(words[i + 1].starts_with("-") && words[i + 1].size() > 1)) {
        value = words[++i];
      } else {
        fail("argument " + std::string(name) + ": expected one argument");
      }
      if (name == "--assistant") {
        if (value != "claude" && value != "codex") {
          fail("argument --assistant: invalid choice: " + base::py_repr(value) + " (choose from 'claude', 'codex')");
        }
        // When an option is repeated, the last value wins.
        options.assistant = value;
      } else if (name == "--source") {
        options.source = value;
      } else if (name == "--home") {
        options.home = value;
      } else if (name == "--profile") {
        options.profile = value;
      } else {
        options.target = value;
      }
    }
    if (!extras.empty()) {
      std::string joined;
      for (const auto& e : extras) joined += (joined.empty() ? "" : " ") + e;
      fail("unrecognized arguments: " + joined);
    }
    return options;
  }
};

// Any failure to load the configuration means English, so a damaged settings file cannot stop an
// install or uninstall.
std::string language() {
  try {
    return core::config::load().language == "ru" ? "ru" : "en";
  } catch (...) {
    return "en";
  }
}

// A key without an entry in the table is shown as it is, so a message never loses a name.
std::string title_of(const std::string& key) {
  for (const auto& a : core::install::ASSISTANTS) {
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
  core::output::print(base::json::dump(result, options));
}

// Uses only the home and assistant options; the others are accepted and have no effect here. The
// record must hold "assistants", "kept" and "program", as their lookups are dereferenced without a
// check.
int uninstall(const Options& options, const std::string& home, const std::string& lang) {
  try {
    const Value result = remove(home, options.assistant);
    print_json(result);
    // An empty "assistants" list means no settings file was rewritten, and a null "program" means
    // the folder was not removed. Both together give the "nothing" sentence, and the memory folder
    // is then not mentioned.
    const bool disconnected = !result.find("assistants")->as_array().empty();
    const bool removed = !result.find("program")->is_null();
    if (disconnected) {
      const Value& kept = *result.find("kept");
      core::output::print_error(
          said(lang, "out", {titles(*result.find("assistants")), kept.as_array().empty() ? "-" : joined(kept)}));
    }
    if (removed) core::output::print_error(said(lang, "program-out"));
    if (!disconnected && !removed) {
      core::output::print_error(said(lang, "nothing"));
    } else if (const std::string* memory = result.string_at("memory")) {
      core::output::print_error(said(lang, "memory", {*memory}));
    }
    return 0;
  } catch (const core::install::InstallError& e) {
    // refused throws from inside the handler, and handlers of the same try block do not catch
    // that, so its FinishedError reaches the caller unchanged.
    refused(core::install::shown(lang, e));
  }
}

int install(const Options& options, const std::string& home, const std::string& profile, const std::string& lang) {
  try {
    const Value result = setup(options.source ? *options.source : root(), home, profile, options.target,
                               options.allow_unsigned ? Unsigned::allowed : Unsigned::refused, options.assistant);
    print_json(result);
    const Value& connected = *result.find("assistants");
    if (!connected.as_array().empty()) core::output::print_error(said(lang, "connected", {titles(connected)}));
    const std::string word = spoken(result.find("launcher")->as_string());
    // With no assistant connected and none asked for, one general sentence replaces a line for
    // each missing assistant. With --assistant given, the missing ones are still named.
    if (connected.as_array().empty() && !options.assistant) {
      core::output::print_error(said(lang, "none", {word}));
    } else {
      for (const Value& title : result.find("missing")->as_array()) {
        core::output::print_error(said(lang, "missing", {title.as_string(), word}));
      }
    }
    return 0;
  } catch (const core::install::InstallError& e) {
    // This handler comes before the one for std::runtime_error so that an InstallError gets its
    // text in the person's language instead of plain what().
    refused(core::install::shown(lang, e));
  } catch (const base::AreaError&) {
    throw;  // another area's error keeps its own frame and code
  } catch (const std::runtime_error& e) {
    // A refusal of the package or the places (base::ValueError), and a probe of the placed
    // program or an undo that failed (std::runtime_error): the same line as the install's
    // own errors. An OsError is no runtime_error and ends as the entry tells it.
    refused(e.what());
  }
}

}  // namespace

int main(const std::vector<std::string>& words) {
  load();
  bool uninstalling = false;
  // Looked up before parsing because the parser needs its command name and description already for
  // a usage error or the help.
  for (const auto& w : words) uninstalling = uninstalling || w == "--uninstall";
  const Parser parser{uninstalling ? "talvonix uninstall" : "talvonix install",
                      uninstalling ? UNINSTALL_DESCRIPTION : INSTALL_DESCRIPTION};
  const Options options = parser.parse(words);
  const std::string home = options.home ? *options.home : core::config::_home(platform::env_snapshot());
  // An empty --profile counts as not given. The default follows the chosen home: with --home
  // /tmp/h it is /tmp/h/.talvonix/vuziru/profile.json.
  const std::string profile = options.profile && !options.profile->empty()
                                  ? *options.profile
                                  : (std::filesystem::path(home) / ".talvonix" / "vuziru" / "profile.json").string();
  const std::string lang = language();
  return options.uninstall ? uninstall(options, home, lang) : install(options, home, profile, lang);
}

}  // namespace vuziru::setup_client
