// The word-match index's finished pieces against their time goals, on generated files in a
// temporary folder: a project maps file with 10,000 Fact Map cards, a 20,000-character question,
// and the review state near its 1 MiB limit.
//
// Prints, one "key: value" a line: cards, refresh_ms (a full refresh of every card, no goal
// but to be reported), hits, grams_p50_ms and grams_p99_ms (the phrases of the question: the
// hint's share of its 0.12 s budget), hook_p50_ms and hook_p99_ms (the whole word-match hint
// for a 30-word question over that index, each in a new chat; goal: 120 ms) with
// hook_budget_share (the share of those questions that the budget cut off) and hook_shown,
// state_bytes, transaction_p50_ms and transaction_p99_ms (load, check and durable save of the
// state).
//
//   trigram_bench [--runs N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/hint/deadline.hpp"
#include "maps/map_review.hpp"
#include "maps/trigram_words.hpp"
#include "maps/trigrams.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

const char* const WORDS[] = {"deploy", "script",  "runner", "release", "bundle",  "parser", "index",  "cards",
                             "hint",   "journal", "review", "state",   "cursor",  "ticket", "phrase", "source",
                             "map",    "native",  "atlas",  "works",   "refresh", "child",  "lock",   "budget"};

std::string sentence(std::mt19937& random, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) out += std::string(i ? " " : "") + WORDS[random() % std::size(WORDS)];
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 50;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);
  }
  const fs::path folder = fs::temp_directory_path() / ("trigram-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder / "maps");
  std::mt19937 random(15);

  core::config::Config cfg;
  cfg.data_dir = (folder / "data").string();
  core::config::Project project;
  project.id = "demo";
  project.name = "Demo";
  project.maps_dir = (folder / "maps").string();
  cfg.projects.push_back(project);

  base::json::Value root = base::json::Value::object();
  root.set("name", "Root");
  base::json::Value children = base::json::Value::array();
  for (int i = 0; i < 10000; ++i) {
    base::json::Value card = base::json::Value::object();
    card.set("id", "F" + std::to_string(i + 1));
    card.set("name", sentence(random, 5));
    card.set("desc", sentence(random, 30) + ". " + sentence(random, 20));
    card.set("detail", sentence(random, 40));
    children.push_back(std::move(card));
  }
  root.set("children", std::move(children));
  std::ofstream(folder / "maps/maps.html") << "/*FACT-MAP-DATA-START*/" << base::json::dump(root)
                                           << "/*FACT-MAP-DATA-END*/ /*PLAN-MAP-DATA-START*/{\"name\": \"plans\"}"
                                              "/*PLAN-MAP-DATA-END*/";

  core::sqlite::Connection con = maps::trigrams::connect(maps::trigrams::db_path(cfg), 0.2);
  auto start = Clock::now();
  maps::trigrams::refresh(con, maps::trigrams::sources(cfg));
  std::printf("cards: %zu\nrefresh_ms: %.1f\n", con.query("SELECT id FROM cards").size(), ms_since(start));
  std::printf("hits: %zu\n", con.query("SELECT phrase FROM hits").size());

  std::string question;
  while (question.size() < 20000) question += sentence(random, 12) + ", `code` /usr/bin/x then ";
  question.resize(20000);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    start = Clock::now();
    (void)maps::trigram_words::grams(question);
    times.push_back(ms_since(start));
  }
  std::printf("grams_p50_ms: %.2f\ngrams_p99_ms: %.2f\n", percentile(times, 0.5), percentile(times, 0.99));

  // The hint as a hook runs it: its own connection, the freshness test, the view sync of an
  // empty chat, the phrase search, the ticket and the seen rows.
  con.close();
  times.clear();
  int cut = 0;
  int shown = 0;
  const int questions = std::max(runs, 200);
  for (int i = 0; i < questions; ++i) {
    base::json::Value event = base::json::Value::object();
    event.set("prompt", "how does the " + sentence(random, 30) + " work?");
    start = Clock::now();
    const maps::trigrams::HookAnswer answer =
        maps::trigrams::hook(cfg, event, "claude", std::nullopt, {}, "", "claude", "bench-" + std::to_string(i),
                             core::recall::monotonic_seconds() + 10, nullptr);
    times.push_back(ms_since(start));
    const std::string& state = answer.diag.find("state")->as_string();
    cut += state == "budget" ? 1 : 0;
    shown += state == "shown" ? 1 : 0;
  }
  std::printf("hook_p50_ms: %.2f\nhook_p99_ms: %.2f\nhook_budget_share: %.3f\nhook_shown: %d/%d\n",
              percentile(times, 0.5), percentile(times, 0.99), static_cast<double>(cut) / questions, shown, questions);

  maps::map_review::transaction(cfg, [&](base::json::Value& state) {
    for (int i = 0; i < 128; ++i) {
      base::json::Value source = base::json::parse(
          R"({"client": "codex", "session": "s", "project": "demo", "path": "/j", "pos": 9, "boundary": 0, "mark": "m"})");
      source.set("pad", std::string(7000, 'x'));
      state.find("sources")->set("k" + std::to_string(i), std::move(source));
    }
  });
  std::printf("state_bytes: %zu\n", static_cast<std::size_t>(fs::file_size(maps::map_review::state_path(cfg))));
  times.clear();
  for (int i = 0; i < runs; ++i) {
    start = Clock::now();
    maps::map_review::transaction(cfg, [&](base::json::Value& state) { state.set("active", std::to_string(i)); });
    times.push_back(ms_since(start));
  }
  std::printf("transaction_p50_ms: %.2f\ntransaction_p99_ms: %.2f\n", percentile(times, 0.5), percentile(times, 0.99));
  fs::remove_all(folder);
  return 0;
}
