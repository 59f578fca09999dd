// One hint call, timed inside the process: core::hint::answer over the chat index of the
// configuration (TALVONIX_CONFIG), for a UserPromptSubmit event read from a file, run many
// times with a new chat id each time (the same chat would be told "nothing-new" the second
// time). The index file is read once before the runs so the page cache is warm, and WARM
// untimed calls come first. Background indexing is left out here (the starter gives nothing):
// starting it is the hook process's and is timed with it (hint_bench.sh times the hook itself).
//
// Prints, one "key: value" a line: runs, p50_ms, p90_ms, p99_ms, max_ms, found (the row's
// "found": min..max), narrow, results (result/reason: count, ...), out_of_time (runs whose row
// "reason" or "partial_reason" is "out-of-time"), and with --show the lines of the last call
// and its whole row.
//
//   hint_bench EVENT_FILE [--runs N] [--warm N] [--show]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/hint/answer.hpp"
#include "core/index/reader.hpp"
#include "platform/files.hpp"

namespace {

using base::json::Value;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> sorted_ms, double share) {
  std::sort(sorted_ms.begin(), sorted_ms.end());
  const std::size_t at = static_cast<std::size_t>(share * static_cast<double>(sorted_ms.size() - 1) + 0.5);
  return sorted_ms[std::min(at, sorted_ms.size() - 1)];
}

std::string text_or(const Value& row, std::string_view key, const char* none) {
  const std::string* text = row.string_at(key);
  return text ? *text : none;
}

std::optional<std::int64_t> count_at(const Value& row, std::string_view key) {
  const Value* value = row.find(key);
  if (!value || !value->is_int()) return std::nullopt;
  return value->as_int64();
}

// Reads the whole file once, so its pages are in the cache before the first timed call.
void warm_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hint_bench EVENT_FILE [--runs N] [--warm N] [--show]\n");
    return 2;
  }
  int runs = 100, warm = 5;
  bool is_shown = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--warm" && i + 1 < argc) {
      warm = std::max(0, std::atoi(argv[++i]));
    } else if (arg == "--show") {
      is_shown = true;
    } else {
      std::fprintf(stderr, "hint_bench: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  Value event = base::json::parse(platform::read_file(argv[1]));
  const core::config::Config cfg = core::hint::spoken(core::config::load(), event);
  warm_file(core::index::_index_path(cfg, std::nullopt));

  core::hint::AnswerCall call;
  call.cfg = cfg;
  call.spawn = [](const core::config::Config&) { return std::optional<std::string>(); };
  std::size_t said = 0;
  call.say = [&said](const std::vector<std::string>& lines) {
    said += lines.size();
    return true;
  };

  std::vector<double> times_ms;
  std::map<std::string, int> results;
  std::int64_t found_min = INT64_MAX, found_max = -1, narrow_min = INT64_MAX, narrow_max = -1;
  int out_of_time = 0;
  core::hint::Answer last;
  const std::string stem = "bench-" + std::to_string(Clock::now().time_since_epoch().count()) + "-";
  for (int i = -warm; i < runs; ++i) {
    event.set("session_id", stem + std::to_string(i + warm));
    const auto start = Clock::now();
    last = core::hint::answer(event, call);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (i < 0) continue;
    times_ms.push_back(ms);
    const Value& row = last.row;
    const std::string reason = text_or(row, "reason", "");
    const std::string partial = text_or(row, "partial_reason", "");
    std::string result = text_or(row, "result", "?");
    if (!reason.empty()) result += "/" + reason;
    if (!partial.empty()) result += "/partial:" + partial;
    if (const std::string* archive = row.string_at("archive_reason")) result += " (archive: " + *archive + ")";
    ++results[result];
    if (reason == "out-of-time" || partial == "out-of-time") ++out_of_time;
    if (const auto found = count_at(row, "found"))
      found_min = std::min(found_min, *found), found_max = std::max(found_max, *found);
    if (const auto narrow = count_at(row, "narrow"))
      narrow_min = std::min(narrow_min, *narrow), narrow_max = std::max(narrow_max, *narrow);
  }

  std::printf("runs: %d\n", runs);
  std::printf("p50_ms: %.2f\np90_ms: %.2f\np99_ms: %.2f\nmax_ms: %.2f\n", percentile(times_ms, 0.5),
              percentile(times_ms, 0.9), percentile(times_ms, 0.99), percentile(times_ms, 1.0));
  const auto span = [](std::int64_t low, std::int64_t high) {
    if (high < 0) return std::string("-");
    return low == high ? std::to_string(low) : std::to_string(low) + ".." + std::to_string(high);
  };
  std::printf("found: %s\nnarrow: %s\n", span(found_min, found_max).c_str(), span(narrow_min, narrow_max).c_str());
  std::string listed;
  for (const auto& [result, count] : results)
    listed += (listed.empty() ? "" : ", ") + result + ": " + std::to_string(count);
  std::printf("results: %s\nout_of_time: %d\n", listed.c_str(), out_of_time);
  if (is_shown) {
    for (const std::string& line : last.lines) std::printf("line: %s\n", line.c_str());
    std::printf("row: %s\n", base::json::dump(last.row).c_str());
  }
  return 0;
}
