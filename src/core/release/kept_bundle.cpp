#include "core/release/kept_bundle.hpp"

#include "base/json.hpp"
#include "base/path_text.hpp"
#include "core/release/integrity.hpp"
#include "platform/entry_status.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/member_write.hpp"
#include "platform/os_error.hpp"
#include "platform/replace_file.hpp"
#include "platform/tree_ops.hpp"
#include "platform/unique_temp.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>

namespace core::release {

namespace {

namespace path_text = base::path_text;

constexpr std::string_view TOP = "talvonix";
constexpr std::size_t BLOCK_BYTES = 64 * 1024;

// libarchive converts member names between UTF-8 and the locale's character set; in the "C"
// locale every non-ASCII name comes back NULL (and is written as binary). Set once, for the
// process: the program's own texts are UTF-8 whatever the locale.
void use_utf8_names() {
  static const bool is_set = [] {
    (void)std::setlocale(LC_CTYPE, "C.UTF-8");
    return true;
  }();
  (void)is_set;
}

struct ReadFree {
  void operator()(struct archive* a) const noexcept { (void)archive_read_free(a); }
};
struct WriteFree {
  void operator()(struct archive* a) const noexcept { (void)archive_write_free(a); }
};
struct EntryFree {
  void operator()(struct archive_entry* e) const noexcept { archive_entry_free(e); }
};
using Reader = std::unique_ptr<struct archive, ReadFree>;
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
    case platform::EntryKind::folder:
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
      break;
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

// A failure of the archive reader: damage or a foreign file, so false; only running out of
// memory leaves as an exception.
bool reader_failed(struct archive* a) {
  throw_if_out_of_memory(a);
  return false;
}

// The tar stream inside a gzip file, decompressed by zlib rather than by libarchive: libarchive's
// gzip reader checks neither the CRC nor the length in a member's trailer, so damage inside
// stored file data would pass, and it lets a plain tar through as if it were compressed.
// zlib checks both at the end of each member; concatenated members and zero padding after the
// last one are read as gzip readers read them, anything else after it is damage.
class GunzipStream {
 public:
  GunzipStream(int fd, std::string path) : m_fd(fd), m_path(std::move(path)), m_in(BLOCK_BYTES, '\0'), m_out(BLOCK_BYTES, '\0') {
    if (inflateInit2(&m_z, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~GunzipStream() { (void)inflateEnd(&m_z); }
  GunzipStream(const GunzipStream&) = delete;
  GunzipStream& operator=(const GunzipStream&) = delete;

  // Whether the file starts as gzip does (its two magic bytes).
  bool starts_as_gzip() {
    if (!fill()) return false;
    return m_z.avail_in >= 2 && m_in[0] == '\x1f' && m_in[1] == '\x8b';
  }

  // Points `out` at the next decompressed bytes and gives their count: 0 at the end of the
  // last member, -1 for damage, a read error, or memory running out (is_out_of_memory).
  la_ssize_t next(const void** out) {
    while (!m_is_done) {
      if (m_z.avail_in == 0 && !fill()) return -1;  // cut short, or unreadable
      if (m_z.avail_in == 0) return -1;
      m_z.next_out = reinterpret_cast<Bytef*>(m_out.data());
      m_z.avail_out = static_cast<uInt>(m_out.size());
      const int status = inflate(&m_z, Z_NO_FLUSH);
      if (status == Z_MEM_ERROR) m_is_out_of_memory = true;
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return -1;
      const std::size_t made = m_out.size() - m_z.avail_out;
      if (status == Z_STREAM_END && !next_member()) return -1;
      if (made > 0) {
        *out = m_out.data();
        return static_cast<la_ssize_t>(made);
      }
    }
    return 0;
  }

  bool is_out_of_memory() const noexcept { return m_is_out_of_memory; }

 private:
  // Reads more input when all is used; false for a read error. At the end of the file
  // avail_in stays 0 and m_is_at_end is set.
  bool fill() {
    if (m_z.avail_in > 0) return true;
    try {
      const std::size_t got = platform::read_some(m_fd, m_in.data(), m_in.size(), m_path);
      m_z.next_in = reinterpret_cast<Bytef*>(m_in.data());
      m_z.avail_in = static_cast<uInt>(got);
      return true;
    } catch (const platform::OsError&) {
      return false;
    }
  }

  // After a member's trailer checked out: skips zero padding, then ends, or starts the next
  // member when another gzip header follows; false when anything else follows.
  bool next_member() {
    for (;;) {
      if (!fill()) return false;
      if (m_z.avail_in == 0) {
        m_is_done = true;
        return true;
      }
      if (*m_z.next_in != 0) break;
      ++m_z.next_in;
      --m_z.avail_in;
    }
    if (*m_z.next_in != 0x1f) return false;
    return inflateReset(&m_z) == Z_OK;  // the header's own check comes with the next inflate
  }

  int m_fd;
  std::string m_path;
  std::string m_in;
  std::string m_out;
  z_stream m_z{};
  bool m_is_done = false;
  bool m_is_out_of_memory = false;
};

// libarchive's read callback over a GunzipStream. No exception may cross libarchive's C
// frames, so a failure is only reported as -1 and looked at afterwards.
la_ssize_t read_gunzipped(struct archive* a, void* client, const void** buffer) {
  auto* stream = static_cast<GunzipStream*>(client);
  const la_ssize_t made = stream->next(buffer);
  if (made < 0) archive_set_error(a, stream->is_out_of_memory() ? ENOMEM : EILSEQ, "damaged gzip data");
  return made;
}

std::string joined_parts(const std::string& root, const std::vector<std::string>& parts, std::size_t count) {
  std::string path = root;
  for (std::size_t i = 0; i < count; ++i) path = path_text::join(path, parts[i]);
  return path;
}

// Writes one member below `work` after the name rule; false refuses it. platform::OsError
// passes to the caller, which answers false for it too.
bool unpack_member(struct archive* a, struct archive_entry* entry, const std::string& work) {
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) return false;
  const auto parts = _parts(name);
  if (!parts || (*parts)[0] != TOP || !_real_folders(work, *parts)) return false;
  const std::string path = joined_parts(work, *parts, parts->size());
  const std::string parent = joined_parts(work, *parts, parts->size() - 1);

  // A tar hard link comes back with file type 0, so ask for its link name first.
  if (archive_entry_hardlink(entry) != nullptr) return false;
  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
      if (platform::entry_kind(path) == platform::EntryKind::link) return false;
      platform::make_folders(path);
      return true;
    case AE_IFREG: {
      platform::make_folders(parent);
      platform::NewFile file(path);
      std::string block(BLOCK_BYTES, '\0');
      for (;;) {
        const la_ssize_t got = archive_read_data(a, block.data(), block.size());
        if (got < 0) return reader_failed(a);
        if (got == 0) break;
        file.write(std::string_view(block.data(), static_cast<std::size_t>(got)));
      }
      file.set_mode((archive_entry_mode(entry) & 0100) != 0 ? 0755 : 0644);
      file.close();
      return true;
    }
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr) return false;
      platform::make_folders(parent);
      platform::make_symlink(target, path);
      return true;
    }
    default:
      return false;  // a device, a FIFO, a socket
  }
}

}  // namespace

