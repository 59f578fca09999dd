#include "core/release/kept_bundle.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>

#include "base/json.hpp"
#include "base/path_text.hpp"
#include "core/release/archive_read.hpp"
#include "core/release/integrity.hpp"
#include "platform/entry_status.hpp"
#include "platform/faults.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/member_write.hpp"
#include "platform/os_error.hpp"
#include "platform/replace_file.hpp"
#include "platform/tree_ops.hpp"
#include "platform/unique_temp.hpp"

namespace core::release {

namespace {

namespace path_text = base::path_text;

constexpr std::string_view TOP = "talvonix";
constexpr std::size_t BLOCK_BYTES = 64 * 1024;

struct WriteFree {
  void operator()(struct archive* a) const noexcept { (void)archive_write_free(a); }
};
struct EntryFree {
  void operator()(struct archive_entry* e) const noexcept { archive_entry_free(e); }
};
using Writer = std::unique_ptr<struct archive, WriteFree>;
using Entry = std::unique_ptr<struct archive_entry, EntryFree>;

// Running out of memory is no answer about the archive: it leaves as bad_alloc.
void throw_if_out_of_memory(struct archive* a) {
  if (archive_errno(a) == ENOMEM) throw std::bad_alloc();
}

// A failure of the archive writer: the file system's error when it gave one (a full disk),
// else the writer's own words.
[[noreturn]] void writer_failed(struct archive* a, const char* call, const std::string& path) {
  throw_if_out_of_memory(a);
  const int errnum = archive_errno(a);
  if (errnum > 0) throw platform::OsError(call, path, errnum);
  const char* words = archive_error_string(a);
  throw std::runtime_error(std::string(call) + " " + path + ": " + (words ? words : "archive error"));
}

// Adds one entry of the source tree to the archive as what it is: a folder, a regular file
// with its bytes and permission bits, or a link with its stored target. A link is never
// followed, and no entry is ever stored as a hard link (no link resolver is used).
void add_member(struct archive* a, const platform::TreeEntry& found, const std::string& temp) {
  const std::string name = found.relative.empty() ? std::string(TOP) : std::string(TOP) + "/" + found.relative;
  const Entry entry(archive_entry_new());
  if (!entry) throw std::bad_alloc();
  archive_entry_copy_pathname(entry.get(), name.c_str());
  archive_entry_set_perm(entry.get(), found.mode);
  archive_entry_set_mtime(entry.get(), found.mtime_s, 0);

  platform::UniqueFd file;
  std::uint64_t size_bytes = 0;
  switch (found.kind) {
    case platform::EntryKind::folder: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
    case platform::EntryKind::link:
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_copy_symlink(entry.get(), platform::link_target(found.path).c_str());
      break;
    case platform::EntryKind::regular: {
      // Not followed: a link put in the file's place since the walk saw it is refused.
      file = platform::open_entry(found.path, platform::Links::no_follow);
      const platform::FileInfo info = platform::file_info(file.get(), found.path);
      if (info.kind != platform::FileKind::regular) throw platform::OsError("open", found.path, EINVAL);
      size_bytes = info.size_bytes;
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size_bytes));
      break;
    }
    default:
      // A device, FIFO or socket has no place in a program folder, and the unpacking would
      // refuse it: a bundle holding one could never be used.
      throw std::runtime_error("keep " + found.path + ": neither a folder, a file nor a link");
  }
  if (archive_write_header(a, entry.get()) < ARCHIVE_WARN) writer_failed(a, "archive_write_header", temp);
  if (!file.is_open()) return;

  std::string block(BLOCK_BYTES, '\0');
  std::uint64_t done = 0;
  while (done < size_bytes) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK_BYTES, size_bytes - done));
    const std::size_t got = platform::read_some(file.get(), block.data(), want, found.path);
    // The header promised `size_bytes`; a file cut meanwhile would be padded with zeros.
    if (got == 0) throw std::runtime_error("keep " + found.path + ": the file shrank while it was read");
    if (archive_write_data(a, block.data(), got) < 0) writer_failed(a, "archive_write_data", temp);
    done += got;
  }
}

void write_archive(int fd, const std::string& source, const std::string& temp) {
  const Writer a(archive_write_new());
  if (!a) throw std::bad_alloc();
  if (archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK) {
    writer_failed(a.get(), "archive_write_new", temp);
  }
  if (archive_write_open_fd(a.get(), fd) != ARCHIVE_OK) writer_failed(a.get(), "archive_write_open", temp);
  platform::walk_tree(source, [&](const platform::TreeEntry& found) { add_member(a.get(), found, temp); });
  // Closing flushes the compressor and the last block: only now is the archive whole.
  if (archive_write_close(a.get()) != ARCHIVE_OK) writer_failed(a.get(), "archive_write_close", temp);
}

std::string joined_parts(const std::string& root, const std::vector<std::string>& parts, std::size_t count) {
  std::string path = root;
  for (std::size_t i = 0; i < count; ++i) path = path_text::join(path, parts[i]);
  return path;
}

