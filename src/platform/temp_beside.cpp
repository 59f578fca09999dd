#include "platform/temp_beside.hpp"

#include <cerrno>
#include <utility>

#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/sys.hpp"
#include "platform/unique_temp.hpp"

namespace platform {

std::optional<BytesAndMode> read_with_mode(const std::filesystem::path& path) {
  UniqueFd fd;
  try {
    fd = open_read(path);
  } catch (const OsError& e) {
    if (is_missing(e)) return std::nullopt;
    throw;
  }
  // The bits come from the descriptor the bytes are read from, so both describe one file even
  // when the name is replaced meanwhile. A folder opens fine and fails at the read (EISDIR).
  const std::uint32_t mode = file_info(fd.get(), path).mode;
  return BytesAndMode{read_to_end(fd.get(), path), mode};
}

namespace {

// The start of the names of `name`'s temporary files, before their random part.
std::string temp_stem(std::string_view name) { return std::string(name) + "."; }

}  // namespace

void remove_stale_temps_beside(const std::filesystem::path& folder, std::string_view name) noexcept {
  try {
    remove_stale_temps(folder, temp_stem(name));
  } catch (...) {
    // The folder is missing or cannot be listed: nothing of ours to clear there.
  }
}

TempBeside::TempBeside(const std::filesystem::path& folder, std::string_view name) {
  const std::string stem = temp_stem(name);
  remove_stale_temps(folder, stem);
  UniqueFd fd = create_unique_temp(folder, stem, 0600, m_path);
  m_hold = hold_open(fd.get());
  m_fd = fd.release();
}

TempBeside::~TempBeside() {
  if (m_fd >= 0) (void)sys::close(m_fd);
  if (m_here) (void)sys::unlink(m_path.c_str());  // best effort: our own temp file
  // m_hold closes after the unlink: no sweep can take the file for abandoned while it is here.
}

void TempBeside::write_synced(std::string_view bytes) {
  write_all(m_fd, bytes, m_path);
  sync_fd(m_fd, m_path);
  UniqueFd(std::exchange(m_fd, -1)).close_checked(m_path);
}

void TempBeside::set_mode(std::uint32_t mode) { platform::set_mode(m_path, mode); }

void TempBeside::move_over(const std::filesystem::path& target) {
  rename_file(m_path, target);
  m_here = false;
  m_hold.reset();
}

void TempBeside::remove() {
  if (!m_here) return;
  if (m_fd >= 0) (void)sys::close(std::exchange(m_fd, -1));
  if (sys::unlink(m_path.c_str()) != 0 && !is_missing(errno)) throw OsError("unlink", m_path, errno);
  m_here = false;
  m_hold.reset();
}

bool write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd;
  try {
    fd = open_fd(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  } catch (const OsError& e) {
    if (e.errnum() == EEXIST) return false;
    throw;
  }
  // open() masks the mode with the umask; the file is to be exactly 0600 whatever it is.
  set_mode(path, 0600);
  write_all(fd.get(), bytes, path);
  sync_fd(fd.get(), path);
  fd.close_checked(path);
  return true;
}

}  // namespace platform
