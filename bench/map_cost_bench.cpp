// What legal-size hostile map input costs, and how the word-match index's readers fare while a
// refresh writes it. Each case runs in a child process of its own, so that its peak memory
// (peak_rss_mib, the child's maximum resident set) is its own.
//
// Prints, one "key: value" a line:
// - tiny_<shape>_*: a 32 MiB maps.html whose Fact Map holds tiny values (ints: [0,0,...];
//   objects: [{},{},...]; strings: ["a","a",...]): the whole cut of that map (parse_ms), its
//   peak_rss_mib and rss_per_file_byte; then the hint's project map lookup over the file
//   (lookup_ms, goal: inside its 0.4 s; lookup_states, fact and plan).
// - rel_file_*: the relative_file masking of "com." x 10,000 in a question, by the scanner
//   (scanner_ms, goal: inside the hint's 0.12 s) and by the regular expression it stands for
//   (regex_ms, for comparison); and grams() of a 200 KB dotted card field (dotted_field_ms).
// - refresh_*: a full refresh of a 10,000-card map (ms, peak_rss_mib), and of one card of
//   31 MB of text (big_card_ms, big_card_peak_rss_mib).
// - during_*: readers while a second project's 10,000 cards are refreshed, a question every
//   20 ms: `recall words status` style reads (freshness and the card count), the word-match
//   hint on the unchanged project (runs, errors, shown, p50/p99 ms, and its states), and a
//   small write of the kind the hint makes (write_ok, write_errors), each on its own
//   connection. Goal: no errors.
//
//   map_cost_bench [--only NAME]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/regex.hpp"
#include "core/config/config.hpp"
#include "core/hook/hint_features.hpp"
#include "maps/hints/hint_sources_project_lookup.hpp"
#include "maps/mapfile/mapdata.hpp"
#include "maps/trigrams/trigram_hook.hpp"
#include "maps/trigrams/trigram_index.hpp"
#include "maps/trigrams/trigram_refresh.hpp"
#include "maps/trigrams/trigram_words.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Runs `work` in a child process and waits for it; its output goes straight to ours.
void in_child(const std::function<void()>& work) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    work();
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

const char* const WORDS[] = {"deploy", "script",  "runner", "release", "bundle",  "parser", "index",  "cards",
                             "hint",   "journal", "review", "state",   "cursor",  "ticket", "phrase", "source",
                             "map",    "native",  "atlas",  "works",   "refresh", "child",  "lock",   "budget"};

std::string sentence(std::mt19937& random, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) out += std::string(i ? " " : "") + WORDS[random() % std::size(WORDS)];
  return out;
}

// A maps file of `cards` Fact Map cards with three sentences each, the seed making the text.
std::string maps_page(int cards, unsigned seed) {
  std::mt19937 random(seed);
  Value children = Value::array();
  for (int i = 0; i < cards; ++i) {
    Value card = Value::object();
    card.set("id", "F" + std::to_string(i + 1));
    card.set("name", sentence(random, 5));
    card.set("desc", sentence(random, 30) + ". " + sentence(random, 20));
    card.set("detail", sentence(random, 40));
    children.push_back(std::move(card));
  }
  Value root = Value::object();
  root.set("name", "Root");
  root.set("children", std::move(children));
  return "/*FACT-MAP-DATA-START*/" + base::json::dump(root) +
         "/*FACT-MAP-DATA-END*/ /*PLAN-MAP-DATA-START*/{\"name\": \"plans\"}/*PLAN-MAP-DATA-END*/";
}

// The project map lookup of the hint over that file, within its 0.4 s.
void lookup_of(const std::string& shape, const std::string& page, const fs::path& folder) {
  fs::create_directories(folder / "web");
  { std::ofstream(folder / "web" / "maps.html", std::ios::binary) << page; }
  std::vector<core::config::Project> projects = {{"web", "web", std::nullopt, (folder / "web").string()}};
  std::vector<Value> sources;
  std::vector<std::string> terms = {"deploy", "cache"};
  std::vector<std::string> numbers;
  core::hook::Told told;
  const core::hook::Clock clock = [] { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); };
  const core::hook::hint_features::LookupArgs args{.projects = projects,
                                                   .terms = terms,
                                                   .told = told,
                                                   .shown = [](std::string_view w) { return std::string(w); },
                                                   .language = "en",
                                                   .clock = clock,
                                                   .deadline = clock() + 0.4,
                                                   .sources = sources,
                                                   .seen = {},
                                                   .numbers = numbers,
                                                   .echoed = {}};
  const auto start = Clock::now();
  const maps::hints::hint_sources::MapLookup found =
      maps::hints::hint_sources::lookup(folder / "web" / "maps.html", args, clock() + 0.4, std::string("web"));
  const double ms = ms_since(start);
  std::printf("tiny_%s_lookup_ms: %.0f\ntiny_%s_lookup_states: %s,%s\n", shape.c_str(), ms, shape.c_str(),
              found.log.find("fact")->string_at("state")->c_str(), found.log.find("plan")->string_at("state")->c_str());
}

