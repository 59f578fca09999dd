// base/path_text.hpp
//
// POSIX paths as text, the way Python's posixpath takes them apart and puts them together:
// joining, the folder and last name of a path, its names between slashes, the lexical normal
// form and the relative path from one folder to another. Only "/" separates names; a
// backslash is an ordinary character, and the bytes between slashes are compared as bytes.
// Nothing here looks at the disk. What a path names, and the forms that need the current
// folder or the links on the way (absolute_path, resolve_path), live in platform/files.hpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base::path_text {

// posixpath.join(a, b): `b` after `a` with one "/" between them unless `a` is empty or already
// ends in "/". An absolute `b` (a leading "/") replaces what came before: join("a", "/b") is
// "/b". An empty `b` leaves a trailing "/": join("a", "") is "a/". For a second part that
// must stay below the first, see join_below.
std::string join(std::string_view a, std::string_view b);

// posixpath.join(a, b, c, ...): join of the first two, then of that and the next, and so on.
template <typename... More>
requires(sizeof...(More) > 0) std::string join(std::string_view a, std::string_view b, const More&... more) {
  return join(join(a, b), more...);
}

// join(folder, rest) with `rest` kept below `folder`: its leading slashes are dropped first, so
// join_below("/h", "//etc") is "/h/etc" where join gives "//etc". For the text after "~/" and
// the rest of a path after a link.
std::string join_below(std::string_view folder, std::string_view rest);

// posixpath.dirname: everything before the last "/", with its trailing slashes dropped unless
// it is nothing but slashes. dirname("a/b/") is "a/b", dirname("/x") is "/", dirname("//x")
// is "//", dirname("x") is "".
std::string dirname(std::string_view path);

// posixpath.basename: everything after the last "/"; basename("a/b/") is "".
std::string basename(std::string_view path);

// The non-empty names between slashes, in order: components("//a/./b/") is {"a", ".", "b"}.
// "." and ".." are kept as names. The views point into `path`.
std::vector<std::string_view> components(std::string_view path);

// posixpath.normpath: repeated "/" and "." dropped, ".." taken back textually (kept at the
// start of a relative path, dropped at the root), "" gives ".", and exactly two leading
// slashes stay two as POSIX allows.
std::string normpath(std::string_view path);

// posixpath.relpath(path, start): the relative path that leads from the folder `start` to
// `path`, "." when they are one. Both are normalised first (normpath); an empty `start` means
// ".". Python makes both absolute against the current folder; text alone cannot, so:
// - two absolute paths give exactly Python's answer;
// - two relative paths are taken from one and the same current folder, and give Python's
//   answer for any current folder;
// - where that answer would need the current folder's own names (one path absolute and the
//   other relative, or a `start` that climbs with ".." above what it shares with `path`), and
//   for an empty `path` (Python's "no path specified"), it throws base::ValueError. Callers
//   with such paths make them absolute first (platform::absolute_path).
std::string relpath(std::string_view path, std::string_view start);

}  // namespace base::path_text
