#include "platform/tree_ops.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/entry_status.hpp"
#include "platform/files.hpp"
#include "platform/sys.hpp"

namespace platform {

namespace {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::link;
  if (S_ISREG(mode)) return EntryKind::regular;
  if (S_ISDIR(mode)) return EntryKind::folder;
  return EntryKind::other;
}

std::string joined(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

struct DirCloser {
  void operator()(DIR* dir) const noexcept { (void)sys::closedir(dir); }
};

struct Listed {
  std::string name;
  bool is_folder;  // a real folder, not a link to one
};

// The entries of the folder at `folder`, sorted by name. O_NOFOLLOW: a link put in the place
// of a folder since it was looked at is refused (ELOOP or ENOTDIR), never listed through.
// Throws OsError("open"/"fdopendir"/"readdir", folder).
std::vector<Listed> list_entries(const std::string& folder) {
  UniqueFd fd = open_fd(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  const int dir_fd = fd.get();
  const std::unique_ptr<DIR, DirCloser> dir(sys::fdopendir(dir_fd));
  if (!dir) throw OsError("fdopendir", folder, errno);
  (void)fd.release();  // the DIR owns the descriptor now and closes it with closedir
  std::vector<Listed> out;
  for (;;) {
    errno = 0;
    const struct dirent* entry = sys::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) throw OsError("readdir", folder, errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      // Some file systems leave d_type unknown; ask the entry itself, never its link target.
      struct stat st {};
      is_folder = sys::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back(Listed{std::string(name), is_folder});
  }
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return out;
}

void collect_non_folders(const std::string& folder, std::vector<std::string>& out) {
  std::vector<Listed> entries;
  try {
    entries = list_entries(folder);
  } catch (const OsError&) {
    return;  // a folder that cannot be listed is passed over
  }
  std::vector<std::string> folders;
  for (const Listed& entry : entries) {
    if (entry.is_folder) {
      folders.push_back(joined(folder, entry.name));
    } else {
      out.push_back(joined(folder, entry.name));
    }
  }
  // Top down as os.walk goes: a folder's own files first, then each subfolder's tree.
  for (const std::string& sub : folders) collect_non_folders(sub, out);
}

TreeEntry describe(const std::string& path, std::string relative) {
  struct stat st {};
  if (sys::lstat(path.c_str(), &st) != 0) throw OsError("lstat", path, errno);
  return TreeEntry{path, std::move(relative), kind_of_mode(st.st_mode), static_cast<std::uint32_t>(st.st_mode & 07777),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

void walk_below(const TreeEntry& folder, const std::function<void(const TreeEntry&)>& visit) {
  for (const Listed& entry : list_entries(folder.path)) {
    const std::string relative = folder.relative.empty() ? entry.name : folder.relative + "/" + entry.name;
    const TreeEntry below = describe(joined(folder.path, entry.name), relative);
    visit(below);
    if (below.kind == EntryKind::folder) walk_below(below, visit);
  }
}

// One step of the removal; a failure goes to the handler, which settles it or throws.
void step(const std::string& path, const std::function<void()>& action, const RemoveRetry& retry) {
  try {
    action();
  } catch (const OsError& error) {
    retry(path, action, error);
  }
}

void remove_folder_tree(const std::string& folder, const RemoveRetry& retry) {
  std::vector<Listed> entries;
  step(
      folder, [&] { entries = list_entries(folder); }, retry);
  for (const Listed& entry : entries) {
    const std::string path = joined(folder, entry.name);
    if (entry.is_folder) {
      remove_folder_tree(path, retry);
    } else {
      step(
          path, [&] { remove_file(path); }, retry);
    }
  }
  step(
      folder, [&] { remove_empty_folder(folder); }, retry);
}

}  // namespace

EntryKind entry_kind(const std::string& path) noexcept {
  struct stat st {};
  if (sys::lstat(path.c_str(), &st) != 0) return EntryKind::missing;
  return kind_of_mode(st.st_mode);
}

std::uint32_t entry_mode(const std::string& path) {
  struct stat st {};
  if (sys::lstat(path.c_str(), &st) != 0) throw OsError("lstat", path, errno);
  return static_cast<std::uint32_t>(st.st_mode & 07777);
}

bool set_mode_unless_link(const std::string& path, std::uint32_t mode) {
  struct stat st {};
  if (sys::lstat(path.c_str(), &st) != 0) throw OsError("lstat", path, errno);
  if (S_ISLNK(st.st_mode)) return false;
  if (sys::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) throw OsError("chmod", path, errno);
  return true;
}

std::optional<std::string> read_start(const std::string& path, std::size_t size_bytes) noexcept {
  try {
    // open_entry opens with O_NONBLOCK: a FIFO would otherwise wait for a writer.
    const UniqueFd fd = open_entry(path, Links::follow);
    return read_up_to(fd.get(), size_bytes, path);
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<std::string> non_folders_below(const std::string& folder) {
  std::vector<std::string> out;
  if (entry_kind(folder) == EntryKind::folder) collect_non_folders(folder, out);
  return out;
}

void walk_tree(const std::string& folder, const std::function<void(const TreeEntry&)>& visit) {
  const TreeEntry top = describe(folder, "");
  visit(top);
  if (top.kind == EntryKind::folder) walk_below(top, visit);
}

void remove_bottom_up(const std::string& path, const RemoveRetry& retry) {
  const EntryKind kind = entry_kind(path);
  if (kind == EntryKind::missing) return;
  if (kind == EntryKind::folder) {
    remove_folder_tree(path, retry);
  } else {
    step(
        path, [&] { remove_file(path); }, retry);
  }
}

}  // namespace platform
