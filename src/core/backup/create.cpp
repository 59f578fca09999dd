// Making a memory copy, and the copy, hash, destination, staging and publication
// steps that the restore shares.
#include "core/backup/create.hpp"

#include <chrono>
#include <cstdio>
#include <set>

#include "base/digest.hpp"
#include "base/path_text.hpp"
#include "core/backup/format.hpp"
#include "core/release/tree.hpp"
#include "core/talks/archive_ids.hpp"
#include "platform/clock.hpp"
#include "platform/copy_file.hpp"
#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/member_write.hpp"
#include "platform/replace_file.hpp"
#include "platform/tree_ops.hpp"

namespace core::backup {
namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;
namespace path_text = base::path_text;

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The path below `folder` that the relative name `name` gives ("/" is the separator here too).
std::string below(const std::string& folder, const std::string& name) { return path_text::join(folder, name); }

// The moment in UTC as Python's datetime.isoformat() writes it, with +00:00.
std::string created_at() {
  const std::int64_t ns = platform::wall_ns();
  const std::int64_t micros = ns / 1000;
  const std::int64_t seconds = micros / 1000000;
  const int fraction = static_cast<int>(micros % 1000000);
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  const std::chrono::year_month_day date(day);
  const std::int64_t in_day = seconds - std::chrono::sys_seconds(day).time_since_epoch().count();
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(in_day / 3600),
                static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
  std::string out = buffer;
  if (fraction != 0) {
    std::snprintf(buffer, sizeof buffer, ".%06d", fraction);
    out += buffer;
  }
  return out + "+00:00";
}

// Opens `path` for reading without following a link, as a regular file.
platform::UniqueFd open_source(const std::string& path) {
  platform::UniqueFd fd = platform::open_entry(path, platform::Links::no_follow);
  if (platform::entry_status(fd.get(), path).type != platform::EntryType::regular) {
    throw BackupError("cannot copy a link or special file: " + path);
  }
  return fd;
}

// Feeds `size` bytes of `fd` (or all, without a size) to `hasher` and `sink`.
template <class Sink>
void stream(int fd, const std::string& path, std::optional<std::uint64_t> size, base::digest::Hasher& hasher,
            Sink&& sink) {
  std::string buffer(CHUNK, '\0');
  std::uint64_t done = 0;
  for (;;) {
    std::size_t want = CHUNK;
    if (size) {
      if (done >= *size) break;
      want = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, *size - done));
    }
    const std::size_t got = platform::read_some(fd, buffer.data(), want, path);
    if (got == 0) {
      if (size) throw BackupError("file was truncated: " + path);
      break;
    }
    const std::string_view piece(buffer.data(), got);
    hasher.update(piece);
    sink(piece);
    done += got;
  }
}

std::set<std::string> names_of(const Ordered<DirRecord>& map) {
  std::set<std::string> out;
  for (const auto& item : map) out.insert(item.first);
  return out;
}

std::set<std::string> names_of(const Ordered<FileEntry>& map) {
  std::set<std::string> out;
  for (const auto& item : map) out.insert(item.first);
  return out;
}

// Removes the staging folder when it is still a folder.
void clear_stage(const std::string& stage) {
  if (platform::entry_kind(stage) == platform::EntryKind::folder) release::remove_tree(stage);
}

}  // namespace

void _configured_dirs(Ordered<DirRecord>& dirs, const std::vector<std::string>& paths, const std::vector<Root>& roots) {
  for (const std::string& path : paths) {
    const Root* root = nullptr;
    for (const Root& candidate : roots) {
      if (_inside(path, candidate.source)) {
        root = &candidate;
        break;
      }
    }
    if (root == nullptr) continue;
    const std::string relative = path_text::relpath(path, root->source);
    if (relative == ".") continue;
    std::string name = root->slot;
    for (const std::string_view part : path_text::components(relative)) {
      name += "/";
      name += part;
      if (!dirs.contains(name)) dirs.add(name, {0700, 0});
    }
  }
}

std::string _copy(const std::string& source, const std::string& target, std::uint64_t size) {
  platform::UniqueFd from = open_source(source);
  platform::NewFile to(target);
  base::digest::Hasher hasher(base::digest::Algorithm::sha256);
  stream(from.get(), source, size, hasher, [&](std::string_view piece) { to.write(piece); });
  to.sync();
  to.close();
  return hasher.hex_digest();
}

std::string _hash(const std::string& path, std::optional<std::uint64_t> size) {
  platform::UniqueFd from = open_source(path);
  base::digest::Hasher hasher(base::digest::Algorithm::sha256);
  stream(from.get(), path, size, hasher, [](std::string_view) {});
  return hasher.hex_digest();
}

std::string _destination(const std::string& path, const std::vector<std::string>& others, bool empty) {
  const std::string absolute = platform::absolute_path(path).string();
  const std::string real = platform::resolve_path(absolute).string();
  for (const std::string& other : others) {
    const std::string other_real = platform::resolve_path(other).string();
    if (_inside(real, other_real) || _inside(other_real, real)) {
      throw BackupError("destination overlaps source: " + absolute);
    }
  }
  const platform::EntryKind kind = platform::entry_kind(absolute);
  if (kind != platform::EntryKind::missing) {
    bool accepted = false;
    if (empty && kind == platform::EntryKind::folder) {
      const platform::DirListing listing = platform::list_folder(absolute);
      if (listing.error) throw *listing.error;
      accepted = listing.entries.empty();
    }
    if (!accepted) {
      throw BackupError("destination must be " + std::string(empty ? "an empty folder" : "new") + ": " + absolute);
    }
  }
  return absolute;
}

