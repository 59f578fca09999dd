// A map review state at its limits, for the benchmarks of the observation at hooks: 128
// sources with 1 MiB of new lines each, the hook's own chat among them (session "s0") with a
// 16 MiB journal, 512 retired marks of which 8 grew, and 64 open requests whose notes bring the
// state to about 1 MiB. The journals go to the configuration's "claude" archive; the requests
// are for its first project.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "maps/review/map_review.hpp"
#include "maps/review/map_review_sources.hpp"

namespace review_limits {

namespace fs = std::filesystem;
using base::json::Value;
using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point began) {
  return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

inline double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5))];
}

// `bytes` of complete Claude Code lines, questions and replies in turn.
inline std::string chat_lines(std::size_t bytes) {
  std::string out;
  const std::string filler(400, 'w');
  for (int i = 0; out.size() < bytes; ++i) {
    out += i % 2 == 0
               ? R"({"type":"user","message":{"content":"question )" + std::to_string(i) + " " + filler + "\"}}\n"
               : R"({"type":"assistant","message":{"content":[{"type":"text","text":"reply )" + std::to_string(i) +
                     " " + filler + "\"}]}}\n";
  }
  return out;
}

// `prefix` and the decimal `n`. (GCC 12 warns falsely of an overlap on a literal + to_string.)
inline std::string numbered(std::string_view prefix, int n) {
  std::string out(prefix);
  out += std::to_string(n);
  return out;
}

inline void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline Value source_at(const fs::path& path, const std::string& session, std::int64_t seen) {
  Value source = Value::object();
  source.set("client", "claude");
  source.set("session", session);
  source.set("project", "@all");
  source.set("path", path.string());
  source.set("pos", 0);
  source.set("boundary", 0);
  source.set("line", 0);
  source.set("users", 0);
  source.set("chars", 0);
  source.set("mark", maps::review::map_review::digest(""));
  source.set("error", Value());
  source.set("seen", seen);
  return source;
}

// Writes the journals into the "claude" archive of `cfg` and the state at its limits into its
// data folder; gives the saved state's text, which a run writes back before it starts.
inline std::string make_state(const core::config::Config& cfg) {
  namespace review = maps::review::map_review;
  const fs::path archive = *cfg.archive("claude");
  fs::create_directories(archive);
  const core::config::Project& project = cfg.projects.at(0);
  const std::string maps_file = (fs::path(project.maps_dir) / "maps.html").string();
  Value state = review::empty();
  Value& sources = *state.find("sources");
  const std::string mib = chat_lines(1u << 20);
  std::vector<std::string> keys;
  for (int i = 0; i < 128; ++i) {
    const fs::path journal = archive / (numbered("s", i) + ".jsonl");
    write_file(journal, i == 0 ? chat_lines(16u << 20) : mib);
    const std::string key = review::new_key();
    sources.set(key, source_at(journal, numbered("s", i), i + 1));
    keys.push_back(key);
  }
  Value& retired = *state.find("retired");
  const std::string line = chat_lines(1);
  for (int i = 0; i < 512; ++i) {
    const fs::path journal = archive / (numbered("r", i) + ".jsonl");
    write_file(journal, i < 8 ? line + line : line);
    Value mark = Value::object();
    for (const auto& [k, v] : std::vector<std::pair<std::string, Value>>{
             {"pos", Value(static_cast<std::int64_t>(line.size()))},
             {"boundary", Value(0)},
             {"line", Value(1)},
             {"mark", Value(review::digest(line.substr(line.size() > 256 ? line.size() - 256 : 0)))},
             {"path", Value(journal.string())},
             {"client", Value("claude")},
             {"session", Value(numbered("r", i))},
             {"project", Value("@all")},
             {"seen", Value(200 + i)}}) {
      mark.set(k, v);
    }
    retired.set("claude:r" + std::to_string(i), std::move(mark));
  }
  // 64 requests, one frozen span each over the sources after the hook's own, with notes that
  // bring the state to about 1 MiB.
  const std::string note(13000, 'n');
  for (int i = 0; i < 64; ++i) {
    Value request = base::json::parse(R"({"projects": {}, "spans": {}, "results": {}, "notes": {}, "claim": null,
                                          "shown": [], "missed": 0, "kind": "compact"})");
    request.set("id", "R" + std::to_string(100000000000 + i));
    request.find("projects")->set(project.id, maps_file);
    Value span = Value::object();
    span.set("start", 0);
    span.set("end", 0);
    span.set("users", 0);
    span.set("chars", 0);
    span.set("mark", review::digest(""));
    request.find("spans")->set(keys[static_cast<std::size_t>(i) + 1], span);
    request.find("notes")->set(project.id, Value(base::json::Array{Value(note)}));
    state.find("requests")->push_back(std::move(request));
  }
  fs::create_directories(fs::path(cfg.data_dir) / "map_review");
  review::save(cfg, state);
  return review::encoded(state);
}

// The event of the hook's own chat, started in the project's folder.
inline Value start_event(const core::config::Config& cfg) {
  Value event = Value::object();
  event.set("session_id", "s0");
  event.set("transcript_path", (fs::path(*cfg.archive("claude")) / "s0.jsonl").string());
  event.set("cwd", *cfg.projects.at(0).root);
  event.set("source", "startup");
  return event;
}

}  // namespace review_limits
