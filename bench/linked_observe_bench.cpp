// The review observation of a linked profile against the hook child's 0.35 s, on the review
// state at its limits (review_limits.hpp) in the owner folder's data folder: the observation
// inside one process (the workspace built, then the map review's observation, as
// `review _observe` does them) and `talvonix-vuziru review _observe` as a whole process, the
// observation request on its standard input. Each run starts from the same saved state.
//
// Prints, one "key: value" a line: state_bytes, runs, inprocess_p50_ms, inprocess_max_ms,
// process_p50_ms, process_p95_ms, process_max_ms (goal for both: under 350), and
// process_failures (runs that did not print an array).
//
//   linked_observe_bench --program PATH/talvonix-vuziru [--runs N] [--dir FOLDER]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "maps/review/map_review.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "review_limits.hpp"
#include "vuziru/linked/review.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using review_limits::Clock;

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  fs::path parent = fs::current_path();
  std::string program;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string word = argv[i];
    if (word == "--runs") runs = std::atoi(argv[i + 1]);
    if (word == "--dir") parent = argv[i + 1];
    if (word == "--program") program = argv[i + 1];
  }
  if (program.empty()) {
    std::fprintf(stderr, "usage: linked_observe_bench --program PATH/talvonix-vuziru [--runs N] [--dir FOLDER]\n");
    return 2;
  }
  const fs::path root = fs::absolute(parent) / "linked-observe-bench";
  fs::remove_all(root);
  const fs::path home = root / "home";
  fs::create_directories(home / ".talvonix");
  fs::create_directories(root / "project");
  review_limits::write_file(home / ".talvonix" / "config.json", R"({"version": 1, "language": "en"})");
  // A linked profile without a session file, its chats in the bench's own archive.
  const fs::path profile = root / "vuziru" / "profile.json";
  fs::create_directories(profile.parent_path());
  review_limits::write_file(
      profile, R"({"url": "https://zez.example", "project": "7d444840-9dc0-11d1-b245-5ffdce74fad2", )"
               R"("device_id": "e902893a-9d22-3c7e-a7b8-d6e313b71d9f", "account_id": "acct-1", )"
               R"("folder": ")" +
                   (root / "project").string() + R"(", "archives": {"claude": ")" + (root / "claude").string() +
                   R"("}})");
  platform::set_env("HOME", home.string());
  platform::set_env("EXPERIMENT_PROFILE", profile.string());
  platform::unset_env("TALVONIX_CONFIG");
  platform::unset_env("TALVONIX_UPKEEP");

  // The hook child's own refusal, so that the in-process runs are the observation's too.
  vuziru::linked::review::refuse_network();
  const core::config::Config cfg = vuziru::linked::review::configure().cfg;
  // The hook child's copy of the cached snapshot, which makes the project one to review.
  fs::create_directories(cfg.projects.at(0).maps_dir);
  review_limits::write_file(fs::path(cfg.projects.at(0).maps_dir) / "maps.html", "<html></html>\n");
  const std::string saved = review_limits::make_state(cfg);
  std::printf("state_bytes: %zu\n", saved.size());
  Value request = Value::object();
  request.set("event", review_limits::start_event(cfg));
  request.set("client", "claude");
  request.set("phase", "start");
  const std::string request_text = base::json::dump(request);

  std::vector<double> inside;
  for (int run = 0; run < runs; ++run) {
    review_limits::write_file(maps::review::map_review::state_path(cfg), saved);
    const auto began = Clock::now();
    (void)vuziru::linked::review::observe(vuziru::linked::review::configure(), request_text);
    inside.push_back(review_limits::ms_since(began));
  }
  std::vector<double> whole;
  int failures = 0;
  for (int run = 0; run < runs; ++run) {
    review_limits::write_file(maps::review::map_review::state_path(cfg), saved);
    const auto began = Clock::now();
    const auto r = platform::run({program, "review", "_observe"}, request_text, 10'000, std::nullopt, root / "project");
    whole.push_back(review_limits::ms_since(began));
    failures += r.exit_code != 0 || r.out.empty() || r.out[0] != '[';
    if (run == 0 && r.exit_code != 0) std::fprintf(stderr, "%s", r.err.c_str());
  }
  std::printf("runs: %d\n", runs);
  std::printf("inprocess_p50_ms: %.1f\n", review_limits::percentile(inside, 0.5));
  std::printf("inprocess_max_ms: %.1f\n", *std::max_element(inside.begin(), inside.end()));
  std::printf("process_p50_ms: %.1f\n", review_limits::percentile(whole, 0.5));
  std::printf("process_p95_ms: %.1f\n", review_limits::percentile(whole, 0.95));
  std::printf("process_max_ms: %.1f\n", *std::max_element(whole.begin(), whole.end()));
  std::printf("process_failures: %d\n", failures);
  fs::remove_all(root);
  return 0;
}
