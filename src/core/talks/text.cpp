#include "core/talks/text.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "base/json_reader.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/talks/record.hpp"

namespace core::talks {
namespace {

using base::json::Value;

const base::regex::Regex& hint_mark() {
  static const base::regex::Regex pattern(HINT_MARK);
  return pattern;
}
const base::regex::Regex& interpreter_program() {
  static const base::regex::Regex pattern(INTERPRETER_PROGRAM);
  return pattern;
}
const base::regex::Regex& hook_word() {
  static const base::regex::Regex pattern(HOOK_WORD);
  return pattern;
}
const base::regex::Regex& put_in_tag() {
  static const base::regex::Regex pattern(PUT_IN_TAG);
  return pattern;
}
const base::regex::Regex& codex_exit() {
  static const base::regex::Regex pattern(CODEX_EXIT, base::regex::MULTILINE);
  return pattern;
}

// A regex subject must be valid UTF-8, and journal strings may hold lone surrogates from
// "\ud800" escapes. None of our patterns can match one, so U+FFFD in its place changes no
// answer; `storage` holds the copy only when one is needed.
std::string_view matchable(std::string_view text, std::string& storage) {
  if (is_whole(text)) return text;
  storage = whole(text);
  return storage;
}

// The value of a Unicode decimal digit (category Nd). Unicode assigns Nd only in runs of ten
// code points, 0 to 9 in order, so the distance from the start of its run, modulo ten, is the
// value, also where runs follow each other directly (the mathematical digits).
int decimal_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  char32_t start = c;
  while (start > 0 && base::text::is_decimal(start - 1)) --start;
  return static_cast<int>((c - start) % 10);
}

// The number a run of decimal digits spells (leading zeros allowed, as Python's int() reads
// them); none when it does not fit 64 bits.
std::optional<std::int64_t> digits_value(std::string_view digits) {
  constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < digits.size();) {
    const base::text::CodePoint cp = base::text::code_point_at(digits, i);
    i += cp.size_bytes;
    const auto d = static_cast<std::uint64_t>(decimal_value(cp.value));
    if (value > (MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace

const Value* member(const Value* object, std::string_view key) noexcept { return object ? object->find(key) : nullptr; }

bool is_exactly_true(const Value* value) noexcept { return value && value->is_bool() && value->as_bool(); }

std::string_view as_text(const Value* value) noexcept {
  return value && value->is_string() ? std::string_view(value->as_string()) : std::string_view();
}

std::string plain_text(const Value* value) {
  if (!value) return {};
  if (value->is_string()) return std::string(base::text::strip(value->as_string()));
  if (!value->is_array()) return {};
  std::string joined;
  bool has_piece = false;
  for (const Value& element : value->as_array()) {
    if (as_text(element.find("type")) != "text") continue;
    const std::string_view piece = as_text(element.find("text"));
    if (piece.empty()) continue;
    if (has_piece) joined.push_back('\n');
    joined.append(piece);
    has_piece = true;
  }
  const std::string_view stripped = base::text::strip(joined);
  if (stripped.size() == joined.size()) return joined;
  return std::string(stripped);
}

bool is_hint_command(const Value* command) {
  const std::string_view given = as_text(command);
  if (base::text::strip(given).empty()) return false;
  std::string storage;
  const base::regex::Subject subject(matchable(given, storage));
  std::vector<std::string_view> words;
  for (const auto& found : hook_word().findall(subject)) {
    words.push_back(base::text::strip(found.front(), "'\""));
  }
  std::string_view first = words.empty() ? std::string_view() : words.front();
  const std::size_t cut = first.find_last_of("/\\");
  if (cut != std::string_view::npos) first.remove_prefix(cut + 1);
  const std::string program = base::text::lower(first);
  if (std::find(HINT_PROGRAMS.begin(), HINT_PROGRAMS.end(), program) != HINT_PROGRAMS.end()) return true;
  const base::regex::Subject program_subject(program);
  if (!interpreter_program().fullmatch(program_subject)) return false;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "-m" && words[i + 1] == "talvonix") return true;
  }
  return false;
}

bool is_hint_text(std::string_view text) {
  std::string storage;
  const base::regex::Subject subject(matchable(base::text::lstrip(text), storage));
  return hint_mark().match(subject).has_value();
}

bool is_put_in_text(std::string_view text) {
  std::string storage;
  const base::regex::Subject subject(matchable(base::text::lstrip(text), storage));
  return put_in_tag().match(subject).has_value();
}

bool is_hint_text(const Value* text) { return text && text->is_string() && is_hint_text(text->as_string()); }

std::optional<std::int64_t> codex_exit_code(std::string_view output) {
  // Outputs run to hundreds of kilobytes, and a regex subject checks and indexes all of its
  // text. Only a line that begins with the pattern's literal head can match, so the pattern
  // runs on those lines alone, in order: the same first match as a search of the whole text.
  constexpr std::string_view HEAD = "Process exited with code ";
  for (std::size_t at = output.find(HEAD); at != std::string_view::npos; at = output.find(HEAD, at + 1)) {
    if (at != 0 && output[at - 1] != '\n') continue;
    const std::string_view line = output.substr(at, output.find('\n', at) - at);
    std::string storage;
    const base::regex::Subject subject(matchable(line, storage));
    // The first exit line decides, even when its number is too large to keep.
    if (const auto found = codex_exit().match(subject)) return digits_value(*found->group(1));
  }
  if (!base::text::lstrip(output).starts_with('{')) return std::nullopt;
  Value parsed;
  try {
    parsed = base::json::parse(output);
  } catch (const base::json::Error&) {
    return std::nullopt;
  }
  const Value* metadata = parsed.find("metadata");
  const Value* code = metadata && metadata->is_object() ? metadata->find("exit_code") : nullptr;
  if (code && code->fits_int64()) return code->as_int64();
  return std::nullopt;
}

std::optional<std::int64_t> codex_exit_code(const Value* output) {
  if (!output || !output->is_string()) return std::nullopt;
  return codex_exit_code(output->as_string());
}

std::optional<base::json::Value> object_line(std::string_view text) {
  try {
    base::json::Value line = base::json::parse(text);
    if (line.is_object()) return line;
  } catch (const base::json::Error&) {
    // damaged or half-written
  }
  return std::nullopt;
}

}  // namespace core::talks
