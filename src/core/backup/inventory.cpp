// What a memory copy leaves out, and the walk of the storage roots.
#include "core/backup/inventory.hpp"

#include <array>
#include <unordered_set>

#include "base/path_text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/config.hpp"
#include "core/connect/connections_record.hpp"
#include "core/connect/install_texts.hpp"
#include "core/talks/archive_ids.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/replace_file.hpp"

namespace core::backup {
namespace {

namespace path_text = base::path_text;
using path_text::join;

bool starts_with(std::string_view text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Whether `name` is a secret's name under `prefix`: the name itself, or the temporary file
// that a durable write of it makes beside it (".<name>.<random>.tmp"). A writer killed before
// its rename leaves that file holding the same secret (the download token, a session) until
// the next write of the file clears it away.
bool secret_named(std::string_view name, std::string_view prefix) {
  if (starts_with(name, prefix)) return true;
  return name.size() > prefix.size() + 2 && name.front() == '.' && starts_with(name.substr(1), prefix) &&
         name.ends_with(".tmp");
}

// The names of `folder`'s listing, in listing order, or none when it cannot be listed.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  const platform::DirListing listing = platform::list_folder(folder);
  if (listing.error) return names;
  for (const platform::DirEntry& entry : listing.entries) names.push_back(entry.name);
  return names;
}

// The files of an account folder `pro` that hold a sign-in or keys, and their rule. A browser
// sign-in's pending.json (its proof-key verifier and state) outlives its call only after a
// crash, and is a sign-in secret all the same.
void add_sign_in(Exclusions& out, const std::string& pro) {
  constexpr std::array<const char*, 3> SIGN_IN = {"session.json", "device.keys", "pending.json"};
  for (const char* name : SIGN_IN) out.files.push_back(join(pro, name));
  for (const std::string& name : names_in(pro)) {
    for (const char* secret : SIGN_IN) {
      if (secret_named(name, secret)) {
        out.files.push_back(join(pro, name));
        break;
      }
    }
  }
  out.secrets.push_back({pro, {SIGN_IN.begin(), SIGN_IN.end()}, false});
}

class Walk {
 public:
  Walk(const Exclusions& excluded, bool skip_ids) : m_excluded(excluded), m_skip_ids(skip_ids) {
    m_files.insert(excluded.files.begin(), excluded.files.end());
    for (const std::string& folder : excluded.folders) m_folder_names.insert(path_text::basename(folder));
  }

  Inventory run(const std::vector<Root>& roots) {
    for (const Root& root : roots) {
      const platform::FileKind kind = platform::file_kind(root.source, platform::Links::follow);
      if (kind == platform::FileKind::missing) {
        m_out.directories.add(root.slot, {0700, 0});
        continue;
      }
      if (kind != platform::FileKind::folder) throw BackupError("not a storage folder: " + root.source);
      const platform::FileInfo info = platform::file_info(root.source, platform::Links::follow);
      m_out.directories.add(root.slot, {info.mode & 0777, info.mtime_ns});
      list(root.source, root.slot);
    }
    return std::move(m_out);
  }

 private:
  void list(const std::string& folder, const std::string& relative) {
    platform::DirListing listing = platform::list_folder(folder);
    if (listing.error) throw *listing.error;
    // The listing comes in byte order, which for UTF-8 names is the order of code points.
    for (const platform::DirEntry& entry : listing.entries) {
      visit(join(folder, entry.name), relative + "/" + entry.name, entry.name);
    }
  }

  bool skip(const std::string& path, const std::string& name) const {
    if (m_files.count(path) != 0) return true;
    if (m_skip_ids && name == talks::archive_ids::NAME) return true;
    if (!m_excluded.secrets.empty() && _secret(path, m_excluded.secrets)) return true;
    for (const std::string& folder : m_excluded.folders) {
      if (_inside(path, folder)) return true;
    }
    if (m_folder_names.count(name) != 0) {
      for (const std::string& folder : m_excluded.folders) {
        if (config::same_folder(path, folder)) return true;
      }
    }
    return false;
  }

  void visit(const std::string& path, const std::string& relative, const std::string& name) {
    if (skip(path, name)) return;
    const platform::EntryStatus status = platform::entry_status(path);
    if (_junction(path)) throw BackupError("cannot copy a link or special file: " + path);
    if (status.type == platform::EntryType::link || status.type == platform::EntryType::special) {
      throw BackupError("cannot copy a link or special file: " + path);
    }
    // A name that the restore's check of payload paths refuses would make the copy useless:
    // refused here, where the person can still rename it.
    if (name.find(':') != std::string::npos || name.find('\\') != std::string::npos ||
        !base::text::is_valid_utf8(name)) {
      throw BackupError("cannot copy a file whose name a restore refuses: " + path);
    }
    if (status.type == platform::EntryType::folder) {
      m_out.directories.add(relative, {status.mode & 0777, status.mtime_ns});
      list(path, relative);
      return;
    }
    m_out.files.add(relative, {path, status});
  }

