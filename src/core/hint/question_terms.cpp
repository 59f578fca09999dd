// core/hint/question_terms.cpp
#include "core/hint/question_terms.hpp"

#include <algorithm>
#include <optional>

#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/hint/states.hpp"

namespace core::hint {

namespace {

using base::regex::Regex;
using base::regex::Subject;

// Lower-cased first parts of a dotted word whose dot ends an abbreviation, not a name.
const WordSet ABBR = {"dr", "etc", "incl", "mr", "mrs", "ms", "ph", "prof", "vs"};

// Lower-cased parts of a slashed word that make it a choice (yes/no), not a path.
const WordSet CHOICE = {
    "and", "either", "maybe", "neither", "no",       "nor", "not", "or", "yes",
    "да",  "и",      "или",   "либо",    "возможно", "не",  "нет", "ни",
};

// File names without an extension that count as names; compared as written.
const WordSet BARE = {
    "CHANGELOG", "Dockerfile", "Gemfile", "Jenkinsfile", "LICENSE",
    "Makefile",  "Procfile",   "README",  "Rakefile",    "Vagrantfile",
};

// The assistants' slash commands: a span that opens with one offers no name.
const WordSet SLASH_COMMANDS = {
    "/approvals", "/btw",   "/clear",  "/compact", "/doctor",     "/effort", "/fast",
    "/ide",       "/model", "/resume", "/rewind",  "/statusline", "/vim",
};

const Regex PLAIN_RU(base::regex::ON_FIRST_USE, "[а-яё-]+");
const Regex DOTFILE(base::regex::ON_FIRST_USE, "\\.[A-Za-z][A-Za-z0-9_-]{2,}(?:\\.[A-Za-z0-9_-]+)*");
const Regex DASHED(base::regex::ON_FIRST_USE, "[A-Za-z][^\\W_]*(?:-[^\\W_]+)+");
const Regex NAME_CHARS(base::regex::ON_FIRST_USE, "[\\w.+-]+");
const Regex SNAKE(base::regex::ON_FIRST_USE, "[^\\W_]_[^\\W_]");
const Regex TWO_DIGITS(base::regex::ON_FIRST_USE, "\\d\\d");
const Regex EXTENSION(base::regex::ON_FIRST_USE, "[A-Za-z][A-Za-z0-9]{0,7}");
// What separates the pieces of a question: white space, brackets, quotes, comma, semicolon.
const Regex SEPARATORS(base::regex::ON_FIRST_USE, "[\\s()\\[\\]{}<>\u00AB\u00BB\"'\u201C\u201D\u2018\u2019,;]+");
// A line number, a line and column, or a port at the end of a word.
const Regex LINE_NUMBER(base::regex::ON_FIRST_USE, ":\\d+(?::\\d+)?\\Z");
const Regex PATH_STEPS(base::regex::ON_FIRST_USE, "[/\\\\]+");
const Regex ROOT(base::regex::ON_FIRST_USE, "\\A(?:~|\\.{1,2})?[/\\\\]+");

// STRIP without the full stop, for the start of a piece: a leading "." stays (.env, ./src).
constexpr std::string_view LEADING = ",:;!?()[]{}\u00AB\u00BB\"'*`";
constexpr std::string_view SLASHES = "/\\";

enum class Reach { whole, at_start, found };

// Whether `pattern` matches `text` whole, at its start or anywhere. A text the engine cannot
// read is tested in its readable form, so no test throws on a text.
bool is_matched(const Regex& pattern, std::string_view text, Reach reach) {
  if (!base::text::is_valid_utf8(text)) return is_matched(pattern, _readable(text), reach);
  const Subject subject(text);
  switch (reach) {
    case Reach::whole: return pattern.fullmatch(subject).has_value();
    case Reach::at_start: return pattern.match(subject).has_value();
    case Reach::found: break;
  }
  return pattern.search(subject).has_value();
}
bool is_whole(const Regex& pattern, std::string_view text) { return is_matched(pattern, text, Reach::whole); }
bool is_at_start(const Regex& pattern, std::string_view text) { return is_matched(pattern, text, Reach::at_start); }
bool is_found(const Regex& pattern, std::string_view text) { return is_matched(pattern, text, Reach::found); }

template <class Test>
bool all_code_points(std::string_view text, Test test) {
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = base::text::code_point_at(text, i);
    if (!test(cp.value)) return false;
    i += cp.size_bytes;
  }
  return true;
}

bool has_letter(std::string_view text) {
  return !all_code_points(text, [](char32_t c) { return !base::text::is_alpha(c); });
}

bool has_any_of(std::string_view text, std::string_view chars) {
  return text.find_first_of(chars) != std::string_view::npos;
}

// The pieces of `text` between the matches of `separator`, empty ones dropped.
std::vector<std::string_view> pieces(const Regex& separator, std::string_view text) {
  const Subject subject(text);
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (const auto& m : separator.finditer(subject)) {
    const auto start = static_cast<std::size_t>(m.start());
    if (start > from) out.push_back(text.substr(from, start - from));
    from = static_cast<std::size_t>(m.end());
  }
  if (from < text.size()) out.push_back(text.substr(from));
  return out;
}

// A piece that names a path: its last part when that is a name, the path without its root
// when it is deep enough, nothing for a choice (yes/no) or a shallow path (src/app).
std::optional<std::string> path_term(std::string_view word) {
  const bool is_rooted = word.front() == '/' || word.front() == '\\' || word.front() == '~';
  std::vector<std::string_view> parts;
  for (const auto part : pieces(PATH_STEPS, word)) {
    if (part != "~" && part != "." && part != "..") parts.push_back(part);
  }
  if (!parts.empty() && _is_name(parts.back())) return std::string(parts.back());
  for (const auto part : parts) {
    if (CHOICE.count(base::text::lower(part))) return std::nullopt;
  }
  if (parts.size() < (is_rooted ? 2u : 3u)) return std::nullopt;
  const Subject subject(word);
  const std::string unrooted = ROOT.sub("", subject, 1);
  return std::string(base::text::rstrip(unrooted, SLASHES));
}

}  // namespace

