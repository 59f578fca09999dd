#include "core/search/commands.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "core/config/config.hpp"
#include "core/config/output.hpp"
#include "core/search/findings.hpp"
#include "core/search/ids.hpp"
#include "core/search/index.hpp"
#include "core/search/query.hpp"
#include "core/search/search.hpp"
#include "core/search/texts.hpp"
#include "core/stamps/time_stamps.hpp"
#include "core/store/sqlite_db.hpp"
#include "core/talks/archive.hpp"
#include "core/talks/archive_reader.hpp"
#include "core/talks/settings.hpp"
#include "platform/clock.hpp"
#include "platform/detached.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::search {
namespace {

using base::json::Value;

constexpr std::int64_t FIND_LIMIT = 20;
constexpr std::int64_t TODAY_LIMIT = 40;
constexpr std::size_t CONTEXT_WIDTH = 1200;

// The words that only switch something on, each removed wherever it stands.
constexpr std::string_view FLAGS[] = {"--json", "--no-out", "--raw", "--no-cache", "--full", "--include-current"};

struct Command {
  bool as_json = false;
  bool with_results = true;
  bool raw = false;
  bool use_cache = true;
  bool full = false;
  bool include_current = false;
  std::optional<std::int64_t> limit;
  std::optional<std::string> since;  // --since and --until, as YYYY-MM-DD
  std::optional<std::string> until;
  std::optional<std::string> src;
  std::optional<std::int64_t> before;
  std::optional<std::int64_t> after;
  std::string cmd;
  std::optional<std::string> word;  // the query or the record id
  std::optional<std::vector<std::string>> roots;
  std::optional<std::string> cache;
  std::optional<std::string> exclude;
  std::optional<std::string> keep;
};

// A usage error: told on standard error by the entry, then the command ends with 2.
[[noreturn]] void refuse(const std::string& notice) { throw base::UsageError(notice); }

bool has_word(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The word after the first `option`, both taken out of `words`; none when the option is not
// there. `missing` is told when it is the last word.
std::optional<std::string> take_value(std::vector<std::string>& words, std::string_view option,
                                      const std::string& missing) {
  const auto at = std::find(words.begin(), words.end(), option);
  if (at == words.end()) return std::nullopt;
  if (at + 1 == words.end()) refuse(missing);
  std::string value = *(at + 1);
  words.erase(at, at + 2);
  return value;
}

// A whole number in decimal with an optional sign; larger numbers than 64 bits hold are
// taken as the largest (they mean "all" wherever a count is asked for).
std::optional<std::int64_t> whole_number(std::string_view word) {
  size_t i = 0;
  bool is_negative = false;
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
    is_negative = word[0] == '-';
    i = 1;
  }
  if (i == word.size()) return std::nullopt;
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  std::int64_t n = 0;
  for (; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return std::nullopt;
    const int digit = word[i] - '0';
    n = n > (most - digit) / 10 ? most : n * 10 + digit;
  }
  return is_negative ? -n : n;
}

std::optional<std::int64_t> take_number(std::vector<std::string>& words, std::string_view option) {
  const std::string refusal = T("wants-number", {{"name", std::string(option)}});
  const auto word = take_value(words, option, refusal);
  if (!word) return std::nullopt;
  const auto n = whole_number(*word);
  if (!n) refuse(refusal);
  return n;
}

// ---- Parsing ----------------------------------------------------------------------------

Command parse(std::vector<std::string> words) {
  Command c;
  c.as_json = has_word(words, "--json");
  c.with_results = !has_word(words, "--no-out");
  c.raw = has_word(words, "--raw");
  c.use_cache = !has_word(words, "--no-cache");
  c.full = has_word(words, "--full");
  c.include_current = has_word(words, "--include-current");
  std::erase_if(
      words, [](const std::string& w) { return std::find(std::begin(FLAGS), std::end(FLAGS), w) != std::end(FLAGS); });

  c.limit = take_number(words, "--limit");
  // A count of findings below zero means nothing a person would ask for.
  if (c.limit && *c.limit < 0) refuse(T("wants-number", {{"name", std::string("--limit")}}));
  const std::pair<std::string_view, std::optional<std::string>*> valued[] = {
      {"--since", &c.since}, {"--until", &c.until}, {"--src", &c.src}};
  for (const auto& [option, value] : valued) {
    *value = take_value(words, option, T("wants-value", {{"name", std::string(option)}}));
  }
  for (const auto& [option, value] : {valued[0], valued[1]}) {
    if (!*value) continue;
    const auto date = stamps::parse_iso_date(**value);
    if (!date) refuse(T("wants-date", {{"name", std::string(option)}}));
    const std::string day = stamps::format_date(*date);
    *value = day;
    try {
      (void)utc_bound(day);
      (void)utc_bound(day, NextDay::yes);
    } catch (const std::exception&) {
      refuse(T("date-edge", {{"name", std::string(option)}, {"date", day}}));
    }
  }
  c.before = take_number(words, "--before");
  c.after = take_number(words, "--after");

  c.cmd = words.empty() ? "" : words[0];
  words.erase(words.begin(), words.begin() + (words.empty() ? 0 : 1));
  if (!words.empty()) c.word = words[0];
  c.roots = roots_from_env();
  if (c.use_cache) c.cache = cache_from_env();
  if (!c.include_current) {
    const auto session = platform::get_env("CLAUDE_CODE_SESSION_ID");
    if (session && !session->empty()) c.exclude = *session;
  }
  if (c.exclude) c.keep = compaction_of(*c.exclude, c.roots);
  return c;
}

// ---- The commands -------------------------------------------------------------------------

// Frees `values` on a thread of its own that nobody waits for, once the answer is out:
// thousands of records made on other threads take a while to free, since the memory of each
// of their strings lies in another thread's heap, and a process that ends first leaves it to
// the system. Without a thread to be had they are freed here.
template <typename... Values>
void free_behind(Values&&... values) {
  try {
    platform::run_detached(platform::CutShort::memory_only,
                           [gone = std::make_tuple(std::forward<Values>(values)...)] {});
  } catch (const std::system_error&) {
    // no thread to be had: the values go with the lambda, here
  }
}

// Ends `read` on a thread of its own, joined when the returned thread goes: closing its
// connection frees its page cache, a few hundred microseconds that nothing after the search
// waits for. Without a thread to be had it ends here.
std::jthread end_beside(std::optional<IndexRead>& read) {
  std::jthread ending;
  try {
    ending = std::jthread([gone = std::move(read)] {});
  } catch (const std::system_error&) {
    // no thread to be had: the read went with the lambda, here
  }
  read.reset();
  return ending;
}

int index_command(const Command& c) {
  const auto not_built = [](const Failure& failure) {
    return base::FinishedError(
        T("not-built",
          {{"error", failure.class_name}, {"text", failure.text}, {"again", _build_again(cache_from_env(), failure)}}),
        1);
  };
  Value result;
  try {
    result = refresh_cache(c.roots, cache_from_env());
  } catch (const platform::OsError& e) {
    throw not_built(Failure(e));
  } catch (const store::sqlite::Error& e) {
    throw not_built(Failure(e));
  }
  if (c.as_json) {
    base::json::DumpOptions options;
    options.ensure_ascii = false;
    config::output::print(base::json::dump(result, options));
    return 0;
  }
  const auto flag = [&](std::string_view key) {
    const auto value = result.bool_at(key);
    return value && *value;
  };
  if (flag("busy")) {
    config::output::print(T("busy-unchanged"));
  } else if (flag("stale")) {
    std::string roots;
    if (const auto* list = result.array_at("unavailable_roots")) {
      for (const Value& root : *list) {
        if (!roots.empty()) roots += ", ";
        if (root.is_string()) roots += root.as_string();
      }
    }
    config::output::print(T("stale", {{"roots", roots}}));
  } else if (flag("held")) {
    config::output::print(T("held"));
  } else {
    config::output::print(T("updated", {{"reparsed", result.int_at("reparsed").value_or(0)},
                                        {"removed", result.int_at("removed").value_or(0)}}));
  }
  // Journals the refresh could not read keep their old rows and are tried again next time.
  if (const auto* unreadable = result.array_at("unreadable")) {
    for (const Value& path : *unreadable) {
      if (!path.is_string()) continue;
      config::output::print_error(warning("unread-refresh", {path.as_string()}));
    }
  }
  return 0;
}

int find_command(Command& c, const std::string& query) {
  const MaskingWarmUp warm_up(c.raw ? MaskingWarmUp::Texts::raw : MaskingWarmUp::Texts::masked);
  const std::optional<std::string> kind =
      c.cmd == "cmd" ? std::optional<std::string>("command") : std::optional<std::string>();
  // The refresh's lock and walk are taken before the index is opened here, so that the
  // journals' folders are listed meanwhile: the walk is the longest step of a refresh that
  // finds nothing changed.
  std::optional<RefreshStart> refresh_start;
  if (c.cache) {
    refresh_start.emplace(c.roots, *c.cache);
    try {
      store::sqlite::Connection conn = open_cache(*c.cache);
      conn.close();
    } catch (const platform::OsError& e) {
      config::output::print_error(index_trouble(*c.cache, Failure(e)));
      c.cache.reset();
    } catch (const store::sqlite::Error& e) {
      config::output::print_error(index_trouble(*c.cache, Failure(e)));
      c.cache.reset();
    }
  }
  if (!c.cache) refresh_start.reset();
  // A lock that was ours at the start is ours still; one held by another run is tried again.
  const bool busy = c.cache && !refresh_start->has_lock() && index_is_busy(*c.cache);
  if (busy) config::output::print_error(T("busy-search"));

  std::vector<talks::Record> hits;
  std::optional<std::vector<std::string>> journals;
  std::vector<std::string> journal_ids;
  std::optional<WordCounts> diagnosis;
  std::optional<WordCounts> outside;
  std::optional<Coverage> unread;
  PrintOptions print;
  print.as_json = c.as_json;
  print.outcomes = c.cmd == "cmd";
  print.roots = c.roots;
  print.raw = c.raw;
  print.full = c.full;
  std::optional<PrintAhead> ahead;
  std::jthread read_ending;
  for (;;) {
    SearchOptions kw;
    kw.roots = c.roots;
    kw.kind = kind;
    kw.with_results = c.with_results;
    kw.cache = c.cache;
    kw.since = c.since;
    kw.until = c.until;
    kw.source = c.src;
    kw.exclude_session = c.exclude;
    kw.keep_before = c.keep;
    kw.journals = &journals;
    kw.journal_ids = &journal_ids;
    // Every finding counts, but only the shown ones are printed: their texts alone are read,
    // in the same read of the index as the findings.
    kw.with_texts = false;
    // One refresh and one read of the index serve the whole answer: the diagnosis of an
    // empty one searches word by word the state the findings came from.
    Refreshed refreshed;
    kw.refreshed = &refreshed;
    if (refresh_start) kw.refresh_start = &*refresh_start;
    std::vector<std::int64_t> rows;
    std::optional<IndexRead> read;
    if (c.cache) {
      kw.read = &read.emplace(*c.cache);
      kw.rows = &rows;
    }
    try {
      hits = search(query, kw);
      const std::vector<std::size_t> shown = balanced(hits, c.limit && *c.limit != 0 ? *c.limit : FIND_LIMIT);
      std::vector<talks::Record>& top = print.shown.emplace();
      std::vector<std::int64_t> top_rows;
      for (const std::size_t i : shown) {
        top.push_back(hits[i]);
        if (i < rows.size()) top_rows.push_back(rows[i]);
      }
      print.total = static_cast<std::int64_t>(hits.size());
      print.journals = std::move(journals);
      print.journal_ids = std::move(journal_ids);
      // The direct scan (the index failed) gives whole records and no rows.
      const bool is_filled = !read || top_rows.size() != top.size();
      // What the printing reads of every finding is made, and the shown texts are masked as
      // they come, while those texts are fetched.
      if (!top.empty())
        ahead.emplace(hits, print, is_filled ? PrintAhead::Texts::filled : PrintAhead::Texts::filled_later);
      if (!is_filled)
        fill_texts(top, top_rows, *read, [&ahead](std::size_t count) {
          if (ahead) ahead->texts_ready(count);
        });
      kw.rows = nullptr;
      kw.journals = nullptr;
      kw.journal_ids = nullptr;
      diagnosis.reset();
      outside.reset();
      if (hits.empty() && !busy) {
        diagnosis = diagnose(query, kw);
        outside = WordCounts();
        SearchOptions plain;
        plain.roots = c.roots;
        plain.cache = c.cache;
        plain.with_results = true;
        plain.with_texts = false;
        plain.refreshed = &refreshed;
        plain.read = kw.read;
        for (const auto& [word, n] : *diagnosis) {
          if (n != 0) continue;
          const auto elsewhere = static_cast<std::int64_t>(search(word, plain).size());
          if (elsewhere > 0) outside->emplace_back(word, elsewhere);
        }
      }
      read_ending = end_beside(read);
      if (!hits.empty()) {
        unread.reset();
      } else if (c.cache && !busy) {
        unread = coverage(*c.cache);
      } else {
        unread = Coverage{};
      }
      break;
    } catch (const store::sqlite::Error& e) {
      ahead.reset();
      if (!c.cache) throw;
      config::output::print_error(index_trouble(*c.cache, Failure(e)));
      c.cache.reset();
    }
  }
  print.diagnosis = std::move(diagnosis);
  print.outside = std::move(outside);
  print.unread = unread;
  if (ahead) {
    print_hits(hits, print, *ahead);
  } else {
    print_hits(hits, print);
  }
  if (!c.as_json && !c.with_results) config::output::print(T("no-out"));
  // Its threads read the findings: they are joined before the findings go.
  ahead.reset();
  free_behind(std::move(hits), std::move(print));
  return 0;
}

int context_command(const Command& c, const std::string& rid) {
  const ContextBlock block = context(rid, c.roots, c.before.value_or(4), c.after.value_or(4));
  if (block.is_ambiguous) throw base::FinishedError(T("ambiguous-id"), 1);
  if (block.records.empty()) throw base::FinishedError(T("no-id"), 1);
  PrintOptions print;
  print.as_json = c.as_json;
  print.width = CONTEXT_WIDTH;
  print.roots = c.roots;
  print.raw = c.raw;
  print.full = c.full;
  print.journals = block.journals;
  print_hits(block.records, print);
  return 0;
}

int today_command(const Command& c) {
  const std::string day = stamps::local_day(static_cast<std::int64_t>(platform::wall_seconds()));
  std::vector<talks::Record> kept;
  const std::vector<std::string> journals = talks::archive_files(c.roots);
  for (const auto& path : journals) {
    try {
      const auto reader = talks::read_archive_file(path);
      while (auto rec = reader->next()) {
        if (local_date(rec->ts) == day) kept.push_back(std::move(*rec));
      }
    } catch (const platform::OsError& e) {
      tell_unread(path, e);
    }
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const talks::Record& a, const talks::Record& b) { return a.ts > b.ts; });
  const std::int64_t n = c.limit && *c.limit != 0 ? *c.limit : TODAY_LIMIT;
  if (static_cast<std::int64_t>(kept.size()) > n) kept.resize(static_cast<size_t>(n));
  PrintOptions print;
  print.as_json = c.as_json;
  print.roots = c.roots;
  print.raw = c.raw;
  print.full = c.full;
  print.journals = journals;
  print_hits(kept, print);
  return 0;
}

}  // namespace