std::string saved_folder(const std::string& dest) {
  std::string trimmed = dest;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return path_text::join(path_text::dirname(path_text::dirname(trimmed)), SAVED);
}

std::optional<std::string> keep(const std::string& source, const std::string& dest) {
  const base::json::Value result = check(source);
  const std::string* state = result.string_at("state");
  if (state == nullptr || *state != "intact") return std::nullopt;
  use_utf8_names();

  const std::string saved = saved_folder(dest);
  platform::make_folders(saved);
  const std::string target = path_text::join(saved, BUNDLE);
  std::filesystem::path made;
  platform::UniqueFd fd = platform::create_unique_temp(saved, ".talvonix-", ".tar.gz", 0600, made);
  const std::string temp = made.native();
  try {
    write_archive(fd.get(), source, temp);
    platform::sync_fd(fd.get(), temp);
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
  use_utf8_names();
  platform::UniqueFd fd;
  try {
    fd = platform::open_read(packed);
  } catch (const platform::OsError&) {
    return false;
  }
  GunzipStream stream(fd.get(), packed);
  // A plain tar, or anything else that is not gzip, is refused here.
  if (!stream.starts_as_gzip()) return false;
  const Reader a(archive_read_new());
  if (!a) throw std::bad_alloc();
  // Only the tar formats, and no decompression of libarchive's own: the stream comes
  // decompressed and checked, and a tar inside must not be compressed once more.
  if (archive_read_support_format_tar(a.get()) != ARCHIVE_OK) return reader_failed(a.get());
  if (archive_read_open(a.get(), &stream, nullptr, read_gunzipped, nullptr) != ARCHIVE_OK) {
    return reader_failed(a.get());
  }
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return reader_failed(a.get());
    try {
      if (!unpack_member(a.get(), entry, work)) return false;
    } catch (const platform::OsError&) {
      return false;
    }
  }
  // The tar's end marker may come before the end of the gzip data; only there are the
  // members' checksums, so read on to it.
  const void* rest = nullptr;
  la_ssize_t made = 0;
  while ((made = stream.next(&rest)) > 0) {
  }
  if (stream.is_out_of_memory()) throw std::bad_alloc();
  return made == 0;
}

}  // namespace core::release
