// core::backup::_validate on a memory copy whose manifest.json holds the fuzz bytes, beside a
// fixed payload (one storage root r000 with a folder and a file), and the restore of every
// copy that passes.
//
// Properties: a manifest of any shape is answered with a BackupError (or the strict reader's
// ConfigError, or a file error of the payload), never another exception; a copy that passes
// restores into a new folder, with nothing written outside that folder, and the restore
// answers with as many files as the manifest lists.
//
// seeds: fuzz/seeds/memory_copy
// options: -max_len=4096
// short-runs: 100000
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "core/backup/format.hpp"
#include "core/backup/restore.hpp"
#include "core/backup/validate.hpp"
#include "core/config/config.hpp"
#include "core/release/tree.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "support/fuzz_support.hpp"

namespace {

struct Copy {
  Copy() {
    root = fuzz::scratch_folder() + "/memory";
    copy = root + "/copy";
    fuzz::make_folder(copy + "/payload/r000/notes");
    fuzz::put_file(copy + "/payload/r000/notes/a.txt", "alpha");
    manifest = copy + "/manifest.json";
    target = root + "/target";
  }
  std::string root;
  std::string copy;
  std::string manifest;
  std::string target;
};

// The names in the folder `root` other than the copy: what a restore left there.
std::vector<std::string> left_in(const std::string& root) {
  std::vector<std::string> names;
  for (const platform::DirEntry& entry : platform::list_folder(root).entries) {
    if (entry.name != "copy") names.push_back(entry.name);
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Copy c;
  fuzz::put_file(c.manifest, std::string_view(reinterpret_cast<const char*>(data), size));
  base::json::Value manifest;
  try {
    manifest = core::backup::_validate(c.copy);
  } catch (const core::backup::BackupError&) {
    return 0;
  } catch (const core::config::ConfigError&) {
    return 0;
  } catch (const platform::OsError&) {
    return 0;
  }
  try {
    const base::json::Value result = core::backup::restore(c.copy, c.target);
    fuzz::require(result.int_at("files") == static_cast<std::int64_t>(manifest.find("files")->size()),
                  "the restore counts other files than the manifest lists");
  } catch (const core::backup::BackupError&) {
  } catch (const core::config::ConfigError&) {
  } catch (const platform::OsError&) {
  }
  const std::vector<std::string> left = left_in(c.root);
  fuzz::require(left.empty() || (left.size() == 1 && left[0] == "target"), "the restore wrote beside its target",
                left.empty() ? "" : left[0]);
  core::release::remove_tree(c.target);
  return 0;
}
