// core/start/cutting.hpp
//
// How a piece of a chat or of the configuration becomes part of a start line: its secrets
// hidden by the built-in rules and the user's list, an unclosed key block cut off, the text
// made one printable line and cut to the width of its line; a changed file's path shortened
// against the chat's folder or the home folder; a time stamp in its display form. However large
// a text is, the rules look only at its first MASKED characters.
// The masking itself (rules, list, merging, markers) is core/talks/secrets.hpp's.
//
// Positions and widths count code points. Apart from the list cache of the masking nothing is
// shared; any thread may call these.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"
#include "base/regex.hpp"

namespace core::start {

inline constexpr std::size_t FILE_MAX = 80;     // width of a shown file path, the leading "…" aside
inline constexpr std::size_t READ = 4000;       // most characters of a line kept before its width cut
inline constexpr std::size_t MASKED = 262'144;  // longest text masked whole
// The mark that stands for the home folder in a shortened path. The form with a backslash
// belongs to Windows; here paths use "/".
inline constexpr std::string_view HOME_MARK = "~/";

// A PEM begin boundary (group 1) that no end boundary follows anywhere later, and everything
// after it to the end of the text; the dot matches line breaks too.
extern const base::regex::Regex _OPEN_KEY;

// `text` with its secrets masked (core::talks::mask_secrets with the list at `secrets`) and an
// unclosed key block cut to its begin boundary and " ***". A text longer than MASKED is masked
// and kept only up to MASKED characters, or up to the start of a listed secret that reaches
// across that point, in which case "***" ends the result. Throws what the masking throws.
std::string _hidden(std::string_view text, const std::string& secrets);

enum class Wrapped { no, yes };  // yes: take the pasted_content wrapper tags out first

// `text` as one printable line: _hidden, white space runs made one blank and stripped, every
// character that is not printable made a blank, the listed secrets hidden once more, at most
// READ characters; with `limit`, a longer result is cut to `limit` characters (less trailing
// white space) followed by "…". Throws what the masking throws.
std::string _plain(std::string_view text, const std::string& secrets, std::optional<std::size_t> limit = std::nullopt,
                   Wrapped wrapped = Wrapped::no);

// A folder against which shown paths are shortened, and what stands for it: the chat's folder
// with the empty mark, the home folder with HOME_MARK. An empty base is passed over.
struct FolderMark {
  std::string base;
  std::string mark;
};

// The shown form of a changed file's path: behind the mark of the first folder of `folders`
// that holds it ("/" separates; the base's trailing "/" do not count), when masking the two
// pieces apart hides the same as masking the whole path, else the masked whole path; one line,
// at most FILE_MAX characters, a longer one keeping its last FILE_MAX behind "…". Throws what
// the masking throws.
std::string _file(std::string_view path, const std::vector<FolderMark>& folders, const std::string& secrets);

// The shown form of a time stamp: stripped of surrounding white space, every "T" a blank, the
// trailing "Z"s dropped, nothing cut. "" for a value that is not a text (nullptr: missing).
std::string _when(const base::json::Value* value);
std::string _when(std::string_view stamp);

}  // namespace core::start
