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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "maps/review/map_review.hpp"
#include "maps/review/map_review_protocol.hpp"
#include "review_limits.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using review_limits::Clock;
namespace review = maps::review::map_review;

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
  fs::create_directories(root / "project" / "maps");
  review_limits::write_file(root / "project" / "maps" / "maps.html", "<html></html>\n");

  core::config::Config cfg;
  cfg.archives = {{"claude", (root / "claude").string()}};
  cfg.data_dir = (root / "data").string();
  core::config::Project project;
  project.id = "web";
  project.root = (root / "project").string();
  project.maps_dir = (root / "project" / "maps").string();
  cfg.projects.push_back(project);
  cfg.map_review = base::json::parse(R"({"projects": ["web"]})");

  const std::string saved = review_limits::make_state(cfg);
  std::printf("state_bytes: %zu\n", saved.size());

  const Value event = review_limits::start_event(cfg);
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    review_limits::write_file(review::state_path(cfg), saved);
    const auto began = Clock::now();
    (void)review::observe(cfg, event, "claude", review::Phase::start);
    times.push_back(review_limits::ms_since(began));
  }
  const Value last = review::load(cfg);
  int moved = 0;
  for (const auto& member : last.find("sources")->as_object()) moved += member.value.int_at("pos").value_or(0) > 0;
  std::printf("runs: %d\n", runs);
  std::printf("observe_p50_ms: %.1f\n", review_limits::percentile(times, 0.5));
  std::printf("observe_p99_ms: %.1f\n", review_limits::percentile(times, 0.99));
  std::printf("observe_max_ms: %.1f\n", *std::max_element(times.begin(), times.end()));
  std::printf("saved_bytes: %zu\n", review::encoded(last).size());
  std::printf("scanned_sources: %d\n", moved);
  fs::remove_all(root);
  return 0;
}
