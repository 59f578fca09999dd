// The hooks of a linked profile as the assistants meet them: whole processes of the hybrid
// launcher on a warm profile (its snapshot cached, its maps file and word-match index made by
// a first call), a hung hook child, and the background sync's start inside one process.
//
// The profile is made by hand in a temporary home: a server address where nothing listens
// (no request is made: the background stamp is kept fresh), its own device and account ids,
// and a cached snapshot of tests/e2e/data/map_hooks.html. Prints, one "key: value" a line:
// - warm_recall_*, warm_start_*: `recall --assistant claude` with a question that names a map
//   record, and `start --assistant codex` at the start of a chat, each RUNS times after one
//   untimed call (first_ms, the call that copies the maps and indexes them): p50, p95 and max
//   in ms of the whole process, how many answers carried lines (with_lines), were no answer
//   at all (fallbacks) or failed. Goal: p95 under 900 ms.
// - hung_*: the same question while the bench holds client.sqlite3 under an exclusive lock,
//   so the child waits on the cache: the same figures, no answer at all.
//   Goal: max under 1000 ms.
// - background_*: vuziru::linked::background::start with a stand-in program (/bin/true), p50, p95 and
//   max in ms: with a stamp 121 s old (lock, stamp, start of the watcher) and with a fresh
//   stamp (lock and a look at the stamp). Goal: under 20 ms.
//
//   linked_hook_bench PROGRAM [RUNS]
//     PROGRAM: the talvonix-vuziru to time (a Release build); RUNS: 50 by default
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/store/sqlite_db.hpp"
#include "linked_home.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "vuziru/linked/background.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Object;
using base::json::Value;

const fs::path SOURCE = TALVONIX_SOURCE_DIR;
struct Figures {
  double p50, p95, max;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double p) { return ms[static_cast<std::size_t>(p * static_cast<double>(ms.size() - 1) + 0.5)]; };
  return {at(0.5), at(0.95), ms.back()};
}

void print(const std::string& key, const Figures& f) {
  std::printf("%s_p50_ms: %.1f\n%s_p95_ms: %.1f\n%s_max_ms: %.1f\n", key.c_str(), f.p50, key.c_str(), f.p95,
              key.c_str(), f.max);
}

double ms_since(std::int64_t started_ns) { return static_cast<double>(platform::monotonic_ns() - started_ns) / 1e6; }

// The profile's home with the maps page of the end-to-end tests cached, and the hook events.
class Home : public bench::LinkedHome {
 public:
  Home() : LinkedHome("linked-hook-bench") {
    cache_maps(platform::read_file(SOURCE / "tests" / "e2e" / "data" / "map_hooks.html"));
  }

  std::string event(const std::string& name, int n) const {
    Object e;
    e.set("hook_event_name", Value(name));
    e.set("session_id", Value("bench-" + std::to_string(n)));
    e.set("cwd", Value(project.string()));
    if (name == "SessionStart") {
      e.set("source", Value("startup"));
    } else {
      e.set("prompt", Value("how do we run deploy.sh today"));
    }
    return base::json::dump(Value(std::move(e)));
  }
};

struct Timed {
  std::vector<double> ms;
  double first_ms = 0;
  int with_lines = 0, fallbacks = 0, failures = 0;
};

Timed time_hook(const Home& box, const std::string& program, const std::vector<std::string>& words,
                const std::string& name, int runs) {
  Timed out;
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), words.begin(), words.end());
  for (int i = 0; i <= runs; ++i) {
    box.keep_stamp_fresh();
    const std::int64_t started = platform::monotonic_ns();
    const auto r = platform::run(argv, box.event(name, i), platform::NO_DEADLINE, box.env, box.project);
    const double ms = ms_since(started);
    if (i == 0) {  // the first call writes maps.html and the word-match index
      out.first_ms = ms;
      continue;
    }
    out.ms.push_back(ms);
    if (r.exit_code != 0 || !r.err.empty()) ++out.failures;
    std::string line = r.out;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.empty()) {  // a linked hook with nothing to say prints nothing
      ++out.fallbacks;
      continue;
    }
    try {
      const Value answer = base::json::parse(line);
      const Value* inner = answer.object_at("hookSpecificOutput");
      const std::string* text = inner ? inner->string_at("additionalContext") : nullptr;
      if (text && !text->empty()) ++out.with_lines;
    } catch (const base::json::Error&) {
      ++out.failures;
    }
  }
  return out;
}

void report(const std::string& key, const Timed& t) {
  print(key, figures(t.ms));
  std::printf("%s_first_ms: %.1f\n", key.c_str(), t.first_ms);
  std::printf("%s_with_lines: %d\n%s_fallbacks: %d\n%s_failures: %d\n", key.c_str(), t.with_lines, key.c_str(),
              t.fallbacks, key.c_str(), t.failures);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: linked_hook_bench PROGRAM [RUNS]\n");
    return 2;
  }
  const std::string program = fs::absolute(argv[1]).string();
  const int runs = argc > 2 ? std::atoi(argv[2]) : 50;
  Home box;

  report("warm_recall", time_hook(box, program, {"recall", "--assistant", "claude"}, "UserPromptSubmit", runs));
  report("warm_start", time_hook(box, program, {"start", "--assistant", "codex"}, "SessionStart", runs));

  {
    auto held = core::store::sqlite::Connection::open((box.cache / "client.sqlite3").string());
    held.execute("BEGIN EXCLUSIVE");
    report("hung", time_hook(box, program, {"recall", "--assistant", "claude"}, "UserPromptSubmit", runs));
    held.execute("ROLLBACK");
  }

  std::vector<double> started_ms, fresh_ms;
  const fs::path stamp = box.cache / vuziru::linked::background::STAMP_NAME;
  for (int i = 0; i < runs; ++i) {
    const std::int64_t old = platform::wall_ns() - 121'000'000'000;
    platform::set_times(stamp, old, old);
    std::int64_t started = platform::monotonic_ns();
    vuziru::linked::background::start(box.profile, {"/bin/true"});
    started_ms.push_back(ms_since(started));
    started = platform::monotonic_ns();
    vuziru::linked::background::start(box.profile, {"/bin/true"});
    fresh_ms.push_back(ms_since(started));
  }
  print("background_start", figures(started_ms));
  print("background_fresh", figures(fresh_ms));
  return 0;
}
