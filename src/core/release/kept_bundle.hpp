// core/release/kept_bundle.hpp
//
// The kept bundle: a gzip-compressed tar of an intact official program, every entry under the
// top member "talvonix", kept as "talvonix.tar.gz" in the saved folder "release" beside the
// folder that holds the installed program folder. `keep` writes it; `_unpack` unpacks it, or
// any archive, safely: every member is written by us after our own name rule, nothing is
// written through a link, and anything but folders, regular files and symbolic links is
// refused. Checking the unpacked tree before trusting it is the caller's (integrity.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::release {

// The name of the saved folder, and of the kept bundle in it.
inline constexpr std::string_view SAVED = "release";
inline constexpr std::string_view BUNDLE = "talvonix.tar.gz";
// The bundle of a program being installed, written before the swap and moved over BUNDLE once
// the new program has passed; after a kill in between, repair finds the bundle of the
// program's release in one of the two.
inline constexpr std::string_view NEXT = "talvonix.next.tar.gz";

// The saved folder of the installed program folder `dest`: SAVED in the parent of the folder
// that holds `dest` ("/a/program/talvonix" gives "/a/release"). Path text only.
std::string saved_folder(const std::string& dest);

// Removes the temporary bundles in the kept bundle folder of `dest` that a keep killed while
// it wrote left (tens of MB each) and no live keep holds. Best effort: never throws.
void drop_stale_keeps(const std::string& dest);

// When the folder `source` checks intact, writes the kept bundle of `dest` from it: the saved
// folder is made when missing, the archive is written to a new ".talvonix-<random>.tar.gz" in
// it, synced and moved over BUNDLE in one step, and the folder synced. Gives the bundle's
// path, or none when `source` is not intact (nothing is then made or changed). Throws
// platform::OsError for a failure of the file system and std::runtime_error for one of the
// archive writer; the temporary file is removed first and the previous bundle stays.
std::optional<std::string> keep(const std::string& source, const std::string& dest);

// The same as keep, writing NEXT instead of BUNDLE: for an install, before it swaps the program.
std::optional<std::string> keep_next(const std::string& source, const std::string& dest);

// Moves NEXT over BUNDLE in one step once the program it was written for stands at `dest`;
// nothing when there is no NEXT. Throws platform::OsError.
void take_next(const std::string& dest);

// Removes NEXT, for an install that put the earlier program back. Best effort.
void drop_next(const std::string& dest);

// The parts of an acceptable relative member name, trailing "/" dropped: none for an empty
// name, one holding a backslash or NUL, one starting with "/", or one with an empty, "." or
// ".." part. A colon is an ordinary character here (there are no drive names).
std::optional<std::vector<std::string>> _parts(std::string_view name);

// Whether every part but the last, joined one after another to `root` (which is not tested),
// is a real folder or nothing yet: false as soon as one is a symbolic link or another kind of
// entry. Never fails.
bool _real_folders(const std::string& root, const std::vector<std::string>& parts);

// Unpacks the gzip-compressed tar at `packed` into the empty folder `work`, whose subfolder
// "talvonix" receives the tree; nothing is written elsewhere. Gives true when every member
// was unpacked; false when a member is refused (a name outside "talvonix/", an unacceptable
// name, a folder on its way that is a link or no folder, a second entry at one path, a hard
// link, a device, a FIFO, a member whose declared size takes the sum of all declared sizes
// past UNPACK_LIMIT, before any byte of it is written), when the file is no gzip-compressed
// tar, and for any file-system error or damage met. Members written before a refusal stay; the caller removes `work`.
// Files get mode 0755 when their stored mode has owner execute, else 0644; link members
// become links with their stored target, never judged here. Throws std::bad_alloc when memory
// runs out.
bool _unpack(const std::string& packed, const std::string& work);

}  // namespace core::release
