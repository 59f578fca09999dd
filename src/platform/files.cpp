#include "platform/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/path_text.hpp"
#include "platform/environment.hpp"
#include "platform/spread.hpp"
#include "platform/sys.hpp"
#include "platform/thread_heap.hpp"

namespace platform {

namespace {

FileKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::folder;
  return FileKind::other;
}

FileInfo info_of(const struct stat& st) {
  FileInfo info{};
  info.kind = kind_of_mode(st.st_mode);
  info.size_bytes = static_cast<std::uint64_t>(st.st_size);
  info.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.owner_uid = static_cast<std::uint32_t>(st.st_uid);
  info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  return info;
}

// stat or lstat, as asked; false with errno set on failure.
bool stat_path(const std::filesystem::path& path, Links links, struct stat& st) {
  const int result = links == Links::follow ? sys::stat(path.c_str(), &st) : sys::lstat(path.c_str(), &st);
  return result == 0;
}

const char* stat_call(Links links) { return links == Links::follow ? "stat" : "lstat"; }

unsigned folder_mode(Access access) { return access == Access::owner_only ? 0700 : 0777; }

// file_infos and list_folders: the most threads they look with, and the fewest paths or
// folders that are worth one more thread's start.
constexpr size_t MAX_LOOKING_THREADS = 8;
constexpr size_t PATHS_PER_THREAD = 256;
constexpr size_t PATHS_PER_TAKE = 32;  // paths a thread takes at a time
constexpr size_t FOLDERS_PER_THREAD = 8;
// list_trees: for each this many folders the roots hold, one more thread, which also takes
// its part of the folders found below them.
constexpr size_t TREE_FOLDERS_PER_THREAD = 4;
// The heap each thread of list_trees has grown at its start (see platform/thread_heap.hpp):
// its listings and paths come to a few dozen KB for every thousand journals.
constexpr size_t LISTING_HEAP_BYTES = size_t{512} << 10;

// list_folder: the bytes of entries one read of a folder takes.
constexpr size_t READ_DIR_BYTES = 32768;

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  const UniqueFd fd = open_read(path);
  return read_to_end(fd.get(), path);
}

std::optional<std::string> read_if_present(const std::filesystem::path& path) {
  UniqueFd fd;
  try {
    fd = open_read(path);
  } catch (const OsError& e) {
    if (is_missing(e)) return std::nullopt;  // missing is an answer, not a failure
    throw;
  }
  return read_to_end(fd.get(), path);
}

void start_writeback(int fd) noexcept { (void)sys::start_writeback(fd); }  // best effort: see files.hpp

UniqueFd open_regular(const std::filesystem::path& path) {
  UniqueFd fd = open_fd(path, O_RDONLY | O_NONBLOCK);
  const FileInfo info = file_info(fd.get(), path);
  if (info.kind == FileKind::folder) throw OsError("open", path, EISDIR);
  if (info.kind != FileKind::regular) throw OsError("open", path, EINVAL);
  return fd;
}

std::string read_regular(const std::filesystem::path& path, std::size_t max_bytes) {
  const UniqueFd fd = open_regular(path);
  const std::uint64_t size = file_info(fd.get(), path).size_bytes;
  if (size > max_bytes) throw OsError("read", path, EFBIG);
  // One byte more than the bound tells a file that grew past it since fstat. The buffer is
  // the file's size and one byte, which also sees its end in one more read, not the bound.
  std::string bytes = read_up_to(fd.get(), max_bytes + 1, path, static_cast<std::size_t>(size) + 1);
  if (bytes.size() > max_bytes) throw OsError("read", path, EFBIG);
  return bytes;
}

std::optional<std::string> read_regular_if_present(const std::filesystem::path& path, std::size_t max_bytes) {
  try {
    return read_regular(path, max_bytes);
  } catch (const OsError& e) {
    if (e.call() == "open" && is_missing(e)) return std::nullopt;  // missing is an answer
    throw;
  }
}

FileKind file_kind(const std::filesystem::path& path, Links links) {
  struct stat st {};
  if (stat_path(path, links, st)) return kind_of_mode(st.st_mode);
  if (is_missing(errno)) return FileKind::missing;
  throw OsError(stat_call(links), path, errno);
}

bool is_folder(const std::filesystem::path& path) noexcept {
  if (path.native().find('\0') != std::string::npos) return false;
  struct stat st {};
  return sys::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool can_execute(const std::filesystem::path& path) noexcept { return sys::access(path.c_str(), X_OK) == 0; }

bool can_write_into(const std::filesystem::path& path) noexcept { return sys::access(path.c_str(), W_OK | X_OK) == 0; }

SameFile same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {};
  struct stat sb {};
  if (sys::stat(a.c_str(), &sa) != 0 || sys::stat(b.c_str(), &sb) != 0) return SameFile::unknown;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? SameFile::yes : SameFile::no;
}

std::filesystem::path real_path(const std::filesystem::path& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(sys::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) throw OsError("realpath", path, errno);
  return std::filesystem::path(resolved.get());
}

namespace {

namespace path_text = base::path_text;

std::optional<std::string> read_link(const std::string& path) {
  std::string buffer(256, '\0');
  while (true) {
    const ssize_t n = sys::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size()) return buffer.substr(0, static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

// posixpath._joinrealpath with strict=False; `seen` maps a link to what it resolved to, or to
// nullopt while it is being resolved (a loop).
std::pair<std::string, bool> join_real(std::string path, std::string rest,
                                       std::map<std::string, std::optional<std::string>>& seen) {
  if (!rest.empty() && rest[0] == '/') {
    rest.erase(0, 1);
    path.assign(1, '/');  // not = "/": GCC 12 warns falsely (-Wrestrict) on that form
  }
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string name = rest.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!path.empty()) {
        const std::string tail = path_text::basename(path);
        path = path_text::dirname(path);
        if (tail == "..") path = path_text::join(path, "..", "..");
      } else {
        path = "..";
      }
      continue;
    }
    const std::string next = path_text::join(path, name);
    struct stat st {};
    const bool is_link = sys::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (!is_link) {
      path = next;
      continue;
    }
    if (const auto it = seen.find(next); it != seen.end()) {
      if (it->second) {
        path = *it->second;
        continue;
      }
      // Python's realpath joins the rest as it stands, so a loop followed by "//x" gives "/x"
      // alone; the rest names what lies below the loop, so it stays there.
      return {path_text::join_below(next, rest), false};
    }
    seen[next] = std::nullopt;
    const auto target = read_link(next);
    if (!target) {
      path = next;
      continue;
    }
    auto [resolved, ok] = join_real(path, *target, seen);
    if (!ok) return {path_text::join_below(resolved, rest), false};
    path = resolved;
    seen[next] = path;
  }
  return {path, true};
}

}  // namespace

std::filesystem::path resolve_path(const std::filesystem::path& path) {
  std::map<std::string, std::optional<std::string>> seen;
  return absolute_path(join_real("", path.native(), seen).first);
}

std::filesystem::path normalize_path(const std::filesystem::path& path) {
  return base::path_text::normpath(path.native());
}

std::filesystem::path absolute_path(const std::filesystem::path& path) {
  if (!path.native().empty() && path.native()[0] == '/') return normalize_path(path);
  return normalize_path(current_folder().native() + "/" + path.native());
}

void set_mode(const std::filesystem::path& path, std::uint32_t mode) {
  if (sys::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) throw OsError("chmod", path, errno);
}

void set_times(const std::filesystem::path& path, std::int64_t atime_ns, std::int64_t mtime_ns) {
  const auto split = [](std::int64_t ns) {
    struct timespec at {};
    at.tv_sec = static_cast<time_t>(ns / 1000000000);
    at.tv_nsec = static_cast<long>(ns % 1000000000);
    if (at.tv_nsec < 0) {
      at.tv_nsec += 1000000000;
      at.tv_sec -= 1;
    }
    return at;
  };
  const struct timespec times[2] = {split(atime_ns), split(mtime_ns)};
  if (sys::utimens_entry(path.c_str(), times) != 0) throw OsError("utimensat", path, errno);
}

