// maps_probe: the map component's reading side from the command line, for the end-to-end
// tests and for checks from outside: its parts one by one, beside the hybrid's commands that
// reach them (vuziru/launcher/launcher_commands.hpp), and the doors no command reaches. Built
// only with the tests and never installed. Each subcommand prints one JSON object on one line
// (non-ASCII kept, a lone surrogate as \udXXX) and exits 0; a usage error exits 2.
//
//   maps_probe cards MAPS_FILE [WORD...]   the card index: {"status", "found"}
//   maps_probe stamps MAPS_FILE            every Fact Map record's review state in walk order:
//                                          {"status", "states": [{"id", "state"}, ...]}
//   maps_probe lookup [--told FILE] [--number ID]... [--language en|ru] [--time SECONDS] TERM...
//       the map hint sources of the configuration in force (TALVONIX_CONFIG or the usual
//       place) for the terms: {"lines", "receipts", "sources", "names"}. --told names a JSON
//       object of key -> receipt, what the chat was told before (the receipts of an earlier
//       run); --number a card number the question names; --time the search's share of the
//       hint in seconds (0.3 by default).
//   maps_probe page JOURNAL [--client claude|codex] [--start N] [--end N] [--items N] [--size BYTES]
//                   [--budget BYTES]
//       the review pages of the span [start, end) of a journal (the whole file by default; the
//       client from the path when not given), page after page: one line per page {"at", "part",
//       "items", "skipped", "next_offset", "next_part"}, then {"span", "bytes_read"}: the
//       journal bytes all pages read together.
//   maps_probe review-state load         the review state of the data folder: {"state"}
//   maps_probe review-state add KEY...   one transaction that adds a source under each KEY
//                                        (pos 7 more than the largest pos so far): {"saved"}
//   An error of the review (busy, damaged, a limit) prints "maps_probe: <message>", exit 1.
//   maps_probe recall words ARGS...      the `recall words` command (refresh, status, list,
//                                        more) with its own output and exit codes; this is also
//                                        what the background refresh starts, the probe being
//                                        the running program
//   maps_probe words schedule            starts the background refresh of the word-match index
//                                        when it is due, as a hook would: {"scheduled": BOOL}
//   maps_probe words hook [--assistant claude|codex] [--journal PATH] [--kind claude|codex]
//                         [--deadline SECONDS] [--budget SECONDS] [--index-wait SECONDS]
//                         [--reply TEXT] [--say accept|refuse]
//       the word-match hint for the hook event on stdin (its "session_id" the chat, its
//       "prompt" the question), with the records of the chat journal PATH (read as --kind,
//       by default the assistant's format), answering within --deadline seconds from now
//       (default 10) and within its --budget (default the hint's own 0.12 s), waiting up to
//       --index-wait seconds for a refresh's hold on the index (default the hint's 0.06 s),
//       and with --say a delivery callback that accepts or refuses the lines: {"lines", "diag"},
//       with --say also "said": the lines the callback was handed
//   maps_probe observe --client claude|codex --phase start|recall
//       the map review's observation of the hook event on stdin: the lines for the assistant
//       as one JSON array
//   maps_probe review [open|here|read ...|ack ...]
//       the review command, with its own JSON answers, errors and exit codes; MAPS_PROBE_POINTS
//       names a JSON file that fakes the points of the tool running the review: {"notes":
//       opened notes, "reference": the long-records line, "check": the map check's answer,
//       "check_error": its refusal}; the check's answer also holds what it was handed
//       ("seen_records", "seen_known")
//   maps_probe hint --assistant claude|codex   the hint hook (`recall --assistant ...`) and
//   maps_probe start --assistant claude|codex  the start hook (`start --assistant ...`), the
//       free hooks' own code with the map component installed behind the facade: the event on
//       stdin, the hook's own output, rows in the configuration's hint and start logs; printed
//       commands carry the probe's own path (tests/maps/maps_probe_hooks.cpp)
//   maps_probe sync-runner              the sync runner, which no command word of the program
//                                        reaches: it runs the probe itself with --profile, the
//                                        profile (EXPERIMENT_PROFILE, else the default) and sync,
//                                        and ends with that child's exit code
//   maps_probe --profile... WORDS...     the launcher's own table, so that the sync runner's child
//                                        runs the program's map command `sync` (the probe being
//                                        the running program)
//   With MAPS_PROBE_LOG naming a file, every run first appends its words there as one line,
//   so a test can count the background children that were started.
//
//   The account connection (tests/maps/maps_probe_account.cpp), against the server named by
//   --server URL (kept in server.json), else TALVONIX_PRO_SERVER, else server.json; the
//   language and the data folder are the configuration's:
//   maps_probe account sign-in [--server URL] [--code CODE] [--no-browser]
//       signs in with the install code, else with a device code (--no-browser) or the browser
//       (xdg-open on PATH gets the page), waiting TALVONIX_CONNECT_WAIT seconds (900 by
//       default), and keeps session.json: {"signed_in": the session without its token}
//   maps_probe account status [--server URL] [--word WORD]
//       the server state of the kept sign-in, as the account commands answer it (WORD in
//       place of the connection word): {"connection", "device", "message", "server", ...}
//   maps_probe account handoff [--server URL]
//       the same answer after taking the account key when this computer is the writer, with
//       its result as "account_key"
//   maps_probe account run pro|connect|disconnect WORDS...
//       the account command runner itself (its own JSON answer or error line and exit code),
//       with stand-ins for the units it needs that this program does not carry: the built-in
//       rules texts ({"en": "<name> en", "ru": "<name> ru"} per base name) and a readiness
//       report ({"stand_in": true}, its wait line "ready: checking" and one line
//       "ready: reported"). The units of the browser link stay missing.
//   An account failure prints {"error": WORD, its extras..., "message": the person's line},
//   exit 1; a file that cannot be written prints "maps_probe: <message>", exit 1.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/cli/exit.hpp"
#include "core/config/config.hpp"
#include "core/config/output.hpp"
#include "core/hook/deadline.hpp"
#include "core/talks/claude.hpp"
#include "core/talks/codex.hpp"
#include "maps/hints/hint_sources_lookup_all.hpp"
#include "maps/mapfile/cards.hpp"
#include "maps/mapfile/fact_review.hpp"
#include "maps/mapfile/mapdata.hpp"
#include "maps/review/map_review.hpp"
#include "maps/review/review_digest_outcomes.hpp"
#include "maps/review/review_digest_page.hpp"
#include "maps/trigrams/trigram_command.hpp"
#include "maps/trigrams/trigram_hook.hpp"
#include "maps/trigrams/trigram_index.hpp"
#include "maps/trigrams/trigram_refresh.hpp"
#include "maps_probe_account.hpp"
#include "maps_probe_hooks.hpp"
#include "maps_probe_review.hpp"
#include "platform/append_line.hpp"
#include "platform/environment.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "vuziru/launcher/launcher.hpp"
#include "vuziru/mapclient/watch.hpp"

