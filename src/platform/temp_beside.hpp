// platform/temp_beside.hpp
//
// The pieces of a guarded replace, for callers that must compare the target with what they
// read before they move a new file over it (files shared with the person or another program,
// which are written without a lock): a new temporary file beside the target, its bytes synced
// to disk, the move in one step, and the read of a file's bytes together with its permission
// bits from one open. Plain durable replacement lives in replace_file.hpp.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.hpp"

namespace platform {

// A file's bytes and its permission bits (07777), both taken from one open descriptor.
struct BytesAndMode {
  std::string bytes;
  std::uint32_t mode;
};

// Reads the whole file at `path` (links followed), or none when nothing is there (ENOENT,
// ENOTDIR). Throws OsError("open"/"read"/"fstat", path) for every other failure, a folder in
// the file's place included (EISDIR).
std::optional<BytesAndMode> read_with_mode(const std::filesystem::path& path);

// A temporary file "<name>.<random>.tmp" in `folder`, created exclusively (O_EXCL, no link
// followed) with mode 0600 from the first moment. Until move_over() succeeds, the destructor
// removes it (best effort); remove() does the same and reports its failure. Making it first
// clears away the temporary files of `name` that a killed writer left (remove_stale_temps in
// unique_temp.hpp); this one is held as a live writer's until it is moved or removed.
class TempBeside {
 public:
  // Throws OsError("open", the path tried) when the file cannot be made.
  TempBeside(const std::filesystem::path& folder, std::string_view name);
  ~TempBeside();
  TempBeside(const TempBeside&) = delete;
  TempBeside& operator=(const TempBeside&) = delete;

  const std::filesystem::path& path() const noexcept { return m_path; }

  // Writes all of `bytes`, syncs the file and closes it. Throws OsError("write"/"fsync"/"close").
  void write_synced(std::string_view bytes);
  // Gives the file the permission bits `mode` (07777). Throws OsError("chmod", path).
  void set_mode(std::uint32_t mode);
  // Renames the file over `target` in one step (a link at `target` is replaced, not followed).
  // Throws OsError("rename", path, target); the file is then still here, for the destructor.
  void move_over(const std::filesystem::path& target);
  // Removes the file now when it is still here. Throws OsError("unlink", path); ENOENT is fine.
  void remove();

 private:
  std::filesystem::path m_path;
  int m_fd = -1;    // open until write_synced() closes it
  UniqueFd m_hold;  // the same open, holding the file's lock until it is moved or removed
  bool m_here = true;
};

// Removes the temporary files that TempBeside left for `name` in `folder` when its writer was
// killed before the move (remove_stale_temps in unique_temp.hpp), as making one does. Best
// effort: throws nothing, a missing folder included.
void remove_stale_temps_beside(const std::filesystem::path& folder, std::string_view name) noexcept;

// Creates the new file `path` exclusively with mode 0600 (chmod'ed to 0600 afterwards, whatever
// the umask), writes `bytes`, syncs and closes it. Gives false, writing nothing, when a file of
// that name exists (EEXIST); throws OsError for every other failure (a partly written file
// then stays).
bool write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform
