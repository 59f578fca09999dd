// core/hint/lines.hpp
//
// The hint's findings as the text handed to the assistant: one line per finding (its words,
// the span of its days, the records read, its record count and its states of work by
// category), the command lines after them, and the shown form of a word. Also the record
// count and the day span that `recall list` writes in its own lines.
// The head line and the order of the lines are the pipeline's; the texts are
// core/hint/hint_texts.hpp's.
//
// A finding is a JSON object read defensively: a field that is missing, or whose value is not
// of the kind a step needs, counts as absent and gives no text, never an error (a boolean is
// never an integer; integers of any size count). Nothing here keeps state or touches a file,
// except that _shown reads the user's secret list through the masking.
// `language` is "en" or "ru"; another language makes texts() throw std::out_of_range.
// Lengths and cuts count code points. The texts returned carry no line end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/regex.hpp"
#include "core/hint/question_terms.hpp"

namespace core::hint {

// The most characters of a word that _shown looks at.
inline constexpr std::size_t SHOWN_READ = SPAN_MAX * 100;

// "[\w./@][\w.\-/:@+]{0,79}\Z" from the start of a word (\w of every script): a word that a
// command line may name between double quotes, 1 to 80 characters, no blank, no quote.
extern const base::regex::Regex NAMED;
// Four, two and two ASCII digits joined by hyphens, matched against the whole text.
extern const base::regex::Regex _DATE;

// The number with its word: "1 record", "0 records"; in Russian "1 запись", "2 записи",
// "5 записей" (and 11-14 always "записей"). Any language but "ru" gives English.
std::string counted(std::string_view language, std::int64_t records);

// The span of two "YYYY-MM-DD" days: English "2025-03-01..2025-03-04", Russian
// "01.03–04.03.2025" (both years when they differ, "28.12.2024–03.01.2025"); one day alone
// when the two are equal. Neither day is checked.
std::string spanned(std::string_view language, std::string_view first, std::string_view last);

// True when `day` is a text of the form _DATE that names a real Gregorian date of the years 1
// to 9999. False for any other value.
bool _is_day(std::string_view day);
bool _is_day(const base::json::Value& day);
// Plain texts choose the text overload, not the JSON one.
inline bool _is_day(const char* day) { return _is_day(std::string_view(day)); }
inline bool _is_day(const std::string& day) { return _is_day(std::string_view(day)); }

// A finding's states of work, in the order its line shows them.
struct StatesOf {
  // State -> records: each entry of the finding's `events` whose state is a known one other
  // than "status" and whose count is an integer above 0, in the order of `events`.
  base::json::Object counts;
  // The asked states (`kinds`, in their order) that are counted, then the other strong
  // states by count, highest first, equal counts in the order of states::STATES.
  std::vector<std::string> main;
  // The weak states that were not asked, in the same order.
  std::vector<std::string> side;
};
StatesOf _states_of(const base::json::Value& found, const std::vector<std::string>& kinds = {});

// The description of a finding: its day span, the latest records read, its record count (only
// when no state is counted) and its states, joined by " · "; empty when there is none.
std::string described(std::string_view language, const base::json::Value& found,
                      const std::vector<std::string>& kinds = {});

// The line of a finding: its words in quotes ("backup" or «backup»), then " - " (" — ") and
// the description when there is one.
std::string _line(std::string_view language, const base::json::Value& found,
                  const std::vector<std::string>& kinds = {});

enum class WithMaps { no, yes };

// The command lines after the findings, each beginning with three blanks: `recall list` and
// `find` for the first item of `shown` whose words NAMED all match (the list line ending with
// the label of its first state, when it has one), and with WithMaps::yes the maps search too;
// the fixed example lines when no item qualifies. `shown` is the list of shown items; any
// other value holds none.
std::vector<std::string> _to_run(std::string_view language, const base::json::Value& shown,
                                 const std::vector<std::string>& kinds = {}, WithMaps with_maps = WithMaps::no);

// `word` as it may be shown: of its first SHOWN_READ characters only the printable ones (a
// blank stays, tabs and line ends go), secrets masked by the rules and the list in the file
// `secrets` (empty: the default list), cut to SPAN_MAX characters with "…" added when longer,
// and the listed secrets masked again, also one the cut left only a part of. Throws only what
// the masking throws.
std::string _shown(std::string_view word, const std::string& secrets);

}  // namespace core::hint
