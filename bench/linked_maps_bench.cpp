// The hooks of a linked profile over large maps, as the hybrid launcher runs them: whole
// processes, right after a change of one card and in the steady state, and the background
// refresh of the word-match index that a change leaves to a child.
//
// For each size (3,000, 10,000 and 30,000 Fact Map cards, a tenth as many Plan Map cards) a
// profile is made by hand in a temporary home as linked_hook_bench.cpp makes it, its snapshot
// a generated maps page; the background stamp is kept fresh, so that no sync runs beside the
// hooks. Prints, one "key: value" a line, with the size as the key's head (cards_3000_...):
// - build_ms: from the first hook until the index first holds every source (the first hook's
//   share, then the background child);
// - steady_*: RUNS `recall --assistant claude` calls with a question that names cards, the
//   maps unchanged: p50, p95 and max in ms, with_lines (answers with lines), empty (the exact
//   empty answer) and failures;
// - change_*: the same, each call right after one card was renamed in a new snapshot;
// - shown_after_change: 1 when, once the background child is done, the word-match lines name
//   the last renamed card;
// - refresh_ms, refresh_peak_kb: `recall words refresh` run alone after one card was renamed,
//   its time and peak resident memory (what the background child costs);
// - full_refresh_ms, full_refresh_peak_kb: the same over a new index (every card made).
// Goal: every call under 900 ms, none empty because of the refresh.
//
//   linked_maps_bench PROGRAM [RUNS [SIZE...]]
//     PROGRAM: the talvonix-vuziru to time (a Release build); RUNS: 30 by default; SIZE: the
//     numbers of Fact Map cards, 3000 10000 30000 by default
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/store/sqlite_db.hpp"
#include "linked_home.hpp"
#include "platform/clock.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using base::json::Object;
using base::json::Value;

const std::string PROMPT_FALLBACK =
    R"({"hookSpecificOutput": {"hookEventName": "UserPromptSubmit", "additionalContext": ""}})";

const char* const WORDS[] = {"deploy", "script",  "runner", "release", "bundle",  "parser", "index",  "cards",
                             "hint",   "journal", "review", "state",   "cursor",  "ticket", "phrase", "source",
                             "map",    "native",  "atlas",  "works",   "refresh", "child",  "lock",   "budget"};

std::string sentence(std::mt19937& random, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    out += std::string(i ? " " : "") + WORDS[random() % std::size(WORDS)];
    if (random() % 4 == 0) out += std::to_string(random() % 300);
  }
  return out;
}

// A maps page of `facts` Fact Map cards and a tenth as many Plan Map cards; card F1 is named
// `first_name`.
std::string maps_page(int facts, const std::string& first_name) {
  std::mt19937 random(15);
  const auto map = [&](const char* prefix, int count, const char* root) {
    Value children = Value::array();
    for (int i = 1; i <= count; ++i) {
      Value card = Value::object();
      card.set("id", prefix + std::to_string(i));
      card.set("name", i == 1 && *prefix == 'F' ? first_name : sentence(random, 5));
      card.set("desc", sentence(random, 30) + ". " + sentence(random, 20));
      card.set("detail", sentence(random, 40));
      children.push_back(std::move(card));
    }
    Value top = Value::object();
    top.set("id", "root");
    top.set("name", root);
    top.set("children", std::move(children));
    return base::json::dump(top);
  };
  return "<!doctype html>\n<html><body><script>\nconst F=/*FACT-MAP-DATA-START*/" + map("F", facts, "Facts") +
         "/*FACT-MAP-DATA-END*/;\nconst P=/*PLAN-MAP-DATA-START*/" + map("P", facts / 10, "Plans") +
         "/*PLAN-MAP-DATA-END*/;\n</script></body></html>\n";
}

struct Figures {
  double p50, p95, max;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double p) { return ms[static_cast<std::size_t>(p * static_cast<double>(ms.size() - 1) + 0.5)]; };
  return {at(0.5), at(0.95), ms.back()};
}

double ms_since(std::int64_t started_ns) { return static_cast<double>(platform::monotonic_ns() - started_ns) / 1e6; }

// The profile's home with maps of `facts` Fact Map cards, and the question events.
class Home : public bench::LinkedHome {
 public:
  explicit Home(int facts) : LinkedHome("linked-maps-bench"), m_facts(facts) {}

  // A new snapshot of the server's maps, card F1 named `name`.
  void cache_page(const std::string& name) { cache_maps(maps_page(m_facts, name)); }

  std::string event(int n, const std::string& prompt) const {
    Object e;
    e.set("hook_event_name", Value("UserPromptSubmit"));
    e.set("session_id", Value("bench-" + std::to_string(n)));
    e.set("cwd", Value(project.string()));
    e.set("prompt", Value(prompt));
    return base::json::dump(Value(std::move(e)));
  }

 private:
  int m_facts;
};

struct Call {
  double ms = 0;
  bool has_lines = false, is_empty = false, failed = false;
  std::string context;
};

Call hook(const Home& box, const std::string& program, int n, const std::string& prompt) {
  box.keep_stamp_fresh();
  Call out;
  const std::int64_t started = platform::monotonic_ns();
  const auto r = platform::run({program, "recall", "--assistant", "claude"}, box.event(n, prompt),
                               platform::NO_DEADLINE, box.env, box.project);
  out.ms = ms_since(started);
  std::string line = r.out;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  out.failed = r.exit_code != 0 || !r.err.empty();
  out.is_empty = line == PROMPT_FALLBACK;
  try {
    const Value answer = base::json::parse(line);
    const Value* inner = answer.object_at("hookSpecificOutput");
    const std::string* text = inner ? inner->string_at("additionalContext") : nullptr;
    if (text) out.context = *text;
    out.has_lines = text && !text->empty();
  } catch (const base::json::Error&) {
    out.failed = true;
  }
  return out;
}