// Writes one member below `work` after the name rule; false refuses it. platform::OsError
// and ArchiveError pass to the caller, which answers false for them too.
bool unpack_member(ArchiveReader& reader, const Member& member, const std::string& work) {
  if (!member.name) return false;
  const auto parts = _parts(*member.name);
  if (!parts || (*parts)[0] != TOP || !_real_folders(work, *parts)) return false;
  const std::string path = joined_parts(work, *parts, parts->size());
  const std::string parent = joined_parts(work, *parts, parts->size() - 1);

  switch (member.kind) {
    case MemberKind::folder:
      if (platform::entry_kind(path) == platform::EntryKind::link) return false;
      platform::make_folders(path);
      return true;
    case MemberKind::regular: {
      platform::make_folders(parent);
      platform::NewFile file(path);
      std::string block(BLOCK_BYTES, '\0');
      while (const std::size_t got = reader.read(block.data(), block.size())) {
        file.write(std::string_view(block.data(), got));
      }
      file.set_mode((member.mode & 0100) != 0 ? 0755 : 0644);
      file.close();
      return true;
    }
    case MemberKind::symlink:
      if (member.link_target.empty()) return false;
      platform::make_folders(parent);
      platform::make_symlink(member.link_target, path);
      return true;
    default: return false;  // a hard link, a device, a FIFO, a socket
  }
}

}  // namespace

std::string saved_folder(const std::string& dest) {
  std::string trimmed = dest;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return path_text::join(path_text::dirname(path_text::dirname(trimmed)), SAVED);
}

namespace {

constexpr std::string_view TEMP_STEM = ".talvonix-";
constexpr std::string_view TEMP_SUFFIX = ".tar.gz";

std::optional<std::string> keep_as(const std::string& source, const std::string& dest, std::string_view name) {
  const base::json::Value result = check(source);
  const std::string* state = result.string_at("state");
  if (state == nullptr || *state != "intact") return std::nullopt;
  use_utf8_names();

  const std::string saved = saved_folder(dest);
  platform::make_folders(saved);
  const std::string target = path_text::join(saved, name);
  std::filesystem::path made;
  drop_stale_keeps(dest);
  platform::UniqueFd fd = platform::create_unique_temp(saved, TEMP_STEM, TEMP_SUFFIX, 0600, made);
  const std::string temp = made.native();
  try {
    write_archive(fd.get(), source, temp);
    platform::faults::point("keep.written");
    platform::sync_fd(fd.get(), temp);
    // The second descriptor keeps the file marked as a live writer's until it is renamed.
    const platform::UniqueFd held = platform::hold_open(fd.get());
    fd.close_checked(temp);
    platform::rename_file(temp, target);
  } catch (...) {
    fd.reset();
    try {
      platform::remove_file(temp);
    } catch (const platform::OsError&) {
      // best effort: our own temporary file; the first failure is the one to report
    }
    throw;
  }
  platform::sync_folder(saved);
  return target;
}

}  // namespace

std::optional<std::string> keep(const std::string& source, const std::string& dest) {
  return keep_as(source, dest, BUNDLE);
}

std::optional<std::string> keep_next(const std::string& source, const std::string& dest) {
  return keep_as(source, dest, NEXT);
}

void take_next(const std::string& dest) {
  const std::string saved = saved_folder(dest);
  const std::string next = path_text::join(saved, NEXT);
  if (platform::file_kind(next, platform::Links::no_follow) != platform::FileKind::regular) return;
  platform::rename_file(next, path_text::join(saved, BUNDLE));
  platform::sync_folder(saved);
}

void drop_next(const std::string& dest) {
  try {
    platform::remove_file(path_text::join(saved_folder(dest), NEXT));
  } catch (const platform::OsError&) {
    // not there, or it stays: the next install replaces it, and repair takes it only for a
    // program of its release
  }
}

std::optional<std::vector<std::string>> _parts(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

bool _real_folders(const std::string& root, const std::vector<std::string>& parts) {
  std::string path = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    path = path_text::join(path, parts[i]);
    const platform::EntryKind kind = platform::entry_kind(path);
    if (kind != platform::EntryKind::missing && kind != platform::EntryKind::folder) return false;
  }
  return true;
}

bool _unpack(const std::string& packed, const std::string& work) {
  try {
    ArchiveReader reader(packed, ArchiveFormat::gzip_tar);
    // The sizes the members declare are summed before any byte of one is written, as an
    // update package's are: a bundle of a few well-compressed megabytes must not unpack into
    // gigabytes in the temporary folder.
    std::int64_t total_bytes = 0;
    while (const std::optional<Member> member = reader.next()) {
      if (member->size_bytes < 0 || member->size_bytes > UNPACK_LIMIT - total_bytes) return false;
      total_bytes += member->size_bytes;
      if (!unpack_member(reader, *member, work)) return false;
    }
    reader.finish();
    return true;
  } catch (const ArchiveError&) {
    return false;
  } catch (const platform::OsError&) {
    return false;
  }
}

void drop_stale_keeps(const std::string& dest) {
  platform::remove_stale_temps(saved_folder(dest), TEMP_STEM, TEMP_SUFFIX);
}

}  // namespace core::release
