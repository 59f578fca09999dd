// core/release/tree.hpp
//
// The read-only lock of an installed program folder and the removal of whole folders that
// copes with read-only entries and with entries another process still holds. Entries are
// always taken as themselves: a symbolic link is never entered, and no permission is ever
// changed through one (chmod follows links on Linux, so a link is left alone). The OS side
// lives in platform/tree_ops.hpp.
#pragma once

#include <string>

namespace core::release {

// How long one remove_tree keeps retrying failing entries, in seconds from its start.
inline constexpr double REMOVE_WAIT_S = 3.0;

// Makes every file below `folder` read-only: the write bits of owner, group and others are
// cleared, the rest kept. Folders stay as they are, links and what they point to are left
// alone, a folder that cannot be listed is passed over; a file or nothing at `folder` changes
// nothing. Throws platform::OsError for the first failure to read or set a mode (an entry
// that vanished after the listing included); what was changed before stays changed.
void lock(const std::string& folder);

// Gives the owner write permission back: to every file below `path` when it is a folder (not
// a link to one), else to `path` itself. Links and nothing at all are left alone; folders are
// never changed. Throws platform::OsError for the first failure while changing an entry.
void unlock(const std::string& path);

// Removes `path` and everything below it, bottom up, never entering a link (a link at `path`
// is removed itself, never what it points to). A step that fails is repeated at once after the
// entry is made writable (0600 for a file, 0700 for a folder, links untouched) and, inside the
// tree, its folder is given owner rwx, which is what removing an entry needs here; while it
// keeps failing with EACCES, EPERM, EBUSY or ENOTEMPTY it is repeated every 0.2 s until
// REMOVE_WAIT_S after the start of the call, one deadline for all entries. An entry that is
// gone counts as removed; nothing at `path` is no error. Throws platform::OsError of the step
// that failed last; what was removed stays removed.
void remove_tree(const std::string& path);

}  // namespace core::release
