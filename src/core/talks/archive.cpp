#include "core/talks/archive.hpp"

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

// One root, walked as os.walk walks it (top-down, links to folders listed but not entered).
// The walk keeps its own stack of folders, so a deep tree cannot exhaust the call stack.
void walk(const std::string& root, std::unordered_set<std::string>& seen, std::vector<JournalFile>& found,
          std::vector<std::string>* failed) {
  // Each folder travels with its real path: below a resolved folder, an entry that is no link
  // has the real path folder + "/" + name, so only links cost a resolve (a realpath is one
  // status call per component, which dominated a refresh of thousands of journals).
  std::vector<std::pair<std::string, std::string>> pending{{root, platform::resolve_path(root).native()}};
  while (!pending.empty()) {
    const auto [folder, real_folder] = std::move(pending.back());
    pending.pop_back();
    // Journals are looked at while their folder is open; what a link names too (a failed look
    // counts as no regular file, as Python's DirEntry.is_file() counts it).
    platform::DirListing listing = platform::list_folder(folder, platform::Links::no_follow, is_journal_name);
    if (listing.error) {
      // Whatever was read before the failure is dropped too: the folder counts as unlistable.
      if (failed != nullptr) failed->push_back(folder);
      continue;
    }
    std::vector<std::pair<std::string, std::string>> subfolders;
    for (platform::DirEntry& entry : listing.entries) {
      std::string path = join(folder, entry.name);
      if (entry.kind == platform::FileKind::folder) {
        subfolders.emplace_back(std::move(path), join(real_folder, entry.name));
        continue;
      }
      if (!is_journal_name(entry.name)) continue;
      // Only regular files: a fifo so named would block its reader in open() for ever, and a
      // broken link would only fail the reader later.
      if (!entry.info || entry.info->kind != platform::FileKind::regular) continue;
      const bool is_link = entry.kind == platform::FileKind::other;
      std::string real = is_link ? platform::resolve_path(path).native() : join(real_folder, entry.name);
      if (seen.insert(std::move(real)).second) found.push_back({std::move(path), *entry.info});
    }
    // Pushed last-first, so the first subfolder is walked next, fully, before the second.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(std::move(*it));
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
  const std::vector<std::string> walked = roots ? *roots : default_roots();
  std::unordered_set<std::string> seen;
  std::vector<JournalFile> found;
  for (const std::string& root : walked) {
    if (platform::is_folder(root)) walk(root, seen, found, failed);
  }
  return found;
}

std::vector<std::string> archive_files(const std::optional<std::vector<std::string>>& roots,
                                       std::vector<std::string>* failed) {
  std::vector<std::string> paths;
  for (JournalFile& journal : archive_journals(roots, failed)) paths.push_back(std::move(journal.path));
  return paths;
}

}  // namespace core::talks
