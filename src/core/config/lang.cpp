#include "core/config/lang.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"

namespace core::config::lang {
namespace {

// Hooks run a guard thread beside the answer, so the language is read from two threads.
std::atomic<int> g_current{-1};  // -1 not set, 0 "en", 1 "ru"

int index_of(std::string_view code) {
  for (int i = 0; i < 2; ++i) {
    if (LANGUAGES[i] == code) return i;
  }
  return -1;
}

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Python's int(text, 0): optional blanks and sign, a 0x/0o/0b prefix or a decimal without a
// leading zero (unless all zeros), single underscores between digits. Only the low ten bits
// matter to the caller, so the value is kept modulo 2^64.
std::optional<uint64_t> parse_int_literal(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool after_prefix = false;
  if (s.size() >= 2 && s[0] == '0') {
    const char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x') base = 16;
    if (p == 'o') base = 8;
    if (p == 'b') base = 2;
    if (base != 10) {
      s.remove_prefix(2);
      after_prefix = true;
    }
  }
  if (s.empty()) return std::nullopt;
  // After a prefix one underscore may come first ("0x_1f"); elsewhere only between digits.
  if (after_prefix && s[0] == '_') s.remove_prefix(1);
  if (s.empty() || s.front() == '_' || s.back() == '_') return std::nullopt;
  uint64_t value = 0;
  bool all_zero = true;
  char previous = '\0';
  for (char c : s) {
    if (c == '_') {
      if (previous == '_') return std::nullopt;
      previous = c;
      continue;
    }
    const int d = digit_value(c);
    if (d >= base) return std::nullopt;
    if (d != 0) all_zero = false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    previous = c;
  }
  if (base == 10 && s[0] == '0' && !all_zero) return std::nullopt;
  return negative ? (~value + 1) : value;
}

}  // namespace

std::string_view set(std::optional<std::string_view> language) {
  const int i = language ? index_of(*language) : -1;
  g_current.store(i < 0 ? 0 : i);
  return current();
}

std::string_view current() {
  const int i = g_current.load();
  return i < 0 ? DEFAULT : LANGUAGES[i];
}

std::string_view of_system(const platform::Environment& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
    const auto it = env.find(name);
    if (it == env.end()) continue;
    const std::string& value = it->second;
    if (value.empty() || value == "C" || value == "POSIX" || value == "C.UTF-8") continue;
    const bool is_ru = value.size() >= 2 && (value[0] | 0x20) == 'r' && (value[1] | 0x20) == 'u';
    return is_ru ? "ru" : "en";
  }
  // There is no UI language id on Linux; the test variable stands in for it.
  if (const auto it = env.find("TALVONIX_TEST_LANGID"); it != env.end()) {
    const auto id = parse_int_literal(it->second);
    return id && (*id & 1023) == 25 ? "ru" : "en";
  }
  return "en";
}

std::string_view of_system() { return of_system(platform::env_snapshot()); }

// ---- The language of a person's text ---------------------------------------------------------

namespace {

constexpr size_t READ = 20000;   // characters of the text that are read
constexpr size_t WORD_MAX = 40;  // a longer word is left out

// Paths, file and dotted names, words with digits: not the person's own language.
const base::regex::Regex& named() {
  static const base::regex::Regex pattern(R"([/\\_@\d]|\w[.:=]\w)");
  return pattern;
}
const base::regex::Regex& option() {
  static const base::regex::Regex pattern(R"(--?[A-Za-z][\w-]*)");
  return pattern;
}

struct Quote {
  char32_t open;
  char32_t close;
};
constexpr Quote QUOTES[] = {{U'\u00AB', U'\u00BB'}, {U'\u201C', U'\u201D'}, {U'"', U'"'}};

std::u32string code_points(std::string_view text) {
  return base::text::decode_code_points(text, base::text::Errors::replace);
}

std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) base::text::append_code_point(out, c);
  return out;
}

bool is_letter(char32_t c) { return base::text::is_word(c) && !base::text::is_decimal(c) && c != U'_'; }

