// maps/hints/hint_sources.cpp
#include "maps/hints/hint_sources.hpp"

#include <algorithm>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "base/digest.hpp"
#include "base/percent_format.hpp"
#include "base/py_math.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/command_text.hpp"
#include "maps/hints/map_texts.hpp"
#include "maps/mapfile/cards.hpp"

namespace maps::hints::hint_sources {

namespace {

using base::json::Value;

// The byte length of the first `count` code points of `text`.
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // Whole code points are stepped over, so the returned cut never splits a multi-byte character; a
  // text shorter than `count` gives its full size.
  for (std::size_t i = 0; i < count && pos < text.size(); ++i) pos += base::text::code_point_at(text, pos).size_bytes;
  return pos;
}

// str.count: occurrences without overlap, stopping once more than `enough` are seen.
std::size_t count_upto(std::string_view text, std::string_view part, std::size_t enough) {
  // An empty part matches before every character and once at the end, so a text of 3 characters
  // gives 4.
  if (part.empty()) return base::text::length(text) + 1;
  std::size_t count = 0;
  for (std::size_t pos = text.find(part); pos != std::string_view::npos && count <= enough;
       pos = text.find(part, pos + part.size())) {
    ++count;
  }
  return count;
}

bool has_place(const Places& places, std::string_view term) {
  return std::any_of(places.begin(), places.end(), [&](const auto& p) { return p.first == term; });
}

// The least recently used of 512 marks goes first.
class MarkCache {
 public:
  std::optional<std::string> find(const std::vector<std::string>& words) {
    std::lock_guard lock(m_mutex);
    const auto it = m_marks.find(words);
    if (it == m_marks.end()) return std::nullopt;
    // A hit moves its list node to the front; splice keeps iterators valid, so the one stored in
    // `m_marks` need not change.
    m_order.splice(m_order.begin(), m_order, it->second.second);
    return it->second.first;
  }
  void keep(const std::vector<std::string>& words, const std::string& mark) {
    std::lock_guard lock(m_mutex);
    // _mark hashes outside the lock, so two threads may bring the same list; the second must not
    // add another order node for one map key.
    if (m_marks.contains(words)) return;
    m_order.push_front(words);
    m_marks.emplace(words, std::make_pair(mark, m_order.begin()));
    if (m_order.size() > SIZE) {
      // The map entry goes before the list node, because the erase reads its key from that node.
      m_marks.erase(m_order.back());
      m_order.pop_back();
    }
  }

 private:
  static constexpr std::size_t SIZE = 512;
  std::mutex m_mutex;
  std::list<std::vector<std::string>> m_order;  // most recent first
  // Each value holds the mark and the iterator to the words' node in `m_order`, so both containers
  // must gain and lose an entry together under the lock.
  std::map<std::vector<std::string>, std::pair<std::string, std::list<std::vector<std::string>>::iterator>> m_marks;
};

MarkCache& mark_cache() {
  static MarkCache cache;
  return cache;
}

}  // namespace

std::string_view label(std::string_view language, std::string_view key) {
  if (language != "en" && language != "ru") throw std::out_of_range("no labels for language " + std::string(language));
  return map_texts::text(language, key);
}

bool Candidate::occurs_in(std::string_view low) const {
  return std::any_of(m_folded.begin(), m_folded.end(),
                     [&](const std::string& term) { return low.find(term) != std::string_view::npos; });
}