void tiny_values(const std::string& shape, const std::string& element, const fs::path& folder) {
  const std::size_t size = 32u << 20;
  std::string page = "/*FACT-MAP-DATA-START*/{\"name\": \"Root\", \"children\": [";
  const std::string tail = "]}/*FACT-MAP-DATA-END*//*PLAN-MAP-DATA-START*/{\"name\": \"plans\"}/*PLAN-MAP-DATA-END*/";
  while (page.size() + 2 * element.size() + 1 + tail.size() <= size) page += element + ",";
  page += element + tail;
  const auto start = Clock::now();
  const std::optional<Value> map = maps::mapfile::mapdata::cut(page, "fact");
  const double parse_ms = ms_since(start);
  const double rss = peak_rss_mib();
  std::printf(
      "tiny_%s_bytes: %zu\ntiny_%s_parse_ms: %.0f\ntiny_%s_peak_rss_mib: %.0f\ntiny_%s_rss_per_file_byte: %.1f\n",
      shape.c_str(), page.size(), shape.c_str(), parse_ms, shape.c_str(), rss, shape.c_str(),
      rss * 1048576.0 / static_cast<double>(page.size()));
  (void)map;
  lookup_of(shape, page, folder / ("lookup-" + shape));
}

void relative_files() {
  std::string dotted;
  for (int i = 0; i < 10000; ++i) dotted += "com.";
  const std::string question = "why does the build of " + dotted + " fail here";
  auto start = Clock::now();
  (void)maps::trigrams::trigram_words::relative_files(question);
  std::printf("rel_file_scanner_ms: %.2f\n", ms_since(start));
  const base::regex::Regex pattern(maps::trigrams::trigram_words::REL_FILE, base::regex::IGNORECASE);
  const base::regex::Subject subject(question);
  start = Clock::now();
  std::size_t found = 0;
  for (const auto& m : pattern.finditer(subject)) found += m.end() > m.start() ? 1 : 0;
  std::printf("rel_file_regex_ms: %.2f\n", ms_since(start));
  start = Clock::now();
  (void)maps::trigrams::trigram_words::grams(question);
  std::printf("rel_file_question_grams_ms: %.2f\n", ms_since(start));
  std::string field;
  while (field.size() < 200000) field += "com.";
  start = Clock::now();
  (void)maps::trigrams::trigram_words::grams(field);
  std::printf("rel_file_dotted_field_ms: %.1f\n", ms_since(start));
}

core::config::Config config_in(const fs::path& folder, int projects) {
  core::config::Config cfg;
  cfg.data_dir = (folder / "data").string();
  for (int p = 0; p < projects; ++p) {
    core::config::Project project;
    project.id = "p" + std::to_string(p);
    project.name = "P" + std::to_string(p);
    project.maps_dir = (folder / project.id).string();
    fs::create_directories(project.maps_dir);
    cfg.projects.push_back(project);
  }
  return cfg;
}

void full_refresh(const fs::path& folder) {
  const core::config::Config cfg = config_in(folder / "full", 1);
  std::ofstream(fs::path(cfg.projects[0].maps_dir) / "maps.html") << maps_page(10000, 15);
  core::store::sqlite::Connection con = maps::trigrams::connect(maps::trigrams::db_path(cfg), 0.2);
  const auto start = Clock::now();
  maps::trigrams::refresh(con, maps::trigrams::sources(cfg));
  std::printf("refresh_cards: %zu\nrefresh_ms: %.0f\nrefresh_peak_rss_mib: %.0f\n",
              con.query("SELECT id FROM cards").size(), ms_since(start), peak_rss_mib());
}

void big_card(const fs::path& folder) {
  const core::config::Config cfg = config_in(folder / "big", 1);
  std::mt19937 random(7);
  std::string text;
  while (text.size() < (31u << 20)) text += sentence(random, 12) + ". ";
  Value card = Value::object();
  card.set("id", "F1");
  card.set("name", "one native card");
  card.set("desc", text);
  Value children = Value::array();
  children.push_back(std::move(card));
  Value root = Value::object();
  root.set("name", "Root");
  root.set("children", std::move(children));
  std::ofstream(fs::path(cfg.projects[0].maps_dir) / "maps.html")
      << "/*FACT-MAP-DATA-START*/" << base::json::dump(root) << "/*FACT-MAP-DATA-END*/";
  text.clear();
  text.shrink_to_fit();
  core::store::sqlite::Connection con = maps::trigrams::connect(maps::trigrams::db_path(cfg), 0.2);
  const auto start = Clock::now();
  maps::trigrams::refresh(con, maps::trigrams::sources(cfg));
  const double ms = ms_since(start);
  std::printf("refresh_big_card_ms: %.0f\nrefresh_big_card_peak_rss_mib: %.0f\nrefresh_big_card_hits: %zu\n", ms,
              peak_rss_mib(), con.query("SELECT phrase FROM hits").size());
}

