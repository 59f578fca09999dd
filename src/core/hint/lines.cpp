// core/hint/lines.cpp
#include "core/hint/lines.hpp"

#include <algorithm>
#include <iterator>

#include "base/percent_format.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/hint/hint_texts.hpp"
#include "core/hint/states.hpp"
#include "core/stamps/time_stamps.hpp"
#include "core/talks/secrets.hpp"

namespace core::hint {

namespace {

using base::json::Value;

// The separators of a description and of its list of states.
constexpr std::string_view PARTS = " \u00B7 ";
constexpr std::string_view STATE_SEPARATOR = ", ";
// Appended after the cut, so a shortened word comes out one character longer than SPAN_MAX.
constexpr std::string_view CUT = "\u2026";

// The text elements of a finding's `words`, in order; none when it is not a list.
std::vector<std::string> words_of(const Value& found) {
  std::vector<std::string> words;
  if (const auto* list = found.array_at("words")) {
    for (const Value& word : *list) {
      // Elements that are not text are skipped one by one, so a mixed list still gives its text
      // words, while _to_run demands that every element qualifies.
      if (word.is_string()) words.push_back(word.as_string());
    }
  }
  return words;
}

// An integer above 0 (of any size); booleans and fractions are no integers.
bool is_positive(const Value& value) {
  if (!value.is_int()) return false;
  // The decimal text is examined instead of a machine integer, so a count too big for 64 bits
  // cannot overflow here.
  const std::string digits = value.int_text();
  return digits != "0" && digits.front() != '-';
}

bool is_not_negative(const Value& value) { return value.is_int() && value.int_text().front() != '-'; }

// Orders two positive integers of any size: more digits is more, else the digits decide.
bool is_greater(const Value& a, const Value& b) {
  const std::string x = a.int_text();
  const std::string y = b.int_text();
  if (x.size() != y.size()) return x.size() > y.size();
  // With equal lengths and no sign, comparing characters is comparing numbers: "120" beats "95" by
  // length, "95" beats "87" at its first digit. A negative number would break this, so both must
  // have passed is_positive.
  return x > y;
}

bool is_weak(const std::string& state) {
  return std::find(states::WEAK.begin(), states::WEAK.end(), state) != states::WEAK.end();
}

std::size_t place_of(const std::string& state) {
  // A state that is not in the table gets the table's size, and so sorts after the listed ones
  // when counts are equal.
  return static_cast<std::size_t>(std::find(states::STATES.begin(), states::STATES.end(), state) -
                                  states::STATES.begin());
}

const std::string& label_of(const std::string& state, std::string_view language) {
  // Both lookups throw on an unknown key. The state is known to be there because _states_of keeps
  // only states that LABELS contains.
  return states::LABELS.at(state).at(std::string(language));
}

// The caller must have checked that these bytes exist and are ASCII digits. For "2025-03-04", at 5
// and count 2 read "03" and give 3.
int digits_at(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

// The first character comes from a narrower set than the rest: a hyphen, colon or plus may follow
// but not lead, so "--all" does not match while "a--all" does.
const base::regex::Regex NAMED(base::regex::ON_FIRST_USE, R"([\w./@][\w.\-/:@+]{0,79}\Z)");
// Without the ASCII flag \d would also accept digits of other scripts, which digits_at cannot turn
// into numbers.
const base::regex::Regex _DATE(base::regex::ON_FIRST_USE, R"(\d{4}-\d{2}-\d{2})", base::regex::ASCII);

std::string counted(std::string_view language, std::int64_t records) {
  if (language == "ru") {
    // Python's modulo: never negative for a positive divisor.
    const std::int64_t ones = ((records % 10) + 10) % 10;
    const std::int64_t tens = ((records % 100) + 100) % 100;
    // This form stays for endings 0 and 5 to 9 and for 11 to 14. So 21 (ones 1, tens 21) takes the
    // first branch below and 22 the second, but 111 (tens 11) and 112 (tens 12) keep this word.
    std::string_view word = "записей";
    if (ones == 1 && tens != 11) {
      word = "запись";
    } else if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14)) {
      word = "записи";
    }
    return base::percent_format("%d %s", {records, word});
  }
  return base::percent_format("%d record%s", {records, records == 1 ? "" : "s"});
}

std::string spanned(std::string_view language, std::string_view first, std::string_view last) {
  if (language != "ru") {
    if (first == last) return std::string(first);
    return base::percent_format("%s..%s", {first, last});
  }
  // Reorders by fixed positions: "2025-03-04" gives "04", "03" and "2025", hence "04.03.2025".
  const auto dotted = [](std::string_view day) {
    return base::percent_format(
        "%s.%s.%s", {base::text::slice(day, 8, 10), base::text::slice(day, 5, 7), base::text::slice(day, 0, 4)});
  };
  if (first == last) return dotted(first);
  std::string from = dotted(first);
  // Within one year the first day loses its year: "01.03.2025" is cut to its first five
  // characters, "01.03", and only the last day shows 2025.
  if (base::text::slice(first, 0, 4) == base::text::slice(last, 0, 4)) {
    from = std::string(base::text::slice(from, 0, 5));
  }
  return base::percent_format("%s\u2013%s", {from, dotted(last)});
}

bool _is_day(std::string_view day) {
  // The engine refuses texts that are not valid UTF-8; such a text is no day either.
  if (!base::text::is_valid_utf8(day)) return false;
  const base::regex::Subject subject(day);
  // The full match must come before digits_at: it proves the text is exactly ten ASCII bytes, so
  // the fixed offsets below stay in range.
  if (!_DATE.fullmatch(subject)) return false;
  const int year = digits_at(day, 0, 4);
  const int month = digits_at(day, 5, 2);
  const int date = digits_at(day, 8, 2);
  // The pattern checks only the shape, so "2025-02-30" gets this far and is refused here.
  return stamps::is_real_date(year, month, date);
}

bool _is_day(const Value& day) { return day.is_string() && _is_day(std::string_view(day.as_string())); }

StatesOf _states_of(const Value& found, const std::vector<std::string>& kinds) {
  StatesOf out;
  if (const Value* events = found.object_at("events")) {
    for (const auto& [state, count] : events->as_object()) {
      // The LABELS test is also what lets label_of look up a counted state without throwing.
      if (state == "status" || !states::LABELS.contains(state) || !is_positive(count)) continue;
      out.counts.set(state, count);
    }
  }
  std::vector<std::string> order;
  for (const auto& member : out.counts) order.push_back(member.key);
  // Counts 5, 12 and 5 come out as 12 first, then the two fives in table order. Both directions
  // are tested before the tie-break, because is_greater is false for equal counts too.
  std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
    const Value& x = *out.counts.find(a);
    const Value& y = *out.counts.find(b);
    if (is_greater(x, y)) return true;
    if (is_greater(y, x)) return false;
    return place_of(a) < place_of(b);
  });
  std::vector<std::string> first;
  for (const std::string& kind : kinds) {
    // A state asked twice is taken once, and an asked state without a count is dropped.
    if (out.counts.contains(kind) && std::find(first.begin(), first.end(), kind) == first.end()) {
      first.push_back(kind);
    }
  }
  out.main = first;
  for (const std::string& state : order) {
    // Asked states are already in main, even weak ones, so skipping them here keeps each state
    // from being listed twice.
    if (std::find(first.begin(), first.end(), state) != first.end()) continue;
    (is_weak(state) ? out.side : out.main).push_back(state);
  }
  return out;
}

