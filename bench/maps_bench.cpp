// The map component's reading side against its time goals, on generated files in a temporary
// folder: a maps.html of about 5 MB with 5,000 cards, and a chat journal of about 200 MiB.
//
// Prints, one "key: value" a line: maps_bytes, cards, lookup_p50_ms, lookup_p99_ms (the
// project map lookup, goal: inside the hint's 0.3 s map budget), lookup_states (both kinds must
// be "ok"), fact_nodes, cut_walk_ms (the Fact Map cut and walked, goal < 100), record_names_ms (goal < 100),
// journal_bytes, pages, page_bytes_read and read_ratio (all journal bytes a page chain read,
// the outcome scan included, over the span; goal: about 2 at most); then raw_bytes, raw_pages,
// raw_chain_ms and raw_read_ratio for the raw pages of that span, and the same four figures
// (raw_long_line_...) for a journal of one line of almost 16 MiB.
//
//   maps_bench [--runs N] [--journal-mib N]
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
#include "maps/hints/hint_sources_lookup_all.hpp"
#include "maps/hints/hint_sources_project_lookup.hpp"
#include "maps/mapfile/mapdata.hpp"
#include "maps/review/map_review.hpp"
#include "maps/review/review_digest_outcomes.hpp"
#include "maps/review/review_digest_page.hpp"

namespace {

using base::json::Value;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point began) {
  return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5))];
}

const char* const WORDS[] = {"deploy", "index", "cache",  "server", "login",  "backup", "parser", "render",
                             "queue",  "token", "schema", "router", "worker", "report", "search", "upload"};

// 3,000 fact cards and 2,000 plan cards in groups of 50, with descriptions long enough to make
// the page about 5 MB.
std::string maps_page() {
  Value fact = base::json::parse(R"({"id":"root","name":"Facts","children":[]})");
  Value plan = base::json::parse(R"({"id":"root","name":"Plans","children":[]})");
  const std::string filler(900, 'x');
  for (int kind = 0; kind < 2; ++kind) {
    Value& root = kind == 0 ? fact : plan;
    const int count = kind == 0 ? 3000 : 2000;
    Value group;
    for (int i = 1; i <= count; ++i) {
      if ((i - 1) % 50 == 0) {
        root.find("children")->push_back(base::json::parse(R"({"name":"group","children":[]})"));
      }
      Value card = Value::object();
      card.set("id", std::string(kind == 0 ? "F" : "P") + std::to_string(i));
      card.set("name", std::string(WORDS[i % 16]) + " " + WORDS[(i / 16) % 16] + " part " + std::to_string(i));
      card.set("desc", std::string(WORDS[(i * 7) % 16]) + " notes " + filler);
      card.set("status", i % 5 == 0 ? "verified" : "doing");
      if (kind == 1) card.set("touches", base::json::parse("[\"F" + std::to_string(i) + "\"]"));
      root.find("children")->as_array().back().find("children")->push_back(std::move(card));
    }
  }
  return "<html><script>/*FACT-MAP-DATA-START*/" + base::json::dump(fact) +
         "/*FACT-MAP-DATA-END*/\n/*PLAN-MAP-DATA-START*/" + base::json::dump(plan) +
         "/*PLAN-MAP-DATA-END*/</script></html>\n";
}