namespace {

using base::json::Value;
using Words = std::vector<std::string>;

void print_json(const Value& value) {
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  core::config::output::print(base::json::dump(value, options));
}

int usage(std::string_view text) {
  core::config::output::print_error(std::string("usage: maps_probe ") + std::string(text));
  return 2;
}

int cards(const Words& args) {
  if (args.empty()) return usage("cards MAPS_FILE [WORD...]");
  const maps::mapfile::cards::Found found = maps::mapfile::cards::of(args[0], Words(args.begin() + 1, args.end()));
  Value out = Value::object();
  out.set("status", std::string(found.status));
  out.set("found", found.found);
  print_json(out);
  return 0;
}

std::string_view state_word(maps::mapfile::mapdata::FileState state) {
  switch (state) {
    case maps::mapfile::mapdata::FileState::ok: return "ok";
    case maps::mapfile::mapdata::FileState::big: return "big";
    case maps::mapfile::mapdata::FileState::bad: return "bad";
  }
  return "bad";
}

int stamps(const Words& args) {
  if (args.size() != 1) return usage("stamps MAPS_FILE");
  Value out = Value::object();
  Value states = Value::array();
  const maps::mapfile::mapdata::MapText file = maps::mapfile::mapdata::read_text(args[0]);
  std::optional<Value> fact;
  if (file.state == maps::mapfile::mapdata::FileState::ok) fact = maps::mapfile::mapdata::cut(file.text, "fact");
  out.set("status",
          std::string(file.state == maps::mapfile::mapdata::FileState::ok && !fact ? "bad" : state_word(file.state)));
  if (fact) {
    const maps::mapfile::fact_review::Context context = maps::mapfile::fact_review::context(*fact);
    maps::mapfile::mapdata::Walk walk(*fact);
    while (const Value* node = walk.next()) {
      const Value* id = node->find("id");
      if (!id || !maps::mapfile::fact_review::is_number(*id)) continue;
      Value row = Value::object();
      row.set("id", *id);
      row.set("state", std::string(maps::mapfile::fact_review::state(*node, context)));
      states.push_back(std::move(row));
    }
  }
  out.set("states", std::move(states));
  print_json(out);
  return 0;
}

int lookup(const Words& args) {
  const char* usage_text = "lookup [--told FILE] [--number ID]... [--language en|ru] [--time SECONDS] TERM...";
  core::hook::Told told;
  std::vector<std::string> numbers;
  std::vector<std::string> terms;
  std::optional<std::string> language;
  double seconds = 0.3;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    const bool has_value = i + 1 < args.size();
    if (word == "--told" && has_value) {
      const Value given = base::json::parse(platform::read_file(args[++i]));
      for (const auto& member : given.as_object()) {
        std::vector<std::string> receipt;
        for (const Value& item : member.value.as_array()) receipt.push_back(item.as_string());
        told.put(member.key, std::move(receipt));
      }
    } else if (word == "--number" && has_value) {
      numbers.push_back(args[++i]);
    } else if (word == "--language" && has_value && (args[i + 1] == "en" || args[i + 1] == "ru")) {
      language = args[++i];
    } else if (word == "--time" && has_value) {
      seconds = std::stod(args[++i]);
    } else if (word.starts_with("--")) {
      return usage(usage_text);
    } else {
      terms.push_back(word);
    }
  }
  const core::config::Config cfg = core::config::load();
  const core::hook::Clock clock = core::hook::monotonic_seconds;
  const std::vector<std::string> names =
      maps::hints::hint_sources::record_names(cfg.projects, cfg.map_sources, clock, clock() + 0.1);
  const core::hook::hint_features::Lookup found =
      maps::hints::hint_sources::lookup_all({.projects = cfg.projects,
                                             .terms = terms,
                                             .told = told,
                                             .shown = [](std::string_view w) { return std::string(w); },
                                             .language = language.value_or(cfg.language),
                                             .clock = clock,
                                             .deadline = clock() + seconds,
                                             .sources = cfg.map_sources,
                                             .seen = {},
                                             .numbers = numbers,
                                             .echoed = {}});
  Value out = Value::object();
  Value lines = Value::array();
  for (const std::string& line : found.lines) lines.push_back(line);
  out.set("lines", std::move(lines));
  Value receipts = Value::object();
  for (const auto& [key, receipt] : found.receipts)
    receipts.set(key, Value(base::json::Array(receipt.begin(), receipt.end())));
  out.set("receipts", std::move(receipts));
  out.set("sources", found.sources);
  out.set("names", Value(base::json::Array(names.begin(), names.end())));
  print_json(out);
  return 0;
}