const WordSet STOP = {
    "agents.md", "arrange",       "awk",        "bash",      "blocked",        "board",      "branch",
    "cancelled", "cat",           "check",      "chmod",     "claimed",        "claude.md",  "compact",
    "context",   "crit",          "curl",       "deferred",  "diff",           "docker",     "doing",
    "echo",      "fact",          "fail",       "failed",    "false",          "find",       "fixed",
    "gather",    "git",           "grep",       "head",      "history",        "index",      "issue-add",
    "issue-fix", "issue-sort",    "issue-task", "issues",    "journal",        "journalctl", "jq",
    "list",      "manifest",      "mdfind",     "memory.md", "move",           "node",       "none",
    "null",      "open",          "pass",       "passed",    "pasted_content", "pip3",       "plan",
    "psql",      "pytest",        "python",     "python3",   "rebuild-guide",  "recall",     "restore",
    "review",    "rsync",         "scp",        "sed",       "serve",          "sqlite3",    "ssh",
    "start",     "stat",          "sudo",       "systemctl", "tail",           "talvonix",   "today",
    "touch",     "touches-audit", "true",       "ugrep",     "verified",       "warn",       "wget",
    "where",     "zsh",
};

const Regex MARKED(base::regex::ON_FIRST_USE, "`([^`\\n]+)`");
const Regex ID(base::regex::ON_FIRST_USE, "[0-9a-f]{6,8}(-\\d+)?");
const Regex DATE(base::regex::ON_FIRST_USE, "\\d{4}-\\d{2}-\\d{2}");
const Regex DMY(base::regex::ON_FIRST_USE, "\\d{1,2}\\.(0[1-9]|1[0-2])(\\.\\d{2,4})?");
const Regex NUM(base::regex::ON_FIRST_USE, "[\\d.]+");
const Regex UNIT(base::regex::ON_FIRST_USE, "\\d+(?:[.,]\\d+)?[^\\W\\d_]{1,3}");
const Regex NUMBERED(base::regex::ON_FIRST_USE,
                     "(?<![\\w:/.\\u2013\\u2014-])(?:([A-Za-z0-9][A-Za-z0-9_-]*(?:\\.[A-Za-z0-9_-]+)*):)?"
                     "([FP][1-9][0-9]*)(?![\\w\\u2013\\u2014-]|[.:/]\\w)");

std::string_view text_of(const base::json::Value& value) {
  return value.is_string() ? std::string_view(value.as_string()) : std::string_view();
}

std::string _readable(std::string_view text) {
  if (base::text::is_valid_utf8(text)) return std::string(text);
  return base::text::replace_lone_surrogates(text);
}

bool _is_word(std::string_view word, const WordSet& taken) {
  const std::size_t size = base::text::length(word);
  if (size < WORD_MIN || size > SPAN_MAX) return false;
  if (all_code_points(word, base::text::is_digit)) return false;
  if (word.front() == '-') return false;
  const std::string low = base::text::lower(word);
  if (STOP.count(low)) return false;
  if (const auto slash = low.rfind('/'); slash != std::string::npos) {
    if (STOP.count(std::string_view(low).substr(slash + 1))) return false;
  }
  if (is_whole(ID, word) || is_at_start(DATE, word) || is_whole(DMY, word) || is_whole(NUM, word) ||
      is_whole(UNIT, word)) {
    return false;
  }
  if (!has_letter(word)) return false;
  return !taken.count(low);
}

