#include "core/talks/archive.hpp"

#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/json_reader.hpp"
#include "base/path_text.hpp"
#include "core/talks/journal.hpp"
#include "core/talks/settings.hpp"
#include "core/talks/text.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::talks {
namespace {

constexpr int FORMAT_LINES = 20;

using base::path_text::join;

bool is_journal_name(std::string_view name) { return name.size() >= 6 && name.substr(name.size() - 6) == ".jsonl"; }

// The journals a walk met, in its order: each path with the facts of the regular file it
// leads to, and the folder it was met in (a place in `folder_reals`, the real path of each
// folder of the walk, made only when one file may be among them twice), or none for a link;
// and whether one file may be among them twice.
struct Met {
  static constexpr size_t LINK = SIZE_MAX;
  std::vector<JournalFile> journals;
  std::vector<size_t> folders;
  std::vector<std::string> folder_reals;
  bool may_repeat = false;
};

// Whether the real path `below` is `above` or lies below it.
bool is_within(std::string_view below, std::string_view above) {
  if (!below.starts_with(above)) return false;
  return below.size() == above.size() || above.ends_with('/') || below[above.size()] == '/';
}

// Whether two of the roots' real paths are one folder or one lies within the other, so that
// a walk below them meets some file twice.
bool do_roots_overlap(const std::vector<std::string>& reals, size_t roots) {
  for (size_t i = 0; i < roots; ++i) {
    for (size_t j = i + 1; j < roots; ++j) {
      if (is_within(reals[i], reals[j]) || is_within(reals[j], reals[i])) return true;
    }
  }
  return false;
}

// The roots, walked as os.walk walks each (top-down, links to folders listed but not
// entered), one after the other. Every folder is listed as soon as it is found, on threads
// of their own (platform::list_trees), each journal name looked at relative to its open
// folder as it is listed (a status call by the whole path walks every name of it again),
// then the tree is gone through in the walk's order with a stack of its own, so a deep tree
// cannot exhaust the call stack. Below a resolved folder, an entry that is no link has the
// real path folder + "/" + name, so only the roots cost a resolve: a realpath is one status
// call per component, which dominated a refresh of thousands of journals.
// `folders` takes the listings, which the journals' paths no longer need.
void walk(const std::vector<std::string>& roots, Met& met, std::vector<std::string>* failed,
          std::vector<platform::TreeFolder>& folders) {
  std::vector<std::string> walked;
  for (const std::string& root : roots) {
    if (!platform::is_folder(root)) continue;
    walked.push_back(root);
    met.folder_reals.push_back(platform::resolve_path(root).native());
  }
  const size_t roots_walked = walked.size();
  // A file is met twice only through a link or through roots that overlap: every other
  // journal's real path is its root's followed by the names the walk went through.
  met.may_repeat = do_roots_overlap(met.folder_reals, roots_walked);
  folders = platform::list_trees(walked, is_journal_name);
  size_t journals = 0;  // entries that the walk below takes, so that room is made once
  for (const platform::TreeFolder& folder : folders) {
    // Each entry with its facts has its picked path: counted without reading the entries,
    // which lie in the memory of the threads that listed them.
    if (!folder.listing.error) journals += folder.picked_paths.size();
  }

  met.journals.reserve(journals);
  met.folders.reserve(journals);
  std::vector<size_t> pending;
  for (size_t root = roots_walked; root-- > 0;) pending.push_back(root);
  while (!pending.empty()) {
    const size_t at = pending.back();
    platform::TreeFolder& folder = folders[at];
    pending.pop_back();
    if (folder.listing.error) {
      // Whatever was read before the failure is dropped too: the folder counts as unlistable.
      if (failed != nullptr) failed->push_back(folder.path);
      continue;
    }
    // The entries with their facts have their paths made in the same order, so the one with
    // the next picked path is the next that has `info`.
    size_t picked = 0;
    for (const platform::DirEntry& entry : folder.listing.entries) {
      if (!entry.info) continue;
      std::string& path = folder.picked_paths[picked++];
      if (entry.kind == platform::FileKind::folder || !is_journal_name(entry.name)) continue;
      // Only regular files, links followed: a fifo so named would block its reader in open()
      // for ever, and a broken link would only fail the reader later. A failed look counts as
      // no regular file, as Python's DirEntry.is_file() counts it.
      if (entry.info->kind != platform::FileKind::regular) continue;
      const bool is_link = entry.kind == platform::FileKind::other;
      met.may_repeat = met.may_repeat || is_link;
      met.journals.push_back({std::move(path), *entry.info});
      met.folders.push_back(is_link ? Met::LINK : at);
    }
    // Pushed last-first, so the first subfolder is walked next, fully, before the second.
    for (auto it = folder.subfolders.rbegin(); it != folder.subfolders.rend(); ++it) pending.push_back(*it);
  }
  // The real paths of the folders below the roots only tell a file met twice from two files.
  if (met.may_repeat) {
    met.folder_reals.resize(folders.size());
    for (size_t at = 0; at < folders.size(); ++at) {
      for (const size_t sub : folders[at].subfolders) {
        met.folder_reals[sub] = join(met.folder_reals[at], base::path_text::basename(folders[sub].path));
      }
    }
  }
}

}  // namespace

