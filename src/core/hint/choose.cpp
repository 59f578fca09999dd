/*
 * Turns the rows found for the search terms into at most `keep` findings, or a reason why there is
 * none. Rows arrive whole or through KeyedRows, which tests each for the terms as it comes in and
 * keeps texts only within a byte budget; both `choose` functions then run one Selection over them.
 * It forms combinations of one to three terms, sorts them by preference and considers them in
 * turn, reading texts only when needed. Each pick changes what later candidates may still add, so
 * the order of candidates decides the result. Long loops check the deadline as they go.
 */
#include "core/hint/choose.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/text.hpp"
#include "core/hint/word_match.hpp"

namespace core::hint {

namespace {

// A list whose length grows with the archive is checked against the deadline before every
// EVERY-th item (the 20th, 40th, ...), never before the first.
constexpr std::size_t EVERY = 20;

// `n` counts from zero, so 19 is the first value to give true, and a loop over 19 items or fewer
// passes without a check here.
bool is_check_due(std::size_t n) { return n % EVERY == EVERY - 1; }

using Positions = std::vector<std::size_t>;  // ascending positions of rows or terms
using Counts = std::map<std::string, std::size_t>;
using Events = std::vector<std::pair<std::string, std::size_t>>;

// One to three terms together with the rows that hold them all. Both lists must stay ascending,
// since set_intersection, std::includes and the question-term test on `combo.front()` rely on it.
struct Candidate {
  Positions combo;  // term positions, ascending
  Positions ids;    // row positions, ascending
  bool is_wide = false;
  std::size_t other = 0;  // 0: holds a question term; 1: reply terms only
};

// Question terms before reply terms, narrow before wide, fewer words before more, fewer
// records before more; the positions settle the rest, so no two candidates tie.
bool goes_before(const Candidate& x, const Candidate& y) {
  // The tuple compares from left to right, so a wide question term still goes before a narrow
  // reply term: (0, true, ...) is less than (1, false, ...).
  const auto head = [](const Candidate& c) {
    return std::make_tuple(c.other, c.is_wide, c.combo.size(), c.ids.size());
  };
  if (head(x) != head(y)) return head(x) < head(y);
  return x.combo < y.combo;
}

bool is_telling(const std::string& state) {
  return std::find(states::WEAK.begin(), states::WEAK.end(), state) == states::WEAK.end();
}

// Lists the counts in the order of states::STATES and leaves out zeros, so two results can be
// compared with == in consider_wide.
Events events_of(const Counts& count) {
  Events events;
  for (const auto& state : states::STATES) {
    const auto it = count.find(state);
    if (it != count.end() && it->second > 0) events.emplace_back(state, it->second);
  }
  return events;
}

// Both lists must be ascending.
bool includes_all(const Positions& whole, const Positions& part) {
  return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

// One call of choose: its arguments and the state that lives until it returns.
class Selection {
 public:
  // Over rows fetched whole (`rows`), or gathered keys first (`keyed`, its texts left out read
  // by `read`); exactly one of the two is given.
  Selection(const HintQuery& query, const std::vector<index::Row>* rows, const KeyedRows* keyed, const ReadLow* read,
            const ChatHintState& chat, const std::set<std::string>& clash)
      : m_terms(query.terms),
        m_asked(query.asked),
        m_rows(rows),
        m_keyed(keyed),
        m_read(read),
        m_count(keyed ? keyed->size() : rows->size()),
        m_rules(query.rules),
        m_clock(query.clock),
        m_deadline(query.deadline),
        m_clash(clash),
        m_want(query.want),
        m_before(&chat.told),
        m_scope(_scope(query.want)),
        m_known(chat.covered.begin(), chat.covered.end()) {}

  // Works once per object, since it moves the picks out. Wide candidates without a scope are held
  // back and get their turn only when everything else has yielded no pick.
  Choice run() {
    prepare();
    form_candidates();
    // The pointers stay valid because m_cands is complete and sorted by now and no longer changes.
    std::vector<const Candidate*> pictures;
    for (const auto& cand : m_cands) {
      if (cand.is_wide && m_scope.empty()) {
        pictures.push_back(&cand);
        continue;
      }
      if (consider(cand)) break;
    }
    if (m_picked.empty()) {
      for (const Candidate* cand : pictures) {
        if (consider(*cand)) break;
      }
    }
    // m_picked is moved from here, so the lines below must test `choice.picked` instead.
    Choice choice{std::move(m_picked), m_narrow, std::nullopt};
    if (!choice.picked.empty()) return choice;
    // A combination that was too frequent gives the reason only when no candidate at all was
    // formed. Otherwise weak events go before a missing kind, and what remains had nothing left to
    // add.
    if (m_cands.empty()) {
      choice.reason = m_is_too_many ? "too-many" : "no-hits";
    } else if (m_is_weak) {
      choice.reason = "weak-events";
    } else if (m_is_miss) {
      choice.reason = "no-such";
    } else {
      choice.reason = "nothing-new";
    }
    return choice;
  }

 private:
  void check() const { hook::_in_time(m_clock, m_deadline); }

  // The lower-cased terms and, per term, the rows in which it stands as a whole word.
  void prepare() {
    m_low.reserve(m_terms.size());
    for (const auto& term : m_terms) m_low.push_back(_code_points(base::text::lower(term)));
    if (m_keyed) {
      // The lists go by term position, so `keyed` must have been built from the same terms in the
      // same order as the query.
      m_has = m_keyed->has();  // tested as the rows came in
      return;
    }
    m_has.resize(m_terms.size());
    for (std::size_t t = 0; t < m_terms.size(); ++t) {
      check();
      // An empty term would "stand" between any two non-word characters.
      if (m_low[t].empty()) continue;
      // The test reads the texts as stored: only the few rows a candidate reads further are
      // ever turned into code points (text()), so a term found in very many rows costs no
      // second copy of them all.
      const std::string word = base::text::lower(m_terms[t]);
      // Walking the rows upwards leaves each term's list ascending, as the intersections need.
      for (std::size_t n = 0; n < m_count; ++n) {
        if (is_check_due(n)) check();
        if (_stands_whole(row(n).low, word)) m_has[t].push_back(n);
      }
    }
  }

  // The views point into the rows or into `keyed` and copy nothing. In keyed mode `low` is empty
  // when the text was left out.
  index::RowView row(std::size_t n) const {
    if (m_keyed) return m_keyed->view(n);
    const index::Row& whole = (*m_rows)[n];
    return index::RowView{whole.path, whole.idx, whole.sub, whole.ts, whole.session, whole.low};
  }

  // Row `n`'s text as code points, made on first use; read from the index when it was left out.
  const std::u32string& text(std::size_t n) {
    // References handed out earlier survive later insertions, since an unordered_map does not move
    // its elements when it grows.
    auto it = m_texts.find(n);
    if (it == m_texts.end()) {
      const index::RowView found = row(n);
      // An empty text can only mean one left out: KeyedRows keeps a row only if a non-empty word
      // stands in it.
      const bool is_left_out = m_keyed && found.low.empty();
      it = m_texts.emplace(n, _code_points(is_left_out ? (*m_read)(m_keyed->rowid(n)) : std::string(found.low))).first;
    }
    return it->second;
  }

  std::vector<std::u32string> words_of(const Positions& combo) const {
    std::vector<std::u32string> words;
    for (const std::size_t t : combo) words.push_back(m_low[t]);
    return words;
  }

  // True when one word is part of a different one, as "index" is of "reindex": such a combination
  // would count the same spot twice. Two equal words do not trigger it, while an empty word beside
  // a non-empty one does.
  static bool holds_another(const std::vector<std::u32string>& words) {
    for (const auto& a : words) {
      for (const auto& b : words) {
        if (a != b && a.find(b) != std::u32string::npos) return true;
      }
    }
    return false;
  }

  // Intersects the row lists of the terms, keeps for two or more terms just the rows where the
  // words stand close together, and then sorts the result into narrow, wide or too many. `combo`
  // must not be empty.
  void form_candidate(const Positions& combo) {
    check();
    const auto words = words_of(combo);
    if (holds_another(words)) return;
    Positions ids = m_has[combo.front()];
    for (std::size_t i = 1; i < combo.size(); ++i) {
      Positions both;
      const Positions& more = m_has[combo[i]];
      std::set_intersection(ids.begin(), ids.end(), more.begin(), more.end(), std::back_inserter(both));
      ids = std::move(both);
    }
    // A single term skips this step, so however many rows it has, none of their texts is read
    // here.
    if (combo.size() > 1) {
      Positions near;
      for (std::size_t n = 0; n < ids.size(); ++n) {
        if (is_check_due(n)) check();
        if (close(text(ids[n]), words, m_rules.near)) near.push_back(ids[n]);
      }
      ids = std::move(near);
    }
    if (ids.empty()) return;
    // Question terms come first and `combo` is ascending, so its first position tells whether it
    // holds one. With two question terms, {1, 3} gives 0 and {2, 3} gives 1.
    Candidate cand{combo, std::move(ids), false, combo.front() < m_asked ? 0u : 1u};
    // The limit applies after the closeness test, so two frequent words can still form a narrow
    // pair.
    if (cand.ids.size() <= m_rules.hi) {
      // Above `hi` only a single term may go on, as wide: a term of either sort when the question
      // asks for kinds or status, otherwise just a question term and only if the rules allow it.
      ++m_narrow;
    } else if (combo.size() == 1 && (!m_want.kinds.empty() || m_want.status_only ||
                                     (m_rules.wide != Wide::asked && combo.front() < m_asked))) {
      cand.is_wide = true;
    } else {
      m_is_too_many = true;
      return;
    }
    m_cands.push_back(std::move(cand));
  }

  // Tries every single term, pair and triple; four terms give 4 + 6 + 4 = 14 combinations.
  // Starting each inner loop after the outer one keeps the positions ascending and free of
  // repeats.
  void form_candidates() {
    const std::size_t n = m_terms.size();
    for (std::size_t a = 0; a < n; ++a) form_candidate({a});
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t b = a + 1; b < n; ++b) form_candidate({a, b});
    }
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t b = a + 1; b < n; ++b) {
        for (std::size_t c = b + 1; c < n; ++c) form_candidate({a, b, c});
      }
    }
    std::sort(m_cands.begin(), m_cands.end(), goes_before);
  }

  // The row's address, made once and then kept, since one row can belong to several candidates.
  // Only path, idx and sub are filled in for _address, which spares copying the text.
  const std::string& address(std::size_t n) {
    auto it = m_addresses.find(n);
    if (it == m_addresses.end()) {
      const index::RowView found = row(n);
      const index::Row keys{std::string(found.path), found.idx, found.sub, {}, {}, {}};
      it = m_addresses.emplace(n, _address(keys, m_clash)).first;
    }
    return it->second;
  }

  // _order of row `n`.
  std::tuple<std::string_view, std::string_view, std::int64_t, std::int64_t> order_of(std::size_t n) const {
    // The timestamp is compared as text; path, idx and sub settle equal stamps, so the order does
    // not depend on how the rows came in.
    const index::RowView found = row(n);
    return {found.ts, found.path, found.idx, found.sub};
  }

  // The rows of `ids`, newest first; only the `most` newest when `most` is given.
  Positions recent(const Positions& ids, std::optional<std::size_t> most = std::nullopt) const {
    // Sorts a copy, since `ids` must stay ascending for its other uses. With a limit, only that
    // many rows are put in order, which matters for a word with very many rows.
    Positions order = ids;
    const auto newer = [this](std::size_t a, std::size_t b) { return order_of(a) > order_of(b); };
    if (most && *most < order.size()) {
      std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(*most), order.end(), newer);
      order.resize(*most);
    } else {
      std::sort(order.begin(), order.end(), newer);
    }
    return order;
  }

  // False when the question asks for no kinds.
  bool has_asked_kind(const Counts& count) const {
    return std::any_of(m_want.kinds.begin(), m_want.kinds.end(), [&](const std::string& kind) {
      const auto it = count.find(kind);
      return it != count.end() && it->second > 0;
    });
  }

  // Makes the finding of a pick and records it.
  void told(const Positions& combo, const Positions& all_of, const Counts& count, std::vector<std::string> ids,
            bool is_wide, std::optional<std::size_t> read) {
    // Records, chats and days come from all rows of the candidate, while `count` covers only the
    // rows whose texts were read.
    FoundItem item;
    for (const std::size_t t : combo) item.words.push_back(m_terms[t]);
    item.records = all_of.size();
    std::unordered_set<std::string_view> chats;  // by the hundred thousand for a wide word
    std::vector<std::string_view> stamps;
    for (const std::size_t n : all_of) {
      const index::RowView found = row(n);
      // A row without a session is counted by its path, so such rows from one file make one chat.
      chats.insert(found.session.empty() ? found.path : found.session);
      stamps.push_back(found.ts);
    }
    item.chats = chats.size();
    item.events = events_of(count);
    item.days = _span(stamps);
    item.ids = std::move(ids);
    item.wide = is_wide;
    item.read = read;
    check();  // a pick is never recorded past the deadline
    // From here on, a candidate sharing any of these terms is passed over.
    m_used.insert(combo.begin(), combo.end());
    m_counted_in.emplace_back(all_of, item.events);
    m_picked.push_back(std::move(item));
  }

  // True ends the pass.
  bool consider(const Candidate& cand) {
    // The limit is tested on entry, so the call after the last allowed pick is the one that ends
    // the pass.
    if (m_picked.size() >= m_rules.keep) return true;
    // Candidates with a question term are sorted first, so once a reply-only one is reached, the
    // rest are reply-only too and the pass can end.
    if (cand.other == 1 && m_own && m_rules.own != Own::with) return true;
    for (const std::size_t t : cand.combo) {
      if (m_used.count(t)) return false;
    }
    check();
    const auto words = words_of(cand.combo);
    std::vector<std::string> plain;
    for (const std::size_t t : cand.combo) plain.push_back(base::text::lower(m_terms[t]));
    const std::vector<std::string>* scopes = m_before ? m_before->find(_key(plain)) : nullptr;
    // The earlier telling is looked up by words and scope together: the same words told under
    // another scope still count as unasked.
    const bool is_unasked = !scopes || std::find(scopes->begin(), scopes->end(), m_scope) == scopes->end();
    Counts count;
    if (cand.is_wide) {
      consider_wide(cand, words, is_unasked, count);
    } else {
      consider_narrow(cand, words, is_unasked, count);
    }
    return false;
  }

  // Judges a frequent single term by its newest `scan` rows alone. With a scope, the asked kind
  // must turn up unless only status is wanted; without one, some telling row must be new to the
  // chat.
  void consider_wide(const Candidate& cand, const std::vector<std::u32string>& words, bool is_unasked, Counts& count) {
    if (!is_unasked) return;
    const Positions order = recent(cand.ids, m_rules.scan);
    std::set<std::string> fresh;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (is_check_due(i)) check();
      const auto got = tells(text(order[i]), words, m_rules.win);
      for (const auto& state : got) ++count[state];
      if (m_scope.empty() && std::any_of(got.begin(), got.end(), is_telling)) fresh.insert(address(order[i]));
    }
    if (!m_scope.empty() && !m_want.status_only && !has_asked_kind(count)) {
      m_is_miss = true;
      return;
    }
    if (m_scope.empty()) {
      if (fresh.empty()) {
        m_is_weak = true;
        return;
      }
      for (auto it = fresh.begin(); it != fresh.end();) {
        it = m_known.count(*it) ? fresh.erase(it) : std::next(it);
      }
      // All telling rows are known already: no flag is set, so this alone leads to "nothing-new",
      // not "weak-events".
      if (fresh.empty()) return;
    }
    const Events events = events_of(count);
    for (const auto& [others, told_there] : m_counted_in) {
      // Nothing is gained from a word whose rows all lie within an earlier pick with the same
      // event counts.
      if (includes_all(others, cand.ids) && told_there == events) return;
    }
    // No ids are given for a wide finding. `read` is set only when the scan stopped short: with
    // 900 rows and a scan of 300 it is 300, while the records still say 900.
    told(cand.combo, cand.ids, count, {}, true,
         order.size() < cand.ids.size() ? std::optional<std::size_t>(order.size()) : std::nullopt);
    m_own = m_own || cand.other == 0;
    // A scoped count shows no particular records, so it must not mark any as known.
    if (!m_scope.empty()) return;
    m_known.insert(fresh.begin(), fresh.end());
    m_now.insert(fresh.begin(), fresh.end());
  }

  // Judges a candidate of at most `hi` rows by reading them all. Rows the chat already knows still
  // count towards the events, but only unknown ones can make the finding telling.
  void consider_narrow(const Candidate& cand, const std::vector<std::u32string>& words, bool is_unasked,
                       Counts& count) {
    std::vector<std::string> addresses;
    for (const std::size_t n : cand.ids) addresses.push_back(address(n));
    const auto all_in = [&](const std::set<std::string>& seen) {
      return std::all_of(addresses.begin(), addresses.end(), [&](const std::string& a) { return seen.count(a) > 0; });
    };
    if (cand.other == 1 && all_in(m_known)) return;
    // Unlike the test before it, this one also stops question terms: records picked during this
    // call are not given twice.
    if (all_in(m_now)) return;
    bool is_any_telling = false;
    const Positions order = recent(cand.ids);
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (is_check_due(i)) check();
      const auto got = tells(text(order[i]), words, m_rules.win, m_rules.near);
      for (const auto& state : got) ++count[state];
      if (m_known.count(address(order[i]))) continue;
      const bool tells_wanted = std::any_of(got.begin(), got.end(), [&](const std::string& state) {
        // A weak state counts as telling when the question asks for that very kind.
        return is_telling(state) || std::find(m_want.kinds.begin(), m_want.kinds.end(), state) != m_want.kinds.end();
      });
      if (m_want.status_only || tells_wanted) is_any_telling = true;
    }
    // An asked kind not yet told for these words and scope is an answer in itself, so it passes
    // even if all its records are known.
    if (!(is_unasked && has_asked_kind(count))) {
      if (all_in(m_known)) return;
      if (m_rules.events == Telling::require && !is_any_telling) {
        m_is_weak = true;
        return;
      }
    }
    told(cand.combo, cand.ids, count, addresses, false, std::nullopt);
    m_own = m_own || cand.other == 0;
    m_known.insert(addresses.begin(), addresses.end());
    m_now.insert(addresses.begin(), addresses.end());
  }

  // These refer to the caller's arguments, which must outlive the object; `choose` meets this by
  // building and running it in one expression.
  const std::vector<std::string>& m_terms;
  std::size_t m_asked;
  const std::vector<index::Row>* m_rows;
  const KeyedRows* m_keyed;
  const ReadLow* m_read;
  std::size_t m_count;  // rows
  const Rules& m_rules;
  const hook::Clock& m_clock;
  double m_deadline;
  const std::set<std::string>& m_clash;
  const states::Wanted& m_want;
  const hook::Told* m_before;
  std::string m_scope;

  std::vector<std::u32string> m_low;                         // the terms, lower-cased
  std::unordered_map<std::size_t, std::u32string> m_texts;   // by row: its text as code points, once read
  std::vector<Positions> m_has;                              // per term: the rows it stands in as a whole word
  std::unordered_map<std::size_t, std::string> m_addresses;  // by row, made when first needed

  std::vector<Candidate> m_cands;
  // Counts the narrow candidates formed, not those picked.
  std::size_t m_narrow = 0;
  std::vector<FoundItem> m_picked;
  std::set<std::size_t> m_used;
  // Addresses the chat has covered before, joined by those picked in this call; m_now holds the
  // latter alone.
  std::set<std::string> m_known;
  std::set<std::string> m_now;
  // The ascending rows and the events of each pick, for the comparison in consider_wide.
  std::vector<std::pair<Positions, Events>> m_counted_in;
  bool m_own = false;
  bool m_is_weak = false;
  bool m_is_miss = false;
  bool m_is_too_many = false;  // a combination stood as whole words in more than `hi` records
};

}  // namespace