struct Series {
  std::vector<double> ms;
  int with_lines = 0, empty = 0, failures = 0;
  void add(const Call& call) {
    ms.push_back(call.ms);
    with_lines += call.has_lines ? 1 : 0;
    empty += call.is_empty ? 1 : 0;
    failures += call.failed ? 1 : 0;
  }
  void print(const std::string& key) const {
    const Figures f = figures(ms);
    std::printf("%s_p50_ms: %.1f\n%s_p95_ms: %.1f\n%s_max_ms: %.1f\n", key.c_str(), f.p50, key.c_str(), f.p95,
                key.c_str(), f.max);
    std::printf("%s_with_lines: %d\n%s_empty: %d\n%s_failures: %d\n", key.c_str(), with_lines, key.c_str(), empty,
                key.c_str(), failures);
  }
};

// The word-match index of the home's one owner folder, or "" before there is one.
std::string index_path(const Home& box) {
  if (!fs::exists(box.cache)) return "";
  for (const auto& entry : fs::directory_iterator(box.cache)) {
    const fs::path db = entry.path() / "data" / "cache" / "map-words.sqlite3";
    if (fs::exists(db)) return db.string();
  }
  return "";
}

// Whether the index holds the current stamp of both map sources: `recall words status` with
// nothing pending.
bool in_step(const Home& box, const std::string& program) {
  const auto r = platform::run({program, "recall", "words", "status"}, "", platform::NO_DEADLINE, box.env, box.project);
  if (r.exit_code != 0) return false;
  try {
    const Value status = base::json::parse(r.out);
    const Value* pending = status.find("pending");
    const Value* sources = status.find("sources");
    return pending && pending->is_array() && pending->as_array().empty() && sources && sources->is_int() &&
           sources->as_int64() == 2;
  } catch (const base::json::Error&) {
    return false;
  }
}

// Waits until the index is in step (at most two minutes); gives the ms waited.
double wait_in_step(const Home& box, const std::string& program, std::int64_t since_ns) {
  for (int i = 0; i < 12000 && !in_step(box, program); ++i) platform::sleep_ms(10);
  return ms_since(since_ns);
}

// `recall words refresh` alone: its time and peak resident memory in KiB.
std::pair<double, long> timed_refresh(const Home& box, const std::string& program) {
  std::vector<std::string> words = {program, "recall", "words", "refresh"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> vars;
  for (const auto& [name, value] : box.env) vars.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, box.project.c_str());
  pid_t pid = 0;
  const std::int64_t started = platform::monotonic_ns();
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) return {-1, -1};
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  return {ms_since(started), usage.ru_maxrss};
}

void bench_size(const std::string& program, int facts, int runs) {
  const std::string key = "cards_" + std::to_string(facts);
  const std::string question = "how is the budget runner lock of the release bundle doing";
  Home box(facts);
  box.cache_page("first runner card");

  const std::int64_t built = platform::monotonic_ns();
  (void)hook(box, program, 0, question);
  std::printf("%s_build_ms: %.1f\n", key.c_str(), wait_in_step(box, program, built));

  Series steady;
  for (int i = 1; i <= runs; ++i) steady.add(hook(box, program, i, question));
  steady.print(key + "_steady");

  Series change;
  std::string last;
  for (int i = 1; i <= runs; ++i) {
    last = "quartz lantern harbor v" + std::to_string(i);
    box.cache_page(last);
    change.add(hook(box, program, runs + i, question));
  }
  change.print(key + "_change");
  (void)wait_in_step(box, program, platform::monotonic_ns());
  const Call after = hook(box, program, 3 * runs, "what was the " + last + " card about");
  std::printf("%s_shown_after_change: %d\n", key.c_str(), after.context.find(last) != std::string::npos ? 1 : 0);

  box.cache_page("renamed once more");
  (void)hook(box, program, 4 * runs, "nothing to look up");  // copies the page; its share may refresh
  (void)wait_in_step(box, program, platform::monotonic_ns());
  box.cache_page("renamed for the timed refresh");
  // The page written by a hook, then the refresh timed alone; the hook's own share is kept out
  // of it by a lock on the index that the bench holds for the hook's length.
  {
    const std::string db = index_path(box);
    const platform::UniqueFd lock = platform::open_lock_file(db + ".lock");
    (void)platform::try_lock(lock.get());
    (void)hook(box, program, 5 * runs, "nothing to look up");
    platform::sleep_ms(1000);  // the background child the hook started has met the lock and ended
  }
  const auto [one_ms, one_kb] = timed_refresh(box, program);
  std::printf("%s_refresh_ms: %.1f\n%s_refresh_peak_kb: %ld\n", key.c_str(), one_ms, key.c_str(), one_kb);

  const std::string db = index_path(box);
  for (const char* tail : {"", "-wal", "-shm"}) fs::remove(db + tail);
  const auto [full_ms, full_kb] = timed_refresh(box, program);
  std::printf("%s_full_refresh_ms: %.1f\n%s_full_refresh_peak_kb: %ld\n", key.c_str(), full_ms, key.c_str(), full_kb);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: linked_maps_bench PROGRAM [RUNS [SIZE...]]\n");
    return 2;
  }
  const std::string program = fs::absolute(argv[1]).string();
  const int runs = argc > 2 ? std::atoi(argv[2]) : 30;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<int> sizes;
  for (int i = 3; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {3000, 10000, 30000};
  for (const int facts : sizes) bench_size(program, facts, runs);
  return 0;
}
