// Speed of secret masking on one core.
//
// 1. Throughput: about 32 MB of generated chat texts (prose with non-ASCII words, code, shell
//    commands and their output, JSON configs, a few real-looking secrets and PEM blocks), in
//    pieces of typical record sizes, each masked by the rules alone and then by mask_secrets
//    with a secrets.txt of a dozen entries. Prints MB/s (the aim is 50).
//    Then only the first 204 code points of each (what a finding's line shows).
// 2. Worst case: one single-line JSON text full of secret-like keys and values (quoted, bare,
//    escaped JSON inside strings, headers, keys), 1, 2, 4 and 8 MB; the time must grow about
//    linearly with the size. Its head of 204 code points beside it: a header's credential runs
//    to the end of the line, so no start of the text settles the head before the whole does.
//
//   masking_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/talks/secrets.hpp"

namespace {

namespace talks = core::talks;
using Clock = std::chrono::steady_clock;

constexpr std::size_t TARGET_BYTES = 32u << 20;

const char* const WORDS[] = {
    "the",      "file",     "function", "returns",  "a",
    "value",    "when",     "called",   "with",     "an",
    "argument", "we",       "should",   "check",    "whether",
    "test",     "passes",   "after",    "change",   "to",
    "error",    "handling", "path",     "config",   "build",
    "this",     "is",       "because",  "of",       "and",
    "password", "token",    "secret",   "api",      "key",
    "access",   "private",  "client",   "pass",     "tokenizer",
    "parser",   "index",    "search",   "line",     "column",
    "output",   "command",  "run",      "café",     "naïve",
    "résumé",   "Größe",    "—",        "“quoted”", "日本語",
    "données",  "→",        "✓",        "пароль",   "ключ",
    "🔑",        "human",    "basic",    "bearer",   "authorization",
};

const char* const CODE_LINES[] = {
    "#include <string>",
    "int main(int argc, char** argv) {",
    "    std::printf(\"%s\\n\", argv[0]);",
    "    if (token.empty()) return \"\";",
    "\treturn {\"key\": value, 'other': 42}",
    "def load(path, password=None):\n    with open(path, encoding=\"utf-8\") as f:",
    "    raise ValueError(f\"bad line {n}: {line!r}\")",
    "    const auto secret = read_secret(config.secret_path);",
    "C:\\Users\\dev\\project\\src\\main.cpp",
    "grep -rn \"TODO\" src/ | sort -u",
    "    apiKey: process.env.API_KEY,",
    "}",
};

const char* const SECRETS[] = {
    "export DB_PASSWORD=\"s3cr3t-Pa55\"",
    "curl -H \"Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.abc\" https://api.example.com",
    "Authorization: Token 9f8e7d6c5b4a39281706f5e4d3c2b1a0",
    "aws_access_key_id = AKIAIOSFODNN7EXAMPLE",
    "OPENAI_API_KEY=sk-proj-abcdefghijklmnopqrstuvwxyz0123456789",
    "{\"client_secret\": \"8a7b6c5d4e3f2a1b\", \"token\": \"{\\\"refresh_token\\\": \\\"r1\\\"}\"}",
    "printf '%s\\n' 'hunter2' | sudo -S true",
    "recovery: babab-dabab-gabab-fabab-habab-jabab-kabab-labab-mabab",
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\nQyNTUxOQAAACB4bWFkZSB1cCBrZXkgZm9yIGEgYmVuY2htYXJrAAAAAAAAAAAAAAAAAA\n-----END OPENSSH PRIVATE KEY-----",
};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : m_random(seed) {}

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