bool _is_name(std::string_view word) {
  if (!is_whole(NAME_CHARS, word)) return false;
  if (is_found(SNAKE, word) || BARE.count(word) || is_whole(DOTFILE, word)) return true;
  if (base::text::length(word) >= DASHED_MIN && is_whole(DASHED, word)) {
    const auto hyphens = std::count(word.begin(), word.end(), '-');
    const bool has_digit = !all_code_points(word, [](char32_t c) { return !base::text::is_decimal(c); });
    if (is_found(TWO_DIGITS, word) || (hyphens >= 2 && has_digit)) return true;
  }
  const auto parts = base::text::split(word, ".");
  if (parts.size() < 2) return false;
  if (std::any_of(parts.begin(), parts.end(), [](auto p) { return p.empty(); })) return false;
  if (std::all_of(parts.begin(), parts.end(), [](auto p) { return base::text::length(p) == 1; })) {
    return false;
  }
  if (ABBR.count(base::text::lower(parts.front()))) return false;
  return is_whole(EXTENSION, parts.back()) && std::any_of(parts.begin(), parts.end() - 1, has_letter);
}

std::vector<std::string> reply_terms(std::string_view text) {
  const std::string readable = _readable(text);
  const Subject subject(readable);
  std::vector<std::string> out;
  WordSet taken;
  for (const auto& span : MARKED.finditer(subject)) {
    const std::string_view content = *span.group(1);
    if (base::text::length(content) > SPAN_MAX) continue;
    const auto words = base::text::split_whitespace(content);
    if (words.empty()) continue;
    const std::string_view candidate = base::text::strip(words.front(), STRIP);
    // A Russian phrase marked as code is no name; the same word alone may be one.
    if (words.size() > 1 && is_whole(PLAIN_RU, candidate)) continue;
    if (SLASH_COMMANDS.count(base::text::lower(candidate))) continue;
    // A bare folder (src/) is no name; a path with a trailing slash (src/app/) goes on.
    if (!candidate.empty() && has_any_of(candidate.substr(candidate.size() - 1), SLASHES) &&
        !has_any_of(base::text::rstrip(candidate, SLASHES), SLASHES)) {
      continue;
    }
    if (_is_word(candidate, taken)) {
      out.emplace_back(candidate);
      taken.insert(base::text::lower(candidate));
    }
  }
  return out;
}

std::vector<std::string> prompt_terms(std::string_view text) {
  const std::string readable = _readable(text);
  const std::string_view head = states::_start(readable, PROMPT_MAX);
  std::vector<std::string> out = reply_terms(head);
  WordSet taken;
  for (const auto& term : out) taken.insert(base::text::lower(term));

  // A marked span is read once: its content never comes back as plain text.
  const Subject head_subject(head);
  const std::string unmarked = MARKED.sub(" ", head_subject);
  for (const std::string_view raw : pieces(SEPARATORS, unmarked)) {
    if (raw.find("://") != std::string_view::npos) continue;
    if (base::text::lower(raw).starts_with("www.")) continue;
    const std::string_view stripped = base::text::lstrip(base::text::rstrip(raw, STRIP), LEADING);
    const Subject stripped_subject(stripped);
    std::string word = LINE_NUMBER.sub("", stripped_subject, 1);
    if (word.empty()) continue;
    if (has_any_of(word, SLASHES)) {
      auto path = path_term(word);
      if (!path) continue;
      word = std::move(*path);
    } else if (!_is_name(word)) {
      continue;
    }
    if (_is_word(word, taken)) {
      taken.insert(base::text::lower(word));
      out.push_back(std::move(word));
    }
  }
  return out;
}

std::vector<std::string> card_numbers(std::string_view text) {
  if (text.empty()) return {};
  const std::string readable = _readable(text);
  const std::string_view head = states::_start(readable, PROMPT_MAX);
  const Subject subject(head);
  std::vector<std::string> out;
  for (const auto& m : NUMBERED.finditer(subject)) {
    const auto owner = m.group(1);
    std::string word = owner ? std::string(*owner) + ":" + std::string(*m.group(2)) : std::string(*m.group(2));
    if (std::find(out.begin(), out.end(), word) == out.end()) out.push_back(std::move(word));
  }
  return out;
}

}  // namespace core::hint