std::string detect_format(const std::string& path, std::optional<std::int64_t> tail) {
  bool seen_json = false;
  try {
    const auto stream = open_journal(path, tail);
    for (int read = 0; read < FORMAT_LINES; ++read) {
      const std::optional<std::string> line = stream->next_line();
      if (!line) break;
      const std::optional<base::json::Value> value = object_line(*line);
      if (!value) continue;
      seen_json = true;
      const base::json::Object& object = value->as_object();
      if (object.contains("payload")) return "codex";
      if (object.contains("message") || object.contains("attachment") || object.contains("sessionId")) {
        return "claude";
      }
    }
  } catch (const platform::OsError&) {
    // A file that cannot be opened or read any further: what was seen so far decides.
  }
  return seen_json ? "unknown" : "claude";
}

std::vector<JournalFile> archive_journals(const std::optional<std::vector<std::string>>& roots,
                                          std::vector<std::string>* failed) {
  std::vector<JournalFile> found;
  archive_journals(roots, failed, [&](std::vector<JournalFile>&& journals) { found = std::move(journals); });
  return found;
}

void archive_journals(const std::optional<std::vector<std::string>>& roots, std::vector<std::string>* failed,
                      const std::function<void(std::vector<JournalFile>&& journals)>& take) {
  const std::vector<std::string> walked = roots ? *roots : default_roots();
  Met met;
  // Made on the listing threads, so each of their names is freed into another thread's heap,
  // which takes a while: that is left until the journals are given.
  std::vector<platform::TreeFolder> folders;
  walk(walked, met, failed, folders);
  if (!met.may_repeat) {
    take(std::move(met.journals));
    return;
  }
  std::vector<JournalFile> found;
  found.reserve(met.journals.size());
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < met.journals.size(); ++i) {
    // Below a resolved folder, an entry that is no link has the real path folder + "/" +
    // name; only a link costs a resolve.
    const std::string& path = met.journals[i].path;
    std::string real = met.folders[i] == Met::LINK
                           ? platform::resolve_path(path).native()
                           : join(met.folder_reals[met.folders[i]], base::path_text::basename(path));
    if (seen.insert(std::move(real)).second) found.push_back(std::move(met.journals[i]));
  }
  take(std::move(found));
}

std::vector<std::string> archive_files(const std::optional<std::vector<std::string>>& roots,
                                       std::vector<std::string>* failed) {
  std::vector<std::string> paths;
  for (JournalFile& journal : archive_journals(roots, failed)) paths.push_back(std::move(journal.path));
  return paths;
}

}  // namespace core::talks
