// core/release/program_walk.hpp
//
// The one walk over a program folder that the map of its files and the listing that spots
// changes share, so that both see the same entries in the same order: top down, each folder's
// entries in name order (byte order, which is code-point order), then its subfolders in name
// order, depth first. Links are entries, never entered; folders named "__pycache__" are left
// out with all they hold. What to record of each entry is the caller's.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace core::release {

enum class Unlistable {
  skip,  // a folder that cannot be listed gives no entries, and the walk goes on
  fail,  // the first folder that cannot be listed ends the walk with its OsError
};

// Calls `visit` for every entry below `folder` (not for `folder` itself) with its path relative
// to `folder` joined by "/", its path on disk, and its kind as the listing saw it without
// following links (a link is FileKind::other). A folder is visited before its contents. With
// Unlistable::fail throws the platform's OsError; errors of `visit` pass through.
void walk_program(const std::string& folder, Unlistable unlistable,
                  const std::function<void(const std::string& relative, const std::filesystem::path& path,
                                           platform::FileKind kind)>& visit);

}  // namespace core::release
