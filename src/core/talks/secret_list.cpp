// core/talks/secret_list.cpp
//
// The list is parsed once per change of the file's bytes and its search machine made once per
// list, so that the hooks, which mask many texts with one list, read the file but parse and
// prepare it rarely.
#include "core/talks/secret_list.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/talks/settings.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::talks {

namespace {

namespace text = base::text;

// ---- Many listed words in one pass ----

// One byte search per listed word reads the text once per word, so a list of thousands of
// words made each mask cost seconds. An Aho-Corasick automaton over the bytes of the distinct
// words reads the text once and reports every occurrence of every word.
class WordFinder {
 public:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

  explicit WordFinder(const std::vector<std::string>& words) : m_nodes(1) {
    m_root_next.fill(0);
    std::map<std::string_view, std::size_t> distinct;
    for (const std::string& word : words) {
      if (word.empty()) {
        m_ids.push_back(NONE);
        continue;
      }
      const auto [hit, is_new] = distinct.emplace(word, m_distinct);
      if (is_new) insert(word, m_distinct++);
      m_ids.push_back(hit->second);
    }
    link();
  }

  std::size_t distinct() const { return m_distinct; }
  // The distinct word of each entry of the list it was made from; NONE for an empty entry.
  const std::vector<std::size_t>& ids() const { return m_ids; }

  // Calls found(distinct word, first byte) for every occurrence in `s`, in order of the
  // occurrences' ends.
  template <class Found>
  void each(std::string_view s, Found found) const {
    std::int32_t state = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto byte = static_cast<unsigned char>(s[i]);
      while (state != 0 && next(state, byte) < 0) state = m_nodes[state].fail;
      state = state == 0 ? m_root_next[byte] : next(state, byte);
      if (state < 0) state = 0;
      for (std::int32_t n = m_nodes[state].word != NONE ? state : m_nodes[state].dict; n >= 0; n = m_nodes[n].dict) {
        found(m_nodes[n].word, i + 1 - m_nodes[n].depth);
      }
    }
  }

 private:
  struct Node {
    std::vector<std::pair<unsigned char, std::int32_t>> next;  // sorted by byte
    std::int32_t fail = 0;
    std::int32_t dict = -1;   // the nearest node on the fail chain where a word ends
    std::size_t word = NONE;  // the distinct word that ends here
    std::size_t depth = 0;    // bytes from the root
  };

  std::int32_t next(std::int32_t node, unsigned char byte) const {
    const auto& edges = m_nodes[node].next;
    const auto hit = std::lower_bound(edges.begin(), edges.end(), byte,
                                      [](const auto& edge, unsigned char b) { return edge.first < b; });
    return hit != edges.end() && hit->first == byte ? hit->second : -1;
  }

  void insert(std::string_view word, std::size_t id) {
    std::int32_t node = 0;
    for (const char c : word) {
      const auto byte = static_cast<unsigned char>(c);
      std::int32_t child = next(node, byte);
      if (child < 0) {
        child = static_cast<std::int32_t>(m_nodes.size());
        m_nodes.push_back({});
        m_nodes[child].depth = m_nodes[node].depth + 1;
        auto& edges = m_nodes[node].next;
        edges.insert(std::lower_bound(edges.begin(), edges.end(), std::make_pair(byte, std::int32_t{-1})),
                     {byte, child});
      }
      node = child;
    }
    m_nodes[node].word = id;
  }

  // Fail and dictionary links, breadth first so that every shorter node is linked first.
  void link() {
    std::vector<std::int32_t> queue;
    for (const auto& [byte, child] : m_nodes[0].next) {
      m_root_next[byte] = child;
      queue.push_back(child);
    }
    for (std::size_t at = 0; at < queue.size(); ++at) {
      const std::int32_t node = queue[at];
      for (const auto& [byte, child] : m_nodes[node].next) {
        std::int32_t f = m_nodes[node].fail;
        while (f != 0 && next(f, byte) < 0) f = m_nodes[f].fail;
        const std::int32_t target = f == 0 ? m_root_next[byte] : next(f, byte);
        m_nodes[child].fail = target > 0 && target != child ? target : 0;
        const Node& fail = m_nodes[m_nodes[child].fail];
        m_nodes[child].dict = fail.word != NONE ? m_nodes[child].fail : fail.dict;
        queue.push_back(child);
      }
    }
  }

  std::vector<Node> m_nodes;
  std::array<std::int32_t, 256> m_root_next{};
  std::vector<std::size_t> m_ids;
  std::size_t m_distinct = 0;
};

// The finder of the list last masked with: the hooks mask many texts with one list.
std::mutex g_finder_mutex;
std::weak_ptr<const std::vector<std::string>> g_finder_list;
std::shared_ptr<const WordFinder> g_finder;

std::shared_ptr<const WordFinder> finder_of(const SecretList& words) {
  {
    const std::lock_guard lock(g_finder_mutex);
    const bool is_same = !g_finder_list.owner_before(words) && !words.owner_before(g_finder_list);
    if (g_finder && is_same && !g_finder_list.expired()) return g_finder;
  }
  auto made = std::make_shared<const WordFinder>(*words);
  const std::lock_guard lock(g_finder_mutex);
  g_finder_list = words;
  g_finder = made;
  return made;
}