void readers_during_refresh(const fs::path& folder) {
  core::config::Config cfg = config_in(folder / "during", 2);
  const fs::path changed = fs::path(cfg.projects[1].maps_dir) / "maps.html";
  std::ofstream(fs::path(cfg.projects[0].maps_dir) / "maps.html") << maps_page(10000, 15);
  std::ofstream(changed) << maps_page(10000, 16);
  {
    core::store::sqlite::Connection con = maps::trigrams::connect(maps::trigrams::db_path(cfg), 0.2);
    maps::trigrams::refresh(con, maps::trigrams::sources(cfg));
  }
  std::ofstream(changed) << maps_page(10000, 17);

  std::atomic<bool> is_done = false;
  double refresh_ms = 0;
  std::thread writer([&] {
    core::store::sqlite::Connection con = maps::trigrams::connect(maps::trigrams::db_path(cfg), 0.2);
    const auto start = Clock::now();
    maps::trigrams::refresh(con, maps::trigrams::sources(cfg));
    refresh_ms = ms_since(start);
    is_done = true;
  });
  std::mt19937 random(3);
  std::vector<double> status_ms, hint_ms;
  std::map<std::string, int> states;
  int write_ok = 0, write_errors = 0;
  std::string first_write_error;
  int status_errors = 0, hint_errors = 0, shown = 0;
  for (int i = 0; !is_done; ++i) {
    // Questions come one after another with a pause, as from a few chats at once; a loop with
    // none would keep the refresh from its own steps.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto start = Clock::now();
    try {
      core::store::sqlite::Connection con = maps::trigrams::connect(maps::trigrams::db_path(cfg));
      (void)maps::trigrams::freshness(con, cfg);
      (void)con.query("SELECT count(*) FROM cards");
    } catch (const std::exception&) {
      ++status_errors;
    }
    status_ms.push_back(ms_since(start));
    try {
      core::store::sqlite::Connection con = maps::trigrams::connect(maps::trigrams::db_path(cfg));
      con.execute("INSERT OR REPLACE INTO tickets VALUES(?,?,?)", {std::string("probe"), 0.0, std::string("[]")});
      con.commit();
      ++write_ok;
    } catch (const std::exception& e) {
      if (write_errors++ == 0) first_write_error = e.what();
    }
    Value event = Value::object();
    event.set("prompt", "how does the " + sentence(random, 30) + " work?");
    start = Clock::now();
    const maps::trigrams::HookAnswer answer =
        maps::trigrams::hook(cfg, event, {.assistant = "claude", .sid = "during-" + std::to_string(i)});
    hint_ms.push_back(ms_since(start));
    const std::string& state = answer.diag.find("state")->as_string();
    hint_errors += state == "error" || state == "budget" ? 1 : 0;
    shown += state == "shown" ? 1 : 0;
    const std::string* error = answer.diag.string_at("error");
    ++states[state + (error != nullptr ? ":" + *error : "")];
  }
  writer.join();
  std::printf("during_refresh_ms: %.0f\n", refresh_ms);
  std::printf(
      "during_status_runs: %zu\nduring_status_errors: %d\nduring_status_p50_ms: %.1f\nduring_status_p99_ms: %.1f\n",
      status_ms.size(), status_errors, percentile(status_ms, 0.5), percentile(status_ms, 0.99));
  std::printf(
      "during_hint_runs: %zu\nduring_hint_errors: %d\nduring_hint_shown: %d\nduring_hint_p50_ms: %.1f\n"
      "during_hint_p99_ms: %.1f\n",
      hint_ms.size(), hint_errors, shown, percentile(hint_ms, 0.5), percentile(hint_ms, 0.99));
  std::string shown_states;
  for (const auto& [state, count] : states)
    shown_states += (shown_states.empty() ? "" : ", ") + state + " " + std::to_string(count);
  std::printf("during_hint_states: %s\n", shown_states.c_str());
  std::printf("during_write_ok: %d\nduring_write_errors: %d (%s)\n", write_ok, write_errors, first_write_error.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--only") only = argv[i + 1];
  }
  const fs::path folder = fs::temp_directory_path() / ("map-cost-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const auto wanted = [&](const std::string& name) { return only.empty() || only == name; };
  if (wanted("tiny")) {
    in_child([&] { tiny_values("ints", "0", folder); });
    in_child([&] { tiny_values("objects", "{}", folder); });
    in_child([&] { tiny_values("strings", "\"a\"", folder); });
  }
  if (wanted("relative")) in_child(relative_files);
  if (wanted("refresh")) {
    in_child([&] { full_refresh(folder); });
    in_child([&] { big_card(folder); });
  }
  if (wanted("during")) in_child([&] { readers_during_refresh(folder); });
  fs::remove_all(folder);
  return 0;
}
