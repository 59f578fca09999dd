// core/report/assistants.cpp: the part "the assistants": for Claude Code and Codex, whether
// their settings can be read, which of the program's hooks they hold at which events, whether
// those are as the install of the running program writes them, and Claude Code's rule for the
// hints' commands. Only titles, event names, counts and the program's words reach the screen.
#include <algorithm>

#include "base/path_text.hpp"
#include "core/config/config.hpp"
#include "core/connect/connections_record.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/install_texts.hpp"
#include "core/connect/merge.hpp"
#include "core/connect/settings_file.hpp"
#include "core/report/report.hpp"
#include "platform/os_error.hpp"

namespace core::report {

namespace {

// Turns the word carried by a connect::InstallError into a sentence for the screen. A word not
// listed here gets the general last sentence, so the error's own text is never shown as it is.
std::string_view settings_text(std::string_view word) {
  if (word == "not-json") return "the settings file cannot be read as JSON";
  if (word == "not-object") return "the settings file is JSON, but not an object";
  if (word == "unreadable") return "the settings file cannot be opened";
  if (word == "lossy") return "the settings file holds what could not be written back as it is";
  return "the settings file cannot be taken as it is";
}

// Builds the one line for an assistant. Each state that leaves no settings to judge returns early
// with its own ending; only a file that was read gets the longer line, made of pieces joined by
// SEP. `home` is the folder that the assistant's own folder is joined to, and an empty `cmd` means
// that the hooks are listed but not judged.
std::string one_line(const connect::Assistant& assistant, const std::string& home,
                     const std::optional<std::string>& cmd) {
  const std::string title(assistant.title);
  const std::string folder = base::path_text::join(home, assistant.folder);
  const std::string path = base::path_text::join(folder, assistant.file);
  std::string stands;
  try {
    // The folder is asked first: anything but a folder in its place ends as "no folder", and the
    // settings path is then not looked at.
    stands = _what(folder) != "folder" ? "no folder" : _what(path);
  } catch (const platform::OsError&) {
    return title + ": cannot be told (" + _kind(std::current_exception()) + ")";
  }
  if (stands == "no folder") return title + ": no folder of the assistant";
  if (stands == "nothing") return title + ": no settings file - nothing of Talvonix is connected";
  if (stands != "file") return title + ": " + no_file("the place of the settings file");
  base::json::Value data;
  try {
    data = connect::read(path).document;
  } catch (const connect::InstallError& error) {
    return title + ": " + std::string(settings_text(error.what()));
  }

  std::vector<std::string> pieces{title + ": settings read"};
  const std::vector<connect::Found> found = connect::_lines(data);
  if (found.empty()) {
    pieces.emplace_back("hooks of Talvonix: none");
  } else {
    // `present` names each expected event once, however many hooks stand at it, while `others`
    // counts every entry elsewhere. Two entries at an expected event E and one at an unknown event
    // give "E and 1 at another event". The unknown event's name comes from the user's settings, so
    // it is counted and not shown.
    std::vector<std::string> present;
    std::size_t others = 0;
    for (const connect::Found& entry : found) {
      const bool is_expected = std::any_of(connect::HOOKS.begin(), connect::HOOKS.end(),
                                           [&](const connect::Hook& hook) { return hook.event == entry.event; });
      if (!is_expected) {
        ++others;
      } else if (std::find(present.begin(), present.end(), entry.event) == present.end()) {
        present.push_back(entry.event);
      }
    }
    // Sorted, so the line does not depend on the order of the entries in the settings file.
    std::sort(present.begin(), present.end());
    std::string events;
    for (std::size_t i = 0; i < present.size(); ++i) events += (i ? ", " : "") + present[i];
    if (others > 0) events += (present.empty() ? "" : " and ") + std::to_string(others) + " at another event";
    std::string verdict;
    // Without a command there is nothing to compare the hooks with, so the line says that instead
    // of a yes or no.
    if (!cmd) {
      verdict = std::string(UNTOLD_INSTALL);
    } else {
      // Judged by what the install wrote: with the bare name's rules when the record says so.
      const connect::ShortName short_name = connect::connections::written_short(home, *cmd);
      verdict = std::string(connect::connected(data, assistant.key, *cmd, short_name) ? OWN_INSTALL : NOT_OWN_INSTALL);
    }
    pieces.push_back("hooks of Talvonix: " + events + ", " + verdict);
    // Reached only when at least one hook was found, and told for the "claude" entry alone. A
    // missing list of allowed commands reads the same as a list without the rule: "absent".
    if (assistant.key == "claude") {
      const base::json::Array* allow = connect::_allow(data);
      const bool has_rule =
          allow != nullptr && std::any_of(allow->begin(), allow->end(),
                                          [](const base::json::Value& rule) { return connect::_rule_ours(rule); });
      pieces.push_back(std::string("the rule for the commands of the hints: ") + (has_rule ? "there" : "absent"));
    }
  }
  std::string line;
  for (std::size_t i = 0; i < pieces.size(); ++i) line += (i ? std::string(SEP) : std::string()) + pieces[i];
  return line;
}

}  // namespace

// Gives one line for each entry of connect::ASSISTANTS, in that order. The home folder is worked
// out once, and the same `cmd` is the measure for all of them.
std::vector<std::string> _assistants(const platform::Environment& env, const std::optional<std::string>& cmd) {
  const std::string home = config::_home(env);
  std::vector<std::string> told;
  for (const connect::Assistant& assistant : connect::ASSISTANTS) told.push_back(one_line(assistant, home, cmd));
  return told;
}

}  // namespace core::report