Places stood(const std::vector<std::string>& terms, const std::vector<std::string>& folded,
             const std::vector<base::json::Value>& fields, const Candidate* candidate) {
  Places places;
  if (!candidate) return places;
  const std::size_t pairs = std::min(terms.size(), folded.size());
  for (std::size_t place = 0; place < fields.size(); ++place) {
    if (!fields[place].is_string()) continue;
    const std::string& field = fields[place].as_string();
    const std::string low = base::text::casefold(field);
    if (!candidate->occurs_in(low)) continue;
    std::vector<std::size_t> late;
    const bool is_long = base::text::length(field) > FIT_READ;
    for (std::size_t i = 0; i < pairs; ++i) {
      const std::string& term = terms[i];
      // A term already placed is skipped, so its lowest field number is kept, and a term absent as
      // a substring never reaches the whole-word test.
      if (has_place(places, term) || low.find(folded[i]) == std::string::npos) continue;
      if (is_long && count_upto(low, folded[i], FIT_TRIES) > FIT_TRIES) {
        // A term met this often would cost one whole-word try per occurrence: test the head
        // of the field now and the whole field only if nothing else places.
        late.push_back(i);
        const std::string_view head = std::string_view(field).substr(0, prefix_bytes(field, FIT_READ));
        if (mapfile::cards::stands_in(term, head)) places.emplace_back(term, static_cast<std::int64_t>(place));
      } else if (mapfile::cards::stands_in(term, field)) {
        places.emplace_back(term, static_cast<std::int64_t>(place));
      }
    }
    // `places` covers the earlier fields too, so the costly full test runs only while the record
    // has no match at all, and it ends at the first term that stands.
    if (places.empty()) {
      for (std::size_t i : late) {
        if (mapfile::cards::stands_in(terms[i], field)) {
          places.emplace_back(terms[i], static_cast<std::int64_t>(place));
          break;
        }
      }
    }
  }
  return places;
}

// Two passes are needed because a weight is divided by a count over all records. If "a" stands at
// place 0 in two records and "b" at place 1 in the first only, the first scores 1.0/2 + 0.5/1 =
// 1.0 and the second 1.0/2 = 0.5.
std::vector<double> fit(const std::vector<Places>& found) {
  std::unordered_map<std::string, std::int64_t> counts;
  for (const Places& places : found) {
    for (const auto& [term, place] : places) ++counts[term];
  }
  std::vector<double> scores;
  scores.reserve(found.size());
  for (const Places& places : found) {
    std::vector<double> parts;
    for (const auto& [term, place] : places) {
      // Places past the table use its last weight: place 6 becomes index 3 and weighs 0.25.
      const double weight = WEIGHT[static_cast<std::size_t>(std::min<std::int64_t>(place, WEIGHT.size() - 1))];
      parts.push_back(weight / static_cast<double>(counts[term]));
    }
    // Rounding lets sums that differ only by tiny floating-point errors compare equal, so such
    // ties fall to the caller's own order.
    scores.push_back(base::round_to(base::fsum(parts), 9));
  }
  return scores;
}

std::int64_t nearest(const Places& words) {
  if (words.empty()) return 0;
  std::int64_t best = words.front().second;
  for (const auto& [term, place] : words) best = std::min(best, place);
  return best;
}

std::string counted(std::string_view key, const Places& words) {
  std::vector<std::string> terms;
  for (const auto& [term, place] : words) terms.push_back(term);
  return counted(key, std::move(terms));
}

std::string counted(std::string_view key, std::vector<std::string> words) {
  // Sorting makes the key independent of the order in which the terms were placed, so the same
  // terms yield the same key.
  std::sort(words.begin(), words.end());  // byte order of UTF-8 is code-point order
  return std::string(key) + "~" + _mark(words);
}

std::string _mark(const std::vector<std::string>& words) {
  if (std::optional<std::string> kept = mark_cache().find(words)) return *kept;
  base::json::Array list(words.begin(), words.end());
  const std::string text = base::json::dump(Value(std::move(list)));  // ASCII, ", " between
  // Keys built from this mark are compared with receipts of earlier questions, so a changed dump
  // format or length would make old receipts miss.
  const std::string mark = base::digest::hex_digest(base::digest::Algorithm::sha256, text).substr(0, 16);
  mark_cache().keep(words, mark);
  return mark;
}

