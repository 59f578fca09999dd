// The hooks of a linked profile over large maps, as the hybrid launcher runs them: whole
// processes, right after a change of one card and in the steady state, on a quick disk and on
// a busy one, and the background refresh of the word-match index that a change leaves to a
// child.
//
// For each size (3,000, 10,000 and 30,000 Fact Map cards, a tenth as many Plan Map cards) a
// profile is made by hand in a temporary home as linked_hook_bench.cpp makes it, its snapshot
// a generated maps page; the background stamp is kept fresh, so that no sync runs beside the
// hooks. Each hook and its children run with tests/fakes/slow_sync.cpp in LD_PRELOAD, which
// counts every fsync and fdatasync and makes each wait the delay of the series (0 ms, and
// 200 ms as on a disk busy with other writes). Prints, one "key: value" a line, with the size
// as the key's head (cards_3000_...):
// - build_ms: from the first hook until the index first holds every source (the first hook's
//   share, then the background child);
// - sync_D_steady_*: RUNS `recall --assistant claude` calls with a question that names cards,
//   the maps unchanged, each sync waiting D ms: p50, p95 and max in ms, with_lines (answers
//   with lines), with_words (answers with the word matches), empty (no answer at all),
//   failures, syncs_p50 and syncs_max (the syncs of one call, its observation child's included,
//   a background refresh's not), and index_syncs_max (the most of them that were of the
//   word-match index);
// - sync_D_change_*: the same, each call right after one card was renamed in a new snapshot;
// - shown_after_change: 1 when, once the background child is done, the word-match lines name
//   the last renamed card;
// - refresh_ms, refresh_peak_kb: `recall words refresh` run alone after one card was renamed,
//   its time and peak resident memory (what the background child costs);
// - full_refresh_ms, full_refresh_peak_kb: the same over a new index (every card made).
// Goal: every call under 900 ms, none without its word matches, at either delay.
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

// The busy disk of the series, built beside the tests (tests/fakes/slow_sync.cpp).
const std::string SLOW_SYNC = TALVONIX_SLOW_SYNC;
const int SYNC_DELAYS_MS[] = {0, 200};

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
  explicit Home(int facts) : LinkedHome("linked-maps-bench"), m_facts(facts) {
    env["LD_PRELOAD"] = SLOW_SYNC;
    env["SLOW_SYNC_LOG"] = sync_log().string();
    set_sync_delay(0);
  }

  // Every sync of the programs run from now on waits `ms` milliseconds.
  void set_sync_delay(int ms) { env["SLOW_SYNC_MS"] = std::to_string(ms); }
  std::filesystem::path sync_log() const { return root / "syncs.log"; }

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
  bool has_lines = false, has_words = false, is_empty = false, failed = false;
  int syncs = 0, index_syncs = 0;
  std::string context;
};

// The lines the busy disk logged: one sync a line, naming the file synced.
std::vector<std::string> logged_syncs(const Home& box) {
  std::vector<std::string> lines;
  const auto text = platform::read_if_present(box.sync_log());
  if (!text) return lines;
  for (std::size_t at = 0; at < text->size();) {
    const std::size_t end = text->find('\n', at);
    lines.push_back(text->substr(at, end - at));
    at = end == std::string::npos ? text->size() : end + 1;
  }
  return lines;
}

Call hook(const Home& box, const std::string& program, int n, const std::string& prompt) {
  box.keep_stamp_fresh();
  Call out;
  const std::size_t logged = logged_syncs(box).size();
  const std::int64_t started = platform::monotonic_ns();
  const auto r = platform::run({program, "recall", "--assistant", "claude"}, box.event(n, prompt),
                               platform::NO_DEADLINE, box.env, box.project);
  out.ms = ms_since(started);
  // The syncs of the call and of its observation child, which ends with it.
  const std::vector<std::string> synced = logged_syncs(box);
  for (std::size_t i = logged; i < synced.size(); ++i) {
    // A background refresh that a call started goes on beside the next ones, and syncs as it
    // should: only the hook's own processes count.
    if (synced[i].find(" recall words ") != std::string::npos) continue;
    ++out.syncs;
    if (synced[i].find("map-words.sqlite3") != std::string::npos) ++out.index_syncs;
  }
  std::string line = r.out;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  out.failed = r.exit_code != 0 || !r.err.empty();
  // A linked hook with nothing to say, or cut off by its runner, prints nothing.
  out.is_empty = line.empty();
  if (out.is_empty) return out;
  try {
    const Value answer = base::json::parse(line);
    const Value* inner = answer.object_at("hookSpecificOutput");
    const std::string* text = inner ? inner->string_at("additionalContext") : nullptr;
    if (text) out.context = *text;
    out.has_lines = text && !text->empty();
    out.has_words = text && text->find("Word matches") != std::string::npos;
  } catch (const base::json::Error&) {
    out.failed = true;
  }
  return out;
}

