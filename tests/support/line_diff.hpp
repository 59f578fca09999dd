// The lines by which two texts differ, for a test that compares a long generated text with a
// committed copy: gtest's own diff of two strings weighs every pair of lines, too much for
// texts of thousands of lines. This one finds the fewest lines to take out and put in (the
// greedy shortest edit script), which costs little while the texts differ in a few lines.
#pragma once
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

namespace line_diff_parts {

inline std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

enum class Step { same, taken_out, put_in };
struct Edit {
  Step step;
  std::size_t at;  // the line of `want` (same, taken_out) or of `got` (put_in), from 0
};

// The edits that turn `a` into `b`, in order; none when they need more than `most_edits`.
inline std::optional<std::vector<Edit>> edits(const std::vector<std::string_view>& a,
                                              const std::vector<std::string_view>& b, long most_edits) {
  const long n = static_cast<long>(a.size());
  const long m = static_cast<long>(b.size());
  // ends[d][k + d]: the furthest line of `a` reached on diagonal k (x - y) with d edits.
  std::vector<std::vector<long>> ends;
  long found = -1;
  for (long d = 0; d <= std::min(most_edits, n + m) && found < 0; ++d) {
    std::vector<long> end(static_cast<std::size_t>(2 * d + 1), 0);
    for (long k = -d; k <= d; k += 2) {
      long x = 0;
      if (d > 0) {
        const std::vector<long>& prev = ends.back();
        const auto at = [&](long diagonal) { return prev[static_cast<std::size_t>(diagonal + d - 1)]; };
        x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
      }
      long y = x - k;
      while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) {
        ++x;
        ++y;
      }
      end[static_cast<std::size_t>(k + d)] = x;
      if (x >= n && y >= m) found = d;
    }
    ends.push_back(std::move(end));
  }
  if (found < 0) return std::nullopt;
  std::vector<Edit> out;
  long x = n;
  long y = m;
  for (long d = found; d >= 0; --d) {
    const long k = x - y;
    long prev_x = 0;
    long prev_y = 0;
    bool is_put_in = false;
    if (d > 0) {
      const std::vector<long>& prev = ends[static_cast<std::size_t>(d - 1)];
      const auto at = [&](long diagonal) { return prev[static_cast<std::size_t>(diagonal + d - 1)]; };
      is_put_in = k == -d || (k != d && at(k - 1) < at(k + 1));
      const long prev_k = is_put_in ? k + 1 : k - 1;
      prev_x = at(prev_k);
      prev_y = prev_x - prev_k;
    }
    const long snake_x = d > 0 ? (is_put_in ? prev_x : prev_x + 1) : 0;
    for (; x > snake_x; --x, --y) out.push_back({Step::same, static_cast<std::size_t>(x - 1)});
    if (d > 0) {
      if (is_put_in) {
        out.push_back({Step::put_in, static_cast<std::size_t>(prev_y)});
      } else {
        out.push_back({Step::taken_out, static_cast<std::size_t>(prev_x)});
      }
      x = prev_x;
      y = prev_y;
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace line_diff_parts

// "" when `want` and `got` are equal. Else the lines `got` lacks ("-") and those it has
// instead ("+"), each run with up to two shared lines around it (" ") and headed by the line
// number in `want` where it starts ("@@ line N @@"); at most `most` lines in all.
inline std::string line_diff(std::string_view want, std::string_view got, std::size_t most = 60) {
  using namespace line_diff_parts;
  if (want == got) return "";
  const std::vector<std::string_view> a = lines_of(want);
  const std::vector<std::string_view> b = lines_of(got);
  if (a == b) return "(the texts differ only in the line end of their last line)\n";
  const auto found = edits(a, b, 400);
  if (!found) return "(the texts differ in more than 400 lines)\n";
  const std::vector<Edit>& steps = *found;
  constexpr std::size_t AROUND = 2;
  std::vector<bool> is_shown(steps.size(), false);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].step == Step::same) continue;
    const std::size_t end = std::min(steps.size(), i + AROUND + 1);
    for (std::size_t j = i >= AROUND ? i - AROUND : 0; j < end; ++j) is_shown[j] = true;
  }
  std::string out;
  std::size_t lines = 0;
  std::size_t want_line = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Edit& e = steps[i];
    if (is_shown[i] && (i == 0 || !is_shown[i - 1])) out += "@@ line " + std::to_string(want_line + 1) + " @@\n";
    if (is_shown[i]) {
      if (++lines > most) {
        out += "...\n";
        break;
      }
      const char sign = e.step == Step::same ? ' ' : e.step == Step::taken_out ? '-' : '+';
      out += sign + std::string(e.step == Step::put_in ? b[e.at] : a[e.at]) + "\n";
    }
    if (e.step != Step::put_in) ++want_line;
  }
  return out;
}

}  // namespace support