void make_folders(const std::filesystem::path& path, Access access) {
  if (path.empty()) throw OsError("mkdir", path, ENOENT);
  if (sys::mkdir(path.c_str(), folder_mode(access)) == 0) return;
  const int err = errno;
  if (err == EEXIST) {
    // Something is there; fine only if it is (or leads to) a folder.
    if (file_kind(path, Links::follow) == FileKind::folder) return;
    throw OsError("mkdir", path, EEXIST);
  }
  if (err != ENOENT) throw OsError("mkdir", path, err);
  // A parent is missing: make the parents first, then this one. The parent of a path ending
  // in "/" is the path without it, so drop the slash before asking.
  std::filesystem::path trimmed = path.native().back() == '/' ? path.parent_path() : path;
  const std::filesystem::path parent = trimmed.parent_path();
  if (parent.empty() || parent == trimmed) throw OsError("mkdir", path, err);
  make_folders(parent, access);
  if (sys::mkdir(trimmed.c_str(), folder_mode(access)) == 0) return;
  // Another process may have made it between our two attempts.
  if (errno == EEXIST && file_kind(trimmed, Links::follow) == FileKind::folder) return;
  throw OsError("mkdir", path, errno);
}

DirListing list_folder(const std::filesystem::path& folder, Links links) { return list_folder(folder, links, nullptr); }

DirListing list_folder(const std::filesystem::path& folder, Links links,
                       const std::function<bool(std::string_view name)>& examine) {
  DirListing listing;
  UniqueFd fd;
  try {
    fd = open_fd(folder, O_RDONLY | O_DIRECTORY);
  } catch (const OsError& e) {
    listing.error = e;
    return listing;
  }
  const int dir_fd = fd.get();
  // The entries come straight off the descriptor: fdopendir would look at it again (fstat and
  // fcntl) and take a buffer of its own for each folder, which a walk of hundreds of folders
  // paid for in every one. The buffer is the size glibc's readdir reads with.
  alignas(struct dirent64) char buffer[READ_DIR_BYTES];
  for (;;) {
    const ssize_t got = sys::getdents(dir_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      listing.error = OsError("readdir", folder, errno);  // the step named as readdir(3) named it
      break;
    }
    if (got == 0) break;
    const size_t bytes = static_cast<size_t>(got);
    size_t records = 0;  // room for the entries of this read at once ("." and ".." too)
    for (size_t at = 0; at < bytes; at += reinterpret_cast<const struct dirent64*>(buffer + at)->d_reclen) ++records;
    const size_t needed = listing.entries.size() + records;
    if (needed > listing.entries.capacity()) listing.entries.reserve(std::max(needed, 2 * listing.entries.capacity()));
    for (size_t at = 0; at < bytes;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;

      FileKind kind = FileKind::other;
      switch (entry->d_type) {
        case DT_REG: kind = FileKind::regular; break;
        case DT_DIR: kind = FileKind::folder; break;
        case DT_LNK:
        case DT_UNKNOWN: {
          // Some file systems leave d_type unknown; a link needs its target's kind when asked.
          if (entry->d_type == DT_LNK && links == Links::no_follow) break;
          struct stat st {};
          const int flags = links == Links::follow ? 0 : AT_SYMLINK_NOFOLLOW;
          if (sys::fstatat(dir_fd, entry->d_name, &st, flags) == 0) {
            kind = kind_of_mode(st.st_mode);
          } else if (is_missing(errno) || errno == ELOOP) {
            kind = FileKind::missing;  // removed meanwhile, or a dangling or looping link
          } else if (!listing.error) {
            listing.error = OsError(stat_call(links), folder / std::string(name), errno);
          }
          break;
        }
        default: break;  // fifo, socket, device
      }
      std::optional<FileInfo> info;
      if (kind != FileKind::folder && examine && examine(name)) {
        struct stat st {};
        if (sys::fstatat(dir_fd, entry->d_name, &st, 0) == 0) info = info_of(st);
      }
      listing.entries.push_back(DirEntry{std::string(name), kind, info});
    }
  }
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return listing;
}

