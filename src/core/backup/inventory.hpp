// core/backup/inventory.hpp
//
// What a memory copy leaves out (rebuildable state, locks, the installation's
// bookkeeping, the configuration file, every sign-in and key) and the walk of the storage
// roots into an inventory, which refuses links, junctions and special files. Mends: the hybrid
// build's own account folder `pro` (its sign-in and keyring) and the update channel
// `account.json` (the download token) are left out like the sign-in, and so are the temporary
// files a killed write of any secret or of the review state leaves beside it, and the update's
// runner and package folders and the hybrid build's worker copies; a name that the restore's check of payload paths
// refuses (":", "\\", bytes that are no UTF-8) is refused here.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/backup/format.hpp"
#include "core/config/config.hpp"
#include "platform/entry_status.hpp"

namespace core::backup {

// A folder's record in the manifest: permission bits (0..511) and modification time.
struct DirRecord {
  std::uint32_t mode = 0;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const DirRecord&, const DirRecord&) = default;
};

// A walked file: its full path and its status read without following links.
struct FileEntry {
  std::string path;
  platform::EntryStatus status;
};

// A map that keeps insertion order, keyed by relative name.
template <class T>
class Ordered {
 public:
  // Adds `value` under `key` unless the key is there; gives whether it was added.
  bool add(const std::string& key, T value) {
    if (m_index.count(key) != 0) return false;
    m_index.emplace(key, m_items.size());
    m_items.emplace_back(key, std::move(value));
    return true;
  }
  const T* find(const std::string& key) const {
    const auto it = m_index.find(key);
    return it == m_index.end() ? nullptr : &m_items[it->second].second;
  }
  bool contains(const std::string& key) const { return m_index.count(key) != 0; }
  std::size_t size() const { return m_items.size(); }
  auto begin() const { return m_items.begin(); }
  auto end() const { return m_items.end(); }

 private:
  std::vector<std::pair<std::string, T>> m_items;
  std::unordered_map<std::string, std::size_t> m_index;
};

struct Inventory {
  Ordered<DirRecord> directories;
  Ordered<FileEntry> files;
};

// A secret rule: files directly in `folder` (for an unlinked rule, directly in a folder
// "cloud-unlinked-..." directly in `folder`) whose names begin with one of `prefixes`.
struct SecretRule {
  std::string folder;
  std::vector<std::string> prefixes;
  bool unlinked = false;
};

struct Exclusions {
  std::vector<std::string> folders;
  std::vector<std::string> files;
  std::vector<SecretRule> secrets;
};

// The excluded folders, files and secret rules of `cfg` (data folder, projects' maps folders,
// the configuration's own file, the home folder of this process's environment). Lists a few
// folders; writes nothing; a folder that cannot be listed adds nothing.
Exclusions _excluded(const config::Config& cfg);
// Whether `path` is a secret file under `rules`: its name begins with a rule's prefix (or is
// the temporary form ".<prefix>...tmp" a durable write of the file makes beside it) and its
// folder is (by identity on disk) the rule's folder, or an unlinked folder directly in it.
bool _secret(const std::string& path, const std::vector<SecretRule>& rules);
// Walks the roots in order. Throws BackupError "not a storage folder: %s", "cannot copy a
// link or special file: %s", "cannot copy a file whose name a restore refuses: %s";
// platform::OsError for an entry that cannot be looked at.
Inventory _inventory(const std::vector<Root>& roots, const Exclusions& excluded = {}, bool skip_ids = false);

}  // namespace core::backup
