// Reading speed of the two journal readers, one core.
//
// Generates an archive of Claude Code and Codex journals (at least 520 MB together: many small
// speech lines in English and Russian, tool calls, and a share of tool outputs of 10 to 500 KB,
// shaped like what the assistants write) in a new temporary folder or the folder given, then
// reads every journal with results and hints and prints MB/s and records/s per format. For
// scale it also prints the speed of the bare line source and of parsing each line as JSON.
// The archive is removed afterwards unless --keep is given.
//
//   readers_bench [folder] [--keep]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/talks/claude.hpp"
#include "core/talks/codex.hpp"
#include "core/talks/journal.hpp"
#include "core/talks/readers.hpp"
#include "core/talks/secrets.hpp"

namespace {

namespace json = base::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each format gets this many journals, and they are read one after another, so a pass covers at
// least 8 x 33 MiB of one format.
constexpr std::size_t FILES_PER_FORMAT = 8;
// A lower bound, not an exact size: generate() appends whole turns until the text reaches it. In
// the decimal megabytes that are printed, 33 MiB is about 34.6 MB, so the sixteen journals come to
// at least 553 MB.
constexpr std::size_t FILE_BYTES = 33u << 20;  // 8 x 2 x 33 MiB = 528 MiB

// Besides plain words the list holds one with double quotes, which JSON has to escape, and a few
// characters outside ASCII, which line_of() writes as raw UTF-8. This way ordinary prose makes a
// parser handle both cases.
const char* const ENGLISH[] = {
    "the",      "file",     "function", "returns", "a",          "value",   "when",   "called",  "with",   "an",
    "argument", "we",       "should",   "check",   "whether",    "test",    "passes", "after",   "change", "to",
    "error",    "handling", "path",     "config",  "build",      "this",    "is",     "because", "of",     "and",
    "parser",   "index",    "search",   "line",    "output",     "command", "run",    "fix",     "bug",    "I'll",
    "let",      "me",       "look",     "at",      "\"quoted\"", "—",       "naïve",  "✓",
};
const char* const RUSSIAN[] = {
    "файл",      "функция",   "возвращает", "значение",  "когда",     "вызвана", "с",      "аргументом",
    "мы",        "должны",    "проверить",  "проходит",  "ли",        "тест",    "после",  "изменения",
    "ошибка",    "обработка", "путь",       "настройка", "сборка",    "это",     "потому", "что",
    "и",         "в",         "на",         "индекс",    "поиск",     "строка",  "вывод",  "команда",
    "исправить", "«кавычки»", "ещё",        "Давай",     "посмотрим",
};
// Quotes, backslashes, a tab and non-ASCII text are here to exercise JSON escaping. One entry
// contains a newline of its own, so code(n) gives n entries but sometimes more than n text lines.
const char* const CODE_LINES[] = {
    "#include <string>",
    "int main(int argc, char** argv) {",
    "    std::printf(\"%s\\n\", argv[0]);",
    "    if (path.empty()) return \"\";",
    "\treturn {\"key\": value, 'other': 42}",
    "def load(path):\n    with open(path, encoding=\"utf-8\") as f:",
    "    raise ValueError(f\"bad line {n}: {line!r}\")  # строка не читается",
    "C:\\Users\\dev\\project\\src\\main.cpp",
    "grep -rn \"TODO\" src/ | sort -u",
    "}",
};

// Source of the random content. The draws share one engine and the clock only moves forward, so
// the result depends on the order of calls: adding, removing or moving a single draw changes
// everything generated after it.
class Generator {
 public:
  // With a fixed seed the same build writes the same archive each time, which keeps runs
  // comparable.
  explicit Generator(std::uint64_t seed) : m_random(seed) {}

  // Uniform in 0 to n - 1. n must be at least 1, because n - 1 wraps around for 0 and the range
  // would become the whole of size_t.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random); }

