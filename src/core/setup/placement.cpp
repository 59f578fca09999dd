#include "core/setup/placement.hpp"

#include <cerrno>
#include <exception>

#include "base/best_effort.hpp"
#include "base/path_text.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/bundle/native.hpp"
#include "core/connect/install_texts.hpp"
#include "core/release/kept_bundle.hpp"
#include "core/release/notices.hpp"
#include "core/release/tree.hpp"
#include "core/setup/later_removal.hpp"
#include "core/setup/places.hpp"
#include "platform/clock.hpp"
#include "platform/copy_file.hpp"
#include "platform/entry_status.hpp"
#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/member_write.hpp"
#include "platform/os_error.hpp"
#include "platform/replace_file.hpp"
#include "platform/tree_ops.hpp"

namespace core::setup {

namespace {

namespace path_text = base::path_text;

constexpr std::size_t INIT_READ_BYTES = 4096;
constexpr std::string_view VERSION_OPEN = "__version__ = \"";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_suffix_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.'; }

// The number and the suffix of one line when it is a version line, read from its first
// character: __version__ = "<digits>(.<digits>)*(-<letters, digits, dots>)?" then only
// spaces or tabs and at most one carriage return up to the end.
std::optional<std::pair<std::string, std::string>> version_line(std::string_view line) {
  if (!line.starts_with(VERSION_OPEN)) return std::nullopt;
  std::size_t at = VERSION_OPEN.size();
  const std::size_t number_start = at;
  for (;;) {
    const std::size_t digits = at;
    while (at < line.size() && is_digit(line[at])) ++at;
    if (at == digits) return std::nullopt;
    if (at + 1 < line.size() && line[at] == '.' && is_digit(line[at + 1])) {
      ++at;
      continue;
    }
    break;
  }
  std::string number(line.substr(number_start, at - number_start));
  std::string suffix;
  if (at < line.size() && line[at] == '-') {
    const std::size_t suffix_start = at++;
    while (at < line.size() && is_suffix_char(line[at])) ++at;
    if (at == suffix_start + 1) return std::nullopt;
    suffix = std::string(line.substr(suffix_start, at - suffix_start));
  }
  if (at >= line.size() || line[at] != '"') return std::nullopt;
  ++at;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (at < line.size() && line[at] == '\r') ++at;
  if (at != line.size()) return std::nullopt;
  return std::make_pair(std::move(number), std::move(suffix));
}

// A decimal part without its leading zeros, "0" for zero.
std::string whole_number(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
}

bool is_busy(int errnum) { return errnum == EBUSY || errnum == ETXTBSY; }

// Runs `move` (one rename or exchange of a program folder) and tries it again every
// RENAME_STEP_MS while it is refused as busy, until RENAME_WAIT_MS after the first try.
void wait_out_busy(const std::function<void()>& move) {
  const std::int64_t deadline_ns = platform::monotonic_ns() + RENAME_WAIT_MS * 1'000'000;
  for (;;) {
    try {
      move();
      return;
    } catch (const platform::OsError& e) {
      // A permission refusal does not pass by waiting: only a busy file system object does.
      if (!is_busy(e.errnum()) || platform::monotonic_ns() >= deadline_ns) throw;
    }
    platform::sleep_ms(RENAME_STEP_MS);
  }
}

// Copies the tree at `from` to the new path `to`: folders made anew, files with their bytes,
// permission bits and times, links as links holding the same text; "__pycache__" left out.
// A FIFO, socket or device has no place in a program folder and stops the copy.
void copy_tree(const std::string& from, const std::string& to) {
  platform::make_folders(to);
  const platform::DirListing listing = platform::list_folder(from, platform::Links::no_follow);
  if (listing.error) throw *listing.error;
  for (const platform::DirEntry& entry : listing.entries) {
    if (entry.name == "__pycache__") continue;
    const std::string source = path_text::join(from, entry.name);
    const std::string target = path_text::join(to, entry.name);
    switch (platform::entry_kind(source)) {
      case platform::EntryKind::folder: copy_tree(source, target); break;
      case platform::EntryKind::link: platform::make_symlink(platform::link_target(source), target); break;
      case platform::EntryKind::regular: platform::copy_file(source, target); break;
      case platform::EntryKind::missing: throw platform::OsError("lstat", source, ENOENT);
      case platform::EntryKind::other: throw platform::OsError("copy", source, ENOTSUP);
    }
  }
}

void collect_files(const std::string& root, const std::string& relative, std::map<std::string, std::string>& out) {
  const std::string here = relative.empty() ? root : path_text::join(root, relative);
  const platform::DirListing listing = platform::list_folder(here, platform::Links::no_follow);
  if (listing.error) return;  // a folder that cannot be listed contributes nothing
  for (const platform::DirEntry& entry : listing.entries) {
    const std::string name = relative.empty() ? entry.name : path_text::join(relative, entry.name);
    const std::string path = path_text::join(root, name);
    switch (platform::entry_kind(path)) {
      case platform::EntryKind::folder:
        if (entry.name != "__pycache__") collect_files(root, name, out);
        break;
      case platform::EntryKind::link:
        // The placement copies links as links, so a link is compared by its own text.
        out[name] = "link:" + platform::link_target(path);
        break;
      case platform::EntryKind::regular: {
        // Opened without waiting: a FIFO put here after the look above must not hang the install.
        const platform::UniqueFd fd = platform::open_regular(path);
        out[name] = platform::read_to_end(fd.get(), path);
        break;
      }
      default:
        // A FIFO, a socket or a device is never read (a FIFO without a writer would hold the
        // open forever); it is no file of the program, so the sets differ and the copy is placed.
        out[name] = "special:";
    }
  }
}

// Removes a swap folder of our own; one that stays behind does not change the result.
void drop(const std::string& path) {
  try {
    release::remove_tree(path);
  } catch (const platform::OsError&) {
  }
}

std::string what_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

bool older(const std::vector<std::string>& now, const std::vector<std::string>& was) {
  const std::size_t common = std::min(now.size(), was.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (now[i].size() != was[i].size()) return now[i].size() < was[i].size();
    if (now[i] != was[i]) return now[i] < was[i];
  }
  return now.size() < was.size();
}

bool _is_ours(const std::string& folder) {
  if (bundle::metadata(folder)) return true;
  const std::optional<std::string> head = platform::read_start(path_text::join(folder, "__init__"), OWN.size());
  return head && *head == OWN;
}

std::optional<Release> release(const std::string& folder) {
  std::string text;
  if (const std::optional<base::json::Value> marker = bundle::metadata(folder)) {
    text = std::string(VERSION_OPEN) + marker->as_object().find("release")->as_string() + "\"";
  } else {
    const std::optional<std::string> head = platform::read_start(path_text::join(folder, "__init__"), INIT_READ_BYTES);
    if (!head) return std::nullopt;
    text = base::text::decode_utf8(*head, base::text::Errors::replace);
  }
  std::optional<std::pair<std::string, std::string>> found;
  std::size_t start = 0;
  while (!found && start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    found = version_line(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  if (!found) return std::nullopt;
  Release reading;
  reading.text = found->first + found->second;
  if (base::text::length(reading.text) > RELEASE_LONG) return std::nullopt;
  if (found->second.empty()) {
    std::vector<std::string> parts;
    std::string_view number = found->first;
    for (;;) {
      const std::size_t dot = number.find('.');
      parts.push_back(whole_number(number.substr(0, dot)));
      if (dot == std::string_view::npos) break;
      number.remove_prefix(dot + 1);
    }
    while (parts.size() > 1 && parts.back() == "0") parts.pop_back();
    reading.parts = std::move(parts);
  }
  return reading;
}

std::map<std::string, std::string> _files(const std::string& folder) {
  std::map<std::string, std::string> out;
  collect_files(folder, "", out);
  return out;
}

void _rename(const std::string& source, const std::string& target) {
  wait_out_busy([&] { platform::rename_new(source, target); });
}

bool place(const std::string& source, const std::string& dest, const std::function<void()>& before,
           const std::function<void()>& check) {
  const bool there = platform::entry_kind(dest) != platform::EntryKind::missing;
  if (there && !_is_ours(dest)) throw connect::InstallError("foreign", {dest});
  const std::string parent = path_text::dirname(platform::absolute_path(dest).string());
  if (there && _files(dest) == _files(source)) {
    release::lock(dest);
    drop_swap_leftovers(parent);
    return false;
  }
  platform::make_folders(parent);
  const std::string new_box = platform::make_unique_folder(parent, NEW_BOX).string();
  std::string old_box;
  try {
    old_box = platform::make_unique_folder(parent, OLD_BOX).string();
  } catch (...) {
    drop(new_box);
    throw;
  }
  const std::string new_copy = path_text::join(new_box, connect::PACKAGE);
  const std::string old_copy = path_text::join(old_box, connect::PACKAGE);
  // One exchange of names puts the new copy in place and the earlier one where the new copy
  // was, so that `dest` never stands empty: a kill between two renames left no program at
  // all, and every command and hook failed with 127. Only a file system without the exchange
  // takes the two renames through the old-copy folder.
  bool exchanged = false;
  bool keep_earlier = false;  // set when the earlier copy could not be put back: never delete it
  try {
    copy_tree(source, new_copy);
    if (there) {
      if (before) before();
      try {
        wait_out_busy([&] { exchanged = platform::exchange_paths(dest, new_copy); });
      } catch (const platform::OsError& e) {
        if (is_busy(e.errnum())) throw connect::InstallError("busy", {dest, e.what()});
        throw;
      }
      if (!exchanged) {
        try {
          _rename(dest, old_copy);
        } catch (const platform::OsError& e) {
          if (is_busy(e.errnum())) throw connect::InstallError("busy", {dest, e.what()});
          throw;
        }
      }
    }
    if (!exchanged) {
      try {
        _rename(new_copy, dest);
      } catch (const platform::OsError& e) {
        if (there) {
          try {
            _rename(old_copy, dest);
          } catch (const platform::OsError& back) {
            keep_earlier = true;
            throw PlaceError(std::string(e.what()) + "; then putting the earlier copy back failed: " + back.what() +
                             "; the earlier copy is kept in " + old_copy);
          }
        }
        throw;
      }
    }
    platform::faults::point("place.swapped");
    // The new copy has taken the place; the earlier one stays aside until it has passed.
    const std::string& earlier = exchanged ? new_copy : old_copy;
    try {
      release::lock(dest);
      if (check) check();
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      if (!there) throw;  // nothing to go back to: the new copy stays for the person to see
      std::vector<std::string> undo_failures;
      if (exchanged) {
        try {
          wait_out_busy([&] {
            // The same file system exchanged a moment ago; a refusal now is a failure.
            if (!platform::exchange_paths(dest, earlier)) throw platform::OsError("rename", dest, earlier, EINVAL);
          });
        } catch (const std::exception& e) {
          undo_failures.push_back(std::string("putting the earlier copy back failed: ") + e.what());
        }
      } else {
        try {
          _rename(dest, new_copy);
        } catch (const std::exception& e) {
          undo_failures.push_back(std::string("taking the new copy away failed: ") + e.what());
        }
        if (undo_failures.empty()) {
          try {
            _rename(old_copy, dest);
          } catch (const std::exception& e) {
            undo_failures.push_back(std::string("putting the earlier copy back failed: ") + e.what());
          }
        }
      }
      if (undo_failures.empty()) std::rethrow_exception(failure);
      keep_earlier = true;
      std::string text = what_of(failure);
      for (const std::string& failed : undo_failures) text += "; then " + failed;
      text += "; the earlier copy is kept in " + earlier;
      throw PlaceError(text);
    }
  } catch (...) {
    if (!(keep_earlier && exchanged)) drop(new_box);
    if (!(keep_earlier && !exchanged)) drop(old_box);
    throw;
  }
  drop(new_box);
  drop(old_box);
  drop_swap_leftovers(parent);
  return true;
}

void drop_swap_leftovers(const std::string& parent) {
  const platform::DirListing listing = platform::list_folder(parent, platform::Links::no_follow);
  if (listing.error) return;
  for (const platform::DirEntry& entry : listing.entries) {
    if (!entry.name.starts_with(NEW_BOX) && !entry.name.starts_with(OLD_BOX) && !entry.name.starts_with(GONE_PREFIX))
      continue;
    const std::string path = path_text::join(parent, entry.name);
    if (platform::entry_kind(path) == platform::EntryKind::folder) drop(path);
  }
}

void sweep_leftovers(const std::string& dest, const std::string& launcher) {
  const std::string parent = path_text::dirname(dest);
  drop_swap_leftovers(parent);
  (void)base::best_effort([&] { release::remove_notice_temps(parent); });
  release::drop_stale_keeps(dest);
  platform::remove_stale_replace_temps(launcher);
  platform::remove_stale_replace_temps(dest + std::string(HYBRID_MARKER_SUFFIX));
}

}  // namespace core::setup
