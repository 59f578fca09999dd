// core/hint/names.cpp
#include "core/hint/names.hpp"

#include <string>

#include "base/text.hpp"
#include "base/text_utf8.hpp"

namespace core::hint::names {

namespace {

bool matches_whole(const base::regex::Regex& pattern, std::string_view value) {
  // The engine refuses texts that are not valid UTF-8; such a text is no id either.
  if (!base::text::is_valid_utf8(value)) return false;
  const base::regex::Subject subject(value);
  return pattern.match(subject).has_value();
}

// Code points of the case-folded text; a stray byte stays one code point of its own.
std::u32string folded(std::string_view text) {
  const std::string fold = base::text::casefold(text);
  std::u32string out;
  for (std::size_t i = 0; i < fold.size();) {
    const auto cp = base::text::code_point_at(fold, i);
    out.push_back(cp.value);
    i += cp.size_bytes;
  }
  return out;
}

}  // namespace

const base::regex::Regex NUMBER(base::regex::ON_FIRST_USE, "F[1-9][0-9]*\\Z");
const base::regex::Regex TASK(base::regex::ON_FIRST_USE, "P[1-9][0-9]*\\Z");

bool is_number(std::string_view value) { return matches_whole(NUMBER, value); }
bool is_number(const base::json::Value& value) {
  return value.is_string() && is_number(std::string_view(value.as_string()));
}
bool is_task(std::string_view value) { return matches_whole(TASK, value); }
bool is_task(const base::json::Value& value) {
  return value.is_string() && is_task(std::string_view(value.as_string()));
}

bool _part(char32_t ch) { return base::text::is_alpha(ch) || base::text::is_numeric(ch) || ch == '_' || ch == '-'; }

namespace {

bool begins_cleanly(const std::u32string& low, std::size_t at) {
  return at == 0 || !(_part(low[at - 1]) || low[at - 1] == '.');
}

bool ends_cleanly(const std::u32string& low, std::size_t end) {
  if (end >= low.size()) return true;
  const char32_t after = low[end];
  const bool is_joining_period = after == '.' && end + 1 < low.size() && _part(low[end + 1]);
  return !(_part(after) || after == '/' || after == '\\' || is_joining_period);
}

// The run of token characters at `at`, or the one character there when it is no token
// character. A clean occurrence of a word at `at` has the word's own key as this key: the
// character after the word's leading run is no token character (or the word ends there and
// must end cleanly), so the text's run at `at` is exactly as long.
std::size_t key_length(const std::u32string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && _part(text[end])) ++end;
  return end == at ? 1 : end - at;
}

}  // namespace

bool stands_in(std::string_view word, std::string_view name) {
  if (word.empty()) return false;
  const std::u32string low = folded(name);
  const std::u32string what = folded(word);
  for (std::size_t at = low.find(what); at != low.npos; at = low.find(what, at + 1)) {
    if (begins_cleanly(low, at) && ends_cleanly(low, at + what.size())) return true;
  }
  return false;
}

FoldedText::FoldedText(std::string_view text) : m_low(folded(text)) {
  for (std::size_t at = 0; at < m_low.size();) {
    const std::size_t length = key_length(m_low, at);
    if (begins_cleanly(m_low, at)) m_starts[std::u32string_view(m_low).substr(at, length)].push_back(at);
    at += length;
  }
}

bool FoldedText::stands_in(std::string_view word) const {
  if (word.empty()) return false;
  const std::u32string what = folded(word);
  if (what.empty()) return false;
  const auto hit = m_starts.find(std::u32string_view(what).substr(0, key_length(what, 0)));
  if (hit == m_starts.end()) return false;
  for (const std::size_t at : hit->second) {
    if (m_low.compare(at, what.size(), what) == 0 && ends_cleanly(m_low, at + what.size())) return true;
  }
  return false;
}

}  // namespace core::hint::names