void remove_file(const std::filesystem::path& path) {
  if (sys::unlink(path.c_str()) != 0) throw OsError("unlink", path, errno);
}

void remove_empty_folder(const std::filesystem::path& path) {
  if (sys::rmdir(path.c_str()) != 0) throw OsError("rmdir", path, errno);
}

void rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (sys::rename(from.c_str(), to.c_str()) != 0) throw OsError("rename", from, to, errno);
}

void rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (sys::rename_noreplace(from.c_str(), to.c_str()) != 0) throw OsError("rename", from, to, errno);
}

bool exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (sys::rename_exchange(a.c_str(), b.c_str()) == 0) return true;
  const int errnum = errno;
  if (errnum == EINVAL || errnum == ENOSYS || errnum == ENOTSUP) return false;
  throw OsError("rename", a, b, errnum);
}

FileInfo file_info(const std::filesystem::path& path, Links links) {
  struct stat st {};
  if (!stat_path(path, links, st)) throw OsError(stat_call(links), path, errno);
  return info_of(st);
}

std::optional<std::uint32_t> foreign_owner(const std::filesystem::path& path) {
  const std::uint32_t me = effective_user_id();
  std::string at;
  try {
    at = resolve_path(path).string();  // a link leads to the file, and to the folder it lies in
  } catch (const OsError&) {
    return std::nullopt;
  }
  struct stat st {};
  if (stat_path(at, Links::follow, st)) {
    // A device, FIFO or socket is nobody's file to keep: whoever reads it refuses it as such.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::nullopt;
    if (st.st_uid != me) return st.st_uid;
  } else if (!is_missing(errno)) {
    return std::nullopt;
  }
  for (;;) {
    const std::string parent = base::path_text::dirname(at);
    if (parent == at || parent.empty()) return std::nullopt;
    at = parent;
    if (stat_path(at, Links::follow, st))
      return st.st_uid != me ? std::optional<std::uint32_t>(st.st_uid) : std::nullopt;
    if (!is_missing(errno)) return std::nullopt;
  }
}

std::vector<std::optional<FileInfo>> file_infos(const std::vector<std::string>& paths) {
  std::vector<std::optional<FileInfo>> infos(paths.size());
  spread(paths.size(), threads_for(paths.size(), PATHS_PER_THREAD, MAX_LOOKING_THREADS), PATHS_PER_TAKE, [&](size_t i) {
    struct stat st {};
    if (sys::stat(paths[i].c_str(), &st) == 0) infos[i] = info_of(st);
  });
  return infos;
}

std::vector<DirListing> list_folders(const std::vector<std::string>& folders, Links links,
                                     const std::function<bool(std::string_view name)>& examine) {
  std::vector<DirListing> listings(folders.size());
  spread(folders.size(), threads_for(folders.size(), FOLDERS_PER_THREAD, MAX_LOOKING_THREADS), 1,
         [&](size_t i) { listings[i] = list_folder(folders[i], links, examine); });
  return listings;
}

namespace {

// TreeFolder::picked_paths of the folder at `folder` that `listing` lists.
std::vector<std::string> picked_paths(const std::string& folder, const DirListing& listing) {
  std::vector<std::string> paths;
  paths.reserve(static_cast<size_t>(
      std::count_if(listing.entries.begin(), listing.entries.end(), [](const DirEntry& entry) { return entry.info; })));
  for (const DirEntry& entry : listing.entries) {
    if (entry.info) paths.push_back(base::path_text::join(folder, entry.name));
  }
  return paths;
}

}  // namespace

