// base/text.hpp
//
// Python 3's character properties and str methods over UTF-8 texts: the white space that strip
// and split remove, the letters and digits that \w and isalnum see, printability for repr, case
// mapping, and line splitting, so that every cut, comparison and output matches what the Python
// program produced.
// Decoding, WTF-8 and code point counting live in base/text_utf8.hpp; repr() in base/repr.hpp.
//
// Unicode version: the tables are ICU 72's, Unicode 15.0. The tests pin them against Python 3.11
// (Unicode 14.0) at every code point assigned in both versions. Where the versions differ we
// follow 15.0: the 4,489 code points new in 15.0 have their properties (Python 3.11 calls them
// unassigned: not printable, no letter, no case), and U+10FC, U+A7F2..A7F4, U+AB69 are
// is_lower (Other_Lowercase since 15.0).
//
// Texts are UTF-8 or WTF-8; see base/text_utf8.hpp for how a stray byte reads (one code point, no
// property: not space, not a letter, not printable) and is copied unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base::text {

// ---- Properties of one code point (any char32_t; values above U+10FFFF are unassigned) ----

// str.isspace(): U+0009..000D, U+001C..001F, U+0020, U+0085, U+00A0, U+1680, U+2000..200A,
// U+2028, U+2029, U+202F, U+205F, U+3000. Not U+180E, U+200B, U+FEFF.
bool is_space(char32_t c) noexcept;
// str.isalpha(): general category Lu, Ll, Lt, Lm or Lo.
bool is_alpha(char32_t c) noexcept;
// str.isdecimal(): category Nd.
bool is_decimal(char32_t c) noexcept;
// The value 0..9 of a decimal digit (is_decimal) as int() reads it, of any script; -1 otherwise.
int decimal_value(char32_t c) noexcept;
// str.isdigit(): Numeric_Type Decimal or Digit (adds e.g. superscripts, circled digits).
bool is_digit(char32_t c) noexcept;
// str.isnumeric(): any Numeric_Type (adds fractions, Roman numerals, CJK numerals).
bool is_numeric(char32_t c) noexcept;
// str.isalnum(): is_alpha or is_decimal or is_digit or is_numeric.
bool is_alnum(char32_t c) noexcept;
// Python re's \w on str patterns: is_alnum or '_'.
bool is_word(char32_t c) noexcept;
// str.isprintable(): not Cc, Cf, Cs, Co, Cn, Zl, Zp, and not Zs except U+0020.
bool is_printable(char32_t c) noexcept;
// str.isupper() / str.islower() of a one-character string: the Uppercase / Lowercase
// properties (so U+2160 ROMAN NUMERAL ONE is upper, U+00AA FEMININE ORDINAL is lower).
bool is_upper(char32_t c) noexcept;
bool is_lower(char32_t c) noexcept;
// unicodedata.category(): "Lu", "Nd", "Cn", ...
std::string_view category(char32_t c) noexcept;

// ---- Whole-string tests, as Python's str methods ----

// str.isspace(): true when non-empty and all white space. False for "" (use strip(t).empty()
// for "blank").
bool is_space_only(std::string_view text) noexcept;
// str.isalnum(): true when non-empty and every code point is_alnum.
bool isalnum(std::string_view text) noexcept;
// str.isprintable(): true when every code point is_printable; true for "".
bool isprintable(std::string_view text) noexcept;
// str.isupper() / str.islower(): true when the text has at least one cased code point and
// none of the other case: no lower-case (upper-case) and no title-case (category Lt) one.
bool isupper(std::string_view text) noexcept;
bool islower(std::string_view text) noexcept;

// ---- Stripping: results are views into `text` ----

// str.strip() / lstrip() / rstrip(): removes is_space code points.
std::string_view strip(std::string_view text) noexcept;
std::string_view lstrip(std::string_view text) noexcept;
std::string_view rstrip(std::string_view text) noexcept;
// str.strip(chars) and friends: removes the code points that occur in `chars` (UTF-8).
std::string_view strip(std::string_view text, std::string_view chars) noexcept;
std::string_view lstrip(std::string_view text, std::string_view chars) noexcept;
std::string_view rstrip(std::string_view text, std::string_view chars) noexcept;

// ---- Splitting: parts are views into `text` ----

// str.split() / str.split(None, maxsplit): runs of white space separate; none at the ends give
// empty parts. After `maxsplit` splits (negative: no limit) the rest, with its leading white
// space removed, is the last part.
std::vector<std::string_view> split_whitespace(std::string_view text, int maxsplit = -1);

// str.split(sep, maxsplit): every occurrence of `sep` separates, empty parts kept.
// Throws std::invalid_argument("empty separator") when `sep` is empty, as Python's ValueError.
std::vector<std::string_view> split(std::string_view text, std::string_view sep, int maxsplit = -1);

enum class LineEnds { drop, keep };

// str.splitlines(): lines end at LF, CR, CRLF, VT, FF, U+001C, U+001D, U+001E, U+0085, U+2028,
// U+2029. A line end at the very end gives no empty last line; "" gives no lines.
std::vector<std::string_view> splitlines(std::string_view text, LineEnds ends = LineEnds::drop);

// The journals' line rule: lines end at LF, CRLF or a lone CR only (U+2028 and the other
// separators Python's splitlines knows are ordinary characters here). Otherwise as splitlines.
std::vector<std::string_view> split_line_ends(std::string_view text, LineEnds ends = LineEnds::drop);

// ---- Case mapping: full mappings (one code point may become several) ----

// str.lower(): full lowercase; U+03A3 becomes final sigma U+03C2 when a cased letter precedes
// it and none follows (case-ignorable code points between are skipped), else U+03C3.
std::string lower(std::string_view text);
// str.upper(): full uppercase ("ß" -> "SS", "ﬁ" -> "FI").
std::string upper(std::string_view text);
// str.casefold(): full case folding ("ß" -> "ss", "ς" -> "σ").
std::string casefold(std::string_view text);

// ---- Joining ----

// separator.join(parts).
std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace base::text
