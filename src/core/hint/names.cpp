// core/hint/names.cpp
#include "core/hint/names.hpp"

#include <string>

#include "base/text.hpp"
#include "base/utf8.hpp"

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

const base::regex::Regex NUMBER("F[1-9][0-9]*\\Z");
const base::regex::Regex TASK("P[1-9][0-9]*\\Z");

bool is_number(std::string_view value) { return matches_whole(NUMBER, value); }
bool is_number(const base::json::Value& value) {
  return value.is_string() && is_number(std::string_view(value.as_string()));
}
bool is_task(std::string_view value) { return matches_whole(TASK, value); }
bool is_task(const base::json::Value& value) {
  return value.is_string() && is_task(std::string_view(value.as_string()));
}

bool _part(char32_t ch) { return base::text::is_alpha(ch) || base::text::is_numeric(ch) || ch == '_' || ch == '-'; }

bool stands_in(std::string_view word, std::string_view name) {
  if (word.empty()) return false;
  const std::u32string low = folded(name);
  const std::u32string what = folded(word);
  for (std::size_t at = low.find(what); at != low.npos; at = low.find(what, at + 1)) {
    const std::size_t end = at + what.size();
    const bool begins_cleanly = at == 0 || !(_part(low[at - 1]) || low[at - 1] == '.');
    bool ends_cleanly = true;
    if (end < low.size()) {
      const char32_t after = low[end];
      const bool is_joining_period = after == '.' && end + 1 < low.size() && _part(low[end + 1]);
      ends_cleanly = !(_part(after) || after == '/' || after == '\\' || is_joining_period);
    }
    if (begins_cleanly && ends_cleanly) return true;
  }
  return false;
}

}  // namespace core::hint::names
