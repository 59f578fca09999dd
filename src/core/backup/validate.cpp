// The check of a memory copy, manifest and payload, before it is used.
#include "core/backup/validate.hpp"

#include <set>

#include "base/path_text.hpp"
#include "base/repr.hpp"
#include "core/backup/create.hpp"
#include "core/backup/format.hpp"
#include "core/backup/inventory.hpp"
#include "core/config/config.hpp"
#include "core/talks/archive_ids.hpp"
#include "platform/entry_status.hpp"
#include "platform/files.hpp"
#include "platform/tree_ops.hpp"

namespace core::backup {
namespace {

using base::json::Value;
namespace path_text = base::path_text;

// A JSON integer (never true or false, never 1.0) in [low, high].
bool is_integer_in(const Value* value, std::int64_t low, std::int64_t high) {
  // The kind and the range of the number are asked first because as_int64 may only be called on an
  // integer that fits: one beyond 64 bits is refused here, not cut down.
  if (value == nullptr || !value->is_int()) return false;
  if (!value->fits_int64()) return false;
  const std::int64_t n = value->as_int64();
  return n >= low && n <= high;
}

bool is_integer_from(const Value* value, std::int64_t low) { return is_integer_in(value, low, INT64_MAX); }

// Upper-case digits fail too. The digests are later compared as plain text, so one spelling has to
// be fixed here.
bool is_hex(const Value* value, std::size_t length) {
  if (value == nullptr || !value->is_string() || value->as_string().size() != length) return false;
  for (const char c : value->as_string()) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// On Linux a path is absolute when it is a text that begins with "/".
bool is_absolute_text(const Value* value) {
  // JSON text can carry a NUL inside, where a system call would take the path to end; such a text
  // is refused.
  return value != nullptr && value->is_string() && !value->as_string().empty() && value->as_string().front() == '/' &&
         value->as_string().find('\0') == std::string::npos;
}

// An object with exactly the keys slot and source, source an absolute path text.
bool is_root_object(const Value& value) {
  // Two members with both keys found leave no room for a third. The type of slot is not looked at,
  // so callers ask is_string before they read it.
  return value.is_object() && value.as_object().size() == 2 && value.find("slot") != nullptr &&
         is_absolute_text(value.find("source"));
}

// "s/a/b" gives "s/a". A name without a slash gives itself, since rfind then returns npos and
// substr keeps the whole text.
std::string parent_of(const std::string& name) { return name.substr(0, name.rfind('/')); }

}  // namespace

void _safe_name(const std::string& name, const std::vector<std::string>& slots) {
  bool safe = !name.empty() && name.find('\\') == std::string::npos && name.find('\0') == std::string::npos &&
              name.find(':') == std::string::npos && name.front() != '/';
  if (safe) {
    std::size_t at = 0;
    std::size_t index = 0;
    // The bound is <= so that a trailing slash is caught: for "s/" the second turn starts at 2,
    // the size, and finds an empty part. For "s" the next start is 2, past the size 1, and the
    // loop ends.
    while (safe && at <= name.size()) {
      std::size_t end = name.find('/', at);
      if (end == std::string::npos) end = name.size();
      const std::string part = name.substr(at, end - at);
      if (part.empty() || part == "." || part == "..") safe = false;
      if (index == 0 && std::find(slots.begin(), slots.end(), part) == slots.end()) safe = false;
      ++index;
      at = end + 1;
    }
  }
  if (!safe) throw BackupError("invalid payload path: " + base::py_repr(name));
}

// The steps build on each other: shape and types first, then names and numbers, then the payload
// on disk, with the costly hashing last. Later lookups here and in restore use find without a null
// test, and rely on the earlier steps having passed.
Value _validate(const std::string& backup) {
  const std::string manifest_path = path_text::join(backup, "manifest.json");
  // Looked at before it is read: a link could lead the reader anywhere, and a FIFO or a
  // manifest of gigabytes would hold the restore instead of refusing it. A missing one is
  // left to the reader, which names it.
  const platform::EntryKind manifest_kind = platform::entry_kind(manifest_path);
  if (manifest_kind == platform::EntryKind::link || manifest_kind == platform::EntryKind::other) {
    throw BackupError("manifest is a link or special file");
  }
  // The size is asked only of a regular file, and one of exactly MANIFEST_BYTES still passes.
  if (manifest_kind == platform::EntryKind::regular &&
      platform::entry_status(manifest_path).size_bytes > MANIFEST_BYTES) {
    throw BackupError("manifest is too large");
  }
  Value manifest = config::_read(manifest_path);
  // A manifest that is a list or a number leaves both pointers null, so it gets the refusal below
  // and no lookup is tried on it.
  const Value* kind = manifest.is_object() ? manifest.find("kind") : nullptr;
  const Value* version = manifest.is_object() ? manifest.find("version") : nullptr;
  if (kind == nullptr || !kind->is_string() || kind->as_string() != KIND || !is_integer_in(version, VERSION, VERSION)) {
    throw BackupError("not a supported Talvonix memory copy");
  }
  const Value* roots = manifest.find("roots");
  const Value* directories = manifest.find("directories");
  const Value* files = manifest.find("files");
  if (roots == nullptr || !roots->is_array() || roots->as_array().empty() || directories == nullptr ||
      !directories->is_object() || files == nullptr || !files->is_object()) {
    throw BackupError("incomplete manifest");
  }
  for (const Value& root : roots->as_array()) {
    if (!is_root_object(root)) throw BackupError("invalid root");
  }
  std::vector<std::string> slots;
  // A slot has to be the name slot_name gives for its position, so the manifest cannot choose
  // folder names of its own.
  for (std::size_t i = 0; i < roots->as_array().size(); ++i) {
    const Value* slot = roots->as_array()[i].find("slot");
    if (!slot->is_string() || slot->as_string() != slot_name(i)) throw BackupError("invalid root slots");
    slots.push_back(slot->as_string());
  }
  // The list may be absent, and restore then uses roots in its place. When present it must name
  // the same slots in the same order.
  const Value* review = manifest.find("review_roots");
  if (review != nullptr) {
    bool good = review->is_array() && review->as_array().size() == slots.size();
    // Testing good first keeps the index within a list that is too short or is no list.
    for (std::size_t i = 0; good && i < slots.size(); ++i) {
      const Value& item = review->as_array()[i];
      good = is_root_object(item) && item.find("slot")->is_string() && item.find("slot")->as_string() == slots[i];
    }
    if (!good) throw BackupError("invalid review storage roots");
  }
  for (const Value* map : {directories, files}) {
    for (const auto& member : map->as_object()) {
      _safe_name(member.key, slots);
      const Value& record = member.value;
      // 511 is octal 0777, so set-user-id, set-group-id and sticky bits are refused, as is a time
      // before 1970.
      if (!record.is_object() || !is_integer_in(record.find("mode"), 0, 511) ||
          !is_integer_from(record.find("mtime_ns"), 0)) {
        throw BackupError("invalid file metadata: " + member.key);
      }
      // Directories pass through this test as well, so the whole chain is listed: "s/a/b" needs
      // "s/a", which needs "s". The restore creates the listed directories before it copies files
      // into them.
      if (std::find(slots.begin(), slots.end(), member.key) == slots.end() &&
          !directories->as_object().contains(parent_of(member.key))) {
        throw BackupError("missing parent directory: " + member.key);
      }
    }
  }
  // A name may not be both file and directory, and each slot must be a listed directory. So a
  // file's name always holds a slash, which restore relies on when it cuts the slot off a
  // journal's name.
  bool conflicting = false;
  for (const auto& member : files->as_object())
    conflicting = conflicting || directories->as_object().contains(member.key);
  for (const std::string& slot : slots) conflicting = conflicting || !directories->as_object().contains(slot);
  if (conflicting) throw BackupError("conflicting or missing directories");
  for (const auto& member : files->as_object()) {
    if (!is_integer_from(member.value.find("size"), 0) || !is_hex(member.value.find("sha256"), 64)) {
      throw BackupError("invalid checksum: " + member.key);
    }
    // The id is optional; where present, restore writes it into the slot's registry.
    if (const Value* id = member.value.find("journal_id"); id != nullptr && !is_hex(id, 40)) {
      throw BackupError("invalid journal address: " + member.key);
    }
    // The restore writes each slot's address registry from the manifest's journal ids, and
    // the reader takes the nearest registry above a journal: one carried in the payload (a
    // backup never copies one) would override those ids.
    if (path_text::basename(member.key) == talks::archive_ids::NAME) {
      throw BackupError("invalid payload path: " + base::py_repr(member.key));
    }
  }
  const std::string payload = path_text::join(backup, "payload");
  std::vector<Root> payload_roots;
  for (const std::string& slot : slots) {
    const std::string folder = path_text::join(payload, slot);
    // The slot folder itself is looked at before the walk starts from it.
    if (platform::entry_kind(folder) == platform::EntryKind::link) throw BackupError("payload storage root is a link");
    payload_roots.push_back({slot, folder});
  }
  // No exclusions are passed, so a file that a backup would leave out still turns up here and has
  // to be listed.
  const Inventory inventory = _inventory(payload_roots);
  // The walk starts inside the slots; a stray entry beside them shows only in this listing.
  platform::DirListing top = platform::list_folder(payload);
  if (top.error) throw *top.error;
  std::set<std::string> top_names;
  for (const platform::DirEntry& entry : top.entries) top_names.insert(entry.name);
  std::set<std::string> dir_names;
  for (const auto& item : inventory.directories) dir_names.insert(item.first);
  std::set<std::string> file_names;
  for (const auto& item : inventory.files) file_names.insert(item.first);
  std::set<std::string> listed_dirs;
  for (const auto& member : directories->as_object()) listed_dirs.insert(member.key);
  std::set<std::string> listed_files;
  for (const auto& member : files->as_object()) listed_files.insert(member.key);
  // Equality of sets works both ways: an entry on disk that the manifest lacks fails just like a
  // listed one that is gone.
  if (top_names != std::set<std::string>(slots.begin(), slots.end()) || dir_names != listed_dirs ||
      file_names != listed_files) {
    throw BackupError("missing or unlisted payload");
  }
  for (const auto& [name, entry] : inventory.files) {
    // The lookup cannot miss, because the two sets of file names were just found equal.
    const Value& record = *files->as_object().find(name);
    const bool same_size = static_cast<std::int64_t>(entry.status.size_bytes) == record.find("size")->as_int64();
    // A wrong size settles the matter without reading the file, as the hash is only computed when
    // the sizes agree.
    if (!same_size || _hash(entry.path) != record.find("sha256")->as_string()) {
      throw BackupError("checksum mismatch: " + name);
    }
  }
  // The payload could still change after this point, so restore compares each digest again as it
  // copies.
  return manifest;
}

}  // namespace core::backup