std::string described(std::string_view language, const Value& found, const std::vector<std::string>& kinds) {
  const auto table = texts(language);
  std::vector<std::string> parts;
  const auto* days = found.array_at("days");
  // Both days must be real dates before spanned slices them, since it checks nothing itself. One
  // bad day drops the whole span.
  if (days != nullptr && days->size() == 2 && _is_day((*days)[0]) && _is_day((*days)[1])) {
    parts.push_back(spanned(language, (*days)[0].as_string(), (*days)[1].as_string()));
  }
  const Value* read = found.find("read");
  if (read != nullptr && is_positive(*read)) {
    parts.push_back(base::percent_format(table->text("read"), {base::PercentArg::integer(*read)}));
  }
  const StatesOf states_of = _states_of(found, kinds);
  const Value* records = found.find("records");
  // Zero is allowed here, unlike for "read" above, so a finding with no records can still say so.
  if (states_of.counts.empty() && records != nullptr && is_not_negative(*records)) {
    parts.push_back(base::percent_format(table->text("records"), {base::PercentArg::integer(*records)}));
  }
  if (!states_of.main.empty() || !states_of.side.empty()) {
    std::vector<std::string> named;
    for (const auto* group : {&states_of.main, &states_of.side}) {
      for (const std::string& state : *group) {
        // The find cannot come back empty, as both groups are filled only from keys of counts.
        named.push_back(base::percent_format(
            "%s %d", {label_of(state, language), base::PercentArg::integer(*states_of.counts.find(state))}));
      }
    }
    parts.push_back(table->text("events") + base::text::join(named, STATE_SEPARATOR));
  }
  return base::text::join(parts, PARTS);
}