KeyedRows::KeyedRows(const std::vector<std::string>& terms, std::size_t budget_bytes, const hook::Clock& clock,
                     double deadline)
    : m_budget(budget_bytes), m_clock(clock), m_deadline(deadline), m_has(terms.size()) {
  // Empty terms keep their place, so that positions here match those in the query.
  m_words.reserve(terms.size());
  for (const auto& term : terms) m_words.push_back(base::text::lower(term));
}

// Stores each distinct text once and returns its number, counted from 0 by first appearance: A, B,
// A gives 0, 1, 0. Paths and sessions share the numbering.
std::uint32_t KeyedRows::name(std::string_view text) {
  const auto it = m_name_at.find(text);
  if (it != m_name_at.end()) return it->second;
  const auto at = static_cast<std::uint32_t>(m_names.size());
  m_names.emplace_back(text);
  m_name_at.emplace(m_names.back(), at);
  return at;
}

void KeyedRows::add(std::int64_t rowid, const index::RowView& row) {
  // Counts each row offered, kept or not, so offered() can be above zero while size() is 0.
  if (is_check_due(m_offered++)) hook::_in_time(m_clock, m_deadline);
  const std::size_t n = m_rows.size();
  bool is_hit = false;
  for (std::size_t t = 0; t < m_words.size(); ++t) {
    // An empty term would "stand" between any two non-word characters; the selection never
    // tests one.
    if (m_words[t].empty() || !_stands_whole(row.low, m_words[t])) continue;
    // `n` is the position the row will take below; it stays valid because one hit is enough for
    // the row to be kept.
    m_has[t].push_back(n);
    is_hit = true;
  }
  if (!is_hit) return;
  // Comparing with the last path first spares a lookup for runs of rows from one file. The
  // emptiness test covers the first row, when there is no name to compare with; the session line
  // below needs none, as the path is named by then.
  if (m_names.empty() || m_names[m_last_path] != row.path) m_last_path = name(row.path);
  if (m_names[m_last_session] != row.session) m_last_session = name(row.session);
  // Offsets are stored instead of views, since the joined strings may move as they grow. They must
  // be taken before the appends below.
  Kept kept{.rowid = rowid,
            .idx = row.idx,
            .sub = row.sub,
            .path = m_last_path,
            .session = m_last_session,
            .ts_size = static_cast<std::uint32_t>(row.ts.size()),
            .ts_at = m_stamps.size(),
            .low_at = m_lows.size()};
  m_stamps += row.ts;
  // The budget shrinks only by what is kept, so a small text may fit after a large one did not: of
  // 60, 50 and 30 bytes with a budget of 100, the 50 is left out. The second test keeps the 32-bit
  // size from being cut off.
  if (row.low.size() <= m_budget && row.low.size() <= std::numeric_limits<std::uint32_t>::max()) {
    m_budget -= row.low.size();
    kept.low_size = static_cast<std::uint32_t>(row.low.size());
    m_lows += row.low;
  }  // else read again if the selection comes to read it
  m_rows.push_back(kept);
}