  std::string prose(std::size_t words) {
    // The language is drawn once per text, so about three texts in ten are Russian throughout and
    // the words are not mixed within a text.
    const bool is_russian = pick(10) < 3;
    std::string text;
    for (std::size_t i = 0; i < words; ++i) {
      // The separator goes before a word, so the text doesn't start with one. About one gap in
      // twelve ends a sentence.
      if (i != 0) text += pick(12) == 0 ? ". " : " ";
      text += is_russian ? RUSSIAN[pick(std::size(RUSSIAN))] : ENGLISH[pick(std::size(ENGLISH))];
      if (pick(60) == 0) text += "\n\n";
    }
    return text;
  }

  std::string code(std::size_t lines) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
      text += CODE_LINES[pick(std::size(CODE_LINES))];
      text += '\n';
    }
    return text;
  }

  // A tool output: mostly small, one in twenty-five 10 to 500 KB (spread evenly in log size).
  std::string tool_output() {
    // The power gives 10240 x 50^u for u in [0, 1): u = 0 gives 10 KB, u = 0.5 about 72 KB, and u
    // near 1 almost 512 KB. The other outputs aim at 100 to 1599 bytes. Though rare, the large
    // ones average about 128 KB and so supply roughly six sevenths of the tool output bytes.
    const std::size_t bytes =
        pick(25) == 0 ? static_cast<std::size_t>(10240.0 * std::pow(50.0, uniform())) : 100 + pick(1500);
    std::string text;
    // The size is a target: pieces are added whole, so the text ends at or a little past it.
    while (text.size() < bytes) {
      switch (pick(3)) {
        case 0:
          text += "-rw-r--r-- 1 dev dev " + std::to_string(pick(100000)) + " Jun 11 12:0" + std::to_string(pick(10)) +
                  " src/file_" + std::to_string(pick(1000)) + ".cpp\n";
          break;
        case 1: text += code(1); break;
        default: text += prose(8) + "\n"; break;
      }
    }
    return text;
  }

  // Appends random hex digits to the prefix; with a count of zero the prefix comes back alone.
  std::string id(std::string_view prefix, int digits = 24) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text(prefix);
    for (int i = 0; i < digits; ++i) text += HEX[pick(16)];
    return text;
  }

  std::string timestamp() {
    // Each call advances the simulated clock by 200 to 20199 ms before formatting, so merely
    // asking for a timestamp has an effect. Callers that need one time on several records must
    // keep the returned string.
    m_ms += 200 + pick(20000);
    char text[40];
    const std::uint64_t s = m_ms / 1000;
    // Splits the milliseconds into date parts: 90061007 ms is 90061 s, which gives
    // 2026-03-02T01:01:01.007Z. The day is taken modulo 28, so it stays within 01 to 28 and starts
    // over after 28 simulated days. The result is 24 characters long and fits the buffer.
    std::snprintf(text, sizeof text, "2026-03-%02lluT%02llu:%02llu:%02llu.%03lluZ",
                  static_cast<unsigned long long>(1 + s / 86400 % 28), static_cast<unsigned long long>(s / 3600 % 24),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60),
                  static_cast<unsigned long long>(m_ms % 1000));
    return text;
  }

 private:
  double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(m_random); }

  std::mt19937_64 m_random;
  // Lives as long as the generator, which generate() uses for all journals of a format, so time
  // runs on from one journal to the next.
  std::uint64_t m_ms = 0;
};

// Sets the members in the order written. The elements of an initializer list are const, so values
// can't be moved out of it here, even when the caller moved them in.
json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value o = json::Value::object();
  for (const auto& [key, value] : members) o.set(key, value);
  return o;
}

json::Value array(std::initializer_list<json::Value> items) {
  json::Value a = json::Value::array();
  for (const auto& item : items) a.push_back(item);
  return a;
}

// Compact separators and unescaped UTF-8, with the newline that ends a journal record. Newlines
// inside strings are escaped in JSON, so one value takes exactly one line, however long its text
// is.
std::string line_of(const json::Value& value) {
  return json::dump(value, {.ensure_ascii = false, .item_separator = ",", .key_separator = ":"}) + "\n";
}

