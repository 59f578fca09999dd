// bench/corpus_text.hpp
//
// What the archive generator (corpus_gen) keeps apart from its journals: its own random
// numbers, weighted draws, and the Writer that makes every text. The journals' shape (lines,
// ids, JSON) lives in corpus_gen.cpp and asks a Writer for every text it puts in them, so
// the journal writer does not depend on how the texts are made.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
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
  std::uint64_t below(std::uint64_t n) { return static_cast<std::uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64); }
  std::int64_t between(std::int64_t low, std::int64_t high) { return low + static_cast<std::int64_t>(below(high - low + 1)); }
  bool one_in(std::uint64_t n) { return below(n) == 0; }
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  // Spread evenly in log size between low and high.
  std::int64_t log_between(double low, double high) { return static_cast<std::int64_t>(low * std::pow(high / low, unit())); }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) { return items[below(N)]; }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t m_state[4];
};

// Walker's alias table: one draw from fixed weights in constant time.
class Alias {
 public:
  explicit Alias(const std::vector<double>& weights) : m_threshold(weights.size()), m_alias(weights.size()) {
    const std::size_t n = weights.size();
    double total = 0;
    for (const double w : weights) total += w;
    std::vector<double> scaled(n);
    std::vector<std::uint32_t> small, large;
    for (std::size_t i = 0; i < n; ++i) {
      scaled[i] = weights[i] * static_cast<double>(n) / total;
      (scaled[i] < 1.0 ? small : large).push_back(static_cast<std::uint32_t>(i));
    }
    while (!small.empty() && !large.empty()) {
      const std::uint32_t s = small.back(), l = large.back();
      small.pop_back();
      m_threshold[s] = static_cast<std::uint32_t>(scaled[s] * 4294967295.0);
      m_alias[s] = l;
      scaled[l] -= 1.0 - scaled[s];
      if (scaled[l] < 1.0) {
        large.pop_back();
        small.push_back(l);
      }
    }
    for (const std::uint32_t i : small) m_threshold[i] = UINT32_MAX, m_alias[i] = i;
    for (const std::uint32_t i : large) m_threshold[i] = UINT32_MAX, m_alias[i] = i;
  }
  std::size_t draw(Rng& rng) const {
    const std::uint64_t r = rng.next();
    const std::size_t i = static_cast<std::size_t>(((r >> 32) * m_threshold.size()) >> 32);
    return static_cast<std::uint32_t>(r) < m_threshold[i] ? i : m_alias[i];
  }

 private:
  std::vector<std::uint32_t> m_threshold;
  std::vector<std::uint32_t> m_alias;
};

// Zipf-Mandelbrot weights for ranks 0..n-1: the offset keeps the first few words from
// swamping every text.
inline std::vector<double> zipf_weights(std::size_t n) {
  std::vector<double> weights(n);
  for (std::size_t r = 0; r < n; ++r) weights[r] = 1.0 / (static_cast<double>(r) + 2.7);
  return weights;
}

// ---- Text ----

enum class Lang { english, russian };

// The first letter as a capital: ASCII, or the Cyrillic а..я and ё (two bytes in UTF-8).
inline void capitalise(std::string& text, std::size_t at) {
  if (at >= text.size()) return;
  unsigned char& c = reinterpret_cast<unsigned char&>(text[at]);
  if (c >= 'a' && c <= 'z') {
    c = static_cast<unsigned char>(c - 32);
  } else if (at + 1 < text.size()) {
    unsigned char& d = reinterpret_cast<unsigned char&>(text[at + 1]);
    if (c == 0xD0 && d >= 0xB0 && d <= 0xBF) {
      d = static_cast<unsigned char>(d - 0x20);
    } else if (c == 0xD1 && d >= 0x80 && d <= 0x8F) {
      c = 0xD0;
      d = static_cast<unsigned char>(d + 0x20);
    } else if (c == 0xD1 && d == 0x91) {
      c = 0xD0;
      d = 0x81;
    }
  }
}

// The texts of a journal: speech, code, commands and tool outputs in one style, and the ids
// around them (the same whatever the style). Draws only from the Rng it is given, so a journal's
// bytes follow from its seed.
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

  // A tool output size: mostly small, one in BIG_ONE_IN 10 to 500 KB when the journal has room.
  std::size_t output_size(std::size_t room, bool& is_big) {
    is_big = false;
    if (m_rng.one_in(BIG_ONE_IN)) {
      const std::size_t size = static_cast<std::size_t>(m_rng.log_between(10240, 512000));
      if (size < room) {
        is_big = true;
        return size;
      }
    }
    return static_cast<std::size_t>(m_rng.log_between(40, 3000));
  }

  std::string hex(std::size_t digits) {
    std::string out;
    for (std::size_t i = 0; i < digits; ++i) out += "0123456789abcdef"[m_rng.below(16)];
    return out;
  }
  std::string base64ish(std::size_t length) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) out += ALPHABET[m_rng.below(64)];
    return out;
  }
  std::string uuid() {
    std::string out = hex(8) + "-" + hex(4) + "-4" + hex(3) + "-" + "89ab"[m_rng.below(4)] + hex(3) + "-" + hex(12);
    return out;
  }
  // A time-ordered id of the kind Codex gives its chats.
  std::string uuid7(std::int64_t ms) {
    char head[16];
    std::snprintf(head, sizeof head, "%012llx", static_cast<unsigned long long>(ms));
    std::string out(head);
    out.insert(8, "-");
    return out + "-7" + hex(3) + "-" + "89ab"[m_rng.below(4)] + hex(3) + "-" + hex(12);
  }

  Rng& rng() { return m_rng; }

 protected:
  static constexpr std::uint64_t BIG_ONE_IN = 12;

  virtual void write_prose(std::string& out, Lang lang, std::size_t words, bool is_markdown) = 0;
  virtual void write_code_line(std::string& out) = 0;
  virtual void write_file_path(std::string& out) = 0;

  Rng& m_rng;
};

}  // namespace corpus
