// bench/corpus_archive.hpp
//
// What the archive generators (corpus_gen, natural_gen) share: their own random numbers and
// weighted draws, the Writer interface through which a generator makes every text, and the
// whole of the rest: the journals of both assistants, shaped line for line like what they
// write, the archive's plan, writing it on several threads, reading it back with the
// program's own readers, counting query hits, and the command line. A generator is its Writer
// and a Generator description handed to run_generator.
#pragma once
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corpus {

// ---- Randomness of our own: std's distributions differ between libraries, ours do not ----

inline std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// xoshiro256**.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) {
    for (auto& word : m_state) word = splitmix(seed);
  }
  std::uint64_t next() {
    const std::uint64_t result = rotl(m_state[1] * 5, 7) * 9;
    const std::uint64_t t = m_state[1] << 17;
    m_state[2] ^= m_state[0];
    m_state[3] ^= m_state[1];
    m_state[1] ^= m_state[2];
    m_state[0] ^= m_state[3];
    m_state[2] ^= t;
    m_state[3] = rotl(m_state[3], 45);
    return result;
  }
  // 0 .. n-1.
  std::uint64_t below(std::uint64_t n) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
  }
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(below(high - low + 1));
  }
  bool one_in(std::uint64_t n) { return below(n) == 0; }
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  // Spread evenly in log size between low and high.
  std::int64_t log_between(double low, double high) {
    return static_cast<std::int64_t>(low * std::pow(high / low, unit()));
  }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t m_state[4];
};

// Walker's alias table: one draw from fixed weights in constant time.
class Alias {
 public:
  // `weights` need not sum to 1; at most 2^32 of them.
  explicit Alias(const std::vector<double>& weights);
  std::size_t draw(Rng& rng) const {
    const std::uint64_t r = rng.next();
    const std::size_t i = static_cast<std::size_t>(((r >> 32) * m_threshold.size()) >> 32);
    return static_cast<std::uint32_t>(r) < m_threshold[i] ? i : m_alias[i];
  }

 private:
  std::vector<std::uint32_t> m_threshold;
  std::vector<std::uint32_t> m_alias;
};

// Zipf-Mandelbrot weights for ranks 0..n-1: 1 / (rank + 2.7). The offset keeps the first few
// words from swamping every text.
std::vector<double> zipf_weights(std::size_t n);

// ---- Text ----

enum class Lang { english, russian };

// Makes the letter at byte `at` a capital: ASCII, or the Cyrillic а..я and ё (two bytes in
// UTF-8); any other letter stays as it is.
void capitalise(std::string& text, std::size_t at);

// The texts of a journal: speech, code, commands and tool outputs in one style, and the ids
// around them (the same whatever the style). Draws only from the Rng it is given, and nothing
// when it is made, so a journal's bytes follow from its seed.
class Writer {
 public:
  explicit Writer(Rng& rng) : m_rng(rng) {}
  virtual ~Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Sentences of `words` words; Markdown adds paragraphs, lists and now and then a code block.
  void prose(std::string& out, Lang lang, std::size_t words, bool is_markdown = false) {
    write_prose(out, lang, words, is_markdown);
  }
  std::string prose(Lang lang, std::size_t words, bool is_markdown = false) {
    std::string out;
    write_prose(out, lang, words, is_markdown);
    return out;
  }
  // One line of source code, with its line end.
  void code_line(std::string& out) { write_code_line(out); }
  void code(std::string& out, std::size_t lines) {
    for (std::size_t i = 0; i < lines; ++i) write_code_line(out);
  }
  std::string code(std::size_t lines) {
    std::string out;
    code(out, lines);
    return out;
  }
  // A path relative to a project's folder.
  void file_path(std::string& out) { write_file_path(out); }
  std::string file_path() {
    std::string out;
    write_file_path(out);
    return out;
  }
  // What a tool prints, about `bytes` long (one kind of output throughout, as real tools do).
  virtual std::string tool_output(std::size_t bytes) = 0;
  // A shell command as an assistant runs it.
  virtual std::string command() = 0;

  // A tool output size in bytes: mostly 40 to 3,000, one in BIG_ONE_IN 10 to 500 KB when that
  // fits in `room`; `is_big` tells which.
  std::size_t output_size(std::size_t room, bool& is_big);

  // Lower-case hex digits, base64url letters, a version 4 UUID, and the time-ordered UUID
  // (version 7, `ms` since 1970) Codex gives its chats.
  std::string hex(std::size_t digits);
  std::string base64ish(std::size_t length);
  std::string uuid();
  std::string uuid7(std::int64_t ms);

  Rng& rng() { return m_rng; }

 protected:
  static constexpr std::uint64_t BIG_ONE_IN = 12;

  virtual void write_prose(std::string& out, Lang lang, std::size_t words, bool is_markdown) = 0;
  virtual void write_code_line(std::string& out) = 0;
  virtual void write_file_path(std::string& out) = 0;

  Rng& m_rng;
};

// ---- JSON pieces and times, for every writer of journal lines ----

// `text` as a JSON string, quotes included, appended to `out`; control bytes escaped.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// "2025-10-12T21:35:53.825Z" from milliseconds since 1970; the separators and the
// milliseconds can be changed for file names ("2025-10-12T21-35-53").
std::string iso_time(std::int64_t ms, char date_time = 'T', char time_sep = ':', bool with_ms = true);

// ---- A generator ----

// What a generator tells the benchmark to search for: a word in a handful of records, a word
// in about 100,000 records per GB of journals, and three words each in many records.
struct QueryWords {
  const char* rare;
  const char* common;
  const char* three;  // blank-separated
};

struct Generator {
  const char* name;               // in the usage and error lines
  std::uint64_t size_unit_bytes;  // what one unit of the size argument is: 1, or 1,000,000
  const char* size_name;          // the size argument in the usage line
  // A new Writer drawing from `rng`. Called on several threads at once.
  std::unique_ptr<Writer> (*make_writer)(Rng& rng);
  // Builds the tables the writers share, before the threads start; may be null.
  void (*prepare)();
  QueryWords words;
};

// A Generator's make_writer for a Writer class W.
template <class W>
std::unique_ptr<Writer> writer_of(Rng& rng) {
  return std::make_unique<W>(rng);
}

// The command line of a generator (argv[0] is skipped):
//   NAME ROOT SIZE JOURNALS SEED [--verify] [--count QUERY]...
//       Writes an archive of JOURNALS journals, SIZE x size_unit_bytes bytes in all (met to
//       within one turn per journal), ROOT getting .claude and .codex.
//       --verify reads every journal back with the program's own readers and checks that it
//       gives exactly the records written (kind, role, text, line, position, compaction mark).
//       --count QUERY (repeatable) also counts the records whose lower-cased text contains
//       every blank-separated word of QUERY, as the index search matches them.
//   NAME --append JOURNAL BYTES SEED
//       Appends whole turns, BYTES to 1.5 x BYTES of them, to a journal written by this
//       generator, and checks that reading on from the old end gives the records appended.
//   NAME --words
//       Prints the generator's query words, one "rare: ...", "common: ...", "three: ..." line
//       each.
// Returns the exit code: 0 done, 1 a journal read back differently or a step failed (said on
// stderr), 2 a usage error.
int run_generator(int argc, char** argv, const Generator& generator);

}  // namespace corpus
