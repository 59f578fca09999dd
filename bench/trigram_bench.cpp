// The word-match index's finished pieces against their time goals, on generated files in a
// temporary folder: a project maps file with 10,000 Fact Map cards, a 20,000-character question,
// and the review state near its 1 MiB limit.
//
// Prints, one "key: value" a line: cards, refresh_ms (a full refresh of every card, no goal
// but to be reported), hits, unchanged_refresh_p50_ms and unchanged_refresh_p99_ms (a refresh
// that finds no map changed, as each hook of a linked profile runs it: its own connection and
// lock, under a deadline), grams_p50_ms and grams_p99_ms (the phrases of the question: the
// hint's share of its 0.12 s budget), hook_p50_ms and hook_p99_ms (the whole word-match hint
// for a 30-word question over that index, each in a new chat; goal: 120 ms) with
// hook_budget_share (the share of those questions that the budget cut off; goal: 0) and
// hook_shown; the same for the heavy chat (heavy_hook_*: a 20,000-character question, 400
// tool results of list pages and fact answers to read, a journal of over 16 MiB) with the
// share of view syncs its deadline stopped (heavy_hook_partial_reads), and its costs one by
// one without the budget (heavy_delivered_*: the time until the lines were handed over,
// before the shown groups are recorded; card_lookup_ms and ticket_parse_ms: reading every
// card and every stored ticket as the view sync does; heavy_compacted_ms, heavy_sync_ms,
// heavy_groups_ms, and dense_groups_ms: the 20,000-character question of the maps' own words,
// every phrase a hit),
// state_bytes, transaction_p50_ms and transaction_p99_ms (load, check and durable save of the
// state), and last unmarked_sweep_ms (the one refresh that reads the whole table of an index
// made before hits were known to keep their cards), stray_share_ms and stray_sweep_ms (the
// same with every third card's row gone and its hits left: a hook's share of 0.15 s, and then
// the refresh that sweeps them away).
//
//   trigram_bench [--runs N] [--cards N]   (10,000 cards unless given)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/json_reader.hpp"
#include "core/config/config.hpp"
#include "core/hint/journal.hpp"
#include "core/hook/deadline.hpp"
#include "core/talks/record.hpp"
#include "maps/review/map_review.hpp"
#include "maps/trigrams/trigram_command.hpp"
#include "maps/trigrams/trigram_groups.hpp"
#include "maps/trigrams/trigram_hook.hpp"
#include "maps/trigrams/trigram_index.hpp"
#include "maps/trigrams/trigram_refresh.hpp"
#include "maps/trigrams/trigram_views.hpp"
#include "maps/trigrams/trigram_words.hpp"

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
  int card_count = 10000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--cards") card_count = std::atoi(argv[i + 1]);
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
  for (int i = 0; i < card_count; ++i) {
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

  core::store::sqlite::Connection con = maps::trigrams::connect(maps::trigrams::db_path(cfg), 0.2);
  auto start = Clock::now();
  maps::trigrams::refresh(con, maps::trigrams::sources(cfg));
  std::printf("cards: %zu\nrefresh_ms: %.1f\n", con.query("SELECT id FROM cards").size(), ms_since(start));
  std::printf("hits: %zu\n", con.query("SELECT phrase FROM hits").size());
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    start = Clock::now();
    (void)maps::trigrams::refresh_until(cfg, core::hook::monotonic_seconds() + 60, 0.2);
    times.push_back(ms_since(start));
  }
  std::printf("unchanged_refresh_p50_ms: %.2f\nunchanged_refresh_p99_ms: %.2f\n", percentile(times, 0.5),
              percentile(times, 0.99));

  std::string question;
  while (question.size() < 20000) question += sentence(random, 12) + ", `code` /usr/bin/x then ";
  question.resize(20000);
  times.clear();
  for (int i = 0; i < runs; ++i) {
    start = Clock::now();
    (void)maps::trigrams::trigram_words::grams(question);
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
        maps::trigrams::hook(cfg, event, {.assistant = "claude", .sid = "bench-" + std::to_string(i)});
    times.push_back(ms_since(start));
    const std::string& state = answer.diag.find("state")->as_string();
    cut += state == "budget" ? 1 : 0;
    shown += state == "shown" ? 1 : 0;
  }
  std::printf("hook_p50_ms: %.2f\nhook_p99_ms: %.2f\nhook_budget_share: %.3f\nhook_shown: %d/%d\n",
              percentile(times, 0.5), percentile(times, 0.99), static_cast<double>(cut) / questions, shown, questions);

  // The heavy chat: a 20,000-character question (a pasted log whose phrases the maps do not
  // hold, then one sentence of the maps' words), a chat whose records hold 200 pages of
  // `recall words list` (of the tickets the questions above stored) and 200 `fact get`
  // answers, and a journal of more than 16 MiB whose tail holds the last compaction. All
  // questions come in that one chat, so the first ones read its results and the later ones
  // only look them up; heavy_first_ms is the first question's time.
  const std::string ending = " so why does the " + sentence(random, 12) + " fail?";
  std::string long_question;
  for (int line = 0; long_question.size() + ending.size() < 20000; ++line) {
    long_question += "2026-12-01 10:" + std::to_string(10 + line % 50) + " INFO worker-" + std::to_string(line % 17) +
                     " processed item " + std::to_string(100000 + line * 7919 % 900000) + " in " +
                     std::to_string(line % 90) + " ms\n";
  }
  long_question.resize(20000 - ending.size());
  long_question += ending;
  std::vector<core::talks::Record> records;
  const auto add_call = [&](const std::string& command, const std::string& output) {
    const std::string call = "call-" + std::to_string(records.size());
    for (const char* kind : {"command", "result"}) {
      core::talks::Record record;
      record.kind = kind;
      record.source = "claude";
      record.call_id = call;
      record.ts = "2026-12-01T10:00:00Z";
      record.text = std::string(kind) == "command" ? command : output;
      records.push_back(std::move(record));
    }
  };
  {
    core::store::sqlite::Connection read = maps::trigrams::connect(maps::trigrams::db_path(cfg), 0.2);
    int pages = 0;
    for (const auto& row : read.query("SELECT id FROM tickets")) {
      if (pages == 200) break;
      const std::string ticket = std::get<std::string>(row.at(0));
      const base::json::Value gs = maps::trigrams::get_ticket(read, ticket);
      std::string output;
      for (const std::string& line : maps::trigrams::list_lines(gs, ticket, 1, 0, "en", "")) output += line + "\n";
      add_call("talvonix recall words list " + ticket + " 1", output);
      ++pages;
    }
  }
  const base::json::Array& cards = root.find("children")->as_array();
  for (int i = 0; i < 200; ++i) {
    const base::json::Value& card = cards[static_cast<std::size_t>(random() % cards.size())];
    base::json::Value answer = base::json::Value::object();
    answer.set("node", card);
    add_call("talvonix fact get --project demo " + card.find("id")->as_string(), base::json::dump(answer));
  }
  const fs::path journal = folder / "chat.jsonl";
  {
    std::ofstream out(journal);
    const std::string filler =
        R"({"type":"user","timestamp":"2026-12-01T09:00:00Z","message":{"role":"user","content":")" +
        std::string(4000, 'x') + "\"}}\n";
    for (std::size_t written = 0; written < (17u << 20); written += filler.size()) out << filler;
    out << R"({"type":"user","isCompactSummary":true,"timestamp":"2026-12-01T09:30:00Z","message":{"role":"user","content":"summary"}})"
        << "\n"
        << filler;
  }
  // Its three costs one by one, without the budget: the compaction read of the journal's
  // tail, one full view sync of the records, and the phrase search of the long question.
  {
    start = Clock::now();
    const auto compacted = core::hint::_compacted(journal.string(), "claude");
    const double compacted_ms = ms_since(start);
    core::store::sqlite::Connection alone = maps::trigrams::connect(maps::trigrams::db_path(cfg), 0.2);
    const maps::trigrams::trigram_views::TicketLoader loader = [&alone](const std::string& ticket) {
      return maps::trigrams::get_ticket(alone, ticket);
    };
    start = Clock::now();
    std::size_t card_bytes = 0;
    for (const auto& row : alone.query("SELECT id,data FROM cards")) {
      const std::string& data = std::get<std::string>(row.at(1));
      card_bytes += data.size();
      (void)base::json::parse(data);
    }
    std::printf("card_lookup_ms: %.2f (%zu bytes)\n", ms_since(start), card_bytes);
    start = Clock::now();
    std::size_t ticket_bytes = 0;
    std::size_t tickets = 0;
    for (const auto& row : alone.query("SELECT data FROM tickets")) {
      const std::string& data = std::get<std::string>(row.at(0));
      ticket_bytes += data.size();
      ++tickets;
      (void)base::json::parse(data);
    }
    std::printf("ticket_parse_ms: %.2f (%zu tickets, %zu bytes)\n", ms_since(start), tickets, ticket_bytes);
    start = Clock::now();
    const base::json::Value reads = maps::trigrams::trigram_views::sync_records(
        alone, "alone", records, maps::trigrams::trigram_views::moment(base::json::Value(compacted.value_or(""))),
        loader, [](const base::json::Value& value) { return maps::trigrams::digest(value); },
        std::numeric_limits<double>::infinity());
    const double sync_ms = ms_since(start);
    alone.rollback();
    start = Clock::now();
    const base::json::Value found = maps::trigrams::groups(alone, long_question, std::nullopt);
    const double groups_ms = ms_since(start);
    start = Clock::now();
    const base::json::Value dense = maps::trigrams::groups(alone, question, std::nullopt);
    const double dense_ms = ms_since(start);
    std::printf(
        "heavy_compacted_ms: %.2f\nheavy_sync_ms: %.2f (new %lld)\nheavy_groups_ms: %.2f (%zu groups, %zu phrases)\n"
        "dense_groups_ms: %.2f (%zu groups, %zu phrases)\n",
        compacted_ms, sync_ms, static_cast<long long>(reads.find("new")->as_int64()), groups_ms,
        found.as_array().size(), maps::trigrams::trigram_words::grams(long_question).size(), dense_ms,
        dense.as_array().size(), maps::trigrams::trigram_words::grams(question).size());
  }
  times.clear();
  cut = 0;
  shown = 0;
  int partial = 0;
  std::vector<double> delivered;
  for (int i = 0; i < questions; ++i) {
    base::json::Value event = base::json::Value::object();
    event.set("prompt", long_question);
    start = Clock::now();
    const maps::trigrams::Say say = [&](const std::vector<std::string>&) {
      delivered.push_back(ms_since(start));
      return true;
    };
    const maps::trigrams::HookAnswer answer = maps::trigrams::hook(cfg, event,
                                                                   {.assistant = "claude",
                                                                    .sid = "heavy-chat",
                                                                    .records = &records,
                                                                    .path = journal.string(),
                                                                    .kind = "claude",
                                                                    .say = say});
    times.push_back(ms_since(start));
    const std::string& state = answer.diag.find("state")->as_string();
    cut += state == "budget" ? 1 : 0;
    shown += state == "shown" ? 1 : 0;
    const base::json::Value* reads = answer.diag.find("reads");
    partial += reads != nullptr && reads->find("partial")->as_bool() ? 1 : 0;
  }
  std::printf("chat_records: %zu\njournal_bytes: %zu\nheavy_first_ms: %.2f\n", records.size(),
              static_cast<std::size_t>(fs::file_size(journal)), times.front());
  std::printf(
      "heavy_hook_p50_ms: %.2f\nheavy_hook_p99_ms: %.2f\nheavy_hook_budget_share: %.3f\n"
      "heavy_hook_partial_reads: %d/%d\nheavy_hook_shown: %d/%d\n",
      percentile(times, 0.5), percentile(times, 0.99), static_cast<double>(cut) / questions, partial, questions, shown,
      questions);
  if (!delivered.empty()) {
    std::printf("heavy_delivered_p50_ms: %.2f\nheavy_delivered_p99_ms: %.2f\n", percentile(delivered, 0.5),
                percentile(delivered, 0.99));
  }

  maps::review::map_review::transaction(cfg, [&](base::json::Value& state) {
    for (int i = 0; i < 128; ++i) {
      base::json::Value source = base::json::parse(
          R"({"client": "codex", "session": "s", "project": "demo", "path": "/j", "pos": 9, "boundary": 0, "mark": "m"})");
      source.set("pad", std::string(7000, 'x'));
      state.find("sources")->set("k" + std::to_string(i), std::move(source));
    }
  });
  std::printf("state_bytes: %zu\n", static_cast<std::size_t>(fs::file_size(maps::review::map_review::state_path(cfg))));
  times.clear();
  for (int i = 0; i < runs; ++i) {
    start = Clock::now();
    maps::review::map_review::transaction(cfg,
                                          [&](base::json::Value& state) { state.set("active", std::to_string(i)); });
    times.push_back(ms_since(start));
  }
  std::printf("transaction_p50_ms: %.2f\ntransaction_p99_ms: %.2f\n", percentile(times, 0.5), percentile(times, 0.99));
  // The one-time sweep of an index made before hits were known to keep their cards: first one
  // that holds none (a read of the whole table), then one whose every third card lost its row
  // as a run stopped between a card and its hits left it: a hook's share of 0.15 s, then the
  // refresh that sweeps them to its end. Last, as it leaves the index changed.
  con = maps::trigrams::connect(maps::trigrams::db_path(cfg), 0.2);
  const auto unmark = [&con] {
    con.execute_script("PRAGMA user_version=" + std::to_string(maps::trigrams::CACHE_VERSION) + ";");
  };
  unmark();
  start = Clock::now();
  (void)maps::trigrams::refresh_until(cfg, core::hook::monotonic_seconds() + 600, 0.2);
  std::printf("unmarked_sweep_ms: %.1f\n", ms_since(start));
  con.execute("DELETE FROM cards WHERE rowid % 3 = 0");
  con.commit();
  unmark();
  const std::size_t with_strays = con.query("SELECT phrase FROM hits").size();
  start = Clock::now();
  const bool is_in_step = maps::trigrams::refresh_until(cfg, core::hook::monotonic_seconds() + 0.15, 0.2) ==
                          maps::trigrams::Refreshed::in_step;
  std::printf("stray_share_ms: %.1f (%s)\n", ms_since(start), is_in_step ? "swept" : "stopped");
  start = Clock::now();
  (void)maps::trigrams::refresh_until(cfg, core::hook::monotonic_seconds() + 600, 0.2);
  std::printf("stray_sweep_ms: %.1f (%zu of %zu hits left)\n", ms_since(start),
              con.query("SELECT phrase FROM hits").size(), with_strays);
  fs::remove_all(folder);
  return 0;
}