std::vector<SecretSpan> spans_of(std::string_view s, const std::vector<std::string>& words, const WordFinder& finder) {
  // Most people keep no list: nothing to find, and no reason to read a text of 300 KB.
  if (finder.distinct() == 0) return {};
  std::vector<std::vector<std::size_t>> starts(finder.distinct());
  std::vector<std::size_t> bytes;
  finder.each(s, [&](std::size_t word, std::size_t start) {
    starts[word].push_back(start);
    bytes.push_back(start);
  });
  std::vector<SecretSpan> found;
  if (bytes.empty()) return found;
  // Byte offsets to code points in one walk over the text, not one per word.
  std::sort(bytes.begin(), bytes.end());
  bytes.erase(std::unique(bytes.begin(), bytes.end()), bytes.end());
  std::vector<std::size_t> code_points(bytes.size());
  std::size_t byte = 0, code_point = 0;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    while (byte < bytes[k] && byte < s.size()) {
      byte += text::code_point_at(s, byte).size_bytes;
      ++code_point;
    }
    code_points[k] = code_point;
  }
  const auto code_point_at = [&](std::size_t at) {
    return code_points[static_cast<std::size_t>(std::lower_bound(bytes.begin(), bytes.end(), at) - bytes.begin())];
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::size_t id = finder.ids()[i];
    if (id == WordFinder::NONE) continue;
    const std::size_t word_length = text::length(words[i]);
    std::size_t end = 0;
    bool is_first = true;
    for (const std::size_t at : starts[id]) {
      const std::size_t start = code_point_at(at);
      if (!is_first && start < end) {
        found.back().end = start + word_length;  // overlaps the previous occurrence
      } else {
        found.push_back({start, start + word_length, false});
      }
      end = start + word_length;
      is_first = false;
    }
  }
  return found;
}

// ---- The secret list's cache ----

struct CacheEntry {
  std::string bytes;
  SecretList list;
};

std::mutex g_cache_mutex;
std::map<std::string, CacheEntry, std::less<>> g_cache;

const SecretList& empty_list() {
  static const SecretList empty = std::make_shared<const std::vector<std::string>>();
  return empty;
}

std::vector<std::string> parsed_list(std::string_view bytes) {
  std::string decoded = text::decode_utf8(bytes, text::Errors::ignore);
  // An editor that saves with a byte-order mark must not hide the first entry behind it (or
  // turn a first "#" line into an entry), so one leading U+FEFF is dropped; elsewhere U+FEFF
  // is an ordinary character, not white space.
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  std::string_view rest = decoded;
  if (rest.substr(0, BOM.size()) == BOM) rest.remove_prefix(BOM.size());
  std::vector<std::string> words;
  for (std::string_view line : text::split_line_ends(rest)) {
    const std::string_view word = text::strip(line);
    if (word.empty() || word.front() == '#') continue;
    words.emplace_back(word);
  }
  std::stable_sort(words.begin(), words.end(),
                   [](const std::string& a, const std::string& b) { return text::length(a) > text::length(b); });
  return words;
}

}  // namespace

SecretList load_secret_list(const std::string& path) {
  const std::string file = path.empty() ? default_secret_list() : path;
  std::string bytes;
  try {
    bytes = platform::read_regular(file);
  } catch (const platform::OsError& e) {
    // A missing file (or folder on its path) is an empty list. A file that is there but
    // cannot be read just now (permissions, a folder in its place, an I/O error part-way)
    // must not unmask what the list hid a moment ago, so the list last read from this path
    // serves until the file reads again. Partly read bytes are never parsed.
    if (platform::is_missing(e)) return empty_list();
    const std::lock_guard lock(g_cache_mutex);
    const auto hit = g_cache.find(file);
    return hit != g_cache.end() ? hit->second.list : empty_list();
  }
  {
    const std::lock_guard lock(g_cache_mutex);
    const auto hit = g_cache.find(file);
    if (hit != g_cache.end() && hit->second.bytes == bytes) return hit->second.list;
  }
  // Parsed outside the lock; two threads parsing the same new bytes make equal lists, and
  // the entry is replaced whole, so either pair may stay.
  SecretList list = std::make_shared<const std::vector<std::string>>(parsed_list(bytes));
  const std::lock_guard lock(g_cache_mutex);
  g_cache.insert_or_assign(file, CacheEntry{std::move(bytes), list});
  return list;
}

bool is_secret_list_unreadable(const std::string& path) {
  const std::string file = path.empty() ? default_secret_list() : path;
  try {
    (void)platform::file_info(file);
  } catch (const platform::OsError&) {
    return false;  // nothing there, or a place that cannot be looked at: no list was put there
  }
  try {
    (void)platform::read_regular(file);
  } catch (const platform::OsError&) {
    return true;
  }
  return false;
}

std::vector<SecretSpan> secrets_by_list(std::string_view s, const std::vector<std::string>& words) {
  return spans_of(s, words, WordFinder(words));
}

std::vector<SecretSpan> secrets_by_list(std::string_view s, const SecretList& words) {
  return spans_of(s, *words, *finder_of(words));
}

}  // namespace core::talks