struct Series {
  std::vector<double> ms;
  std::vector<int> syncs;
  int with_lines = 0, with_words = 0, empty = 0, failures = 0, syncs_max = 0, index_syncs_max = 0;
  void add(const Call& call) {
    ms.push_back(call.ms);
    syncs.push_back(call.syncs);
    with_lines += call.has_lines ? 1 : 0;
    with_words += call.has_words ? 1 : 0;
    empty += call.is_empty ? 1 : 0;
    failures += call.failed ? 1 : 0;
    syncs_max = std::max(syncs_max, call.syncs);
    index_syncs_max = std::max(index_syncs_max, call.index_syncs);
  }
  void print(const std::string& key) const {
    const Figures f = figures(ms);
    std::printf("%s_p50_ms: %.1f\n%s_p95_ms: %.1f\n%s_max_ms: %.1f\n", key.c_str(), f.p50, key.c_str(), f.p95,
                key.c_str(), f.max);
    std::printf("%s_with_lines: %d\n%s_with_words: %d\n%s_empty: %d\n%s_failures: %d\n", key.c_str(), with_lines,
                key.c_str(), with_words, key.c_str(), empty, key.c_str(), failures);
    std::vector<int> sorted = syncs;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%s_syncs_p50: %d\n%s_syncs_max: %d\n%s_index_syncs_max: %d\n", key.c_str(), sorted[sorted.size() / 2],
                key.c_str(), syncs_max, key.c_str(), index_syncs_max);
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

// Waits until the index is in step (at most two minutes); gives the ms waited. A background
// run can end before the last change of the maps reaches it while no question comes to start
// the next: from 10 s on, every 3 s the wait runs one itself, as the next question would.
double wait_in_step(const Home& box, const std::string& program, std::int64_t since_ns) {
  std::int64_t next_run_ns = since_ns + 10'000'000'000;
  while (!in_step(box, program) && ms_since(since_ns) < 120'000) {
    if (platform::monotonic_ns() >= next_run_ns) {
      (void)platform::run({program, "recall", "words", "refresh"}, "", platform::NO_DEADLINE, box.env, box.project);
      next_run_ns = platform::monotonic_ns() + 3'000'000'000;
    }
    platform::sleep_ms(10);
  }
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

  std::string last;
  int n = 0;
  for (const int delay_ms : SYNC_DELAYS_MS) {
    const std::string series = key + "_sync_" + std::to_string(delay_ms);
    box.set_sync_delay(delay_ms);
    (void)wait_in_step(box, program, platform::monotonic_ns());
    Series steady;
    for (int i = 1; i <= runs; ++i) steady.add(hook(box, program, ++n, question));
    steady.print(series + "_steady");

    Series change;
    for (int i = 1; i <= runs; ++i) {
      last = "quartz lantern harbor v" + std::to_string(++n);
      box.cache_page(last);
      change.add(hook(box, program, n, question));
    }
    change.print(series + "_change");
  }
  box.set_sync_delay(0);
  (void)wait_in_step(box, program, platform::monotonic_ns());
  const Call after = hook(box, program, ++n, "what was the " + last + " card about");
  std::printf("%s_shown_after_change: %d\n", key.c_str(), after.context.find(last) != std::string::npos ? 1 : 0);

  box.cache_page("renamed once more");
  (void)hook(box, program, ++n, "nothing to look up");  // copies the page; its share may refresh
  (void)wait_in_step(box, program, platform::monotonic_ns());
  box.cache_page("renamed for the timed refresh");
  // The page written by a hook, then the refresh timed alone; the hook's own share is kept out
  // of it by a lock on the index that the bench holds for the hook's length.
  {
    const std::string db = index_path(box);
    const platform::UniqueFd lock = platform::open_lock_file(db + ".lock");
    (void)platform::try_lock(lock.get());
    (void)hook(box, program, ++n, "nothing to look up");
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