// One Claude Code turn: a prompt, the assistant's words and a tool call, its result.
void claude_turn(Generator& g, const std::string& session, std::string& out) {
  // Wraps a message in the fields that each conversation line repeats. Members of extra are placed
  // at the top level, beside message and not inside it. A braced list is evaluated left to right,
  // so the ids and the timestamp are drawn in a fixed order.
  const auto line = [&](const char* type, json::Value message, json::Value extra = json::Value()) {
    json::Value l = object({{"parentUuid", g.id("5f0c1e2a-")},
                            {"isSidechain", false},
                            {"userType", "external"},
                            {"cwd", "/home/dev/projects/talvonix"},
                            {"sessionId", session},
                            {"version", "2.0.13"},
                            {"gitBranch", "main"},
                            {"type", type},
                            {"message", std::move(message)},
                            {"uuid", g.id("9a1b2c3d-")},
                            {"timestamp", g.timestamp()}});
    if (extra.is_object()) {
      for (const auto& m : extra.as_object()) l.set(m.key, m.value);
    }
    out += line_of(l);
  };
  const auto usage = [&] {
    return object({{"input_tokens", static_cast<int>(g.pick(10))},
                   {"cache_read_input_tokens", static_cast<int>(g.pick(90000))},
                   {"output_tokens", static_cast<int>(g.pick(900))}});
  };
  // Puts a single block in the content array, so the text and each tool call of a turn become
  // separate lines, each with its own message id.
  const auto assistant = [&](json::Value block) {
    return object({{"model", "claude-sonnet-4-5-20250929"},
                   {"id", g.id("msg_")},
                   {"type", "message"},
                   {"role", "assistant"},
                   {"content", array({std::move(block)})},
                   {"stop_reason", nullptr},
                   {"usage", usage()}});
  };
  // About one turn in four starts with a record that has no message, session or timestamp, so the
  // reader also meets lines that carry no speech.
  if (g.pick(4) == 0) {
    out += line_of(object({{"type", "file-history-snapshot"},
                           {"messageId", g.id("")},
                           {"snapshot", object({{"trackedFileBackups", json::Value::object()}})}}));
  }
  line("user", object({{"role", "user"}, {"content", g.prose(5 + g.pick(60))}}));
  line("assistant", assistant(object({{"type", "text"}, {"text", g.prose(10 + g.pick(150))}})));
  // The count, 0 to 3, is drawn once in the loop's initializer; drawing it in the condition would
  // repeat the draw on each round. A turn therefore has 3 + 2 x calls lines, plus the snapshot if
  // there is one: 3 to 10.
  for (std::size_t call = 0, calls = g.pick(4); call < calls; ++call) {
    // The same id goes into the call and into its result, which is what ties the two lines
    // together.
    const std::string call_id = g.id("toolu_01");
    json::Value input;
    // Has no initial value, so each branch of the switch must set it; default takes the remaining
    // case, 2.
    const char* name;
    switch (g.pick(3)) {
      case 0:
        name = "Bash";
        input = object({{"command", "grep -rn \"json\" src | head -n " + std::to_string(g.pick(100))},
                        {"description", g.prose(4)}});
        break;
      case 1:
        name = "Edit";
        input = object({{"file_path", "/home/dev/projects/talvonix/src/file_" + std::to_string(g.pick(1000)) + ".cpp"},
                        {"old_string", g.code(2 + g.pick(10))},
                        {"new_string", g.code(2 + g.pick(10))}});
        break;
      default:
        name = "Read";
        input = object({{"file_path", "/home/dev/projects/talvonix/README.md"}});
        break;
    }
    line("assistant", assistant(object({{"type", "tool_use"}, {"id", call_id}, {"name", name}, {"input", input}})));
    // Kept in a variable because both copies below must be the same text. A 100 KB output thus
    // makes a line of more than 200 KB.
    const std::string output = g.tool_output();
    // Claude Code keeps the output twice: in the tool result and in toolUseResult.
    line("user",
         object(
             {{"role", "user"},
              {"content",
               array({object(
                   {{"tool_use_id", call_id}, {"type", "tool_result"}, {"content", output}, {"is_error", false}})})}}),
         object({{"toolUseResult", object({{"stdout", output}, {"stderr", ""}, {"interrupted", false}})}}));
  }
  line("assistant", assistant(object({{"type", "text"}, {"text", g.prose(5 + g.pick(80))}})));
}

