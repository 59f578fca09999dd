#include "core/bundle/native.hpp"

#include <mutex>
#include <utility>

#include "base/path_text.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "platform/environment.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/replace_file.hpp"

namespace core::bundle {

namespace {

// Line 3 of the two forms: PREFIX + target name + SUFFIX. The relative form counts from the
// folder of the launcher's real path, so that a link to the launcher in another folder
// (~/.local/bin) still finds the program; launchers written before that counted from the
// folder of "$0" itself (UNRESOLVED_PREFIX), which through a link is the link's folder:
// they are still ours and are written anew in the current form.
constexpr std::string_view RELATIVE_PREFIX = "exec \"$(dirname -- \"$(readlink -f -- \"$0\")\")/";
constexpr std::string_view UNRESOLVED_PREFIX = "exec \"$(dirname -- \"$0\")/";
constexpr std::string_view RELATIVE_SUFFIX = "\" \"$@\"";
constexpr std::string_view ABSOLUTE_PREFIX = "exec '";
constexpr std::string_view ABSOLUTE_SUFFIX = "' \"$@\"";
// How a ' is written inside a single-quoted word: end the quotes, an escaped ', quotes again.
constexpr std::string_view QUOTED_QUOTE = "'\\''";

std::mutex entry_mutex;
std::string& entry_setting() {
  static std::string name(ENTRY);
  return name;
}

using base::path_text::basename;
using base::path_text::dirname;
using base::path_text::join;
using base::path_text::relpath;

// Whether `rel` can stand inside double quotes after the relative prefix and mean exactly
// itself: relative, and no character that sh expands there ($ ` " \), no line break (the file
// must keep its three lines) and nothing outside ASCII.
bool is_plain_relative(std::string_view rel) {
  if (rel.empty() || rel[0] == '/') return false;
  for (const char c : rel) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n' || c == '\r') {
      return false;
    }
  }
  return true;
}

std::string single_quoted_body(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\'') {
      out += QUOTED_QUOTE;
    } else {
      out += c;
    }
  }
  return out;
}

