#include "core/connect/hook_entries.hpp"

#include <atomic>

#include "base/text.hpp"
#include "core/config/command_text.hpp"
#include "core/connect/install_texts.hpp"

namespace core::connect {

using base::json::Array;
using base::json::Object;
using base::json::Value;

const std::string_view LINE =
    "(?:^|\\s)(?:-m talvonix|[^\\n]*[\\\\/]talvonix(?:\\.cmd|-core\\.exe|-core)?[\"']?)"
    " (?:recall|start) --assistant (?:claude|codex)\\s*$";
const std::string_view RULE =
    "\\ABash\\((?:talvonix|python3 -m talvonix|[^\\n]*[\\\\/]talvonix(?:\\.cmd|-core\\.exe|-core)?[\"']?)"
    "(?: (?:find|cmd|context|today|index|recall))?:\\*\\)\\Z";

const std::string_view VUZIRU = "[^\\n]*[\\\\/](?:talvonix-vuziru(?:\\.exe)?|client[\\\\/]dispatch\\.py)[\"']?";

namespace {

// LINE and RULE with VUZIRU as one more command form, placed in the group of forms.
const std::string_view WIDE_LINE =
    "(?:^|\\s)(?:-m talvonix|[^\\n]*[\\\\/]talvonix(?:\\.cmd|-core\\.exe|-core)?[\"']?"
    "|[^\\n]*[\\\\/](?:talvonix-vuziru(?:\\.exe)?|client[\\\\/]dispatch\\.py)[\"']?)"
    " (?:recall|start) --assistant (?:claude|codex)\\s*$";
const std::string_view WIDE_RULE =
    "\\ABash\\((?:talvonix|python3 -m talvonix|[^\\n]*[\\\\/]talvonix(?:\\.cmd|-core\\.exe|-core)?[\"']?"
    "|[^\\n]*[\\\\/](?:talvonix-vuziru(?:\\.exe)?|client[\\\\/]dispatch\\.py)[\"']?)"
    "(?: (?:find|cmd|context|today|index|recall))?:\\*\\)\\Z";

// Read by every recognition, set once by widen_patterns(); the compiled patterns are
// function-local statics, whose first use is thread-safe.
std::atomic<bool> g_wide{false};

}  // namespace

const base::regex::Regex& line_pattern() {
  static const base::regex::Regex pattern(LINE);
  static const base::regex::Regex wide(WIDE_LINE);
  return g_wide.load(std::memory_order_acquire) ? wide : pattern;
}

const base::regex::Regex& rule_pattern() {
  static const base::regex::Regex pattern(RULE);
  static const base::regex::Regex wide(WIDE_RULE);
  return g_wide.load(std::memory_order_acquire) ? wide : pattern;
}

void widen_patterns() { g_wide.store(true, std::memory_order_release); }

std::string prefix(const std::string& launcher) {
  if (launcher.find_first_of("\n\r") != std::string::npos) throw InstallError("odd-path", {launcher});
  return config::launcher_word(launcher);
}

std::string line(std::string_view cmd, std::string_view what, std::string_view assistant) {
  std::string out(cmd);
  out += ' ';
  out += what;
  out += " --assistant ";
  out += assistant;
  return out;
}

std::vector<std::string> _words(std::string_view cmd) {
  auto words = config::shell_words(cmd);
  return words ? std::move(*words) : std::vector<std::string>{};
}

Value hook_entry(std::string_view cmd, std::string_view what, std::string_view assistant) {
  Object entry;
  entry.set("type", "command");
  entry.set("command", line(cmd, what, assistant));
  entry.set("timeout", TIMEOUT);
  if (assistant != "claude") return Value(std::move(entry));
  // A prefix that starts with a Windows executable (carried over from there) gets the form
  // that names the file and its arguments apart. The launchers and the core of this system
  // carry no suffix, so every prefix made here gives the command form.
  const std::vector<std::string> words = _words(cmd);
  if (words.empty() || !base::text::lower(words.front()).ends_with(".exe")) return Value(std::move(entry));
  Array args(words.begin() + 1, words.end());
  args.emplace_back(std::string(what));
  args.emplace_back("--assistant");
  args.emplace_back(std::string(assistant));
  Object executable;
  executable.set("type", "command");
  executable.set("command", words.front());
  executable.set("args", std::move(args));
  executable.set("timeout", TIMEOUT);
  return Value(std::move(executable));
}

std::string _text(const Value& hook) {
  const std::string& command = hook.find("command")->as_string();
  const Array* args = hook.array_at("args");
  if (args == nullptr) return command;
  for (const Value& arg : *args) {
    if (!arg.is_string()) return command;
  }
  std::string out = config::quoted(command);
  for (const Value& arg : *args) {
    out += ' ';
    out += config::quoted(arg.as_string());
  }
  return out;
}

std::vector<std::string> rules(std::string_view cmd) {
  std::vector<std::string> out;
  for (const std::string_view word : RULE_WORDS) {
    std::string rule = "Bash(";
    rule += cmd;
    rule += ' ';
    rule += word;
    rule += ":*)";
    out.push_back(std::move(rule));
  }
  return out;
}

}  // namespace core::connect
