// Reading speed of base::json on chat-journal-like JSON lines.
//
// Generates a JSON-lines file of at least 100 MB (records with nested message objects, prose
// and code with escapes and some non-ASCII, a share of long tool outputs) in the temporary
// folder or at the path given, then parses it line by line on one core and prints MB/s.
// Also prints the writer's speed on the same records.
//
//   json_bench [file] [--keep]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace {

namespace json = base::json;
using Clock = std::chrono::steady_clock;

// A lower bound, not an exact size: the loop in main stops after the record that reaches it. 110
// << 20 is 115,343,360 bytes, which megabytes() prints as 115.3.
constexpr std::size_t TARGET_BYTES = 110u << 20;

// Ten of the fifty entries hold multi-byte UTF-8, so about one word in five makes the ensure_ascii
// modes of the writer differ.
const char* const WORDS[] = {
    "the",      "file",     "function", "returns", "a",       "value",    "when",    "called",  "with",   "an",
    "argument", "we",       "should",   "check",   "whether", "test",     "passes",  "after",   "change", "to",
    "error",    "handling", "path",     "config",  "build",   "this",     "is",      "because", "of",     "and",
    "parser",   "index",    "search",   "line",    "column",  "output",   "command", "run",     "fix",    "bug",
    "café",     "naïve",    "résumé",   "Größe",   "—",       "“quoted”", "日本語",  "données", "→",      "✓",
};

// Quotes, backslashes, tabs and newlines here must be escaped in a JSON string, so these lines
// cost both writer and reader more than plain prose.
const char* const CODE_LINES[] = {
    "#include <string>",
    "int main(int argc, char** argv) {",
    "    std::printf(\"%s\\n\", argv[0]);",
    "    if (path.empty()) return \"\";",
    "\treturn {\"key\": value, 'other': 42}",
    "def load(path):\n    with open(path, encoding=\"utf-8\") as f:",
    "    raise ValueError(f\"bad line {n}: {line!r}\")",
    "C:\\Users\\dev\\project\\src\\main.cpp",
    "grep -rn \"TODO\" src/ | sort -u",
    "}",
};