std::vector<TreeFolder> list_trees(const std::vector<std::string>& roots,
                                   const std::function<bool(std::string_view name)>& examine) {
  // The folders found so far, in the order they were found; those from `next` on wait to be
  // listed. A deque keeps each folder where it is while others are added, so a thread reads
  // the path of its folder and fills its listing through a reference taken under the lock.
  std::deque<TreeFolder> folders;
  for (const std::string& root : roots) folders.push_back(TreeFolder{root, {}, {}});
  std::mutex mutex;
  std::condition_variable has_work;
  size_t next = 0;
  size_t at_work = 0;  // folders taken and not yet put back with their listing
  bool is_failed = false;

  // Lists the folders that wait, and those found meanwhile, until none waits and none is
  // being listed. `hold` is locked on entry and on return.
  const auto list_waiting = [&](std::unique_lock<std::mutex>& hold) {
    for (;;) {
      has_work.wait(hold, [&] { return is_failed || next < folders.size() || at_work == 0; });
      if (is_failed || next == folders.size()) return;
      TreeFolder& folder = folders[next++];
      ++at_work;
      hold.unlock();
      DirListing listing = list_folder(folder.path, Links::no_follow, examine);
      std::vector<std::string> below;
      std::vector<std::string> picked = picked_paths(folder.path, listing);
      if (!listing.error) {
        for (const DirEntry& entry : listing.entries) {
          if (entry.kind == FileKind::folder) below.push_back(base::path_text::join(folder.path, entry.name));
        }
      }
      hold.lock();
      folder.listing = std::move(listing);
      folder.picked_paths = std::move(picked);
      folder.subfolders.reserve(below.size());
      for (std::string& path : below) {
        folder.subfolders.push_back(folders.size());
        folders.push_back(TreeFolder{std::move(path), {}, {}});
      }
      --at_work;
      if (at_work == 0 || below.size() > 1) {
        has_work.notify_all();
      } else if (below.size() == 1) {
        has_work.notify_one();
      }
    }
  };
  // Every thread that takes part runs this once. A failure (no memory) ends every thread's
  // part: the others would wait for ever for the folder it took.
  const auto take_part = [&](size_t) {
    (void)ready_thread_heap(LISTING_HEAP_BYTES);
    std::unique_lock<std::mutex> hold(mutex);
    try {
      list_waiting(hold);
    } catch (...) {
      if (!hold.owns_lock()) hold.lock();
      is_failed = true;
      has_work.notify_all();
      throw;
    }
  };

  // The roots are listed here first: how many folders they hold tells how many threads the
  // rest is worth, and a small tree is listed without starting any.
  {
    std::unique_lock<std::mutex> hold(mutex);
    const size_t end_of_roots = folders.size();
    while (next < end_of_roots) {
      TreeFolder& folder = folders[next++];
      folder.listing = list_folder(folder.path, Links::no_follow, examine);
      folder.picked_paths = picked_paths(folder.path, folder.listing);
      if (folder.listing.error) continue;
      for (const DirEntry& entry : folder.listing.entries) {
        if (entry.kind != FileKind::folder) continue;
        folder.subfolders.push_back(folders.size());
        folders.push_back(TreeFolder{base::path_text::join(folder.path, entry.name), {}, {}});
      }
    }
  }
  const size_t threads = threads_for(folders.size() - next, TREE_FOLDERS_PER_THREAD, MAX_LOOKING_THREADS);
  spread(threads, threads, 1, take_part);  // one thread: the caller alone, no helper started
  return {std::make_move_iterator(folders.begin()), std::make_move_iterator(folders.end())};
}

FileInfo file_info(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (sys::fstat(fd, &st) != 0) throw OsError("fstat", path, errno);
  return info_of(st);
}

void touch(int fd, const std::filesystem::path& path) {
  // A null times array means "now" for both; the file's owner may always do that.
  if (sys::futimens(fd, nullptr) != 0) throw OsError("futimens", path, errno);
}

void touch_file(const std::filesystem::path& path, Access access) {
  // Opened for appending, so nothing already in the file can be cut or overwritten.
  const UniqueFd fd = open_fd(path, O_WRONLY | O_APPEND | O_CREAT, access == Access::owner_only ? 0600 : 0666);
  touch(fd.get(), path);
}

}  // namespace platform