  const Exclusions& m_excluded;
  bool m_skip_ids;
  std::unordered_set<std::string> m_files;
  std::unordered_set<std::string> m_folder_names;
  Inventory m_out;
};

}  // namespace

Exclusions _excluded(const config::Config& cfg) {
  const std::string& data = cfg.data_dir;
  const std::string home = config::_home(platform::env_snapshot());
  Exclusions out;
  out.folders = {join(data, "cache"), join(join(data, "recall"), "state"), join(data, std::string(connect::COPIES)),
                 connect::copies_folder(home)};
  if (cfg.path && !cfg.path->empty()) out.files.push_back(*cfg.path);
  out.files.push_back(connect::connections::state_path(home));
  out.files.push_back(connect::connections::lock_path(home));
  out.files.push_back(join(data, std::string(connect::connections::STATE)));
  out.files.push_back(join(join(data, "recall"), "index.stamp"));
  out.files.push_back(join(join(data, "recall"), "index.stamp.lock"));
  const std::string review = join(data, "map_review");
  out.files.push_back(join(review, ".lock"));
  // Mend: a review state save killed before its rename leaves its temporary file beside the
  // state (the next save removes it); it is no memory, and a restore must not bring it back.
  for (const std::string& name : names_in(review)) {
    if (platform::is_replace_temp(name, "state2.json")) out.files.push_back(join(review, name));
  }
  add_sign_in(out, join(data, "pro"));
  // Mend: the hybrid build's account data folder keeps its own `pro` in its tree, by default
  // inside the data folder; its sign-in and keyring stay on this computer as well.
  add_sign_in(out, join(join(join(data, "vuziru"), "account"), "pro"));
  const std::string home_pro = join(join(join(join(home, ".talvonix"), "vuziru"), "account"), "pro");
  if (home_pro != join(join(join(data, "vuziru"), "account"), "pro")) add_sign_in(out, home_pro);
  // Mend: the update channel holds the account's download token; it and the update lock stay.
  const std::string updates = join(data, "updates");
  out.files.push_back(join(updates, "account.json"));
  out.files.push_back(join(updates, "update.lock"));
  for (const std::string& name : names_in(updates)) {
    if (secret_named(name, "account.json")) out.files.push_back(join(updates, name));
  }
  out.secrets.push_back({updates, {"account.json"}, false});
  // Mend: the program copies and downloaded packages of an update in progress, or of one
  // killed on the way, are no memory (the next update clears the leftovers), and nor are the
  // hybrid build's worker copies of the program with their lock files. Their names are the
  // update's, which lies above this room, as the folder's other names above.
  for (const std::string& name : names_in(updates)) {
    if (starts_with(name, "runner-") || starts_with(name, "package-")) {
      out.folders.push_back(join(updates, name));
    }
  }
  out.folders.push_back(join(updates, "vuziru-workers"));

  for (const config::Project& project : cfg.projects) {
    const std::string& maps = project.maps_dir;
    const std::string cloud = join(maps, "cloud");
    for (const std::string& file :
         {join(maps, ".maps.lock"), join(maps, ".cloud-connect.lock"), join(maps, ".cloud-connect.request"),
          join(maps, ".cloud-connect.request.part"), join(join(maps, "history"), ".mirror.lock"),
          join(cloud, "sync.lock"), join(cloud, "store.json.lock"), join(cloud, "store.json.keys")}) {
      out.files.push_back(file);
    }
    std::vector<std::string> unlinked;
    for (const std::string& name : names_in(maps)) {
      if (starts_with(name, UNLINKED)) unlinked.push_back(name);
    }
    for (const std::string& name : unlinked) {
      for (const std::string_view secret : {"store.json.keys", "store.json.lock", "sync.lock"}) {
        out.files.push_back(join(join(maps, name), secret));
      }
    }
    std::vector<std::string> keyed = {"cloud"};
    keyed.insert(keyed.end(), unlinked.begin(), unlinked.end());
    for (const std::string& name : keyed) {
      const std::string folder = join(maps, name);
      for (const std::string& inner : names_in(folder)) {
        if (secret_named(inner, "store.json.keys")) out.files.push_back(join(folder, inner));
      }
    }
  }
  for (const config::Project& project : cfg.projects) {
    const std::vector<std::string> secrets(CLOUD_SECRETS.begin(), CLOUD_SECRETS.end());
    out.secrets.push_back({join(project.maps_dir, "cloud"), secrets, false});
    out.secrets.push_back({project.maps_dir, secrets, true});
  }
  return out;
}

bool _secret(const std::string& path, const std::vector<SecretRule>& rules) {
  const std::string name = path_text::basename(path);
  const std::string parent = path_text::dirname(path);
  for (const SecretRule& rule : rules) {
    bool named = false;
    for (const std::string& prefix : rule.prefixes) named = named || secret_named(name, prefix);
    if (!named) continue;
    if (rule.unlinked) {
      if (starts_with(path_text::basename(parent), UNLINKED) &&
          config::same_folder(path_text::dirname(parent), rule.folder)) {
        return true;
      }
    } else if (config::same_folder(parent, rule.folder)) {
      return true;
    }
  }
  return false;
}

Inventory _inventory(const std::vector<Root>& roots, const Exclusions& excluded, bool skip_ids) {
  return Walk(excluded, skip_ids).run(roots);
}

}  // namespace core::backup