bool ends_sentence(std::u32string_view word) {
  if (word.empty()) return false;
  const char32_t last = word.back();
  return last == U'.' || last == U'!' || last == U'?' || last == U'\u2026' || last == U':';
}

// Code spans `...` on one line become one blank, left to right without overlaps.
std::u32string without_code(std::u32string_view text) {
  std::u32string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == U'`') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != U'`' && text[j] != U'\n') ++j;
      if (j < text.size() && text[j] == U'`') {
        out += U' ';
        i = j + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::u32string unquoted(std::u32string_view line) {
  std::u32string out;
  size_t copy = 0;
  size_t search = 0;
  std::vector<char32_t> open_ended;
  while (open_ended.size() < std::size(QUOTES)) {
    size_t at = std::u32string_view::npos;
    const Quote* quote = nullptr;
    for (size_t i = search; i < line.size() && quote == nullptr; ++i) {
      for (const auto& q : QUOTES) {
        if (line[i] == q.open) {
          at = i;
          quote = &q;
          break;
        }
      }
    }
    if (quote == nullptr) break;
    search = at + 1;
    if (std::find(open_ended.begin(), open_ended.end(), quote->open) != open_ended.end()) continue;
    const size_t close = line.find(quote->close, search);
    if (close == std::u32string_view::npos) {
      open_ended.push_back(quote->open);
      continue;
    }
    out.append(line.substr(copy, at - copy));
    out += U' ';
    copy = search = close + 1;
  }
  out.append(line.substr(copy));
  return out;
}

std::u32string plain(std::u32string_view line) {
  std::u32string out;
  bool sentence_start = true;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && base::text::is_space(line[i])) ++i;
    if (i >= line.size()) break;
    size_t end = i;
    while (end < line.size() && !base::text::is_space(line[end])) ++end;
    std::u32string_view word = line.substr(i, end - i);
    i = end;
    const bool first = sentence_start;
    sentence_start = ends_sentence(word);
    if (word.size() > WORD_MAX) continue;
    const std::string word_text = utf8(word);
    const base::regex::Subject subject(word_text);
    if (named().search(subject)) continue;
    if (const auto m = option().match(subject)) word.remove_prefix(static_cast<size_t>(m->code_point_end()));
    const auto letter = std::find_if(word.begin(), word.end(), is_letter);
    if (letter == word.end()) {
      if (first) sentence_start = true;
      continue;
    }
    if (!first && base::text::is_upper(*letter)) continue;
    if (!out.empty()) out += U' ';
    out.append(word);
  }
  return out;
}

std::pair<size_t, size_t> letters(std::u32string_view text) {
  size_t cyrillic = 0;
  size_t latin = 0;
  for (char32_t c : text) {
    if (c >= 0x0400 && c <= 0x04FF) ++cyrillic;
    if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) ++latin;
  }
  return {cyrillic, latin};
}

std::pair<size_t, size_t> count(const std::vector<std::u32string>& lines, bool drop_quotes) {
  std::u32string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += U'\n';
    joined += plain(drop_quotes ? unquoted(lines[i]) : lines[i]);
  }
  return letters(joined);
}

}  // namespace

std::optional<std::string_view> of_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // A lone surrogate counts as no letter either way; as U+FFFD the text is valid for the regexes.
  // Only the head is read, so only the head is decoded: a question may be megabytes long.
  std::u32string cps = code_points(base::text::replace_lone_surrogates(base::text::first_code_points(text, READ)));
  const std::u32string body = without_code(cps);
  std::vector<std::u32string> lines;
  size_t start = 0;
  while (true) {
    const size_t nl = body.find(U'\n', start);
    lines.push_back(body.substr(start, nl == std::u32string::npos ? std::u32string::npos : nl - start));
    if (nl == std::u32string::npos) break;
    start = nl + 1;
  }
  auto [cyrillic, latin] = count(lines, true);
  if (cyrillic == 0 && latin == 0) std::tie(cyrillic, latin) = count(lines, false);
  if (cyrillic == 0 && latin == 0) return std::nullopt;
  return 3 * cyrillic >= latin ? std::string_view("ru") : std::string_view("en");
}

}  // namespace core::config::lang