std::string _build_again(const std::string& path, const Failure& error) {
  return error.is_bad_database ? T("build-again", {{"path", path}}) : std::string();
}

std::string index_trouble(const std::string& path, const Failure& error) {
  bool is_file = false;
  try {
    is_file = platform::file_kind(path) == platform::FileKind::regular;
  } catch (const platform::OsError&) {
    is_file = false;
  }
  if (!is_file) return T("no-index", {{"error", error.class_name}});
  const std::string again = _build_again(path, error);
  return T("index-trouble", {{"what", T(again.empty() ? "not-open" : "damaged")},
                             {"error", error.class_name},
                             {"text", error.text},
                             {"again", again}});
}

bool index_is_busy(const std::string& path) {
  try {
    return !_cache_lock(path).has_value();
  } catch (const platform::OsError&) {
    return false;
  }
}

void usage() {
  if (_lang() == "en") {
    std::string_view text = USAGE_EN;
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    config::output::print(text);
    return;
  }
  config::output::print(base::text::strip(HELP_TEXT));
  config::output::print(USAGE_RU_COMMANDS);
}

int main(const std::vector<std::string>& argv) {
  if (argv.empty() || has_word(argv, "-h") || has_word(argv, "--help")) {
    usage();
    return 0;
  }
  Command c = parse(argv);
  if (c.cmd == "index") return index_command(c);
  if (c.cmd == "today") return today_command(c);
  if ((c.cmd == "find" || c.cmd == "cmd") && c.word) return find_command(c, *c.word);
  if (c.cmd == "context" && c.word) return context_command(c, *c.word);
  usage();
  return 2;
}

