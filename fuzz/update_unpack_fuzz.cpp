// core::update::unpack on a downloaded package holding the fuzz bytes, into a new folder.
//
// Properties: the unpacking either gives the path of talvonix.dist inside the destination or
// throws one of its refusals (ValueError), the archive reader's ArchiveError or the file
// system's OsError, never another exception; nothing ever lands outside the destination, and
// inside it nothing but talvonix.dist, with no link and no special file anywhere below it.
//
// seeds: fuzz/seeds/update_unpack
// options: -max_len=65536
// short-runs: 20000
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "core/release/archive_read.hpp"
#include "core/update/unpack.hpp"
#include "platform/os_error.hpp"
#include "support/fuzz_support.hpp"

namespace {

namespace fs = std::filesystem;

// Everything below `folder` is a folder or a regular file, and `folder` holds at most
// talvonix.dist.
bool is_clean(const fs::path& folder) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::file_status status = it->symlink_status(error);
    if (!fs::is_directory(status) && !fs::is_regular_file(status)) return false;
    if (it.depth() == 0 && it->path().filename() != "talvonix.dist") return false;
  }
  return !error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string root = fuzz::scratch_folder();
  const std::string archive = root + "/download";
  const fs::path destination = root + "/work/unpacked";
  fuzz::put_file(archive, std::string_view(reinterpret_cast<const char*>(data), size));
  std::error_code ignored;
  fs::remove_all(root + "/work", ignored);
  fuzz::make_folder(root + "/work");
  try {
    const std::string top = core::update::unpack(archive, destination.string());
    fuzz::require(top == (destination / "talvonix.dist").string(), "the unpacking names another folder", top);
  } catch (const base::ValueError&) {
  } catch (const core::release::ArchiveError&) {
  } catch (const platform::OsError&) {
  }
  // What lies beside the destination is only the destination.
  for (const auto& entry : fs::directory_iterator(root + "/work")) {
    fuzz::require(entry.path() == destination, "an entry beside the destination", entry.path().string());
  }
  if (fs::exists(destination)) fuzz::require(is_clean(destination), "a link, special file or stray entry was written");
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    fuzz::require(name == "download" || name == "work", "an entry beside the package", name);
  }
  return 0;
}
