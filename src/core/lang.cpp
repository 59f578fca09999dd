#include "core/lang.hpp"

#include <atomic>
#include <cstdint>
#include <stdexcept>

namespace core::lang {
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

bool ru() { return current() == "ru"; }

const std::string& t(const std::string& russian, const std::string& english) {
  return ru() ? russian : english;
}

std::string_view t(std::string_view russian, std::string_view english) {
  return ru() ? russian : english;
}

const std::string& pick(const std::map<std::string, std::string, std::less<>>& texts) {
  if (const auto it = texts.find(current()); it != texts.end() && !it->second.empty()) return it->second;
  return texts.at("en");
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

}  // namespace core::lang
