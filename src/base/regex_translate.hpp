// base/regex_translate.hpp
//
// The first half of base/regex.hpp: a pattern in Python's `re` syntax read the way Python
// 3.11's parser reads it (same escapes, same error cases, same group numbering) and written
// out as PCRE2 pattern text that matches the same texts. Compiling and running the result,
// and Python's rules for positions, empty matches and replacement templates, are left to
// base/regex.cpp. Internal to the regex module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::regex {

// A pattern as PCRE2 is to compile it.
struct Translation {
  std::string pcre2_pattern;
  std::uint32_t compile_options = 0;                       // PCRE2 option bits: UTF, UCP and the pattern's global flags
  std::size_t groups = 0;                                  // capturing groups, numbered as Python numbers them
  std::vector<std::pair<std::string, std::size_t>> names;  // group name, group number
};

// The PCRE2 form of `pattern` under Python's flag bits `flags`. `with_marks` adds (*MARK:n)
// after every capturing group, so that the last mark PCRE2 reports is Python's lastindex.
// Throws RegexError, with Python's message and position, for a pattern Python refuses or one
// that cannot be translated faithfully (see base/regex.hpp), and for one that is not UTF-8.
Translation translate(std::string_view pattern, unsigned flags, bool with_marks);

// `pattern` as error messages show it, quoted: whole when short, else its beginning, cut at
// a character boundary and followed by "...".
std::string shown_pattern(const std::string& pattern);

}  // namespace base::regex