// A Claude Code journal of about `mib` MiB: turns of a message, a command and its result.
std::uint64_t write_journal(const std::filesystem::path& path, std::size_t mib) {
  std::ofstream out(path, std::ios::binary);
  const std::string text(2000, 'w');
  std::uint64_t written = 0;
  for (int turn = 0; written < mib * 1024 * 1024; ++turn) {
    const std::string id = "t" + std::to_string(turn);
    std::string lines = R"({"type":"user","message":{"content":"question )" + std::to_string(turn) + " " + text +
                        "\"}}\n" + R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + text +
                        R"("},{"type":"tool_use","name":"Bash","id":")" + id +
                        R"(","input":{"command":"make test"}}]}})"
                        "\n" +
                        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":")" + id +
                        R"(","content":")" + text + "\"}]}}\n";
    out << lines;
    written += lines.size();
  }
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 50;
  std::size_t journal_mib = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string word = argv[i];
    if (word == "--runs") runs = std::atoi(argv[i + 1]);
    if (word == "--journal-mib") journal_mib = static_cast<std::size_t>(std::atoll(argv[i + 1]));
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("maps-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir / "web");
  const std::string page = maps_page();
  { std::ofstream(dir / "web" / "maps.html", std::ios::binary) << page; }
  std::printf("maps_bytes: %zu\ncards: 5000\n", page.size());

  std::vector<core::config::Project> projects = {{"web", "web", std::nullopt, (dir / "web").string()}};
  std::vector<Value> sources;
  std::vector<std::string> terms = {"deploy", "cache"};
  std::vector<std::string> numbers;
  core::hook::Told told;
  const core::hook::Clock clock = [] { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); };
  std::vector<double> lookup_ms;
  std::string states;
  for (int i = 0; i < runs; ++i) {
    const auto began = Clock::now();
    const core::hook::hint_features::LookupArgs args{.projects = projects,
                                                     .terms = terms,
                                                     .told = told,
                                                     .shown = [](std::string_view w) { return std::string(w); },
                                                     .language = "en",
                                                     .clock = clock,
                                                     .deadline = clock() + 0.3,
                                                     .sources = sources,
                                                     .seen = {},
                                                     .numbers = numbers,
                                                     .echoed = {}};
    const maps::hints::hint_sources::MapLookup found =
        maps::hints::hint_sources::lookup(dir / "web" / "maps.html", args, clock() + 0.3, std::string("web"));
    lookup_ms.push_back(ms_since(began));
    states = *found.log.find("fact")->string_at("state") + "," + *found.log.find("plan")->string_at("state");
  }
  std::printf("lookup_p50_ms: %.1f\nlookup_p99_ms: %.1f\nlookup_states: %s\n", percentile(lookup_ms, 0.5),
              percentile(lookup_ms, 0.99), states.c_str());

  std::vector<double> cut_ms, names_ms;
  std::size_t nodes = 0;
  for (int i = 0; i < runs; ++i) {
    auto began = Clock::now();
    const std::optional<Value> fact = maps::mapfile::mapdata::cut(page, "fact");
    nodes = 0;
    maps::mapfile::mapdata::Walk walk(*fact);
    while (walk.next()) ++nodes;
    cut_ms.push_back(ms_since(began));
    began = Clock::now();
    (void)maps::hints::hint_sources::record_names(projects, sources, clock, clock() + 10);
    names_ms.push_back(ms_since(began));
  }
  std::printf("fact_nodes: %zu\ncut_walk_ms: %.1f\nrecord_names_ms: %.1f\n", nodes, percentile(cut_ms, 0.5),
              percentile(names_ms, 0.5));

  const std::filesystem::path journal = dir / "journal.jsonl";
  const std::uint64_t span = write_journal(journal, journal_mib);
  maps::review::review_digest::JournalFile f(journal);
  maps::review::review_digest::PageLimits limits;
  limits.mask = [](std::string_view text) { return std::string(text); };
  const auto began = Clock::now();
  const maps::review::review_digest::Outcomes results = maps::review::review_digest::outcomes(f, 0, span, "claude");
  std::uint64_t at = 0;
  std::size_t part = 0, pages = 0;
  for (;;) {
    limits.part = part;
    const maps::review::review_digest::Page built =
        maps::review::review_digest::page(f, 0, span, at, "claude", results, limits);
    ++pages;
    if (!built.following) break;
    at = built.following->offset;
    part = built.following->part;
  }
  std::printf("journal_bytes: %llu\npages: %zu\npage_chain_ms: %.0f\npage_bytes_read: %llu\nread_ratio: %.2f\n",
              static_cast<unsigned long long>(span), pages, ms_since(began),
              static_cast<unsigned long long>(f.bytes_read()),
              static_cast<double>(f.bytes_read()) / static_cast<double>(span));

  // The raw pages of the same span, masked, and of one line just short of the longest read
  // whole, which each of its pages reads and masks again.
  maps::review::review_digest::RawLimits raw;
  raw.items = maps::review::map_review::RAW_ITEMS;
  raw.text_size = maps::review::map_review::RAW_TEXT;
  raw.size_limit = maps::review::map_review::RAW_PAGE;
  raw.budget = maps::review::map_review::READ_BYTES;
  const auto raw_chain = [&raw](maps::review::review_digest::JournalFile& g, std::uint64_t end, const char* name) {
    const std::uint64_t read_before = g.bytes_read();
    const auto started = Clock::now();
    std::uint64_t offset = 0;
    std::size_t count = 0;
    raw.part = 0;
    for (;;) {
      const maps::review::review_digest::Page built = maps::review::review_digest::raw_page(g, end, offset, raw);
      ++count;
      if (!built.following) break;
      offset = built.following->offset;
      raw.part = built.following->part;
    }
    const auto bytes = static_cast<double>(g.bytes_read() - read_before);
    std::printf("%s_bytes: %llu\n%s_pages: %zu\n%s_chain_ms: %.0f\n%s_read_ratio: %.2f\n", name,
                static_cast<unsigned long long>(end), name, count, name, ms_since(started), name,
                bytes / static_cast<double>(end));
  };
  raw_chain(f, span, "raw");
  const std::filesystem::path long_journal = dir / "long.jsonl";
  std::string line;
  while (line.size() < maps::review::review_digest::LINE_BYTES - 64 * 1024) line += "plain words of a long message ";
  line = R"({"type":"user","message":{"content":")" + line + "\"}}\n";
  { std::ofstream(long_journal, std::ios::binary) << line; }
  maps::review::review_digest::JournalFile g(long_journal);
  raw_chain(g, line.size(), "raw_long_line");
  std::filesystem::remove_all(dir);
  return 0;
}