// The choice is greedy: for {a,b}, {b,c}, {d} the first round picks b with count 2, which removes
// two entries, and the next picks d; `reached` is then 3.
RestWords rest_words(const std::vector<std::vector<std::string>>& rest, std::size_t limit) {
  std::vector<std::vector<std::string>> left;
  for (const auto& entry : rest) {
    std::vector<std::string> usable;
    for (const std::string& term : entry) {
      if (core::config::literal(term)) usable.push_back(term);
    }
    // Entries left without a usable term are dropped here, since no chosen word could ever remove
    // an empty one and the tally could end up empty.
    if (!usable.empty()) left.push_back(std::move(usable));
  }
  RestWords out;
  while (!left.empty() && out.chosen.size() < limit) {
    std::vector<std::pair<std::string, std::size_t>> tally;  // in the order first met
    for (const auto& entry : left) {
      for (const std::string& term : entry) {
        auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& t) { return t.first == term; });
        if (it == tally.end()) {
          tally.emplace_back(term, 1);
        } else {
          ++it->second;
        }
      }
    }
    auto best = tally.begin();
    for (auto it = tally.begin(); it != tally.end(); ++it) {
      if (it->second > best->second) best = it;
    }
    const std::string word = best->first;
    out.chosen.push_back(word);
    // The chosen word came from one of these entries, so each round removes at least one and the
    // loop ends even with a large limit.
    std::erase_if(left, [&](const auto& entry) { return std::find(entry.begin(), entry.end(), word) != entry.end(); });
  }
  // Counted over `rest`, not `left`, so entries without a usable term stay unreached and the
  // caller can see that the words do not cover everything.
  for (const auto& entry : rest) {
    if (std::any_of(entry.begin(), entry.end(), [&](const std::string& term) {
          return std::find(out.chosen.begin(), out.chosen.end(), term) != out.chosen.end();
        })) {
      ++out.reached;
    }
  }
  return out;
}

std::string json_digest(const base::json::Value& value) {
  base::json::DumpOptions options;
  // Sorted keys make the digest independent of the order in which a record lists its members.
  options.sort_keys = true;
  return base::digest::hex_digest(base::digest::Algorithm::sha256, base::json::dump(value, options));
}

std::string record_signature(std::string_view realpath, const base::json::Value& record) {
  Value content = Value::object();
  for (const auto& member : record.as_object()) {
    // Leaving the children out keeps a parent's signature stable when only records below it
    // change.
    if (member.key != "children") content.set(member.key, member.value);
  }
  Value pair = Value::array();
  pair.push_back(std::string(realpath));
  pair.push_back(std::move(content));
  return json_digest(pair);
}

bool has_receipt(const core::hook::Told& told, std::string_view key, const std::string& signature) {
  const std::vector<std::string>* receipt = told.find(key);
  return receipt && receipt->size() == 1 && receipt->front() == signature;
}

std::vector<std::vector<std::string>> command_ways(const std::vector<std::vector<std::string>>& ways,
                                                   const std::function<std::string(std::string_view)>& shown) {
  std::vector<std::vector<std::string>> out;
  for (const auto& way : ways) {
    std::vector<std::string> kept;
    for (const std::string& term : way) {
      if (shown(term) == term) kept.push_back(term);
    }
    // A way with no term left is kept as an empty entry: `reached` then stays below the number of
    // matches, and more_line does not claim that the commands find them all.
    out.push_back(std::move(kept));
  }
  return out;
}

std::string more_line(std::string_view language, std::size_t rest, const RestWords& words,
                      const std::vector<std::string>& finds) {
  const auto count = static_cast<std::int64_t>(rest);
  if (words.chosen.empty()) return base::percent_format(label(language, "more"), {count});
  return base::percent_format(label(language, words.reached == rest ? "more-command" : "more-some"),
                              {count, base::text::join(finds, " \u00b7 ")});
}

std::set<std::string> wanted_ids(const std::vector<std::string>& numbers, const std::optional<std::string>& project) {
  std::set<std::string> out;
  for (const std::string& item : numbers) {
    const std::size_t colon = item.rfind(':');
    if (colon == std::string::npos) {
      out.insert(item);
    } else if (project && std::string_view(item).substr(0, colon) == *project) {
      out.insert(item.substr(colon + 1));
    }
  }
  return out;
}

}  // namespace maps::hints::hint_sources