// The views hold until the next add, which may move the strings behind them.
index::RowView KeyedRows::view(std::size_t n) const {
  const Kept& kept = m_rows[n];
  return index::RowView{m_names[kept.path],
                        kept.idx,
                        kept.sub,
                        std::string_view(m_stamps).substr(kept.ts_at, kept.ts_size),
                        m_names[kept.session],
                        std::string_view(m_lows).substr(kept.low_at, kept.low_size)};
}

// `days`, `read` and `wide` appear only when they apply, whereas `ids` is always written, as an
// empty list for a wide finding.
base::json::Value to_json(const FoundItem& item) {
  base::json::Value out = base::json::Value::object();
  base::json::Array words(item.words.begin(), item.words.end());
  out.set("words", std::move(words));
  out.set("records", item.records);
  out.set("chats", item.chats);
  base::json::Value events = base::json::Value::object();
  for (const auto& [state, n] : item.events) events.set(state, n);
  out.set("events", std::move(events));
  if (item.days) out.set("days", base::json::Array{(*item.days)[0], (*item.days)[1]});
  if (item.read) out.set("read", *item.read);
  out.set("ids", base::json::Array(item.ids.begin(), item.ids.end()));
  if (item.wide) out.set("wide", true);
  return out;
}

Choice choose(const HintQuery& query, const std::vector<index::Row>& rows, const ChatHintState& chat,
              const std::set<std::string>& clash) {
  return Selection(query, &rows, nullptr, nullptr, chat, clash).run();
}

Choice choose(const HintQuery& query, const KeyedRows& keyed, const ReadLow& read, const ChatHintState& chat,
              const std::set<std::string>& clash) {
  // `read` is called while the selection runs, so the index behind it must stay open until this
  // returns.
  return Selection(query, nullptr, &keyed, &read, chat, clash).run();
}

}  // namespace core::hint
