// core/search/findings.hpp
//
// What happens to findings between the search and the person: which of many are listed
// (balance), why there are none (diagnose), and their printing as lines or as one JSON object,
// the one place where chat texts leave the search commands, masked and cut.
// The search itself is core/search/search.hpp's; the message texts core/search/texts.hpp's.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/search/search.hpp"
#include "core/talks/record.hpp"

namespace core::search {

// The kinds that take turns in a balanced choice; command output ("result") is apart.
inline constexpr std::string_view KIND_ORDER[] = {"speech", "command", "edit", "retelling"};

// The share of command output among all findings above which the summary advises --no-out.
inline constexpr double RESULT_SHARE = 0.3;

// Characters of a text in the JSON form before it is cut.
inline constexpr std::size_t JSON_TEXT_LIMIT = 500;

// Word -> count, in the order of the query, each word once.
using WordCounts = std::vector<std::pair<std::string, std::int64_t>>;

// The findings to list out of `hits` (newest first). Up to `limit` of them: command output at
// most a quarter of the limit (at least one) while other findings fill the rest, the other
// kinds in turns, the choice newest first. `limit` <= 0 or no more hits than it: the hits as
// they are, but a negative limit -n drops the last n.
std::vector<talks::Record> balance(const std::vector<talks::Record>& hits, std::int64_t limit);
// The places in `hits` of the findings balance() lists, in its order.
std::vector<std::size_t> balanced(const std::vector<talks::Record>& hits, std::int64_t limit);

// For each wanted word or phrase of `query`, how many records search() finds for it alone with
// `kw`. Throws what search() throws.
WordCounts diagnose(std::string_view query, const SearchOptions& kw);

struct PrintOptions {
  bool as_json = false;
  std::size_t width = 200;                          // the text line of a finding, in characters
  bool outcomes = false;                            // each command with its output (text form)
  std::optional<std::vector<std::string>> roots;    // for the outcome lookup and the ids
  bool raw = false;                                 // texts unmasked
  std::optional<std::vector<talks::Record>> shown;  // the rows to print; none: all hits
  bool full = false;                                // no text is cut
  std::optional<std::int64_t> total;                // the number of all findings
  std::optional<WordCounts> diagnosis;              // word -> count within the filters
  std::optional<WordCounts> outside;                // missing word -> count without them
  std::optional<Coverage> unread;                   // the index coverage
  // Every journal of the archive as the answer saw it, for the journal ids that must be
  // printed longer because two journals share their first digits; none: listed anew.
  std::optional<std::vector<std::string>> journals;
  // The ids the index keeps for `journals`, one for each in their order, "" where it keeps
  // none; empty: every id is worked out from its path.
  std::vector<std::string> journal_ids;
};

// The rules that mask the printed texts, compiled on a thread of its own from construction
// on, while the caller searches: print_hits then finds them ready instead of compiling them
// first (a millisecond or so). With raw texts, or when no thread can be had, nothing starts
// and the first masking compiles them as before. The thread is joined when the object goes.
class MaskingWarmUp {
 public:
  enum class Texts { masked, raw };
  explicit MaskingWarmUp(Texts texts);

 private:
  std::jthread m_thread;
};

class PrintAhead;

// Prints the findings to standard output: the JSON object, or for each row its head, text and
// outcome lines and then a count or summary; with no rows "nothing found" and the diagnosis.
// A command whose journal can no longer be read gets the unknown outcome (told on standard
// error); any other error ends the output where it happened.
void print_hits(const std::vector<talks::Record>& hits, const PrintOptions& options);
// The same with the parts made ahead in `ahead`, which was made for these `hits` and `options`.
void print_hits(const std::vector<talks::Record>& hits, const PrintOptions& options, PrintAhead& ahead);

// What the printing reads of every finding rather than of the shown ones, the journal-id
// prefixes shared among the journals and the findings and the summary of the findings, and
// the journal ids and masked texts of the shown rows: made on threads of their own from construction on, so
// that a caller with work left before print_hits (the shown texts to fetch) finds them ready
// instead of waiting for them after the masking. It keeps a copy of the journals, journal_ids
// and roots of `options`, taken at construction, for its threads; until print_hits has used it,
// or it goes, it reads `hits` and the shown rows: they must stay in place and unchanged
// meanwhile (but see Texts::filled_later), while the members of `options` that print_hits
// alone reads may still be set. Errors of the making are thrown by
// print_hits where it needs the part, as without it. The threads are joined when it goes.
class PrintAhead {
 public:
  enum class Texts {
    filled,        // the texts of the shown rows are in place: print_hits masks them
    filled_later,  // they are filled in afterwards, in the order of the rows (texts_ready)
  };
  // The shown rows are options.shown, or `hits` without it; options.as_json, options.total,
  // options.full, options.width and options.raw are read here, so they must be set before.
  PrintAhead(const std::vector<talks::Record>& hits, const PrintOptions& options, Texts texts);
  PrintAhead(const PrintAhead&) = delete;
  PrintAhead& operator=(const PrintAhead&) = delete;
  ~PrintAhead();

  // With Texts::filled_later: the texts of the first `count` shown rows are in place and stay
  // as they are, so their masking may begin. print_hits counts them all in place.
  void texts_ready(std::size_t count);

 private:
  struct Parts;
  std::unique_ptr<Parts> m_parts;
  friend void print_hits(const std::vector<talks::Record>& hits, const PrintOptions& options, PrintAhead& ahead);
};

}  // namespace core::search
