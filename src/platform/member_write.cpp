#include "platform/member_write.hpp"

#include <cerrno>
#include <utility>

#include "base/path_text.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/replace_file.hpp"
#include "platform/sys.hpp"

namespace platform {

NewFile::NewFile(std::string path)
    : m_path(std::move(path)), m_fd(open_fd(m_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600)) {}

void NewFile::write(std::string_view bytes) { write_all(m_fd.get(), bytes, m_path); }

void NewFile::set_mode(std::uint32_t mode) {
  if (sys::fchmod(m_fd.get(), static_cast<mode_t>(mode)) != 0) throw OsError("fchmod", m_path, errno);
}

void NewFile::sync() { sync_fd(m_fd.get(), m_path); }

void NewFile::close() { m_fd.close_checked(m_path); }

void make_symlink(const std::string& target, const std::string& path) {
  if (sys::symlink(target.c_str(), path.c_str()) != 0) throw OsError("symlink", path, errno);
}

void write_and_move(const std::string& temp, const std::string& target, std::string_view bytes) {
  UniqueFd fd = open_fd(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  write_all(fd.get(), bytes, temp);
  sync_fd(fd.get(), temp);
  fd.close_checked(temp);
  rename_file(temp, target);
  sync_folder(base::path_text::dirname(target));
}

}  // namespace platform
