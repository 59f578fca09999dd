// core/release/archive_read.hpp
//
// Reading an untrusted archive member by member, for the two unpackers that write what it
// holds with our own code: the kept bundle (core/release/kept_bundle.hpp) and the update
// package (core/update/unpack.hpp). A gzip-compressed tar has its gzip layer decompressed and
// checked by zlib; a zip is read through its central directory. Only reading happens here:
// which names are acceptable and how a member becomes a file is each caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace core::release {

// The most that the declared sizes of an archive's members may add up to when it is unpacked
// (2 GiB, itself allowed): an update package and the kept bundle alike, so that a small
// archive of well-compressed bytes cannot fill the temporary folder.
inline constexpr std::int64_t UNPACK_LIMIT = 2147483648LL;

// Damage or a foreign file met by a reader: a file that is not of the format asked for, a bad
// checksum, data cut short. Its text is the reader's own words.
class ArchiveError : public std::runtime_error {
 public:
  explicit ArchiveError(const std::string& message) : std::runtime_error(message) {}
};

enum class MemberKind { folder, regular, symlink, hardlink, other };

// One member as the reader presents it.
struct Member {
  std::optional<std::string> name;  // none when the reader could not give it as UTF-8
  MemberKind kind = MemberKind::other;
  std::int64_t size_bytes = 0;  // the declared size (zip: from the central directory)
  std::uint32_t mode = 0;       // st_mode as stored, type bits included
  std::string link_target;      // for a symlink
};

// Makes libarchive give and take member names as UTF-8 (in the "C" locale it gives no name
// for a non-ASCII one): sets LC_CTYPE to C.UTF-8 once for the process. The readers below call
// it; a writer of archives calls it first.
void use_utf8_names();

enum class ArchiveFormat { gzip_tar, zip };

// The first bytes of the file at `path` say gzip (1f 8b). False for anything else, and when
// the file cannot be read.
bool starts_as_gzip(const std::string& path);

class ArchiveReader {
 public:
  // Opens the archive at `path` as `format`. Throws platform::OsError when the file cannot be
  // opened, ArchiveError when it is not of that format (a gzip_tar must begin as gzip: a plain
  // tar is refused).
  ArchiveReader(const std::string& path, ArchiveFormat format);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // The next member, or none after the last. Throws ArchiveError.
  std::optional<Member> next();

  // Up to `size` bytes of the current member's data, 0 at its end; never more in all than the
  // member's declared size (a zip member whose data runs longer is damage). Throws ArchiveError.
  std::size_t read(char* buffer, std::size_t size);

  // After the last member: reads on to the end of the compressed data, where the gzip trailer
  // holds the checksum of everything read. Throws ArchiveError for damage found there.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace core::release