int page(const Words& args) {
  const char* usage_text =
      "page JOURNAL [--client claude|codex] [--start N] [--end N] [--items N] [--size BYTES] [--budget BYTES]";
  if (args.empty() || args[0].starts_with("--")) return usage(usage_text);
  const std::string& path = args[0];
  std::string client =
      path.find("/.codex/") != std::string::npos || path.find("rollout-") != std::string::npos ? "codex" : "claude";
  std::optional<std::uint64_t> start, end;
  maps::review::review_digest::PageLimits limits;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return usage(usage_text);
    const std::string& word = args[i];
    const std::string& value = args[++i];
    if (word == "--client") {
      client = value;
    } else if (word == "--start") {
      start = std::stoull(value);
    } else if (word == "--end") {
      end = std::stoull(value);
    } else if (word == "--items") {
      limits.items = std::stoull(value);
    } else if (word == "--size") {
      limits.size_limit = std::stoull(value);
    } else if (word == "--budget") {
      limits.budget = std::stoull(value);
    } else {
      return usage(usage_text);
    }
  }
  maps::review::review_digest::JournalFile f(path);
  const std::uint64_t span_start = start.value_or(0);
  const std::uint64_t span_end = end.value_or(platform::file_info(path).size_bytes);
  std::uint64_t at = span_start;
  std::size_t part = 0;
  // One reading serves the whole chain here: results follow their calls, so the outcome map of
  // the span holds every outcome a page can need (a page served on its own needs [at, end)).
  const maps::review::review_digest::Outcomes results =
      maps::review::review_digest::outcomes(f, span_start, span_end, client);
  for (;;) {
    limits.part = part;
    const maps::review::review_digest::Page built =
        maps::review::review_digest::page(f, span_start, span_end, at, client, results, limits);
    Value row = Value::object();
    row.set("at", static_cast<std::int64_t>(at));
    row.set("part", static_cast<std::int64_t>(part));
    row.set("items", Value(base::json::Array(built.out)));
    row.set("skipped", built.skipped);
    row.set("next_offset", built.following ? Value(static_cast<std::int64_t>(built.following->offset)) : Value());
    row.set("next_part", built.following ? Value(static_cast<std::int64_t>(built.following->part)) : Value());
    print_json(row);
    if (!built.following) break;
    at = built.following->offset;
    part = built.following->part;
  }
  Value tail = Value::object();
  tail.set("span", static_cast<std::int64_t>(span_end - span_start));
  tail.set("bytes_read", static_cast<std::int64_t>(f.bytes_read()));
  print_json(tail);
  return 0;
}

