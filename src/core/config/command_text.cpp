/*
 * Works out which shell command reaches this program and puts it into help, messages and hook
 * answers in place of the placeholder phrase. started() fixes the command once, from a launcher
 * that points back to this program or else from the program's own path. command_name() shortens it
 * to the bare word when PATH leads to the same file. The text functions return their input
 * unchanged until a command is fixed, so started() or set_command() has to come first. The shared
 * state sits behind one non-recursive mutex, which is released before another function that locks
 * it is called.
 */
#include "core/config/command_text.hpp"

#include <mutex>

#include "base/bilingual.hpp"
#include "base/one_line.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/bundle/native.hpp"
#include "platform/environment.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::config {
namespace {

// Both wordings carry one "%s" for fill(). The second must begin with "(" in both languages,
// because hook_lines() cuts off that first character when it merges the note into brackets that
// are already there.
constexpr base::Said TEXTS[] = {
    {"command-line", "The command talvonix in this text is called here by its full path:\n  %s\n",
     "Команда talvonix в этом тексте здесь вызывается полным путём:\n  %s\n"},
    {"command-here", "(the command talvonix here: %s)", "(команда talvonix здесь: %s)"},
};

std::string text_of(std::string_view language, std::string_view key) {
  return std::string(base::said_text(TEXTS, language, key, "no command text "));
}

// The command of this process and the cache of its short name: written once at start, read
// by the hook's guard thread too.
std::mutex g_mutex;
std::optional<std::string> g_command;
// One entry: the (command, PATH) pair asked about and its answer. A changed command or PATH misses
// by itself, but a launcher that appears in a folder already on PATH goes unnoticed until
// clear_command_name_cache().
std::optional<std::pair<std::pair<std::string, std::string>, std::string>> g_name_cache;
std::function<std::string()> g_command_name;

// Fills the first "%s" and looks no further, so a command that itself contains "%s" goes in
// untouched. A format without "%s" comes back as it is.
std::string fill(const std::string& format, std::string_view value) {
  std::string out = format;
  const size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// Goes left to right and does not look again at what it has put in, so a replacement may contain
// the searched text. `from` must not be empty: the search would match at the same place forever.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

bool is_plain_char(char32_t c) {
  return base::text::is_word(c) || c == '.' || c == ':' || c == '/' || c == '=' || c == '+' || c == '-';
}

// A word a POSIX shell reads back as it stands: word characters and . : / = + -, and a tilde
// only where no shell expands it (not first, not after = or :).
bool is_plain_word(std::string_view word) {
  if (word.empty()) return false;
  char32_t previous = 0;
  for (size_t i = 0; i < word.size();) {
    const auto cp = base::text::code_point_at(word, i);
    const char32_t c = cp.value;
    // A tilde passes in the middle of a word, as in a~b, but not in ~/x, p=~/x or p:~/x.
    const bool ok = c == '~' ? (i > 0 && previous != '=' && previous != ':') : is_plain_char(c);
    if (!ok || (c >= 0xD800 && c <= 0xDFFF)) return false;
    previous = c;
    // Moves on by at least one byte, so that a zero-length decoding cannot hold the loop in place.
    i += cp.size_bytes == 0 ? 1 : cp.size_bytes;
  }
  return base::text::is_valid_utf8(word);
}

// Gives the first `max_chars` characters of a regular file, or nothing when it cannot be read or
// is not UTF-8. A UTF-8 character takes at most four bytes, so 4000 characters need a buffer of
// 16000 bytes.
std::optional<std::string> read_head(const std::string& path, size_t max_chars) {
  try {
    const platform::UniqueFd fd = platform::open_regular(path);
    std::string bytes(max_chars * 4, '\0');
    size_t got = 0;
    // One read may give fewer bytes than asked for; the loop goes on until the buffer is full or
    // the file ends.
    while (got < bytes.size()) {
      const size_t n = platform::read_some(fd.get(), bytes.data() + got, bytes.size() - got, path);
      if (n == 0) break;
      got += n;
    }
    bytes.resize(got);
    // Strict UTF-8; a sequence cut by the read limit is dropped rather than refused.
    std::string text =
        base::text::decode_utf8(bytes, got == max_chars * 4 ? base::text::Errors::ignore : base::text::Errors::strict);
    return std::string(base::text::first_code_points(text, max_chars));
  } catch (const platform::OsError&) {
    return std::nullopt;
  } catch (const base::text::DecodeError&) {
    return std::nullopt;
  }
}

std::string self_path() {
  try {
    return platform::self_exe().string();
  } catch (const platform::OsError&) {
    return "talvonix-core";
  }
}

// TALVONIX_LAUNCHER counts only when the launcher it names really leads to this program:
// anyone who can set our environment could otherwise put any command into our texts and into
// the hook lines the installer writes.
std::optional<std::string> launcher_from_environment(const std::string& self) {
  const auto value = platform::get_env("TALVONIX_LAUNCHER");
  if (!value || value->empty()) return std::nullopt;
  const std::string launcher = platform::absolute_path(*value).string();
  const auto text = read_head(launcher, 4000);
  if (!text) return std::nullopt;
  const auto target = bundle::cmd_target(*text, launcher);
  if (!target) return std::nullopt;
  // Anything but a clear yes counts as a different file, so a comparison that cannot be made
  // rejects the launcher.
  if (platform::same_file(*target, self) != platform::SameFile::yes) return std::nullopt;
  return launcher;
}

// How a command line falls into words; the two readers differ only in these three points.
enum class LineContinuation { no, yes };
struct SplitRules {
  std::string_view blanks;                    // what separates words outside quotes
  std::string_view escaped_in_double_quotes;  // what a backslash escapes inside "..."
  LineContinuation line_continuation;         // whether backslash-newline outside quotes vanishes
};

// Works on bytes, which suits UTF-8 because the characters with a meaning here are ASCII.
// Neighbouring quoted and plain pieces join into one word: a 'b c'"d" gives the two words a and b
// cd.
std::optional<std::vector<std::string>> split_words(std::string_view command, const SplitRules& rules) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a quote pair, even an empty one, makes a word
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (rules.blanks.find(c) != std::string_view::npos) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (++i >= command.size()) return std::nullopt;
      if (command[i] != '\n' || rules.line_continuation == LineContinuation::no) word += command[i];
    } else if (c == '\'') {
      const size_t end = command.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(command.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= command.size()) return std::nullopt;
        if (command[i] == '"') break;
        // A backslash before a character outside the rule's list stays in the word. Inside double
        // quotes a\$b becomes a$b for shell_words(), but keeps its backslash for shlex_words().
        if (command[i] == '\\' && i + 1 < command.size() &&
            rules.escaped_in_double_quotes.find(command[i + 1]) != std::string_view::npos) {
          ++i;
          if (command[i] == '\n') continue;  // a line continuation inside double quotes
        }
        word += command[i];
      }
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace

// An empty path comes out as '' because is_plain_word() refuses it; otherwise the word would
// vanish from the command line. The path it's gives 'it'\''s'.
std::string quoted(std::string_view path) {
  if (is_plain_word(path)) return std::string(path);
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "'" + std::string.
  std::string out(1, '\'');
  out += replace_all(path, "'", "'\\''");
  out += '\'';
  return out;
}

bool literal(std::string_view word) {
  if (!base::is_one_line(word)) return false;
  for (size_t i = 0; i < word.size();) {
    const auto cp = base::text::code_point_at(word, i);
    const char32_t c = cp.value;
    if (c == '"' || c == '$' || c == '`' || c == '%' || c == '!' || c == '\\' || (c >= 0x2018 && c <= 0x201E)) {
      return false;
    }
    i += cp.size_bytes == 0 ? 1 : cp.size_bytes;
  }
  return true;
}

std::optional<std::vector<std::string>> shell_words(std::string_view command) {
  return split_words(command, {" \t\n", "$`\"\\\n", LineContinuation::yes});
}

std::optional<std::vector<std::string>> shlex_words(std::string_view command) {
  return split_words(command, {" \t\r\n", "\"\\", LineContinuation::no});
}

std::optional<std::string> command() {
  std::lock_guard lock(g_mutex);
  return g_command;
}

// Replaces whatever was fixed before, unlike started(). The text is inserted into messages as it
// stands, so words in it must already be quoted.
void set_command(const std::string& command) {
  std::lock_guard lock(g_mutex);
  g_command = command;
}

std::vector<std::string> itself(const std::vector<std::string>& words) {
  std::vector<std::string> argv{self_path()};
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

// The launcher search reads files and runs outside the lock. The second look at g_command, under
// the lock, keeps a command that another thread set in the meantime.
void started() {
  if (command()) return;
  const std::string self = self_path();
  auto launcher = launcher_from_environment(self);
  if (!launcher) launcher = _launcher_of_core(self);
  const std::string word = launcher ? launcher_word(*launcher) : config::quoted(self);
  std::lock_guard lock(g_mutex);
  if (!g_command) g_command = word;
}

std::optional<std::string> _launcher_of_core(const std::string& core_in) {
  try {
    // The bundle's layout: ROOT/bin/talvonix beside ROOT/program/talvonix/talvonix-core.
    const std::filesystem::path core = platform::absolute_path(core_in);
    // Three steps up: from ROOT/program/talvonix/talvonix-core to ROOT.
    const std::filesystem::path root = core.parent_path().parent_path().parent_path();
    const std::string launcher = (root / "bin" / ("talvonix" + std::string(bundle::LAUNCHER_SUFFIX))).string();
    const auto text = read_head(launcher, 4000);
    if (!text) return std::nullopt;
    const auto target = bundle::cmd_target(*text, launcher);
    if (!target) return std::nullopt;
    if (platform::absolute_path(*target) != core) return std::nullopt;
    return launcher;
  } catch (const platform::OsError&) {
    return std::nullopt;
  }
}

std::string launcher_word(const std::string& launcher) {
  // A Windows .cmd launcher in quotes cannot be run by cmd.exe, hence its branch to the core
  // beside it; a POSIX launcher is run by the shell in any quoting.
  return config::quoted(launcher);
}

std::string _command_name(const std::string& command, const std::string& path_value) {
  {
    std::lock_guard lock(g_mutex);
    if (g_name_cache && g_name_cache->first == std::make_pair(command, path_value)) return g_name_cache->second;
  }
  std::string answer = command;
  try {
    const auto words = shell_words(command);
    // The command is a quoted line, so it is split back into words before it is treated as a path.
    // A command with arguments gives more than one word and stays in full.
    if (words && words->size() == 1) {
      const auto found = platform::find_on_path("talvonix", path_value);
      std::string named = words->front();
      if (found) {
        // PATH normally leads to the launcher while the command may name the core itself, so the
        // core is first traded for its launcher; compared directly, the two would be different
        // files.
        if (const auto launcher = _launcher_of_core(named)) named = *launcher;
      }
      // A relative hit depends on the current folder, so the bare word would not hold elsewhere.
      if (found && found->is_absolute() && platform::same_file(*found, named) == platform::SameFile::yes) {
        answer = "talvonix";
      }
    }
  } catch (const platform::OsError&) {
    answer = command;
  }
  std::lock_guard lock(g_mutex);
  g_name_cache = std::make_pair(std::make_pair(command, path_value), answer);
  return answer;
}

void clear_command_name_cache() {
  std::lock_guard lock(g_mutex);
  g_name_cache.reset();
}

std::string command_name() {
  std::function<std::string()> replacement;
  {
    std::lock_guard lock(g_mutex);
    replacement = g_command_name;
  }
  // Called after the lock is released: a replacement that asks command() would otherwise wait on
  // the mutex its own thread holds.
  if (replacement) return replacement();
  const auto current = command();
  if (!current) return std::string(MODULE_COMMAND);
  return _command_name(*current, platform::get_env("PATH").value_or(""));
}

void set_command_name(std::function<std::string()> replacement) {
  std::lock_guard lock(g_mutex);
  g_command_name = std::move(replacement);
}

void _forget_command() {
  std::lock_guard lock(g_mutex);
  g_command.reset();
  g_name_cache.reset();
  g_command_name = nullptr;
}

std::string cmd(std::string_view text) {
  if (!command()) return std::string(text);
  return replace_all(text, MODULE_COMMAND, command_name());
}

std::string cmd_text(std::string_view text) {
  // A text without "%s" or "%d" is taken as not going through formatting, so doubling would show.
  // Otherwise '/opt/50%/talvonix' goes in as '/opt/50%%/talvonix', and formatting turns it back.
  if (!command() || (text.find("%s") == std::string_view::npos && text.find("%d") == std::string_view::npos)) {
    return cmd(text);
  }
  return replace_all(text, MODULE_COMMAND, replace_all(command_name(), "%", "%%"));
}

std::string help_text(std::string_view text, std::string_view language, Heading heading) {
  const auto current = command();
  if (!current) return std::string(text);
  // 19 - 8 = 11 columns are saved by the shorter word. A line counts as a continuation when it
  // starts with at least 11 + 20 = 31 blanks, so a description at column 54 moves to column 43.
  const size_t gap = MODULE_COMMAND.size() - std::string_view("talvonix").size();
  const std::string continuation(gap + 20, ' ');
  std::string out;
  bool moved = false;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string shown;
    if (line.find(MODULE_COMMAND) != std::string_view::npos) {
      // Continuation lines move only after a row that begins with the placeholder. A sentence that
      // mentions the command in its middle leaves the lines below it in place.
      moved = base::text::lstrip(line).substr(0, MODULE_COMMAND.size()) == MODULE_COMMAND;
      shown = replace_all(line, MODULE_COMMAND, "talvonix");
    } else if (moved && line.substr(0, continuation.size()) == continuation) {
      shown = std::string(line.substr(gap));
    } else {
      moved = false;
      shown = std::string(line);
    }
    out += shown;
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  if (heading == Heading::yes && command_name() != "talvonix") {
    return fill(text_of(language, "command-line"), *current) + "\n" + out;
  }
  return out;
}

std::vector<std::string> hook_lines(const std::vector<std::string>& lines, std::string_view language) {
  const auto current = command();
  if (lines.empty() || !current || command_name() == "talvonix") return lines;
  std::vector<std::string> out;
  // The blank after the command is part of the match, so a longer path that merely begins with the
  // command is not cut.
  for (const auto& line : lines) out.push_back(replace_all(line, *current + " ", "talvonix "));
  std::string head = out.front();
  while (!head.empty() && head.back() == ':') head.pop_back();
  const std::string here = fill(text_of(language, "command-here"), *current);
  // With brackets at the end the note joins them: "Found (3):" becomes "Found (3; the command
  // talvonix here: /x/talvonix):". Otherwise it gets brackets of its own. Either way the line ends
  // in one colon.
  if (!head.empty() && head.back() == ')') {
    out.front() = head.substr(0, head.size() - 1) + "; " + here.substr(1) + ":";
  } else {
    out.front() = head + " " + here + ":";
  }
  return out;
}

}  // namespace core::config
