// core/report/values.cpp: the value formatters the sections share.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/errors.hpp"
#include "core/hint/hint_texts.hpp"
#include "core/hint/rules.hpp"
#include "core/report/report.hpp"
#include "core/stamps/time_stamps.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::report {

// Kept in character-code order, capitals before small letters: KeyError comes before
// KeyboardInterrupt. The length is fixed in the header too, and a name too few would still compile
// and leave an empty entry at the end.
const std::array<std::string_view, 39> BUILTIN_KINDS = {
    "AssertionError",
    "AttributeError",
    "BaseException",
    "BlockingIOError",
    "BrokenPipeError",
    "ConnectionError",
    "EOFError",
    "Exception",
    "FileExistsError",
    "FileNotFoundError",
    "GeneratorExit",
    "ImportError",
    "ImportWarning",
    "IndexError",
    "KeyError",
    "KeyboardInterrupt",
    "LookupError",
    "MemoryError",
    "ModuleNotFoundError",
    "NameError",
    "NotADirectoryError",
    "NotImplementedError",
    "OSError",
    "OverflowError",
    "PermissionError",
    "RecursionError",
    "RuntimeError",
    "StopAsyncIteration",
    "StopIteration",
    "SystemError",
    "SystemExit",
    "TimeoutError",
    "TypeError",
    "UnboundLocalError",
    "UnicodeDecodeError",
    "UnicodeEncodeError",
    "UnicodeError",
    "ValueError",
    "ZeroDivisionError",
};

std::string no_file(std::string_view place) {
  std::string text(NO_FILE);
  // NO_FILE has to keep its %s: without it find gives npos and replace throws std::out_of_range.
  text.replace(text.find("%s"), 2, place);
  return text;
}

// Looks twice because a link without its target and an empty place look the same when links are
// followed. A new FileKind without a case here would also drop to the second look.
std::string _what(const std::string& path) {
  switch (platform::file_kind(path, platform::Links::follow)) {
    case platform::FileKind::regular: return "file";
    case platform::FileKind::folder: return "folder";
    case platform::FileKind::other: return "other";
    case platform::FileKind::missing: break;
  }
  // Missing when followed: a link whose target is gone still stands there itself.
  return platform::file_kind(path, platform::Links::no_follow) == platform::FileKind::missing ? "nothing" : "other";
}

std::optional<std::string> _unread(const std::string& path) {
  try {
    // Opened as every file from outside is: no wait on a FIFO, a regular file on the descriptor.
    const platform::UniqueFd fd = platform::open_regular(path);
    // Opening can succeed where reading fails, so one byte is asked for; its value and the count
    // are not used.
    char byte = 0;
    (void)platform::read_some(fd.get(), &byte, 1, path);
    return std::nullopt;
  } catch (const platform::OsError&) {
    return _kind(std::current_exception());
  }
}

std::set<std::string> _rules() {
  std::set<std::string> known;
  const std::string_view version = hint::RULES.version;
  // Six digits at most keep std::stoi in range and bound the loop below. Version "3" gives 1, 2
  // and 3; "1.2" or an empty version gives the empty set.
  if (version.empty() || version.size() > 6 ||
      !std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return known;
  }
  const int top = std::stoi(std::string(version));
  for (int n = 1; n <= top; ++n) known.insert(std::to_string(n));
  return known;
}

std::string _counts(const std::vector<std::pair<std::string, std::int64_t>>& found, std::string_view last) {
  std::vector<std::pair<std::string, std::int64_t>> ordered = found;
  std::sort(ordered.begin(), ordered.end(), [&](const auto& a, const auto& b) {
    const bool a_last = a.first == last;
    const bool b_last = b.first == last;
    // Tested before the counts, so `last` ends the line however large its count: ? 9, a 2, b 5, c
    // 2 gives "b 5, a 2, c 2, ? 9".
    if (a_last != b_last) return b_last;
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  std::string text;
  for (const auto& [word, count] : ordered) {
    if (!text.empty()) text += ", ";
    text += word + " " + std::to_string(count);
  }
  return text;
}

std::string _size(std::uint64_t count) {
  // Rounds up by the remainder, since adding 1023 first could overflow near the top of the range.
  // 0 and 1024 bytes give 1 KB, 1025 gives 2 KB.
  const std::uint64_t kilobytes = std::max<std::uint64_t>(1, count / 1024 + (count % 1024 != 0 ? 1 : 0));
  if (kilobytes < 1024) return std::to_string(kilobytes) + " KB";
  // 1535 KB gives 1 MB and 1536 KB gives 2 MB.
  return std::to_string((kilobytes + 512) / 1024) + " MB";
}

std::string _ago(double seconds) {
  // Has to precede the cast below, which is undefined for NaN and infinity.
  if (!std::isfinite(seconds)) throw base::ValueError("an age that is not a number");
  const double whole = std::trunc(seconds);
  // A negative age, as after the clock was set back, is told as 0 s.
  const std::int64_t s = whole <= 0 ? 0 : static_cast<std::int64_t>(whole);
  // Each unit after seconds starts at two of it: 119 gives "119 s ago", 120 "2 min ago" and 172800
  // "2 days ago".
  if (s < 120) return std::to_string(s) + " s ago";
  if (s < 7200) return std::to_string(s / 60) + " min ago";
  if (s < 172800) return std::to_string(s / 3600) + " h ago";
  return std::to_string(s / 86400) + " days ago";
}

std::string _moment(const base::json::Value& ts) {
  if (!ts.is_string()) return "?";
  return stamps::shown_to_the_second(ts.as_string()).value_or("?");
}

const std::set<std::string, std::less<>>& reasons() {
  // Built once on the first call, which the language guards against concurrent callers; later
  // calls hand out the same set. A code found in both sources is kept once.
  static const std::set<std::string, std::less<>> known = [] {
    std::set<std::string, std::less<>> codes;
    for (const hint::CodeText& item : hint::REASONS.items()) codes.emplace(item.key);
    for (const std::string_view code : START_REASONS) codes.emplace(code);
    return codes;
  }();
  return known;
}

}  // namespace core::report