// One Codex turn: the prompt as an item and an event, reasoning, commands and their outputs,
// the answer as an event and an item, token counts.
void codex_turn(Generator& g, std::string& out) {
  // Unlike its Claude counterpart, this takes the timestamp from the caller, so that records
  // describing the same moment can share one.
  const auto line = [&](const char* type, json::Value payload, const std::string& ts) {
    out += line_of(object({{"timestamp", ts}, {"type", type}, {"payload", std::move(payload)}}));
  };
  const auto tokens = [&](const std::string& ts) {
    line("event_msg",
         object({{"type", "token_count"},
                 {"info", object({{"total_token_usage", object({{"input_tokens", static_cast<int>(g.pick(90000))},
                                                                {"output_tokens", static_cast<int>(g.pick(9000))}})},
                                  {"model_context_window", 258400}})}}),
         ts);
  };
  std::string ts = g.timestamp();
  // Drawn once and written twice, as an item and as an event with the same timestamp. The answer
  // at the end of the turn is doubled in the same way, but with the event first.
  const std::string prompt = g.prose(5 + g.pick(60));
  line("response_item",
       object({{"type", "message"},
               {"role", "user"},
               {"content", array({object({{"type", "input_text"}, {"text", prompt}})})}}),
       ts);
  line("event_msg", object({{"type", "user_message"}, {"message", prompt}, {"images", json::Value::array()}}), ts);
  line("turn_context",
       object({{"cwd", "/home/dev/projects/talvonix"}, {"approval_policy", "on-request"}, {"model", "gpt-5-codex"}}),
       ts);
  // Each call adds five records: two of reasoning, the call, a token count and the output. With
  // three records before the loop and three after it, a turn has 6 to 21.
  for (std::size_t call = 0, calls = g.pick(4); call < calls; ++call) {
    ts = g.timestamp();
    line("response_item",
         object({{"type", "reasoning"},
                 {"summary", json::Value::array()},
                 {"encrypted_content", g.id("gAAAAA", static_cast<int>(400 + g.pick(2400)))}}),
         ts);
    line("event_msg", object({{"type", "agent_reasoning"}, {"text", g.prose(10 + g.pick(40))}}), ts);
    const std::string call_id = g.id("call_");
    // The arguments are JSON stored as a string inside JSON, so the quotes around "json" are
    // escaped twice in the journal. line_of() ends its text with a newline, which the substr below
    // cuts off again.
    const std::string arguments =
        line_of(object({{"cmd", "rg -n \"json\" src | head -n " + std::to_string(g.pick(100))},
                        {"workdir", "/home/dev/projects/talvonix"},
                        {"yield_time_ms", 10000}}));
    line("response_item",
         object({{"type", "function_call"},
                 {"name", "exec_command"},
                 {"arguments", arguments.substr(0, arguments.size() - 1)},
                 {"call_id", call_id}}),
         ts);
    tokens(ts);
    // A short header in front of the body, so even the smallest output has several lines before
    // its content.
    const std::string output = "Chunk ID: " + g.id("", 6) + "\nWall time: 0.0" + std::to_string(g.pick(10)) +
                               " seconds\nProcess exited with code " + std::to_string(g.pick(3)) +
                               "\nOriginal token count: " + std::to_string(g.pick(9000)) + "\nOutput:\n" +
                               g.tool_output();
    // Takes a fresh timestamp, so the output is later than its call.
    line("response_item", object({{"type", "function_call_output"}, {"call_id", call_id}, {"output", output}}),
         g.timestamp());
  }
  ts = g.timestamp();
  const std::string answer = g.prose(10 + g.pick(150));
  line("event_msg", object({{"type", "agent_message"}, {"message", answer}}), ts);
  line("response_item",
       object({{"type", "message"},
               {"role", "assistant"},
               {"content", array({object({{"type", "output_text"}, {"text", answer}})})}}),
       ts);
  tokens(ts);
}

