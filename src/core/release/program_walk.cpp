#include "core/release/program_walk.hpp"

#include <vector>

namespace core::release {
namespace {

constexpr std::string_view CACHE_FOLDER = "__pycache__";

}  // namespace

void walk_program(const std::string& folder, Unlistable unlistable,
                  const std::function<void(const std::string& relative, const std::filesystem::path& path,
                                           platform::FileKind kind)>& visit) {
  const std::filesystem::path top(folder);
  // Folders still to walk, by relative path ("" for the top), the next one last. A stack of
  // our own rather than recursion, so a deep tree cannot exhaust the call stack.
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string relative_folder = std::move(pending.back());
    pending.pop_back();
    const std::filesystem::path here = relative_folder.empty() ? top : top / relative_folder;
    // Without following links: a link to a folder is `other`, so it is listed, not entered.
    const platform::DirListing listing = platform::list_folder(here, platform::Links::no_follow);
    if (listing.error) {
      if (unlistable == Unlistable::fail) throw *listing.error;
      continue;
    }
    const std::string prefix = relative_folder.empty() ? "" : relative_folder + "/";
    std::vector<std::string> subfolders;
    for (const platform::DirEntry& entry : listing.entries) {  // sorted by name
      if (entry.kind == platform::FileKind::folder) {
        if (entry.name == CACHE_FOLDER) continue;
        subfolders.push_back(prefix + entry.name);
      }
      visit(prefix + entry.name, here / entry.name, entry.kind);
    }
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(std::move(*it));
  }
}

}  // namespace core::release