int run(const std::vector<std::string>& argv) {
  const auto roots = platform::get_env("TALKS_ROOTS");
  if (!roots || roots->empty()) {
    const std::shared_ptr<const config::Config> cfg = talks::settings();
    for (const auto& name : cfg->named_archives) {
      const auto folder = cfg->archive(name);
      if (folder && !platform::is_folder(*folder))
        config::output::print_error(T("no-archive", {{"name", name}, {"path", *folder}}));
    }
  }
  return main(argv);
}

// ---- The help screens -----------------------------------------------------------------------
// They name the program "talvonix" as they stand; no command text goes into them.

const std::string_view USAGE_EN =
    "talvonix find - search over the archives of the work chats (Claude Code and Codex).\n"
    "\n"
    "The maps keep the decisions; the chats keep the reasons and the small things that never\n"
    "reached a map: the exact command, the path, the flag. This tool finds them and unfolds the context.\n"
    "\n"
    "It only reads the archives. Where they are is in the config (~/.talvonix/config.json);\n"
    "without a config: ~/.claude/projects and ~/.codex/sessions.\n"
    "\n"
    "Commands:\n"
    "  talvonix find \"words\"      search the speech, the commands and the edits\n"
    "  talvonix cmd  \"words\"      search only the commands that were run\n"
    "  talvonix context <id>      show the conversation around a finding\n"
    "  talvonix today             what was talked about today\n"
    "  talvonix index             refresh the index by hand (seldom needed)\n"
    "\n"
    "A query is SEVERAL words, all of them required (AND, not OR):\n"
    "  \"kitchen tiles\"             both kitchen and tiles in one record\n"
    "  \"kitchen tiles -draft\"      a minus-word cuts the noise away\n"
    "  '\"delivery time\" tiles'     quotes - search the exact phrase\n"
    "\n"
    "  One word gives hundreds of findings. Two or three narrow them tenfold.\n"
    "  Words are searched as written: \"tile\" finds \"tiles\", \"tiles\" does not find \"tile\".\n"
    "  The start of a word finds all its forms.\n"
    "\n"
    "Flags:\n"
    "  --json     machine-readable output\n"
    "  --limit N  how many to show\n"
    "  --no-out   do not search the output of commands (by default it is searched too)\n"
    "  --raw      show passwords and keys as they are (hidden by default)\n"
    "  --no-cache read the archives directly, without the index (slow)\n"
    "  --full     do not cut the text of the findings (careful: there are snapshots of files)\n"
    "  --include-current  show the current conversation too (hidden by default)\n"
    "  --since YYYY-MM-DD / --until YYYY-MM-DD   narrow by date (dates are local time)\n"
    "  --src claude|codex                       one archive only\n"
    "  context <id> --before N --after N        how many records before and after (default 4 and 4)\n";

