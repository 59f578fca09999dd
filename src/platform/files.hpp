// platform/files.hpp
//
// Questions about paths and whole-file reads: what a path names, whether two paths are one
// file, canonical and lexical path forms, folder creation and listing, removal, and size and
// modification time. Paths use "/" only and compare case-sensitively. Writing a file safely
// lives in replace_file.hpp, appending to logs in append_line.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.hpp"
#include "platform/os_error.hpp"

namespace platform {

enum class FileKind { missing, regular, folder, other };

// Whether a symbolic link is looked through (stat) or taken as itself (lstat).
enum class Links { follow, no_follow };

// Reads the whole file. Throws OsError("open"/"read", path).
std::string read_file(const std::filesystem::path& path);

// Reads the whole file, or gives nullopt when nothing is at `path` (is_missing: ENOENT, or
// ENOTDIR for a path through a plain file).
// Throws OsError for every other failure.
std::optional<std::string> read_if_present(const std::filesystem::path& path);

// The most bytes read_regular takes by default: far above any settings, record or state file
// a person or the program writes, and far below what would run a process out of memory.
inline constexpr std::size_t OUTSIDE_FILE_MAX_BYTES = std::size_t{64} << 20;

// Reads a file that others may have put at `path` (an assistant's settings, our own data
// files), so that nothing found there can hang or swamp the caller: the file is opened with
// O_NONBLOCK (a FIFO without a writer would otherwise hold open(2) forever), the opened
// descriptor must be a regular file (a FIFO, a socket or a device such as /dev/zero, also
// behind a link, throws OsError("open", path, EINVAL); a folder OsError("open", path, EISDIR),
// the errno a plain read of it gives) and at most `max_bytes` long (else OsError("read", path,
// EFBIG), also when it grows past the bound while being read). Other failures throw as
// read_file's do.
std::string read_regular(const std::filesystem::path& path, std::size_t max_bytes = OUTSIDE_FILE_MAX_BYTES);

// read_regular, or nullopt when nothing is at `path` (is_missing).
std::optional<std::string> read_regular_if_present(const std::filesystem::path& path,
                                                   std::size_t max_bytes = OUTSIDE_FILE_MAX_BYTES);

// Opens a file others may have put at `path` for reading, with read_regular's first two
// checks (no wait for a FIFO's writer, a regular file on the opened descriptor) and its
// errors, for a reader that takes the file in pieces (a chat journal) rather than whole.
UniqueFd open_regular(const std::filesystem::path& path);

// What `path` names. A path that does not exist, or runs through a non-folder (ENOTDIR), is
// FileKind::missing; a link is `other` with Links::no_follow and its target's kind (missing
// when dangling) with Links::follow. Throws OsError("stat"/"lstat", path) for other failures,
// such as a folder on the way that we may not search (EACCES).
FileKind file_kind(const std::filesystem::path& path, Links links = Links::follow);

// Python's os.path.isdir: whether `path` is a folder, links followed (a link to a folder is
// one, a dangling link is not). Never fails: any failure to look (a missing path, a folder on
// the way we may not search, a name too long, a NUL inside, which the C calls would cut the
// path at) answers false.
bool is_folder(const std::filesystem::path& path) noexcept;

// Python's os.access(path, os.X_OK): whether the real user may execute `path` (links
// followed), as access(2) answers it; root passes when any execute bit is set. Any failure,
// a missing file included, is false.
bool can_execute(const std::filesystem::path& path) noexcept;

// Whether the real user may make and remove entries in the folder `path`: write and search
// access as access(2) answers it. Any failure is false.
bool can_write_into(const std::filesystem::path& path) noexcept;

enum class SameFile { yes, no, unknown };

// Whether `a` and `b` name one file, by (st_dev, st_ino) after following links; unknown when
// either cannot be examined.
SameFile same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The path with every link, "." and ".." resolved; the file must exist.
// Throws OsError("realpath", path).
std::filesystem::path real_path(const std::filesystem::path& path);

// Python's os.path.realpath (not strict): the absolute path with every link that exists
// followed, a missing part and what follows it kept as written (".." taken back textually),
// and a link loop left unresolved where it closes, with the rest of the path kept below it
// (Python's gives "/x" alone for "loop//x"; here it is "loop/x"). Never fails for a missing
// file; throws OsError("getcwd") only when the current folder is gone.
std::filesystem::path resolve_path(const std::filesystem::path& path);

// Python's posixpath.normpath (base::path_text::normpath, as a path): repeated "/" and "."
// dropped, ".." taken back textually (kept at the start of a relative path, dropped at the
// root), "" gives ".", and exactly two leading slashes stay two as POSIX allows. Links are
// not consulted.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// Python's posixpath.abspath: joined to the current folder when relative, then normalised.
// Throws OsError("getcwd") when the current folder is gone.
std::filesystem::path absolute_path(const std::filesystem::path& path);

// Creates `path` and any missing parents, each with the mode of `access` (less the umask).
// An existing folder, or a link to one, is fine. Throws OsError("mkdir", path) naming the
// part that failed; EEXIST when something other than a folder is in the way.
void make_folders(const std::filesystem::path& path, Access access = Access::normal);

// Gives the file or folder at `path` (links followed) the permission bits `mode` (07777).
// Throws OsError("chmod", path).
void set_mode(const std::filesystem::path& path, std::uint32_t mode);

struct FileInfo {
  FileKind kind;
  std::uint64_t size_bytes;
  std::int64_t mtime_ns;  // modification time, nanoseconds since the Unix epoch
  std::uint64_t device;   // st_dev and st_ino: the file's identity
  std::uint64_t inode;
  std::uint32_t owner_uid;  // st_uid
  std::uint32_t mode;       // the permission bits of st_mode (07777)
};

struct DirEntry {
  std::string name;  // no "." or ".."
  FileKind kind;     // as file_kind(folder / name, links) would say
  // With list_folder's `examine`: for an entry it picked that is not a folder, the facts of
  // what the name leads to (links followed); none when that could not be looked at (a
  // dangling link, an entry removed meanwhile, ...).
  std::optional<FileInfo> info;
};

// One folder's entries, or the error that stopped the listing, for callers that walk a tree
// and collect failures instead of stopping at the first.
struct DirListing {
  std::vector<DirEntry> entries;  // sorted by name (byte order)
  std::optional<OsError> error;   // set when the folder could not be opened or read
};

// Lists `folder`. With Links::no_follow (the default) a link inside is `other`, so a walk never
// descends through a linked folder; with Links::follow it takes its target's kind.
// Never throws OsError: a failure goes into `error`, with the entries read before it.
DirListing list_folder(const std::filesystem::path& folder, Links links = Links::no_follow);

// The same, and each entry that is not a folder and whose name `examine` picks gets its
// `info`, looked up relative to the open folder: no walk of the whole path per file, which
// is most of the cost of looking at thousands of files one path at a time.
DirListing list_folder(const std::filesystem::path& folder, Links links,
                       const std::function<bool(std::string_view name)>& examine);

// list_folder of each of `folders`, in their order; several are listed at once on threads of
// their own, so a walk can list a whole level of a tree in the time of a few folders. With
// `examine`, each is listed as the overload with `examine` lists it, and `examine` is called
// on several threads at once. Never throws OsError.
std::vector<DirListing> list_folders(const std::vector<std::string>& folders, Links links = Links::no_follow,
                                     const std::function<bool(std::string_view name)>& examine = nullptr);

// A folder of the trees list_trees lists: its path (its root's as given, then "/" and each
// name on the way), its listing, and the places of its subfolders in the list, in name order.
// `picked_paths` holds the path (the folder's, "/" and the name) of each entry that has its
// `info`, in the order of the entries: made on the thread that listed the folder, so that a
// walk of thousands of files does not make them all on one thread afterwards.
struct TreeFolder {
  std::string path;
  DirListing listing;
  std::vector<std::size_t> subfolders;
  std::vector<std::string> picked_paths;
};

// Lists each of `roots` and every folder below it, each as list_folder with `examine` lists
// it (links inside are `other`, so a linked folder is not entered; a folder that could not
// be listed has no subfolders). The roots come first, in their order, and every other folder
// after the one it lies in. The folders are listed on several threads as they are found,
// without waiting for one depth of the trees to end before the next begins; `examine` is
// called on several threads at once. Never throws OsError.
std::vector<TreeFolder> list_trees(const std::vector<std::string>& roots,
                                   const std::function<bool(std::string_view name)>& examine);

// Removes the file (or link) at `path`. Throws OsError("unlink", path), ENOENT included.
void remove_file(const std::filesystem::path& path);

// Removes the folder at `path`, which must be empty. Throws OsError("rmdir", path): ENOTEMPTY
// when something is left in it, ENOENT when it is gone.
void remove_empty_folder(const std::filesystem::path& path);

// Moves `from` to `to` in one step, replacing a file at `to` (rename(2): a process that has
// the old file open keeps reading it). Throws OsError("rename", from, to).
void rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` to `to` in one step only when nothing stands at `to` (renameat2 with
// RENAME_NOREPLACE): plain rename(2) would silently replace an empty folder there.
// Throws OsError("rename", from, to), EEXIST when `to` exists.
void rename_new(const std::filesystem::path& from, const std::filesystem::path& to);

// Swaps the entries at `a` and `b` in one step (renameat2 with RENAME_EXCHANGE), so that each
// path names something at every moment: two renames leave one of them empty in between.
// Both must exist on one file system. Gives true when they were swapped, false (nothing
// moved) where the file system or the kernel has no exchange (EINVAL, ENOSYS, ENOTSUP: NFS,
// some FUSE file systems), for the caller to take two renames instead. Throws
// OsError("rename", a, b) for every other failure (ENOENT when one is missing, EBUSY), and
// nothing has moved then.
bool exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Sets the access and modification times of the entry at `path` itself (a link is not
// followed), in nanoseconds since the Unix epoch. Throws OsError("utimensat", path).
void set_times(const std::filesystem::path& path, std::int64_t atime_ns, std::int64_t mtime_ns);

// Facts about the file at `path` (through links with Links::follow).
// Throws OsError("stat"/"lstat", path), ENOENT included.
FileInfo file_info(const std::filesystem::path& path, Links links = Links::follow);

// The facts of the file at each of `paths` (links followed), in their order; none for one
// that could not be looked at (removed meanwhile, a dangling link, a folder that cannot be
// searched, ...). A status call waits mostly in the kernel, so a long list is looked at on
// several threads at once: thousands of journals one call after another were most of a
// refresh that found nothing changed. Never throws OsError.
std::vector<std::optional<FileInfo>> file_infos(const std::vector<std::string>& paths);

// The owner of the file at `path` (links followed), or else of the folder it lies in or, while
// that is missing, of the nearest existing folder above it, when that owner is not this
// process's effective user; none when they are this user's own or cannot be looked at. A
// process that writes there as another user (root with the person's HOME kept) leaves files
// of its own that the person can no longer replace. A path that leads to a device, a FIFO or
// a socket gives none: that is no file of anyone's to keep, and its readers refuse it as it
// is. Never throws OsError.
std::optional<std::uint32_t> foreign_owner(const std::filesystem::path& path);

// Facts about the open file `fd`. Throws OsError("fstat", path); `path` only names it.
FileInfo file_info(int fd, const std::filesystem::path& path = {});
// Starts writing the changed pages of the open file `fd` to its disk and returns without
// waiting for them, so that a later sync of it has less to wait for. Best effort: a system
// that refuses (EINVAL on some file systems, ...) only leaves the sync all of it.
void start_writeback(int fd) noexcept;
// Sets the access and modification times of the open file `fd` to now (touch). Throws
// OsError("futimens", path); `path` only names it.
void touch(int fd, const std::filesystem::path& path = {});

// Creates the file at `path` when missing, with the mode of `access` (an existing file keeps
// its contents and mode), and sets its access and modification times to now.
// Throws OsError("open"/"futimens", path).
void touch_file(const std::filesystem::path& path, Access access = Access::normal);

}  // namespace platform
