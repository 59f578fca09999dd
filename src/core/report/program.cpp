// core/report/program.cpp: the part "the program": release, system, and whether the running
// program is the installed copy, with the state of that copy and of its launcher.
#include "base/path_text.hpp"
#include "core/bundle/native.hpp"
#include "core/config/config.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/install_texts.hpp"
#include "core/report/report.hpp"
#include "core/setup/launchers.hpp"
#include "core/setup/placement.hpp"
#include "core/setup/places.hpp"
#include "platform/system_facts.hpp"

namespace core::report {

namespace {

// The file at the head of an installed program folder: the built program is placed as a
// native bundle, and its marker is what tells it (and its release) apart.
std::string start_file(const std::string& dest) { return base::path_text::join(dest, bundle::MARKER); }

}  // namespace

std::string _plain(std::string_view value) {
  std::string kept;
  for (const char c : value) {
    const bool is_plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '+' || c == '-';
    if (is_plain) kept += c;
  }
  return kept;
}

std::string _installed(const std::string& dest) {
  if (_what(dest) == "nothing") return "nothing";
  const std::string start = start_file(dest);
  if (_what(start) != "file") return "a folder that is not Talvonix's stands in its place";
  if (const std::optional<std::string> refused = _unread(start)) return "cannot be read (" + *refused + ")";
  if (!setup::_is_ours(dest)) return "a folder that is not Talvonix's stands in its place";
  const std::optional<setup::Release> found = setup::release(dest);
  if (!found) return "a program without a number of a release";
  std::string verdict = "release " + found->text.substr(0, found->text.find('-'));
  if (!found->parts) verdict += " with a word after the number";
  return verdict;
}

std::string _launcher(const std::string& path) {
  const std::string what = _what(path);
  if (what == "nothing") return "absent";
  if (what != "file") return "a file that is not Talvonix's stands in its place";
  if (const std::optional<std::string> refused = _unread(path)) return "cannot be read (" + *refused + ")";
  return setup::_is_our_launcher(path) ? "there" : "a file that is not Talvonix's stands in its place";
}

Program _program(const platform::Environment& env, const std::string& exe) {
  (void)exe;  // the built program has no runtime of its own to name: its command is its path
  const platform::SystemNames names = platform::system_names();
  Program program;
  program.lines.push_back("release: " + std::string(setup::program_release()));
  // No runtime line: a launcher or the entry has always fixed the program's command by now,
  // and a built program runs on no interpreter.
  std::string system;
  for (const std::string& value : {_plain(names.name), _plain(names.release), _plain(names.machine)}) {
    if (value.empty()) continue;
    if (!system.empty()) system += " ";
    system += value;
  }
  program.lines.push_back("system: " + system);

  setup::Places at;
  try {
    at = setup::places(env);
  } catch (const connect::InstallError&) {
    program.lines.emplace_back("program: the folders this system keeps for its user cannot be told");
    return program;
  }
  const std::string dest = base::path_text::join(at.modules, connect::PACKAGE);
  const std::string launcher = base::path_text::join(at.commands, setup::launcher_file());
  program.lines.push_back(config::same_folder(setup::source(), dest)
                              ? "program: the installed one"
                              : "program: not the installed one - it runs from a folder of its own");
  program.lines.push_back("installed: " + _told([&] { return _installed(dest); }));
  program.lines.push_back("launcher: " + _told([&] { return _launcher(launcher); }));
  program.cmd = connect::prefix(launcher);
  return program;
}

}  // namespace core::report