  std::string tool_output(std::size_t lines) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
      text += "-rw-r--r-- 1 dev dev " + std::to_string(pick(100000)) + " Jun 11 12:0" + std::to_string(pick(10)) +
              " src/file_" + std::to_string(pick(1000)) + ".cpp\t" + (pick(8) == 0 ? "ok \u2713" : "done") + "\n";
    }
    return text;
  }

  std::string json_config() {
    return "{\"name\": \"talvonix\", \"version\": \"1.0." + std::to_string(pick(99)) +
           "\", \"token_limit\": " + std::to_string(pick(100000)) +
           ", \"paths\": [\"/home/dev/a\", \"/home/dev/b\"], \"passwordFile\": \"/etc/pw\"}";
  }

  // One chat record's text: mostly prose, code or tool output, now and then a secret.
  std::string record() {
    std::string text;
    switch (pick(6)) {
      case 0: text = code(3 + pick(30)); break;
      case 1: text = tool_output(pick(10) == 0 ? 200 + pick(400) : 1 + pick(20)); break;
      case 2: text = json_config() + "\n" + prose(10 + pick(40)); break;
      default: text = prose(20 + pick(300)); break;
    }
    if (pick(8) == 0) {
      text += '\n';
      text += SECRETS[pick(std::size(SECRETS))];
      text += '\n';
    }
    return text;
  }

  // A long single-line JSON array of objects whose keys are secret names.
  std::string secret_json(std::size_t bytes) {
    std::string text = "[";
    while (text.size() < bytes) {
      if (text.size() > 1) text += ", ";
      switch (pick(8)) {
        case 0: text += "{\"password\": \"p" + std::to_string(pick(1000000)) + "\"}"; break;
        case 1: text += "{\"api_key\": \"sk-" + std::string(24, 'a' + char(pick(26))) + "\"}"; break;
        case 2:
          text += "{\"token\": \"{\\\"access_token\\\": \\\"t" + std::to_string(pick(1000)) +
                  "\\\", \\\"secret\\\": \\\"x\\\"}\"}";
          break;
        case 3: text += "{\"authorization\": \"Bearer abc" + std::to_string(pick(1000)) + "\"}"; break;
        case 4: text += "{\"client_secret\": " + std::to_string(pick(1000000)) + "}"; break;
        case 5:
          text += "{\"header\": \"Authorization: Digest username=u, nonce=n" + std::to_string(pick(100)) + "\"}";
          break;
        case 6: text += "{\"passwd\": \"\", \"secretKey\": \"AKIA" + std::string(16, 'Q') + "\"}"; break;
        default: text += "{\"pass\": \"a b c\", \"tokens\": [1, 2, 3]}"; break;
      }
    }
    return text + "]";
  }

 private:
  std::uint64_t pick(std::uint64_t n) { return m_random() % n; }
  std::mt19937_64 m_random;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / 1e6; }

}  // namespace

int main() {
  Generator generator(7);
  std::vector<std::string> records;
  std::size_t total = 0;
  while (total < TARGET_BYTES) {
    records.push_back(generator.record());
    total += records.back().size();
  }

  const std::filesystem::path list = std::filesystem::temp_directory_path() / "talvonix-masking-bench-secrets.txt";
  {
    std::ofstream out(list, std::ios::binary);
    out << "# bench list\nhunter2\ns3cr3t-Pa55\ncorrect horse battery staple\n9f8e7d6c5b4a\n"
           "r1\nmy-db-pass\nпароль-42\nxyzzy\nopen sesame\nletmein\ntrustno1\n";
  }
  (void)talks::secret_rules();  // compile once, outside the timing

  std::size_t checksum = 0;
  const auto measure = [&](const char* name, auto mask) {
    std::vector<double> rates;
    for (int pass = 0; pass < 3; ++pass) {
      const auto start = Clock::now();
      for (const std::string& r : records) checksum += mask(r).size();
      rates.push_back(megabytes(total) / seconds_since(start));
    }
    std::sort(rates.begin(), rates.end());
    std::printf("%s: %zu texts, %.1f MB, median %.1f MB/s, best %.1f MB/s (%.2f us a text)\n", name, records.size(),
                megabytes(total), rates[1], rates[2], megabytes(total) / rates[1] / double(records.size()) * 1e6);
  };
  measure("rules only",
          [](const std::string& r) { return talks::masked(r, talks::joined(talks::secrets_by_rule(r))); });
  measure("mask_secrets with a list", [&](const std::string& r) { return talks::mask_secrets(r, list.string()); });
  measure("its first 204 code points",
          [&](const std::string& r) { return talks::mask_secrets(r, list.string(), 204); });
  std::filesystem::remove(list);

  std::printf("single-line JSON full of secret names:\n");
  double first_rate = 0;
  for (std::size_t mb : {1, 2, 4, 8}) {
    const std::string text = generator.secret_json(mb << 20);
    const auto start = Clock::now();
    const std::vector<talks::SecretSpan> spans = talks::secrets_by_rule(text);
    const std::string out = talks::masked(text, talks::joined(spans));
    const double seconds = seconds_since(start);
    checksum += out.size();
    const double rate = megabytes(text.size()) / seconds;
    if (first_rate == 0) first_rate = rate;
    const auto head_start = Clock::now();
    checksum += talks::mask_secrets(text, {}, 204).size();
    const double head_seconds = seconds_since(head_start);
    std::printf("  %zu MB: %.3f s, %.1f MB/s, %zu spans (%.2f of the 1 MB rate); its head %.3f s\n", mb, seconds, rate,
                spans.size(), rate / first_rate, head_seconds);
  }
  std::printf("(checksum %zu)\n", checksum);
  return 0;
}