// Every random choice is drawn through pick() from one seeded engine, so a method's draws depend
// on all those before it. Adding, dropping or moving a pick() changes the records that follow, and
// figures from before and after such a change are for different data.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : m_random(seed) {}

  // The separator is drawn before each word except the first, so zero words give an empty string.
  // A paragraph break comes after the word, and the next word still puts its own separator behind
  // it.
  std::string prose(std::size_t words) {
    std::string text;
    for (std::size_t i = 0; i < words; ++i) {
      if (i != 0) text += pick(12) == 0 ? ". " : " ";
      text += WORDS[pick(std::size(WORDS))];
      if (pick(40) == 0) text += "\n\n";
    }
    return text;
  }

  std::string code(std::size_t lines) {
    std::string text = "```cpp\n";
    for (std::size_t i = 0; i < lines; ++i) {
      text += CODE_LINES[pick(std::size(CODE_LINES))];
      text += '\n';
    }
    return text + "```";
  }

  // A line takes 56 to 64 bytes before escaping, and its tab and newline each become a
  // two-character escape in the JSON.
  std::string tool_output(std::size_t lines) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
      text += "-rw-r--r-- 1 dev dev " + std::to_string(pick(100000)) + " Jun 11 12:0" + std::to_string(pick(10)) +
              " src/file_" + std::to_string(pick(1000)) + ".cpp\t" + (pick(8) == 0 ? "ok \u2713" : "done") + "\n";
    }
    return text;
  }

  std::string id(std::string_view prefix) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text(prefix);
    for (int i = 0; i < 24; ++i) text += HEX[pick(16)];
    return text;
  }

  // The parity of n picks the kind: even numbers, starting with 0, give a user record with a tool
  // result, odd ones an assistant record. The parts are built inside out and moved into their
  // parent, so a part must be complete before it is handed over.
  json::Value record(int n) {
    json::Value r = json::Value::object();
    r.set("parentUuid", id("5f0c1e2a-"));
    r.set("isSidechain", false);
    r.set("userType", "external");
    r.set("cwd", "/home/dev/projects/talvonix");
    r.set("sessionId", "0b6f3c1e-2d4a-4e8f-9a7b-1c2d3e4f5a6b");
    r.set("version", "1.0.35");
    r.set("gitBranch", "main");
    const bool assistant = n % 2 == 1;
    r.set("type", assistant ? "assistant" : "user");
    json::Value message = json::Value::object();
    json::Value content = json::Value::array();
    if (assistant) {
      message.set("id", id("msg_"));
      message.set("type", "message");
      message.set("role", "assistant");
      message.set("model", "claude-sonnet-4-20250514");
      json::Value text = json::Value::object();
      text.set("type", "text");
      // 20 to 219 words, and in about a third of the cases a fenced block of 3 to 22 code entries.
      text.set("text", prose(20 + pick(200)) + (pick(3) == 0 ? "\n\n" + code(3 + pick(20)) : ""));
      content.push_back(std::move(text));
      if (pick(2) == 0) {
        json::Value use = json::Value::object();
        use.set("type", "tool_use");
        use.set("id", id("toolu_"));
        use.set("name", "Bash");
        json::Value input = json::Value::object();
        input.set("command", "ls -la src/ && grep -rn \"json\" src | head -n 20");
        input.set("description", "List the sources");
        use.set("input", std::move(input));
        content.push_back(std::move(use));
      }
      message.set("content", std::move(content));
      message.set("stop_reason", nullptr);
      message.set("stop_sequence", nullptr);
      json::Value usage = json::Value::object();
      usage.set("input_tokens", pick(10));
      usage.set("cache_creation_input_tokens", pick(5000));
      usage.set("cache_read_input_tokens", pick(90000));
      usage.set("output_tokens", pick(900));
      usage.set("service_tier", "standard");
      message.set("usage", std::move(usage));
      r.set("requestId", id("req_"));
    } else {
      message.set("role", "user");
      json::Value result = json::Value::object();
      const bool long_output = pick(10) == 0;
      // About one output in ten has 200 to 799 lines, the others 1 to 15. The text goes into the
      // record twice, as content and as stdout, so a long one exceeds 22 KB and falls outside the
      // short-line measurement, while a short one stays within it.
      const std::string output = tool_output(long_output ? 200 + pick(600) : 1 + pick(15));
      result.set("tool_use_id", id("toolu_"));
      result.set("type", "tool_result");
      result.set("content", output);
      result.set("is_error", pick(20) == 0);
      content.push_back(std::move(result));
      message.set("content", std::move(content));
      json::Value tool = json::Value::object();
      tool.set("stdout", output);
      tool.set("stderr", "");
      tool.set("interrupted", false);
      tool.set("isImage", false);
      // Dividing by 7 mostly gives fractions that don't end, so numbers with many digits are
      // written and parsed too: a draw of 10 gives 1.928571...
      tool.set("durationMs", 0.5 + static_cast<double>(pick(100000)) / 7.0);
      r.set("toolUseResult", std::move(tool));
    }
    r.set("message", std::move(message));
    r.set("uuid", id("9a8b7c6d-"));
    r.set("timestamp", "2025-06-11T12:34:56.789Z");
    return r;
  }

 private:
  // Gives 0 to n - 1; n must not be 0, as the remainder would be undefined.
  std::uint64_t pick(std::uint64_t n) { return m_random() % n; }
  std::mt19937_64 m_random;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path path = std::filesystem::temp_directory_path() / "talvonix-json-bench.jsonl";
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep") == 0) {
      keep = true;
    } else {
      // Any argument other than --keep is taken as the path, and the last one wins. An existing
      // file there is overwritten.
      path = argv[i];
    }
  }

  // Generate: compact like the assistants write, non-ASCII raw.
  {
    // The fixed seed repeats the same draws on each run. The block closes the stream before the
    // file is read back.
    Generator generator(42);
    std::ofstream out(path, std::ios::binary);
    std::size_t written = 0;
    double dump_seconds = 0;
    for (int n = 0; written < TARGET_BYTES; ++n) {
      const json::Value record = generator.record(n);
      // Only dump() is timed; making the record and writing it to disk stay outside.
      const auto start = Clock::now();
      std::string line = json::dump(record, {.ensure_ascii = false});
      dump_seconds += seconds_since(start);
      line += '\n';
      out.write(line.data(), static_cast<std::streamsize>(line.size()));
      written += line.size();
    }
    // A failed write leaves the stream in its error state, so this one check covers the whole loop
    // as well as the flush.
    if (!out.flush()) {
      std::fprintf(stderr, "json_bench: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("generated %.1f MB at %s\n", megabytes(written), path.c_str());
    std::printf("dump (ensure_ascii=false): %.0f MB/s\n", megabytes(written) / dump_seconds);
  }

  // The views in lines and short_lines point into this string, so it must stay unchanged until the
  // last measurement that uses them.
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // This also removes a file named on the command line; from here on the bench works from memory.
  if (!keep) std::filesystem::remove(path);

  std::vector<std::string_view> lines;
  // For "ab\ncd\n" the views are "ab" and "cd": start then equals the size and the loop ends, with
  // no empty line after the last newline. Without a final newline, stop is the size and the last
  // line is still taken.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    lines.emplace_back(text.data() + start, stop - start);
    start = stop + 1;
  }

  // The whole file, then its short lines alone: those are mostly keys, numbers and small
  // objects, where the per-value costs show rather than the string scan.
  std::vector<std::string_view> short_lines;
  std::size_t short_bytes = 0;
  for (std::string_view line : lines) {
    if (line.size() < 4096) {
      short_lines.push_back(line);
      // The view leaves out the newline; adding it back keeps this count comparable with
      // text.size().
      short_bytes += line.size() + 1;
    }
  }
  // Adding up something from each parsed value and printing it at the end keeps the compiler from
  // dropping the parsing as unused work.
  std::size_t checksum = 0;
  // The caller passes bytes to match set, newlines included. After the ascending sort of five
  // rates, index 2 is the median and the last is the best.
  const auto measure = [&](const std::vector<std::string_view>& set, std::size_t bytes, const char* name) {
    std::vector<double> rates;
    for (int pass = 0; pass < 5; ++pass) {
      const auto start = Clock::now();
      for (std::string_view line : set) checksum += json::parse(line).size();
      rates.push_back(megabytes(bytes) / seconds_since(start));
    }
    std::sort(rates.begin(), rates.end());
    std::printf("parse %s: %zu lines, %.1f MB, median %.0f MB/s, best %.0f MB/s\n", name, set.size(), megabytes(bytes),
                rates[rates.size() / 2], rates.back());
  };
  measure(lines, text.size(), "all lines");
  measure(short_lines, short_bytes, "lines under 4 KiB");

  // The writer again with Python's default (ensure_ascii=true) on parsed records; then the
  // reader on that text, where every non-ASCII character is a \u escape, as in the files a
  // Python program wrote.
  std::vector<std::string> ascii_lines;
  std::size_t ascii_bytes = 0;
  double ascii_seconds = 0;
  for (std::string_view line : lines) {
    // Parsing happens before the clock starts; the timed part is dump() plus storing its string.
    const json::Value v = json::parse(line);
    const auto start = Clock::now();
    ascii_lines.push_back(json::dump(v));
    ascii_seconds += seconds_since(start);
    ascii_bytes += ascii_lines.back().size() + 1;
  }
  std::printf("dump (ensure_ascii=true): %.0f MB/s of output\n", megabytes(ascii_bytes) / ascii_seconds);
  // Made only once ascii_lines is complete, since a growing vector moves its strings and could
  // leave earlier views dangling.
  std::vector<std::string_view> ascii_views(ascii_lines.begin(), ascii_lines.end());
  measure(ascii_views, ascii_bytes, "ensure_ascii=true lines");
  std::printf("(checksum %zu)\n", checksum);
  return 0;
}
