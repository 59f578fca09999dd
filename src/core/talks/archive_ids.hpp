// core/talks/archive_ids.hpp
//
// The journal id: 40 lower-case hex digits that must stay the same for one journal from run to
// run, because record ids begin with it and the hint's saved state holds record ids. It is the
// SHA-1 of the journal's path text, unless an archive id registry in the journal's folder or a
// folder above names the journal: journals put in a new place keep their old ids that way.
// Writing registries belongs to the restore of a memory copy (core/backup); here they are only
// found and read.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"

namespace core::talks::archive_ids {

// The registry's file name, in any folder.
inline constexpr std::string_view NAME = ".talvonix-archive-ids.json";

// One folder's registry: journal path relative to the folder ("/" between names) -> journal id,
// in the file's order. Every value is a string of 40 hex digits. Shared by all callers and
// never changed.
using Registry = std::shared_ptr<const base::json::Object>;

// The journal id of `path`: the entry for it in the nearest registry that names it (its own
// folder first, "/" last), looked up by its absolute, normalised form (links not followed);
// else the lower-case hex SHA-1 of `path`'s bytes exactly as given. Throws config::ConfigError
// when a registry on the way cannot be read or is not accepted; there is no fallback then.
// Throws platform::OsError when `path` is relative and the current folder is gone.
std::string digest(const std::string& path);

// digest() of each of `paths`, in their order, with the registries on the way up from each
// folder looked up once for all the paths in it. Throws what digest() throws for the first
// path (in order) it fails for.
std::vector<std::string> digests(const std::vector<std::string>& paths);

// The registry of `folder` (the folder text as given is the cache key), empty when nothing is
// at its registry path. The last 256 folders asked for are kept for the life of the process,
// so a registry written or changed later is not seen while its folder stays among them. Throws
// config::ConfigError with the strict reader's message, or "<registry path>: invalid archive
// address registry" when the value is no object with a `files` object of 40-hex-digit strings;
// a failure is not kept, so the next call reads again. Safe to call from any thread.
Registry _read(const std::string& folder);

// Forgets every registry kept by _read, so that registries written since are read anew (the
// restore of a memory copy calls it after it has put new ones in place).
void cache_clear();

}  // namespace core::talks::archive_ids
