#include "core/release/archive_read.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cerrno>
#include <clocale>
#include <new>
#include <utility>

#include "platform/fd.hpp"
#include "platform/os_error.hpp"
#include "platform/tree_ops.hpp"

namespace core::release {

namespace {

constexpr std::size_t BLOCK_BYTES = 64 * 1024;

struct ReadFree {
  void operator()(struct archive* a) const noexcept { (void)archive_read_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReadFree>;

// The reader's failure as ArchiveError; running out of memory is no answer about the archive
// and leaves as bad_alloc.
[[noreturn]] void reader_failed(struct archive* a, const std::string& path) {
  if (archive_errno(a) == ENOMEM) throw std::bad_alloc();
  const char* words = archive_error_string(a);
  throw ArchiveError(path + ": " + (words ? words : "damaged archive"));
}

// The tar stream inside a gzip file, decompressed by zlib rather than by libarchive:
// libarchive's gzip reader checks neither the CRC nor the length in a member's trailer, so
// damage inside stored file data would pass, and it lets a plain tar through as if it were
// compressed. zlib checks both at the end of each member; concatenated members and zero
// padding after the last one are read as gzip readers read them, anything else after it is
// damage.
class GunzipStream {
 public:
  GunzipStream(int fd, std::string path)
      : m_fd(fd), m_path(std::move(path)), m_in(BLOCK_BYTES, '\0'), m_out(BLOCK_BYTES, '\0') {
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
      if (m_z.avail_in == 0 && !fill()) return -1;  // unreadable
      if (m_z.avail_in == 0) return -1;             // cut short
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
  // avail_in stays 0.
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

MemberKind kind_of(struct archive_entry* entry) {
  // A tar hard link comes back with file type 0, so ask for its link name first.
  if (archive_entry_hardlink(entry) != nullptr) return MemberKind::hardlink;
  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR: return MemberKind::folder;
    case AE_IFREG: return MemberKind::regular;
    case AE_IFLNK: return MemberKind::symlink;
    default: return MemberKind::other;
  }
}

}  // namespace

// libarchive converts member names between UTF-8 and the locale's character set; in the "C"
// locale every non-ASCII name comes back NULL. Set once, for the process: the program's own
// texts are UTF-8 whatever the locale.
void use_utf8_names() {
  static const bool is_set = [] {
    (void)std::setlocale(LC_CTYPE, "C.UTF-8");
    return true;
  }();
  (void)is_set;
}

struct ArchiveReader::State {
  std::string path;
  platform::UniqueFd fd;
  std::optional<GunzipStream> gunzip;
  Reader reader;
  std::int64_t left_bytes = 0;  // of the current member's declared size
};

bool starts_as_gzip(const std::string& path) {
  const std::optional<std::string> head = platform::read_start(path, 2);
  return head && *head == "\x1f\x8b";
}

ArchiveReader::ArchiveReader(const std::string& path, ArchiveFormat format) : m_state(std::make_unique<State>()) {
  use_utf8_names();
  State& s = *m_state;
  s.path = path;
  s.fd = platform::open_read(path);
  s.reader.reset(archive_read_new());
  if (!s.reader) throw std::bad_alloc();
  struct archive* a = s.reader.get();
  if (format == ArchiveFormat::gzip_tar) {
    s.gunzip.emplace(s.fd.get(), path);
    if (!s.gunzip->starts_as_gzip()) throw ArchiveError(path + ": not a gzip-compressed file");
    // Only the tar formats, and no decompression of libarchive's own: the stream comes
    // decompressed and checked, and a tar inside must not be compressed once more.
    if (archive_read_support_format_tar(a) != ARCHIVE_OK) reader_failed(a, path);
    if (archive_read_open(a, &*s.gunzip, nullptr, read_gunzipped, nullptr) != ARCHIVE_OK) reader_failed(a, path);
  } else {
    // The seekable zip reader goes by the central directory, as the declared sizes must.
    if (archive_read_support_format_zip_seekable(a) != ARCHIVE_OK) reader_failed(a, path);
    if (archive_read_open_fd(a, s.fd.get(), BLOCK_BYTES) != ARCHIVE_OK) reader_failed(a, path);
  }
}

ArchiveReader::~ArchiveReader() = default;

std::optional<Member> ArchiveReader::next() {
  State& s = *m_state;
  struct archive_entry* entry = nullptr;
  const int status = archive_read_next_header(s.reader.get(), &entry);
  if (status == ARCHIVE_EOF) return std::nullopt;
  if (status != ARCHIVE_OK) reader_failed(s.reader.get(), s.path);
  Member member;
  if (const char* name = archive_entry_pathname(entry)) member.name = name;
  member.kind = kind_of(entry);
  member.size_bytes = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
  member.mode = archive_entry_mode(entry);
  if (const char* target = archive_entry_symlink(entry)) member.link_target = target;
  s.left_bytes = member.size_bytes;
  return member;
}

std::size_t ArchiveReader::read(char* buffer, std::size_t size) {
  State& s = *m_state;
  const la_ssize_t got = archive_read_data(s.reader.get(), buffer, size);
  if (got < 0) reader_failed(s.reader.get(), s.path);
  if (got > s.left_bytes) throw ArchiveError(s.path + ": a member holds more data than its declared size");
  s.left_bytes -= got;
  return static_cast<std::size_t>(got);
}

void ArchiveReader::finish() {
  State& s = *m_state;
  if (!s.gunzip) return;
  // The tar's end marker may come before the end of the gzip data; only there are the
  // members' checksums, so read on to it.
  const void* rest = nullptr;
  la_ssize_t made = 0;
  while ((made = s.gunzip->next(&rest)) > 0) {
  }
  if (s.gunzip->is_out_of_memory()) throw std::bad_alloc();
  if (made != 0) throw ArchiveError(s.path + ": damaged gzip data");
}

}  // namespace core::release