const std::string_view HELP_TEXT =
    "talvonix find — поиск по архивам рабочих диалогов (Claude Code и Codex).\n"
    "\n"
    "Карты хранят решения; чаты хранят обоснования и ту мелочь, что в карту не попала:\n"
    "точную команду, путь, флаг. Этот инструмент ищет её и разворачивает контекст.\n"
    "\n"
    "Архивы только читает. Где они лежат — в настройке (~/.talvonix/config.json);\n"
    "без настройки: ~/.claude/projects, ~/.codex/sessions и ~/.codex/archived_sessions.\n";

// Begins and ends with a line break, so one empty line stands after the head and the screen
// ends with one.
const std::string_view USAGE_RU_COMMANDS =
    "\n"
    "Команды:\n"
    "  talvonix find \"слова\"      поиск по речи, командам и правкам\n"
    "  talvonix cmd  \"слова\"      поиск только по выполненным командам\n"
    "  talvonix context <id>      развернуть разговор вокруг находки\n"
    "  talvonix today             о чём говорили сегодня\n"
    "  talvonix index             обновить кэш вручную (обычно не нужно)\n"
    "\n"
    "Запрос — НЕСКОЛЬКО слов, все обязательны (И, не ИЛИ):\n"
    "  \"плитка фартук\"             и плитка, и фартук в одной записи\n"
    "  \"плитка фартук -черновик\"   минус-слово отсекает лишнее\n"
    "  '\"срок поставки\" плитка'    кавычки — искать фразу целиком\n"
    "\n"
    "  Одно слово даёт сотни находок. Два-три сужают в десятки раз.\n"
    "  Слова ищутся как написаны: «плитка» не найдёт «плитку». Начало слова без окончания\n"
    "  находит все его формы: «плитк».\n"
    "\n"
    "Флаги:\n"
    "  --json     машинный вывод\n"
    "  --limit N  сколько показать\n"
    "  --no-out   не искать в выводе команд (по умолчанию ищет и в нём)\n"
    "  --raw      показать пароли и ключи как есть (по умолчанию скрыты)\n"
    "  --no-cache читать архивы напрямую, без кэша (медленно)\n"
    "  --full     не обрезать текст находок (осторожно: бывают снимки файлов)\n"
    "  --include-current  показать и текущий разговор (по умолчанию он скрыт)\n"
    "  --since ГГГГ-ММ-ДД / --until ГГГГ-ММ-ДД   сузить по дате (даты — по местному времени)\n"
    "  --src claude|codex                         только один архив\n"
    "  context <id> --before N --after N          сколько записей до и после (по умолчанию 4 и 4)\n";

}  // namespace core::search
