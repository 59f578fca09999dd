// core/search/texts.hpp
//
// What the search commands say, in English or Russian: their message table and the lookup of a
// message in the configured language, the words that label a record's kind and origin, the
// one-line shortening of a text, the counts of findings by kind, source and month, and the two
// environment variables that replace the index path and the archive folders.
// Printing findings and running the commands is the search commands' own; the shown kind is
// core/search/query.hpp's, local days core/stamps/time_stamps.hpp's.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/bilingual.hpp"
#include "base/json_value.hpp"
#include "core/talks/record.hpp"

namespace core::search {

// ---- Messages ----

inline constexpr std::size_t TEXT_COUNT = 36;
// Every message in both languages, in a fixed order; each key once. A text may hold
// placeholders, a name in braces ("{error}"), and the command placeholder
// core::config::MODULE_COMMAND; it holds no other brace.
extern const std::array<base::Said, TEXT_COUNT> TEXTS;

// The language of the messages: the configuration's "language" when it is "en" or "ru", and
// "en" when the configuration cannot be loaded (config::ConfigError, platform::OsError). Other
// errors pass.
std::string_view _lang();

// Counts by key, in ascending code point order of the keys.
using Counts = std::map<std::string, std::int64_t>;

// A value for a placeholder, already in its text form: a whole number in decimal, a text as it
// stands, counts as Python writes a dict of them ({'command': 3, 'speech': 12}).
class TextValue {
 public:
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) TextValue(I number)
      : m_text(std::to_string(number)) {}
  TextValue(std::string_view text) : m_text(text) {}
  TextValue(const char* text) : m_text(text) {}
  TextValue(const std::string& text) : m_text(text) {}
  TextValue(const Counts& counts);

  const std::string& text() const { return m_text; }

 private:
  std::string m_text;
};

struct TextArg {
  std::string_view name;
  TextValue value;
};

// The message `key` in the language of _lang(). With values, every placeholder is replaced by
// the value of its name (values the text does not name are ignored); with none, the text stays
// as stored. Then the command placeholder becomes the program's command (config::cmd), in the
// filled values too. Throws std::out_of_range for a key the table lacks, and
// std::invalid_argument when values are given but one of the text's placeholders has none.
std::string T(std::string_view key, std::initializer_list<TextArg> values = {});

// The warning `key` in the language of _lang(), each "%s" filled with the next of `parts`:
// "unread-search" (the failure of a journal the search could not read) and "unread-refresh"
// (the path of one the refresh could not read). Unlike T, nothing else is replaced: the
// paths and error texts are shown as they are. Throws std::out_of_range for another key.
std::string warning(std::string_view key, const std::vector<std::string>& parts);

// ---- Labels ----

// The label word of a shown kind in `language` ("ru", else English); none for a kind without
// one ("hint"), which its users show as it is.
std::optional<std::string_view> kind_label(std::string_view kind, std::string_view language);

// "client: Claude Code · role: user" and the like: the client of `source`, and the role word
// of `role`, replaced for the shown kind "retelling" and for tool kinds (command, result,
// edit), and "not recorded" where none applies (a hint never shows its role). `language` none
// or empty means _lang(); "ru" is Russian, anything else English.
std::string origin_label(std::string_view source, std::string_view kind, std::string_view role,
                         std::optional<std::string_view> language = std::nullopt);

// ---- Shaping ----

// `text` on one line: its lines (split as str.splitlines splits them) joined by " ⏎ ", and,
// when that is longer than `width` code points, its first `width` followed by " …". Width none:
// no cut.
std::string shorten(std::string_view text, std::optional<std::size_t> width = 200);

// How many code points at the start of a text decide shorten(text, width): the line is the
// same for every text that begins with them (all of it when shorter). None: the whole text.
std::optional<std::size_t> shorten_reads(std::optional<std::size_t> width);

struct Summary {
  Counts by_kind;    // by kind_of
  Counts by_source;  // by source
  Counts by_month;   // "YYYY-MM" of the local day (stamps::zoned_or_local_day's first 7 characters); "?" without one

  // {"by_kind": {...}, "by_source": {...}, "by_month": {...}}, in this order.
  base::json::Value as_json() const;
};

Summary summarize(const std::vector<talks::Record>& hits);

// ---- The environment ----

// TALKS_CACHE made absolute against the current folder and normalised, when it is set and not
// empty; else default_cache(). Throws config::ConfigError when that needs a configuration
// that cannot be loaded, platform::OsError when the current folder is gone.
std::string cache_from_env();

// The folders of TALKS_ROOTS, split at ";", empty parts dropped, not trimmed, each made
// absolute against the current folder (platform::absolute_path); none when it is unset or
// empty (a value of separators alone gives an empty list). Throws platform::OsError when the
// current folder is gone.
std::optional<std::vector<std::string>> roots_from_env();

}  // namespace core::search