int review_state(const Words& args) {
  if (args.empty() || (args[0] != "load" && args[0] != "add")) return usage("review-state load|add KEY...");
  const core::config::Config cfg = core::config::load();
  Value out = Value::object();
  if (args[0] == "load") {
    out.set("state", maps::review::map_review::load(cfg));
  } else {
    maps::review::map_review::transaction(cfg, [&](Value& state) {
      Value& sources = *state.find("sources");
      std::int64_t pos = 0;
      for (const auto& m : sources.as_object()) pos = std::max(pos, m.value.find("pos")->as_int64());
      for (auto key = args.begin() + 1; key != args.end(); ++key) {
        pos += 7;
        Value source = Value::object();
        source.set("client", "claude");
        source.set("session", *key);
        source.set("project", "web");
        source.set("path", "/journals/" + *key);
        source.set("pos", pos);
        source.set("boundary", 0);
        source.set("mark", maps::review::map_review::digest(*key));
        sources.set(*key, std::move(source));
      }
    });
    out.set("saved", Value(base::json::Array(args.begin() + 1, args.end())));
  }
  print_json(out);
  return 0;
}

int words_hook(const Words& args) {
  const char* usage_text =
      "words hook [--assistant claude|codex] [--journal PATH] [--kind claude|codex] [--deadline SECONDS] "
      "[--budget SECONDS] [--index-wait SECONDS] [--reply TEXT] [--say accept|refuse]";
  std::string assistant = "claude";
  std::string journal;
  std::optional<std::string> kind;
  std::optional<std::string> reply;
  std::optional<bool> accepts;
  double seconds = 10;
  double budget = maps::trigrams::HINT_SECONDS;
  double index_wait = maps::trigrams::INDEX_WAIT_SECONDS;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return usage(usage_text);
    const std::string& word = args[i];
    const std::string& value = args[++i];
    if (word == "--assistant") {
      assistant = value;
    } else if (word == "--journal") {
      journal = value;
    } else if (word == "--kind") {
      kind = value;
    } else if (word == "--deadline") {
      seconds = std::stod(value);
    } else if (word == "--budget") {
      budget = std::stod(value);
    } else if (word == "--index-wait") {
      index_wait = std::stod(value);
    } else if (word == "--reply") {
      reply = value;
    } else if (word == "--say" && (value == "accept" || value == "refuse")) {
      accepts = value == "accept";
    } else {
      return usage(usage_text);
    }
  }
  const double deadline = core::hook::monotonic_seconds() + seconds;
  const Value event = base::json::parse(platform::read_up_to(0, 1 << 20, "<stdin>"));
  const core::config::Config cfg = core::config::load();
  const std::string format = kind.value_or(assistant);
  std::vector<core::talks::Record> records;
  if (!journal.empty()) {
    core::talks::ReadOptions options;
    options.with_results = true;
    const auto reader = format == "claude" ? core::talks::read_claude_file(journal, options)
                                           : core::talks::read_codex_file(journal, options);
    while (auto record = reader->next()) records.push_back(std::move(*record));
  }
  std::optional<std::string> sid;
  if (const std::string* given = event.is_object() ? event.string_at("session_id") : nullptr) sid = *given;
  maps::trigrams::Say say;
  std::optional<std::vector<std::string>> said;
  if (accepts) {
    say = [&](const std::vector<std::string>& lines) {
      said = lines;
      return *accepts;
    };
  }
  const maps::trigrams::HookAnswer answer = maps::trigrams::hook(cfg, event,
                                                                 {.assistant = assistant,
                                                                  .sid = sid,
                                                                  .reply = reply,
                                                                  .records = &records,
                                                                  .path = journal,
                                                                  .kind = format,
                                                                  .deadline = deadline,
                                                                  .budget = budget,
                                                                  .index_wait_seconds = index_wait,
                                                                  .say = say});
  Value out = Value::object();
  out.set("lines", Value(base::json::Array(answer.lines.begin(), answer.lines.end())));
  out.set("diag", answer.diag);
  if (said) out.set("said", Value(base::json::Array(said->begin(), said->end())));
  print_json(out);
  return 0;
}