std::string _line(std::string_view language, const Value& found, const std::vector<std::string>& kinds) {
  const auto table = texts(language);
  std::string line = base::percent_format(table->text("found"), {base::text::join(words_of(found), " ")});
  const std::string description = described(language, found, kinds);
  if (!description.empty()) line += table->text("then") + description;
  return line;
}

std::vector<std::string> _to_run(std::string_view language, const Value& shown, const std::vector<std::string>& kinds,
                                 WithMaps with_maps) {
  const auto table = texts(language);
  const auto is_named = [](const Value& word) {
    if (!word.is_string() || !base::text::is_valid_utf8(word.as_string())) return false;
    const base::regex::Subject subject(word.as_string());
    return NAMED.match(subject).has_value();
  };
  const Value* item = nullptr;
  if (shown.is_array()) {
    for (const Value& candidate : shown.as_array()) {
      const auto* words = candidate.array_at("words");
      // The emptiness test is needed because all_of is true for an empty list, which would give
      // command lines without a name.
      if (words != nullptr && !words->empty() && std::all_of(words->begin(), words->end(), is_named)) {
        // Points into `shown` itself, which outlives its use here; no copy is made.
        item = &candidate;
        break;
      }
    }
  }
  std::vector<std::string> lines;
  if (item == nullptr) {
    lines.push_back(table->text("list"));
    lines.push_back(table->text("find"));
    if (with_maps == WithMaps::yes) lines.push_back(table->text("maps-find"));
    return lines;
  }
  const StatesOf states_of = _states_of(*item, kinds);
  std::string state;
  if (!states_of.main.empty()) {
    // The blank travels with the label, so an item without states adds nothing to the list line.
    state = " " + label_of(states_of.main.front(), language);
  } else if (!states_of.side.empty()) {
    state = " " + label_of(states_of.side.front(), language);
  }
  const std::string name = base::text::join(words_of(*item), " ");
  lines.push_back(base::percent_format(table->text("list-of"), {name, state}));
  lines.push_back(base::percent_format(table->text("find-of"), {name}));
  if (with_maps == WithMaps::yes) {
    lines.push_back(base::percent_format(table->text("maps-find-of"), {name, name}));
  }
  return lines;
}

std::string _shown(std::string_view word, const std::string& secrets) {
  // Bounds the work on a huge word before the masking runs over it.
  const std::string_view head = base::text::first_code_points(word, SHOWN_READ);
  std::string printable;
  for (std::size_t i = 0; i < head.size();) {
    const auto cp = base::text::code_point_at(head, i);
    // A lone surrogate or a stray byte is no printable character either, so what is left is
    // valid UTF-8.
    if (base::text::is_printable(cp.value)) printable.append(head.substr(i, cp.size_bytes));
    i += cp.size_bytes;
  }
  // Masking precedes the cut, so the rules see a secret whole rather than a piece they might not
  // recognise.
  std::string text = talks::mask_secrets(printable, secrets);
  if (base::text::length(text) > SPAN_MAX) {
    text = std::string(base::text::first_code_points(text, SPAN_MAX));
    text += CUT;
  }
  return talks::mask_listed(text, secrets);
}

}  // namespace core::hint