std::vector<fs::path> generate(const fs::path& folder, bool is_codex, std::uint64_t seed) {
  // One generator serves all eight files; a new one per file with the same seed would write the
  // same content eight times.
  Generator g(seed);
  std::vector<fs::path> paths;
  for (std::size_t f = 0; f < FILES_PER_FORMAT; ++f) {
    const std::string session = g.id("0b6f3c1e-2d4a-4e8f-", 12);
    // The session id in the name is the one inside the journal: in each conversation line for
    // Claude, in the opening session_meta record for Codex.
    fs::path path = folder / (is_codex ? "rollout-" + session + ".jsonl" : session + ".jsonl");
    std::string text;
    // The extra 1 MiB leaves room for the last turn to run past the limit without a reallocation.
    // A turn with several large outputs can exceed it, and then the string simply grows.
    text.reserve(FILE_BYTES + (1u << 20));
    if (is_codex) {
      text +=
          line_of(object({{"timestamp", g.timestamp()},
                          {"type", "session_meta"},
                          {"payload", object({{"id", session}, {"cwd", "/home/dev"}, {"cli_version", "0.89.0"}})}}));
    }
    // The size is checked between turns only, so a journal never stops in the middle of one.
    while (text.size() < FILE_BYTES) {
      if (is_codex) {
        codex_turn(g, text);
      } else {
        claude_turn(g, session, text);
      }
    }
    // Binary mode keeps the bytes as they were counted. The stream is a temporary that closes at
    // the end of this statement, so the data has left its buffer before main() asks for the file
    // size.
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    paths.push_back(std::move(path));
  }
  return paths;
}

// Decimal megabytes, 1e6 bytes, not MiB.
double megabytes(std::uintmax_t bytes) { return static_cast<double>(bytes) / 1e6; }

// Time and item count of one round over all files of a format; an item is whatever the measured
// function counts.
struct Pass {
  double seconds;
  std::size_t items;
};