int words(const Words& args) {
  if (!args.empty() && args[0] == "hook") return words_hook(Words(args.begin() + 1, args.end()));
  if (args.size() != 1 || args[0] != "schedule") return usage("words schedule|hook ...");
  const core::config::Config cfg = core::config::load();
  // As a hook does: a start only while the index is missing or a source waits for a refresh.
  // A hook that looks once a background run has brought the index in step starts none.
  const std::string index = maps::trigrams::db_path(cfg);
  bool is_due = platform::file_kind(index) == platform::FileKind::missing;
  if (!is_due) {
    try {
      core::store::sqlite::Connection con = maps::trigrams::connect(index, 0.2);
      is_due = !maps::trigrams::freshness(con, cfg).pending.empty();
    } catch (const core::store::sqlite::Error&) {
      is_due = true;  // busy beyond the wait: the start decides
    }
  }
  if (is_due) maps::trigrams::schedule(cfg);
  Value out = Value::object();
  out.set("scheduled", is_due);
  print_json(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto log = platform::get_env("MAPS_PROBE_LOG")) {
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
    platform::append_line(*log, line);
  }
  if (argc >= 3 && std::string_view(argv[1]) == "recall" && std::string_view(argv[2]) == "words") {
    // Its refusals end as the program's entry ends them; any other failure is the probe's.
    return core::cli::exit_code_of([&] {
      try {
        return maps::trigrams::run(Words(argv + 3, argv + argc));
      } catch (const base::FinishedError&) {
        throw;
      } catch (const std::exception& error) {
        core::config::output::print_error(std::string("maps_probe: ") + error.what());
        return 1;
      }
    });
  }
  if (argc >= 2 && std::string_view(argv[1]).starts_with("--profile")) return vuziru::launcher::run(argc, argv);
  const std::vector<std::pair<std::string_view, std::function<int(const Words&)>>> commands = {
      {"cards", cards},
      {"stamps", stamps},
      {"lookup", lookup},
      {"page", page},
      {"review-state", review_state},
      {"account", maps_probe::account},
      {"observe", maps_probe::observe},
      {"review", maps_probe::review},
      {"words", words},
      {"hint", maps_probe::hint},
      {"start", maps_probe::start},
      {"sync-runner",
       [](const Words& args) {
         return args.empty() ? vuziru::mapclient::watch::sync_snapshot::main() : usage("sync-runner");
       }},
  };
  if (argc >= 2) {
    for (const auto& [word, run] : commands) {
      if (word != argv[1]) continue;
      try {
        return run(Words(argv + 2, argv + argc));
      } catch (const std::exception& error) {
        core::config::output::print_error(std::string("maps_probe: ") + error.what());
        return 1;
      }
    }
  }
  return usage(
      "cards|stamps|lookup|page|review-state|account|observe|review|words|hint|start|sync-runner|recall words ...");
}
