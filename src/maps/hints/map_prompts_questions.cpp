#include "maps/hints/map_prompts_questions.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "maps/hints/map_prompts_cleaning.hpp"
#include "maps/hints/map_prompts_reading.hpp"

namespace maps::hints::map_prompts {
namespace {

using base::json::Value;

// A negation before a write verb spans at most three words and is followed by at most two more.
constexpr int NEGATION_WORDS = 5;
// How many words after a write verb the map word must come within.
constexpr int OBJECT_WORDS = 6;

// The write verbs: Russian imperatives and first-person plural forms of nine verbs, and eight
// English verbs.
const WordSet VERB_WORDS{
    U"запиши",   U"запишите", U"запишем",    U"впиши",        U"впишите",     U"впишем",   U"внеси",    U"внесите",
    U"внесём",   U"внесем",   U"зафиксируй", U"зафиксируйте", U"зафиксируем", U"занеси",   U"занесите", U"занесём",
    U"занесем",  U"сохрани",  U"сохраните",  U"сохраним",     U"добавь",      U"добавьте", U"добавим",  U"отметь",
    U"отметьте", U"отметим",  U"обнови",     U"обновите",     U"обновим",     U"record",   U"save",     U"add",
    U"note",     U"write",    U"put",        U"log",          U"update"};
// The words of condition or delay that take back a request when they follow its map word.
const WordSet THEN_WORDS{U"когда", U"если", U"потом", U"позже", U"when", U"if", U"after", U"once", U"later"};
const WordSet LATER_WORDS{U"когда", U"если",  U"потом", U"позже", U"позднее", U"when",
                          U"if",    U"after", U"later", U"once",  U"someday", U"eventually"};
const WordSet DECIDED_WORDS{U"отказались", U"отказываемся", U"отказался", U"отказалась", U"отказываюсь",
                            U"отклоняем",  U"отклонили",    U"отклонил",  U"отклонила",  U"отклонено",
                            U"отклонена",  U"отклоняется",  U"отклоняю",  U"отложим",    U"откладываем",
                            U"отложили",   U"решили",       U"решено",    U"принимаем",  U"приняли",
                            U"выбираем",   U"выбрали",      U"выводим",   U"вывели",     U"postpone"};
constexpr std::u32string_view DEAD_END_LEAD = U"тупик";
// The map words: the case forms of карта, атлас, план, факт and журнал, and map, maps, atlas,
// journal; "fact map" and "plan map" begin with a lead.
const WordSet MAP_WORDS{U"карт",    U"карта",   U"карты",    U"карту",  U"карте",  U"картой", U"картою",
                        U"картам",  U"картами", U"картах",   U"атлас",  U"атласа", U"атласе", U"атласу",
                        U"атласом", U"план",    U"плана",    U"плане",  U"плану",  U"планы",  U"планом",
                        U"планов",  U"планам",  U"планах",   U"факт",   U"факта",  U"факты",  U"факту",
                        U"факте",   U"фактом",  U"фактов",   U"фактам", U"фактах", U"журнал", U"журнала",
                        U"журнале", U"журналу", U"журналом", U"map",    U"maps",   U"atlas",  U"journal"};
const WordSet OBJECT_LEADS{U"fact", U"plan"};
// The first words of the decision phrases of several words, as decision_phrase reads them.
const WordSet DECISION_LEADS{U"не",    U"больше", U"we",   U"let", U"lets", U"put",
                             U"ruled", U"did",    U"didn", U"no",  U"dead", U"deadend"};

// Where the write verb that is the word `key` ends; npos: none there.
std::size_t verb_at(const Key& key) {
  return !key.hyphen && VERB_WORDS.contains(key) ? key.end : std::string_view::npos;
}

// The bytes of the shortest write verbs (add, put, log): a shorter text holds none.
constexpr std::size_t VERB_BYTES_MIN = 3;

// Whether a write verb stands anywhere in `text`.
bool holds_verb(std::string_view text) {
  bool found = false;
  each_word_start(text, 0, text.size(), [&](std::size_t at, base::text::CodePoint, std::uint8_t kinds, const auto&) {
    if ((kinds & MAY_WRITE) == 0 || verb_at(key_at(text, at, text.size())) == std::string_view::npos)
      return std::size_t{0};
    found = true;
    return STOP;
  });
  return found;
}

constexpr std::size_t NONE = std::string_view::npos;

std::size_t first_of(std::initializer_list<std::size_t> ends) {
  for (const std::size_t e : ends) {
    if (e != NONE) return e;
  }
  return NONE;
}

// Where the decision phrase of several words that starts with `key` ends; npos: none.
std::size_t decision_phrase(std::string_view text, const Key& key, std::size_t end) {
  const auto after = [&](const std::optional<Key>& k) { return k ? k->end : end; };
  if (is_word(key, U"не")) {
    const std::optional<Key> next = spaced_word(text, key.end, end);
    return first_of({last_of(next, {U"будем"}), last_from(next, U"сработал"), last_from(next, U"помогл")});
  }
  if (is_word(key, U"больше")) {
    const std::optional<Key> no = spaced_word(text, key.end, end);
    if (!is_word(no, U"не")) return NONE;
    return last_of(spaced_word(text, no->end, end), {U"делаем", U"используем", U"ставим", U"трогаем"});
  }
  if (is_word(key, U"we")) {
    const std::optional<Key> next = spaced_word(text, key.end, end);
    if (const std::size_t e = last_of(next, {U"decided", U"rejected", U"chose", U"dropped", U"abandoned"}); e != NONE)
      return e;
    if (is_word(next, U"gave")) return last_of(spaced_word(text, next->end, end), {U"up"});
    if (is_word(next, U"won")) return last_of(quoted_word(text, next->end, end), {U"t"});
    if (is_word(next, U"will")) return last_of(spaced_word(text, next->end, end), {U"not"});
    const std::optional<Key> ll = quoted_word(text, key.end, end);
    if (is_word(ll, U"ll")) return last_of(spaced_word(text, ll->end, end), {U"not"});
    return NONE;
  }
  if (is_word(key, U"let") || is_word(key, U"lets")) {
    std::optional<Key> s = key;
    if (is_word(key, U"let")) {
      s = quoted_word(text, key.end, end);
      if (!is_word(s, U"s")) return NONE;
    }
    return last_of(spaced_word(text, after(s), end), {U"not", U"drop", U"skip", U"postpone"});
  }
  if (is_word(key, U"put")) {
    std::optional<Key> next = spaced_word(text, key.end, end);
    if (is_word(next, U"it") || is_word(next, U"this")) {
      const std::optional<Key> on = spaced_word(text, next->end, end);
      if (is_word(on, U"on")) {
        if (const std::size_t e = last_of(spaced_word(text, on->end, end), {U"hold"}); e != NONE) return e;
      }
    }
    if (!is_word(next, U"on")) return NONE;
    return last_of(spaced_word(text, next->end, end), {U"hold"});
  }
  if (is_word(key, U"ruled")) return last_of(spaced_word(text, key.end, end), {U"out"});
  if (is_word(key, U"did")) {
    const std::optional<Key> no = spaced_word(text, key.end, end);
    if (!is_word(no, U"not")) return NONE;
    return last_of(spaced_word(text, no->end, end), {U"work", U"help"});
  }
  if (is_word(key, U"didn")) {
    const std::optional<Key> t = quoted_word(text, key.end, end);
    if (!is_word(t, U"t")) return NONE;
    return last_of(spaced_word(text, t->end, end), {U"work", U"help"});
  }
  if (is_word(key, U"no")) {
    const std::optional<Key> longer = spaced_word(text, key.end, end);
    if (!is_word(longer, U"longer")) return NONE;
    return last_of(spaced_word(text, longer->end, end), {U"use", U"do", U"need"});
  }
  if (is_word(key, U"dead")) {
    // dead[\s-]?end: at most one blank or hyphen between the two words
    if (key.end >= end) return NONE;
    const base::text::CodePoint c = decode_at(text, key.end);
    if (!is_blank(c.value) && c.value != '-') return NONE;
    const std::size_t next = key.end + c.size_bytes;
    if (next >= end || !is_word_char(decode_at(text, next).value)) return NONE;
    return last_of(key_at(text, next, end), {U"end"});
  }
  if (is_word(key, U"deadend")) return key.hyphen ? NONE : key.end;
  return NONE;
}

// Where a decision phrase that starts with the word `key` ends; npos: none there.
std::size_t decision_at(std::string_view text, const Key& key, std::size_t end) {
  if (!key.hyphen && DECIDED_WORDS.contains(key)) return key.end;
  if (key.begins_with(pack_of(DEAD_END_LEAD), DEAD_END_LEAD.size())) return key.hyphen ? NONE : key.end;
  if (!DECISION_LEADS.contains(key)) return NONE;
  return decision_phrase(text, key, end);
}

// Whether a word of condition or delay follows `at` within `end`: white space, at most one
// comma, white space, then когда, если, после того, как только, потом, позже, when, if, after,
// once, as soon as or later, standing whole.
bool then_follows(std::string_view text, std::size_t at, std::size_t end) {
  at = after_space(text, at, end);
  if (at < end && text[at] == ',') at = after_space(text, at + 1, end);
  if (at >= end || !is_word_char(decode_at(text, at).value)) return false;
  const Key key = key_at(text, at, end);
  if (!key.hyphen && THEN_WORDS.contains(key)) return true;
  if (is_word(key, U"после")) return last_of(spaced_word(text, key.end, end), {U"того"}) != NONE;
  if (is_word(key, U"как")) return last_of(spaced_word(text, key.end, end), {U"только"}) != NONE;
  if (!is_word(key, U"as")) return false;
  const std::optional<Key> soon = spaced_word(text, key.end, end);
  return is_word(soon, U"soon") && last_of(spaced_word(text, soon->end, end), {U"as"}) != NONE;
}

// Where a word of condition or delay that starts with the word `key` ends; npos: none there.
std::size_t later_at(std::string_view text, const Key& key, std::size_t end) {
  if (!key.hyphen && LATER_WORDS.contains(key)) return key.end;
  if (is_word(key, U"когда") && key.hyphen && key.end + 1 < end) {
    return last_of(key_at(text, key.end + 1, end), {U"нибудь"});  // когда-нибудь
  }
  if (is_word(key, U"после")) return last_of(spaced_word(text, key.end, end), {U"того"});
  if (is_word(key, U"в")) return last_of(spaced_word(text, key.end, end), {U"будущем"});
  if (is_word(key, U"как")) return last_of(spaced_word(text, key.end, end), {U"только"});
  return std::string_view::npos;
}

// Whether the text of [begin, start) ends with a negation (DECIDED_NOT): with trailing white
// space removed, it ends with "не", "not" or "never" as a word of its own (every longer form of
// the pattern ends with "не" after white space).
bool ends_negated(std::string_view text, std::size_t begin, std::size_t start) {
  const std::size_t trimmed = before_space(text, start, begin);
  std::array<char32_t, 5> tail{};          // the last letters, lower-cased, last first
  std::array<std::size_t, 5> starts_at{};  // where each of them starts
  std::size_t letters = 0;
  for (std::size_t at = trimmed; at > begin && letters < tail.size();) {
    const base::text::CodePoint c = decode_before(text, at);
    const int index = letter_index(c.value);
    if (index < 0) break;
    at -= c.size_bytes;
    tail[letters] = static_cast<char32_t>(index);
    starts_at[letters++] = at;
  }
  for (const std::u32string_view word :
       {std::u32string_view(U"не"), std::u32string_view(U"not"), std::u32string_view(U"never")}) {
    if (letters < word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) {
      same = tail[i] == static_cast<char32_t>(letter_index(word[word.size() - 1 - i]));
    }
    if (!same) continue;
    const std::size_t at = starts_at[word.size() - 1];
    if (at == begin) return true;
    const char32_t before = decode_before(text, at).value;
    if (!is_word_char(before) && before != '-') return true;
  }
  return false;
}

// Whether the text of [begin, start) ends with a negation and at most two more words
// (WRITE_NOT: не, не надо / нужно / стоит, нельзя, don't, do not, never, no need to), read word
// by word in its last NEGATION_WORDS words.
bool write_negated(std::string_view text, std::size_t begin, std::size_t start) {
  const std::size_t trimmed = before_space(text, start, begin);
  // After a negation ending at `e`: nothing, or white space and at most two more words.
  const auto rest_is_short = [&](std::size_t e) {
    if (e == trimmed) return true;
    if (!is_blank(decode_at(text, e).value)) return false;
    int words = 0;
    for (std::size_t at = after_space(text, e, trimmed); at < trimmed; at = after_space(text, at, trimmed)) {
      if (++words > 2) return false;
      while (at < trimmed && !is_blank(decode_at(text, at).value)) at += decode_at(text, at).size_bytes;
    }
    return true;
  };
  // The word after white space from `at`, when there is white space and a word.
  const auto next_word = [&](std::size_t at) -> std::optional<Key> {
    const std::size_t next = after_space(text, at, trimmed);
    if (next == at || next >= trimmed) return std::nullopt;
    return key_at(text, next, trimmed);
  };
  const auto is = [](const std::optional<Key>& key, const Word& word) { return is_word(key, word); };
  // Whether a negation that starts from `from` (after white space or at `begin`) ends well.
  const auto negation_from = [&](std::size_t from) {
    bool found = false;
    each_word_start(text, from, trimmed, [&](std::size_t at, base::text::CodePoint, std::uint8_t kinds, const auto&) {
      if ((kinds & MAY_NEGATE) == 0) return std::size_t{0};
      const std::optional<Key> key = key_at(text, at, trimmed);
      // At most two ends: "не" alone and "не" with the word after it.
      std::array<std::size_t, 2> ends{};
      std::size_t count = 0;
      const auto push_back = [&](std::size_t e) { ends[count++] = e; };
      if (is(key, U"не")) {
        push_back(key->end);
        const std::optional<Key> then = next_word(key->end);
        if (is(then, U"надо") || is(then, U"нужно") || is(then, U"стоит")) push_back(then->end);
      }
      if (is(key, U"нельзя") || is(key, U"never") || is(key, U"dont")) push_back(key->end);
      if (is(key, U"don") && key->end < trimmed) {
        const std::size_t t = after_apostrophe(text, key->end);
        if (t > key->end && t < trimmed) {
          const Key tail = key_at(text, t, trimmed);
          if (is_word(tail, U"t")) push_back(tail.end);
        }
      }
      if (is(key, U"do")) {
        const std::optional<Key> then = next_word(key->end);
        if (is(then, U"not")) push_back(then->end);
      }
      if (is(key, U"no")) {
        const std::optional<Key> need = next_word(key->end);
        if (is(need, U"need")) {
          const std::optional<Key> to = next_word(need->end);
          if (is(to, U"to")) push_back(to->end);
        }
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (rest_is_short(ends[i])) {
          found = true;
          return STOP;
        }
      }
      return key->end;
    });
    return found;
  };
  // Most negations stand in the last word before the verb: that word is read first, and the
  // NEGATION_WORDS words only when it holds none (a negation found there is found in them too).
  std::size_t from = before_word(text, trimmed, begin);
  if (negation_from(from)) return true;
  const std::size_t near = from;
  for (int i = 1; i < NEGATION_WORDS && from > begin; ++i) {
    from = before_space(text, from, begin);
    from = before_word(text, from, begin);
  }
  return from < near && negation_from(from);
}

// The fewest bytes of a sentence that asks to write ("add map": a verb of three letters, a
// character between, a map word of three) and of one that states a decision ("deadend").
constexpr std::size_t REQUEST_BYTES_MIN = 7;
constexpr std::size_t DECISION_BYTES_MIN = 7;

bool decided(std::string_view prompt) {
  if (base::text::strip(prompt).empty()) return false;
  std::string head_kept, unpasted_kept, unquoted_kept;
  std::string_view text = readable_head(prompt, head_kept);
  if (may_hold_paste(text)) text = unpasted_kept = _unpasted(text);
  if (may_hold_quote(text)) {
    ShorterText out(unquoted_kept, text.size());
    unquote_into(text, out, [](std::string_view, const QuoteEnds&, ShorterText& kept) { kept.add(' '); });
    text = unquoted_kept;
  }
  bool found = false;
  SentenceMarks marks(text);
  std::size_t begin = 0;
  while (begin < text.size() && !found) {
    std::size_t end = marks.from(begin);
    if (end < text.size()) ++end;  // the sentence keeps its mark
    // A question ends in "?" before any white space; "?" ends a sentence, so only a sentence
    // whose mark is "?" does.
    if (end - begin >= DECISION_BYTES_MIN && text[end - 1] != '?') {
      std::size_t decisions_from = begin;  // the matches do not overlap
      each_word_start(text, begin, end, [&](std::size_t at, base::text::CodePoint, std::uint8_t kinds, const auto&) {
        // Every decision after a word of delay is put off: the sentence has no more to say.
        const bool may_delay = (kinds & MAY_DELAY) != 0;
        const bool may_decide = at >= decisions_from && (kinds & MAY_DECIDE) != 0;
        if (!may_delay && !may_decide) return std::size_t{0};
        const Key key = key_at(text, at, end);
        if (may_delay && later_at(text, key, end) != std::string_view::npos) return STOP;
        // The reading goes on after the word, whose end the key already tells.
        if (!may_decide) return key.end;
        const std::size_t phrase_end = decision_at(text, key, end);
        if (phrase_end == std::string_view::npos) return key.end;
        decisions_from = phrase_end;
        if (ends_negated(text, begin, at)) return std::size_t{0};
        found = true;
        return STOP;
      });
    }
    begin = end;
  }
  return found;
}

// The end of a map word (the case forms of карта, атлас, план, факт and журнал; map, maps,
// atlas, fact map, plan map, journal) that starts with the word `key`, and whether it goes on
// into the next white-space separated word; npos: none there.
struct MapWord {
  std::size_t end = std::string_view::npos;
  bool spaced = false;  // "fact map", "plan map"
};

MapWord map_word_at(std::string_view text, const Key& key, std::size_t end) {
  if (!key.hyphen && MAP_WORDS.contains(key)) return {key.end, false};
  if (!OBJECT_LEADS.contains(key)) return {};
  const std::optional<Key> map = spaced_word(text, key.end, end);
  if (map && is_word(map, U"map") && !map->hyphen) return {map->end, true};
  return {};
}

// A word that may be a write verb (its first two characters begin one), waiting for the first
// map word after it; whether it is one is read only once a map word comes, but for a verb inside
// a white-space separated word, which is read at once.
struct Verb {
  std::size_t start;
  std::size_t piece;     // the white-space separated word it stands in, counted from the sentence's start
  bool read = false;     // a write verb inside its white-space separated word
  bool goes_on = false;  // (read) that word goes on after the verb
};

// Whether a write verb of the sentence [begin, end) has its map word within the OBJECT_WORDS
// white-space separated words after it (the verb's own word counting as the first when it goes
// on after the verb), no negation before it and no word of condition or delay after the map word.
// The sentence is read once: each word's key is made at most once on the way, and the
// white-space separated words are counted as the reading goes, so the window after a verb needs
// no reading of its own. A verb's own key is made only when a map word follows it.
bool sentence_asks(std::string_view text, std::size_t begin, std::size_t end) {
  std::vector<Verb> waiting;  // in order; those before `first_waiting` are done
  std::size_t first_waiting = 0;
  // Whether the verbs that stand inside one white-space separated word, after its first
  // character, are negated: no negation inside that word counts for them (one would end right
  // before the verb, which then starts no word), and the words before it and how many follow a
  // negation there are the same for all of them, so that is asked once per word. Asked verb by
  // verb, a word of many verbs would be read again for each.
  std::size_t negated_piece = STOP;
  bool negated_inside = false;
  const auto inside = [&](const Verb& verb) {
    return verb.start > begin && !is_blank(decode_before(text, verb.start).value);
  };
  const auto negated = [&](const Verb& verb) {
    if (inside(verb)) {
      if (negated_piece != verb.piece) {
        negated_piece = verb.piece;
        negated_inside = write_negated(text, begin, verb.start);
      }
      return negated_inside;
    }
    return write_negated(text, begin, verb.start);
  };
  bool delayed = false;  // a word of delay was read: no later verb counts
  bool asks = false;
  each_word_start(
      text, begin, end, [&](std::size_t at, base::text::CodePoint, std::uint8_t kinds, const auto& pieces_at) {
        // Most words can begin no word of the patterns: they are passed first.
        if (!delayed && (kinds & (MAY_DELAY | MAY_WRITE | MAY_MAP)) == 0) return std::size_t{0};
        const std::size_t pieces = pieces_at();
        if (!waiting.empty()) {
          while (first_waiting < waiting.size() && pieces - waiting[first_waiting].piece > OBJECT_WORDS)
            ++first_waiting;
          if (first_waiting == waiting.size() || first_waiting > OBJECT_WORDS * 2) {  // the list stays short
            waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(first_waiting));
            first_waiting = 0;
          }
        }
        const bool may_wait = first_waiting < waiting.size();
        if (delayed && !may_wait) return STOP;
        // Every verb after a word of delay is put off; the verbs before it still look for their
        // map word.
        const bool may_delay = !delayed && (kinds & MAY_DELAY) != 0;
        const bool may_write = !delayed && (kinds & MAY_WRITE) != 0;
        const bool may_map = may_wait && (kinds & MAY_MAP) != 0;
        if (!may_delay && !may_write && !may_map) return std::size_t{0};
        std::size_t word_end = 0;
        if (may_delay || may_map) {
          const Key key = key_at(text, at, end);
          word_end = key.end;
          if (may_delay && later_at(text, key, end) != std::string_view::npos) {
            delayed = true;
          } else if (may_map) {
            const MapWord map = map_word_at(text, key, end);
            if (map.end != std::string_view::npos) {
              const std::size_t map_piece = pieces + (map.spaced ? 1 : 0);
              if (!then_follows(text, map.end, end)) {
                for (std::size_t i = first_waiting; i < waiting.size(); ++i) {
                  const Verb& verb = waiting[i];
                  if (map_piece - verb.piece > OBJECT_WORDS) continue;
                  bool goes_on = verb.goes_on;
                  if (verb.read) {
                    if (negated_piece == verb.piece && negated_inside) continue;  // known negated
                  } else {
                    const Key verb_key = key_at(text, verb.start, end);
                    if (verb_at(verb_key) == std::string_view::npos) continue;
                    goes_on = verb_key.end < end && !is_blank(decode_at(text, verb_key.end).value);
                  }
                  if (goes_on && map_piece - verb.piece == OBJECT_WORDS) continue;
                  if (!negated(verb)) {
                    asks = true;
                    return STOP;
                  }
                }
              }
              waiting.clear();
              first_waiting = 0;
            }
          }
        }
        if (may_write) {
          if (at == begin || is_blank(decode_before(text, at).value)) {
            waiting.push_back({at, pieces});
          } else {
            // The verbs inside one white-space separated word differ, for a map word after them,
            // only in whether the word goes on after them (their negation is the same): one of
            // each kind is kept, so that a word of many of them keeps no long list.
            const Key verb_key = key_at(text, at, end);
            word_end = verb_key.end;
            if (verb_at(verb_key) != std::string_view::npos) {
              const bool goes_on = verb_key.end < end && !is_blank(decode_at(text, verb_key.end).value);
              const bool kept = !waiting.empty() && waiting.back().read && waiting.back().piece == pieces &&
                                waiting.back().goes_on == goes_on;
              if (!kept) waiting.push_back({at, pieces, true, goes_on});
            }
          }
        }
        return word_end;
      });
  return asks;
}

bool asked(std::string_view prompt) {
  if (base::text::strip(prompt).empty()) return false;
  std::string head_kept, unquoted_kept;
  std::string_view text = readable_head(prompt, head_kept);
  if (may_hold_quote(text)) {
    ShorterText out(unquoted_kept, text.size());
    unquote_into(text, out, [](std::string_view span, const QuoteEnds& quote, ShorterText& kept) {
      const std::string_view inside =
          span.substr(quote.open.size(), span.size() - quote.open.size() - quote.close.size());
      if (inside.size() >= VERB_BYTES_MIN && holds_verb(inside)) {
        kept.add(' ');
        return;
      }
      kept.add(' ');
      kept.add(inside);
      kept.add(' ');
    });
    text = unquoted_kept;
  }
  bool found = false;
  SentenceMarks marks(text);
  std::size_t begin = 0;
  while (begin < text.size() && !found) {
    std::size_t end = marks.from(begin);
    found = end - begin >= REQUEST_BYTES_MIN && sentence_asks(text, begin, end);
    while (end < text.size() && is_decision_mark(text[end])) ++end;
    begin = end;
  }
  return found;
}

}  // namespace

bool says_decision(const Value& prompt) { return prompt.is_string() && decided(prompt.as_string()); }
bool says_decision(std::string_view prompt) { return decided(prompt); }
bool asks_to_write(const Value& prompt) { return prompt.is_string() && asked(prompt.as_string()); }
bool asks_to_write(std::string_view prompt) { return asked(prompt); }

}  // namespace maps::hints::map_prompts