platform::OwnedFolder _stage(const std::string& destination) {
  constexpr std::string_view PENDING = ".talvonix-pending-";
  const std::string parent = path_text::dirname(destination);
  platform::make_folders(parent);
  // A kill leaves a whole copy of the chats here, hidden: only our own name, only unheld.
  platform::remove_abandoned_folders(parent, PENDING,
                                     [](const std::filesystem::path& left) { clear_stage(left.string()); });
  return platform::OwnedFolder(parent, PENDING);
}

void _publish(const std::string& stage, const std::string& destination, bool empty) {
  const platform::EntryKind kind = platform::entry_kind(destination);
  if (kind != platform::EntryKind::missing) {
    bool is_empty = false;
    if (empty && kind == platform::EntryKind::folder) {
      const platform::DirListing listing = platform::list_folder(destination);
      is_empty = !listing.error && listing.entries.empty();
    }
    if (!is_empty) throw BackupError("destination appeared or is no longer empty: " + destination);
    platform::remove_empty_folder(destination);
  }
  platform::rename_new(stage, destination);
  platform::sync_folder(path_text::dirname(destination));
}

Value create(const std::string& destination_word, const config::Config& cfg) {
  const Value effective = _effective(cfg);
  const std::vector<Root> roots = _roots(effective);
  const std::vector<std::string> components = _components(effective);
  for (const std::string& name : cfg.named_archives) {
    const std::optional<std::string> folder = cfg.archive(name);
    if (folder && !platform::is_folder(*folder)) throw BackupError("configured archive is missing: " + *folder);
  }
  for (const std::string& path : components) {
    if (platform::entry_kind(path) != platform::EntryKind::missing && !platform::is_folder(path)) {
      throw BackupError("configured storage is not a folder: " + path);
    }
  }
  const std::string destination = _destination(destination_word, components);
  const Exclusions excluded = _excluded(cfg);
  for (const std::string& path : components) {
    for (const std::string& folder : excluded.folders) {
      if (_inside(path, folder)) throw BackupError("a configured archive or maps folder overlaps rebuildable state");
    }
  }
  Inventory first = _inventory(roots, excluded, true);
  _configured_dirs(first.directories, components, roots);
  const std::vector<std::string> archives = cfg.archive_roots();

  const platform::OwnedFolder held = _stage(destination);
  const std::string stage = held.path().string();
  std::uint64_t bytes = 0;
  try {
    const std::string payload = path_text::join(stage, "payload");
    platform::make_folders(payload, platform::Access::owner_only);
    for (const auto& [name, record] : first.directories) {
      platform::make_folders(below(payload, name), platform::Access::owner_only);
    }
    Object files;
    for (const auto& [name, entry] : first.files) {
      const std::string sha = _copy(entry.path, below(payload, name), entry.status.size_bytes);
      Object record;
      record.set("size", entry.status.size_bytes);
      record.set("sha256", sha);
      record.set("mode", entry.status.mode & 0777);
      record.set("mtime_ns", entry.status.mtime_ns);
      if (ends_with(entry.path, ".jsonl")) {
        for (const std::string& folder : archives) {
          if (_inside(entry.path, folder)) {
            record.set("journal_id", talks::archive_ids::digest(entry.path));
            break;
          }
        }
      }
      files.set(name, std::move(record));
      bytes += entry.status.size_bytes;
    }
    platform::faults::point("backup.copied");
    Inventory second = _inventory(roots, excluded, true);
    _configured_dirs(second.directories, components, roots);
    if (names_of(first.directories) != names_of(second.directories) ||
        names_of(first.files) != names_of(second.files)) {
      throw BackupError("storage changed during backup; please retry");
    }
    for (const auto& [name, entry] : first.files) {
      const platform::EntryStatus& before = entry.status;
      const platform::EntryStatus& after = second.files.find(name)->status;
      const bool append = ends_with(entry.path, ".jsonl") && after.size_bytes >= before.size_bytes;
      bool changed = before.device != after.device || before.inode != after.inode;
      if (!changed && !append) changed = before.size_bytes != after.size_bytes || before.mtime_ns != after.mtime_ns;
      if (!changed) changed = _hash(entry.path, before.size_bytes) != *files.find(name)->string_at("sha256");
      if (changed) throw BackupError("file changed during backup: " + entry.path);
    }
    Object manifest;
    manifest.set("kind", std::string(KIND));
    manifest.set("version", VERSION);
    manifest.set("created_at", created_at());
    manifest.set("config", effective);
    Array root_list;
    Array review_roots;
    for (const Root& root : roots) {
      root_list.push_back(root_value(root));
      review_roots.push_back(root_value({root.slot, platform::resolve_path(root.source).string()}));
    }
    manifest.set("roots", std::move(root_list));
    Object directories;
    for (const auto& [name, record] : first.directories) {
      Object item;
      item.set("mode", record.mode);
      item.set("mtime_ns", record.mtime_ns);
      directories.set(name, std::move(item));
    }
    manifest.set("directories", std::move(directories));
    manifest.set("files", std::move(files));
    manifest.set("review_roots", std::move(review_roots));
    Array statement;
    for (const std::string_view line : EXCLUDED) statement.push_back(std::string(line));
    manifest.set("excluded", std::move(statement));
    manifest.set("snapshot", std::string(SNAPSHOT));
    _write_json(path_text::join(stage, "manifest.json"), Value(std::move(manifest)));
    _publish(stage, destination);
  } catch (...) {
    clear_stage(stage);
    throw;
  }
  clear_stage(stage);
  Object result;
  result.set("backup", destination);
  result.set("files", first.files.size());
  result.set("bytes", bytes);
  return Value(std::move(result));
}

}  // namespace core::backup
