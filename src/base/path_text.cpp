#include "base/path_text.hpp"

#include <algorithm>

#include "base/errors.hpp"

namespace base::path_text {

std::string join(std::string_view a, std::string_view b) {
  if (!b.empty() && b.front() == '/') return std::string(b);
  const bool needs_slash = !a.empty() && a.back() != '/';
  // Room for the whole path first: a copy of `a` alone is full, and the "/" after it would
  // take it again at twice the size (a walk joins thousands of journal paths).
  std::string out;
  out.reserve(a.size() + (needs_slash ? 1 : 0) + b.size());
  out.append(a);
  if (needs_slash) out += '/';
  out.append(b);
  return out;
}

std::string join_below(std::string_view folder, std::string_view rest) {
  rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
  return join(folder, rest);
}

std::string dirname(std::string_view path) {
  const std::size_t cut = path.rfind('/') + 1;  // npos + 1 == 0: no slash, no folder
  std::string_view head = path.substr(0, cut);
  if (head.find_first_not_of('/') != std::string_view::npos) {
    while (!head.empty() && head.back() == '/') head.remove_suffix(1);
  }
  return std::string(head);
}

std::string basename(std::string_view path) { return std::string(path.substr(path.rfind('/') + 1)); }

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> names;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (!name.empty()) names.push_back(name);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return names;
}

std::string normpath(std::string_view path) {
  if (path.empty()) return ".";
  // POSIX leaves the meaning of exactly two leading slashes to the system, so Python keeps
  // them; three or more are just the root.
  std::size_t leading = 0;
  if (path[0] == '/') leading = path.substr(0, 2) == "//" && path.substr(0, 3) != "///" ? 2 : 1;

  std::vector<std::string_view> parts;
  for (const std::string_view part : components(path)) {
    if (part == ".") continue;
    const bool keeps_dots = (leading == 0 && parts.empty()) || (!parts.empty() && parts.back() == "..");
    if (part != ".." || keeps_dots) {
      parts.push_back(part);
    } else if (!parts.empty()) {
      parts.pop_back();
    }
  }
  std::string out(leading, '/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? std::string(".") : out;
}

std::string relpath(std::string_view path, std::string_view start) {
  if (path.empty()) throw ValueError("no path specified");
  const bool is_absolute = path.front() == '/';
  if (is_absolute != (!start.empty() && start.front() == '/')) {
    throw ValueError("relpath of an absolute and a relative path needs the current folder");
  }
  // components() keeps views into its argument: these two strings outlive them.
  const std::string path_normal = normpath(path);
  const std::string start_normal = normpath(start);
  std::vector<std::string_view> path_names = components(path_normal);
  std::vector<std::string_view> start_names = components(start_normal);
  // normpath leaves "." only for an empty result, which has no names.
  std::erase(path_names, ".");
  std::erase(start_names, ".");
  std::size_t common = 0;
  while (common < path_names.size() && common < start_names.size() && path_names[common] == start_names[common]) {
    ++common;
  }
  std::string out;
  for (std::size_t i = common; i < start_names.size(); ++i) {
    // Stepping back over a ".." of `start` means naming the folder it climbed out of.
    if (start_names[i] == "..") throw ValueError("relpath from above the current folder needs its name");
    out = join(out, "..");
  }
  for (std::size_t i = common; i < path_names.size(); ++i) out = join(out, path_names[i]);
  return out.empty() ? std::string(".") : out;
}

}  // namespace base::path_text