// The text between the single quotes of an absolute form; none when a ' stands there other
// than as '\'' (the shell would read such a line differently from what it seems to say).
std::optional<std::string> unquote_body(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] != '\'') {
      out += body[i++];
    } else if (body.substr(i, QUOTED_QUOTE.size()) == QUOTED_QUOTE) {
      out += '\'';
      i += QUOTED_QUOTE.size();
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The middle of `line` between `prefix` and `suffix`, when it has both and they do not overlap.
std::optional<std::string_view> between(std::string_view line, std::string_view prefix, std::string_view suffix) {
  if (line.size() < prefix.size() + suffix.size() || !line.starts_with(prefix) || !line.ends_with(suffix)) {
    return std::nullopt;
  }
  return line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
}

// The first READ_LIMIT characters of the file at `path` as strict UTF-8, line ends as they are;
// none when it cannot be opened or read or those characters are not valid UTF-8.
std::optional<std::string> read_head(const std::string& path) {
  // A valid character takes at most 4 bytes, so this many bytes hold READ_LIMIT of them.
  constexpr std::size_t MAX_BYTES = READ_LIMIT * 4;
  std::string bytes(MAX_BYTES, '\0');
  std::size_t filled = 0;
  try {
    const platform::UniqueFd fd = platform::open_regular(path);
    while (filled < MAX_BYTES) {
      const std::size_t got = platform::read_some(fd.get(), bytes.data() + filled, MAX_BYTES - filled, path);
      if (got == 0) break;
      filled += got;
    }
  } catch (const platform::OsError&) {
    return std::nullopt;
  }
  bytes.resize(filled);
  // Invalid bytes count as one character each here, so a fault inside the first READ_LIMIT
  // characters lies inside the cut and fails the check below.
  bytes.resize(base::text::byte_offset(bytes, READ_LIMIT));
  if (!base::text::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

std::string entry_name() {
  const std::lock_guard<std::mutex> lock(entry_mutex);
  return entry_setting();
}

ScopedEntryName::ScopedEntryName(std::string name) {
  const std::lock_guard<std::mutex> lock(entry_mutex);
  m_previous = std::exchange(entry_setting(), std::move(name));
}

ScopedEntryName::~ScopedEntryName() {
  const std::lock_guard<std::mutex> lock(entry_mutex);
  entry_setting() = std::move(m_previous);
}

std::string folder() { return dirname(platform::resolve_path(platform::self_exe()).native()); }

std::optional<base::json::Value> metadata(const std::string& path) {
  base::json::Value marker;
  try {
    const std::string bytes = platform::read_regular(join(path, MARKER));
    if (!base::text::is_valid_utf8(bytes)) return std::nullopt;
    marker = base::json::parse(bytes);
  } catch (const platform::OsError&) {
    return std::nullopt;
  } catch (const base::json::Error&) {
    return std::nullopt;  // not JSON, a byte-order mark included
  }
  if (!marker.is_object()) return std::nullopt;
  const std::string* owner = marker.string_at("owner");
  if (owner == nullptr || *owner != OWNER) return std::nullopt;
  const base::json::Value* format = marker.find("format");
  if (format == nullptr || !format->fits_int64() || format->as_int64() != 1) return std::nullopt;
  const std::string* entry = marker.string_at("entry");
  if (entry == nullptr || *entry != entry_name()) return std::nullopt;
  if (marker.string_at("release") == nullptr) return std::nullopt;
  const std::string executable = join(path, *entry);
  try {
    if (platform::file_kind(executable, platform::Links::follow) != platform::FileKind::regular ||
        platform::file_kind(executable, platform::Links::no_follow) != platform::FileKind::regular) {
      return std::nullopt;  // missing, not a plain file, or a link to one
    }
  } catch (const platform::OsError&) {
    return std::nullopt;
  }
  if (!platform::can_execute(executable)) return std::nullopt;
  return marker;
}

std::optional<std::string> _relative(const std::string& target, const std::optional<std::string>& at) {
  if (!at) return std::nullopt;
  try {
    // The launcher counts from its real folder (readlink -f), so the path is taken between
    // real paths: a linked folder of commands or programs would lead elsewhere otherwise.
    const std::string base = dirname(platform::resolve_path(*at).native());
    // "$(...)" drops every line break at the end of what dirname prints.
    if (!base.empty() && base.back() == '\n') return std::nullopt;
    if (target.empty()) return std::nullopt;  // Python's relpath refuses it: "no path specified"
    std::string rel = relpath(platform::resolve_path(target).native(), base);
    if (!is_plain_relative(rel)) return std::nullopt;
    return rel;
  } catch (const platform::OsError&) {
    return std::nullopt;  // the current folder is gone: the absolute form needs none
  }
}

std::string cmd_text(const std::string& target, const std::optional<std::string>& at) {
  std::string line;
  if (const auto rel = _relative(target, at)) {
    line.append(RELATIVE_PREFIX).append(*rel).append(RELATIVE_SUFFIX);
  } else {
    line.append(ABSOLUTE_PREFIX).append(single_quoted_body(target)).append(ABSOLUTE_SUFFIX);
  }
  std::string text;
  text.append(CMD_HEAD).append("\n").append(CMD_SELF).append("\n").append(line).append("\n");
  return text;
}

std::optional<std::string> cmd_target(std::string_view text, const std::optional<std::string>& at) {
  const auto lines = base::text::split_line_ends(text);
  if (lines.size() != 3 || lines[0] != CMD_HEAD || lines[1] != CMD_SELF) return std::nullopt;
  for (const std::string_view prefix : {RELATIVE_PREFIX, UNRESOLVED_PREFIX}) {
    const auto rel = between(lines[2], prefix, RELATIVE_SUFFIX);
    if (!rel) continue;
    // Only what cmd_text writes: anything the shell would expand reads differently there.
    if (!at || !is_plain_relative(*rel)) return std::nullopt;
    try {
      const std::string launcher_path =
          prefix == RELATIVE_PREFIX ? platform::resolve_path(*at).native() : platform::absolute_path(*at).native();
      return platform::normalize_path(join(dirname(launcher_path), *rel)).native();
    } catch (const platform::OsError&) {
      return std::nullopt;
    }
  }
  if (const auto body = between(lines[2], ABSOLUTE_PREFIX, ABSOLUTE_SUFFIX)) {
    return unquote_body(*body);
  }
  return std::nullopt;
}

bool launcher(const std::string& path) {
  const std::optional<std::string> text = read_head(path);
  if (!text) return false;
  const std::optional<std::string> target = cmd_target(*text, path);
  if (!target) return false;
  try {
    if (platform::file_kind(path, platform::Links::no_follow) == platform::FileKind::other) {
      // A link at the launcher's place is not a file an install wrote: uninstall would take the link.
      return false;
    }
  } catch (const platform::OsError&) {
    return false;
  }
  // The text alone makes the launcher ours: its program folder may be gone (deleted by hand,
  // or lost to a killed run), and then the install must mend the place and the uninstall take
  // the launcher away, where a launcher counted as foreign stopped both.
  return basename(*target) == entry_name();
}

bool place_launcher(const std::string& path, const std::string& bundle) {
  const std::string wanted = cmd_text(join(bundle, entry_name()), path);
  if (const auto old = read_head(path); old && *old == wanted) return false;
  const std::string parent = dirname(path);
  if (!parent.empty()) platform::make_folders(parent);
  platform::replace_file(path, wanted, platform::Access::executable);
  return true;
}

}  // namespace core::bundle