// The best of three passes over every file (the files are in the page cache after the first).
Pass best_of(const std::function<std::size_t(const std::string&)>& read_file, const std::vector<fs::path>& files) {
  // Larger than any real duration, so the first round always replaces it.
  Pass best{1e300, 0};
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    std::size_t items = 0;
    // The std::function is called once per file, not per line, so its overhead doesn't show in the
    // speed.
    for (const auto& f : files) items += read_file(f.string());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds < best.seconds) best = {seconds, items};
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  bool keep = false;
  fs::path folder;
  // The flag may stand before or after the folder. If several folders are given, the last one
  // counts.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--keep") {
      keep = true;
    } else {
      folder = argv[i];
    }
  }
  bool is_own_folder = false;
  if (folder.empty()) {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which
    // afterwards holds the real path.
    std::string pattern = (fs::temp_directory_path() / "readers_bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "readers_bench: cannot make a temporary folder\n");
      return 1;
    }
    folder = pattern;
    // Decides how much the cleanup at the end may remove.
    is_own_folder = true;
  }
  fs::create_directories(folder / "claude");
  fs::create_directories(folder / "codex");
  const auto gen_start = Clock::now();
  // Different seeds give the two formats different random sequences.
  const auto claude = generate(folder / "claude", false, 1);
  const auto codex = generate(folder / "codex", true, 2);
  std::uintmax_t total = 0;
  for (const auto* files : {&claude, &codex}) {
    for (const auto& f : *files) total += fs::file_size(f);
  }
  std::printf("generated %.0f MB in %zu journals at %s (%.0f s)\n", megabytes(total), claude.size() + codex.size(),
              folder.c_str(), std::chrono::duration<double>(Clock::now() - gen_start).count());

  // Collects text sizes from the measured loops and is printed at the end, so the compiler can't
  // drop that work as unused. It adds up over all rounds and both formats.
  std::size_t checksum = 0;
  const auto lines_only = [&](const std::string& path) {
    auto stream = core::talks::open_journal(path);
    std::size_t n = 0;
    while (auto line = stream->next_line()) {
      ++n;
      checksum += line->size();
    }
    return n;
  };
  // Includes the cost of reading the lines, so parsing alone is the difference in time from
  // lines_only.
  const auto parse_only = [&](const std::string& path) {
    auto stream = core::talks::open_journal(path);
    std::size_t n = 0;
    while (auto line = stream->next_line()) {
      const json::Value v = json::parse(*line);
      // Looking at the parsed value gives the parse a result that is used.
      n += v.is_object() ? 1 : 0;
    }
    return n;
  };
  for (const bool is_codex : {false, true}) {
    const auto& files = is_codex ? codex : claude;
    const char* name = is_codex ? "codex" : "claude";
    std::uintmax_t bytes = 0;
    for (const auto& f : files) bytes += fs::file_size(f);
    // Every record, with its text masked when asked, as the search and the hint show it.
    const std::string no_list = (fs::temp_directory_path() / "readers-bench-no-secrets.txt").string();
    const auto reading = [&](bool masking) {
      // masking is copied because it is a parameter of the outer lambda and is gone once that
      // returns. The rest is captured by reference and belongs to main(), where it outlives the
      // measurements.
      return [&, masking](const std::string& path) {
        core::talks::ReadOptions options;
        options.with_results = true;
        options.with_hints = true;
        auto reader =
            is_codex ? core::talks::read_codex_file(path, options) : core::talks::read_claude_file(path, options);
        std::size_t n = 0;
        while (auto r = reader->next()) {
          ++n;
          checksum += masking ? core::talks::mask_secrets(r->text, no_list).size() : r->text.size();
        }
        return n;
      };
    };
    const auto read = reading(false);
    const auto read_masked = reading(true);
    // Each measurement makes its own three rounds over the same files, and the layers build up:
    // lines, then parsing, then the reader, then masking.
    const Pass lines = best_of(lines_only, files);
    const Pass parsed = best_of(parse_only, files);
    const Pass records = best_of(read, files);
    std::printf("%-6s %.0f MB, %zu lines, %zu records\n", name, megabytes(bytes), lines.items, records.items);
    // Every rate divides the size of the files on disk by the time, whatever amount of text a step
    // returns, so the MB/s figures can be compared directly.
    std::printf("  lines only   %6.0f MB/s\n", megabytes(bytes) / lines.seconds);
    std::printf("  lines+parse  %6.0f MB/s\n", megabytes(bytes) / parsed.seconds);
    std::printf("  reader       %6.0f MB/s, %.0f records/s\n", megabytes(bytes) / records.seconds,
                static_cast<double>(records.items) / records.seconds);
    const Pass masked = best_of(read_masked, files);
    std::printf("  reader+mask  %6.0f MB/s, %.0f records/s\n", megabytes(bytes) / masked.seconds,
                static_cast<double>(masked.items) / masked.seconds);
  }
  std::printf("(checksum %zu)\n", checksum);
  if (!keep) {
    // With an error code the removal reports a failure there instead of throwing, so a failed
    // cleanup doesn't spoil a finished run.
    std::error_code ignored;
    if (is_own_folder) {
      fs::remove_all(folder, ignored);
    } else {
      // A folder named by the user may hold other things, so only the two subfolders used by this
      // run are removed and the folder itself stays.
      fs::remove_all(folder / "claude", ignored);
      fs::remove_all(folder / "codex", ignored);
    }
  }
  return 0;
}
