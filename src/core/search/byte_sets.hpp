// core/search/byte_sets.hpp
//
// The sets of byte strings the word index is written with: TextSet, quick for the tokens of
// one row and the terms one refresh meets, and TermSet, small enough to keep every distinct
// term of a first build. What goes into them is core/search/row_tokens.hpp's and the writers'.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace core::search {

// A set of byte strings, by open addressing: each slot holds a string's hash beside it, so a
// lookup compares bytes only where the hashes agree. A set that keeps its strings copies them
// into blocks that never move; one that does not keeps views of the caller's bytes.
class TextSet {
 public:
  explicit TextSet(bool keeps, size_t expected = 0) : m_keeps(keeps) {
    size_t size = 64;
    while (size < 2 * expected) size *= 2;
    m_slots.resize(size);
  }

  // Adds `text`; true when it was not there before.
  bool insert(std::string_view text) {
    if (2 * (m_count + 1) > m_slots.size()) grow();
    const std::uint64_t hash = hash_of(text);
    const size_t mask = m_slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = m_slots[at];
      if (slot.data == nullptr) {
        slot = {hash, m_keeps ? keep(text) : text.data(), text.size()};
        ++m_count;
        return true;
      }
      if (slot.hash == hash && slot.size == text.size() && std::memcmp(slot.data, text.data(), text.size()) == 0) {
        return false;
      }
    }
  }

  void clear() {
    std::fill(m_slots.begin(), m_slots.end(), Slot{});
    m_count = 0;
    m_blocks.clear();
    m_free = 0;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    const char* data = nullptr;  // never null for a string held, also an empty one
    size_t size = 0;
  };

  static std::uint64_t hash_of(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return hash ^ (hash >> 29);
  }

  const char* keep(std::string_view text) {
    constexpr size_t BLOCK_BYTES = 1 << 20;
    if (text.size() + 1 > m_free) {
      const size_t size = std::max(BLOCK_BYTES, text.size() + 1);
      m_blocks.push_back(std::make_unique<char[]>(size));
      m_at = m_blocks.back().get();
      m_free = size;
    }
    char* const kept = m_at;
    std::memcpy(kept, text.data(), text.size());
    m_at += text.size() + 1;
    m_free -= text.size() + 1;
    return kept;
  }

  void grow() {
    std::vector<Slot> old(m_slots.size() * 2);
    old.swap(m_slots);
    const size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
      if (slot.data == nullptr) continue;
      size_t at = slot.hash & mask;
      while (m_slots[at].data != nullptr) at = (at + 1) & mask;
      m_slots[at] = slot;
    }
  }

  bool m_keeps;
  std::vector<Slot> m_slots;
  size_t m_count = 0;
  std::vector<std::unique_ptr<char[]>> m_blocks;
  char* m_at = nullptr;
  size_t m_free = 0;
};

// A set of byte strings that keeps each once, small enough for the ~2 M distinct terms of a
// first build of 1 GB: a slot of 8 bytes per string (its place and some bits of its hash,
// so that a lookup reads the bytes of a string only where those agree) in a table at most
// 7/10 full, and the bytes once, each after its length, in blocks that never move.
class TermSet {
 public:
  // Adds `text`: its copy in the set, which stays in place as long as the set, when it was
  // not there before, else none.
  std::optional<std::string_view> insert(std::string_view text) {
    if (10 * (m_count + 1) > 7 * m_slots.size()) grow();
    const std::uint64_t hash = hash_of(text);
    const std::uint64_t tag = hash >> (64 - TAG_BITS);
    const size_t mask = m_slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      const std::uint64_t slot = m_slots[at];
      if (slot == 0) {
        const std::uint64_t place = keep(text);
        m_slots[at] = place << TAG_BITS | tag;
        ++m_count;
        return kept(place);
      }
      if ((slot & TAG_MASK) == tag && kept(slot >> TAG_BITS) == text) return std::nullopt;
    }
  }

 private:
  static constexpr int TAG_BITS = 24;
  static constexpr std::uint64_t TAG_MASK = (std::uint64_t{1} << TAG_BITS) - 1;
  static constexpr int OFFSET_BITS = 20;
  static constexpr size_t BLOCK_BYTES = size_t{1} << OFFSET_BITS;
  // A place is block << OFFSET_BITS | offset, in the 64 - TAG_BITS bits left of a slot; no
  // string begins at offset 0, so that no slot in use is 0.
  static constexpr size_t MAX_BLOCKS = size_t{1} << (64 - TAG_BITS - OFFSET_BITS);

  // Eight bytes at a time, each word mixed in by a multiply (the terms are short, and a
  // byte at a time would cost more than the probe).
  static std::uint64_t hash_of(std::string_view text) {
    constexpr std::uint64_t K = 0x9E3779B97F4A7C15ULL;
    std::uint64_t hash = text.size() * K;
    size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      hash = (hash ^ word) * K;
      hash ^= hash >> 32;
    }
    if (at < text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, text.size() - at);
      hash = (hash ^ word) * K;
    }
    hash ^= hash >> 29;
    hash *= 0xBF58476D1CE4E5B9ULL;
    return hash ^ (hash >> 32);
  }

  // Copies `text` after its length (7 bits a byte, the last byte below 0x80); gives its place.
  std::uint64_t keep(std::string_view text) {
    char length[10];
    size_t length_bytes = 0;
    for (size_t rest = text.size();; rest >>= 7) {
      length[length_bytes++] = static_cast<char>(rest < 0x80 ? rest : (rest & 0x7F) | 0x80);
      if (rest < 0x80) break;
    }
    const size_t need = length_bytes + text.size();
    if (m_blocks.empty() || m_used + need > m_block_bytes) {
      if (m_blocks.size() + 1 >= MAX_BLOCKS) throw std::length_error("too many terms");
      // A string longer than a block gets one of its own, where it begins at offset 1 too.
      m_block_bytes = std::max(BLOCK_BYTES, need + 1);
      m_blocks.push_back(std::make_unique<char[]>(m_block_bytes));
      m_used = 1;
    }
    char* const at = m_blocks.back().get() + m_used;
    std::memcpy(at, length, length_bytes);
    std::memcpy(at + length_bytes, text.data(), text.size());
    const std::uint64_t place = (m_blocks.size() - 1) << OFFSET_BITS | m_used;
    m_used += need;
    return place;
  }

  std::string_view kept(std::uint64_t place) const {
    const char* at = m_blocks[place >> OFFSET_BITS].get() + (place & (BLOCK_BYTES - 1));
    size_t size = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(*at++);
      size |= static_cast<size_t>(byte & 0x7F) << shift;
      if (byte < 0x80) break;
    }
    return {at, size};
  }

  void grow() {
    std::vector<std::uint64_t> old(m_slots.empty() ? 1024 : m_slots.size() * 2);
    old.swap(m_slots);
    const size_t mask = m_slots.size() - 1;
    for (const std::uint64_t slot : old) {
      if (slot == 0) continue;
      size_t at = hash_of(kept(slot >> TAG_BITS)) & mask;
      while (m_slots[at] != 0) at = (at + 1) & mask;
      m_slots[at] = slot;
    }
  }

  std::vector<std::uint64_t> m_slots;
  size_t m_count = 0;
  std::vector<std::unique_ptr<char[]>> m_blocks;
  size_t m_block_bytes = 0;  // of the last block
  size_t m_used = 0;         // of the last block
};

}  // namespace core::search
