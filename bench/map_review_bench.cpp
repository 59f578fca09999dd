// The map review's observation at a start hook against its time goal, on a review state at
// its limits in a folder on disk (real fsync): 128 sources with 1 MiB of new lines each, the
// hook's own chat among them with a 16 MiB journal, 512 retired marks of which 8 grew, 64
// open requests, and a state of about 1 MiB. Each run starts from the same saved state, so
// every run meets the same new lines.
//
// Prints, one "key: value" a line: state_bytes, runs, observe_p50_ms, observe_p99_ms (goal:
// under 350, the hook child's limit), observe_max_ms, and the state the last run saved
// (saved_bytes, scanned_sources: sources whose cursor moved).
//
//   map_review_bench [--runs N] [--dir FOLDER]   (FOLDER on the disk to measure; default ./)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "maps/map_review.hpp"
#include "maps/map_review_protocol.hpp"
#include "maps/map_review_sources.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using Clock = std::chrono::steady_clock;
namespace review = maps::map_review;

double ms_since(Clock::time_point began) {
  return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5))];
}

// `bytes` of complete Claude Code lines, questions and replies in turn.
std::string chat_lines(std::size_t bytes) {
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
std::string numbered(std::string_view prefix, int n) {
  std::string out(prefix);
  out += std::to_string(n);
  return out;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

Value source_at(const fs::path& path, const std::string& session, std::int64_t seen) {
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
  source.set("mark", review::digest(""));
  source.set("error", Value());
  source.set("seen", seen);
  return source;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  fs::path parent = fs::current_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string word = argv[i];
    if (word == "--runs") runs = std::atoi(argv[i + 1]);
    if (word == "--dir") parent = argv[i + 1];
  }
  const fs::path root = fs::absolute(parent) / "map-review-bench";
  fs::remove_all(root);
  const fs::path archive = root / "claude";
  fs::create_directories(archive);
  fs::create_directories(root / "project" / "maps");
  write_file(root / "project" / "maps" / "maps.html", "<html></html>\n");

  core::config::Config cfg;
  cfg.archives = {{"claude", archive.string()}};
  cfg.data_dir = (root / "data").string();
  core::config::Project project;
  project.id = "web";
  project.root = (root / "project").string();
  project.maps_dir = (root / "project" / "maps").string();
  cfg.projects.push_back(project);
  cfg.map_review = base::json::parse(R"({"projects": ["web"]})");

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
    request.find("projects")->set("web", (root / "project" / "maps" / "maps.html").string());
    Value span = Value::object();
    span.set("start", 0);
    span.set("end", 0);
    span.set("users", 0);
    span.set("chars", 0);
    span.set("mark", review::digest(""));
    request.find("spans")->set(keys[static_cast<std::size_t>(i) + 1], span);
    request.find("notes")->set("web", Value(base::json::Array{Value(note)}));
    state.find("requests")->push_back(std::move(request));
  }
  fs::create_directories(root / "data" / "map_review");
  review::save(cfg, state);
  const std::string saved = review::encoded(state);
  std::printf("state_bytes: %zu\n", saved.size());

  Value event = Value::object();
  event.set("session_id", "s0");
  event.set("transcript_path", (archive / "s0.jsonl").string());
  event.set("cwd", (root / "project").string());
  event.set("source", "startup");
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    write_file(review::state_path(cfg), saved);
    const auto began = Clock::now();
    (void)review::observe(cfg, event, "claude", review::Phase::start);
    times.push_back(ms_since(began));
  }
  const Value last = review::load(cfg);
  int moved = 0;
  for (const auto& member : last.find("sources")->as_object()) moved += member.value.int_at("pos").value_or(0) > 0;
  std::printf("runs: %d\n", runs);
  std::printf("observe_p50_ms: %.1f\n", percentile(times, 0.5));
  std::printf("observe_p99_ms: %.1f\n", percentile(times, 0.99));
  std::printf("observe_max_ms: %.1f\n", *std::max_element(times.begin(), times.end()));
  std::printf("saved_bytes: %zu\n", review::encoded(last).size());
  std::printf("scanned_sources: %d\n", moved);
  fs::remove_all(root);
  return 0;
}
