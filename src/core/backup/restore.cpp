// Re-creating the memory of a copy in a new or empty folder.
#include "core/backup/restore.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "base/path_text.hpp"
#include "base/text_utf8.hpp"
#include "core/backup/create.hpp"
#include "core/backup/format.hpp"
#include "core/backup/validate.hpp"
#include "core/config/config.hpp"
#include "core/release/tree.hpp"
#include "core/talks/archive_ids.hpp"
#include "platform/faults.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/temp_beside.hpp"
#include "platform/tree_ops.hpp"

namespace core::backup {
namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;
namespace path_text = base::path_text;

std::size_t depth(const std::string& name) {
  return static_cast<std::size_t>(std::count(name.begin(), name.end(), '/'));
}

[[noreturn]] void bad_config(const std::string& what) {
  throw BackupError("invalid configuration in the copy: " + what);
}

// A configured path of the copy: an absolute, normalised text, so that its remapped place is
// plainly below the destination.
const std::string& path_field(const Value* value, const std::string& what) {
  if (value == nullptr || !value->is_string()) bad_config(what);
  const std::string& text = value->as_string();
  if (text.empty() || text.front() != '/' || path_text::normpath(text) != text) bad_config(what + ": " + text);
  return text;
}

std::vector<Root> roots_of(const Value& list) {
  std::vector<Root> roots;
  for (const Value& item : list.as_array()) {
    roots.push_back({item.find("slot")->as_string(), item.find("source")->as_string()});
  }
  return roots;
}

// The roots that review-state paths are remapped through: the manifest's review roots (real
// paths) and its roots (as configured), slot for slot.
struct ReviewRoots {
  std::vector<Root> real;
  std::vector<Root> configured;
};

// Reads the file at `path` to its end in pieces of CHUNK, keeping nothing (as filelock.read_once
// does): a restored maps.html is read once more.
void read_once(const std::string& path) {
  const platform::UniqueFd fd = platform::open_regular(path);
  std::string buffer(CHUNK, '\0');
  while (platform::read_some(fd.get(), buffer.data(), buffer.size(), path) != 0) {
  }
}

// Fails the review state's rewrite with a message naming the file.
[[noreturn]] void bad_review(const std::string& file, const std::string& what) {
  throw BackupError("invalid review state: " + file + ": " + what);
}

// Where a path of the review state lies after the restore, or nothing when it lies in no
// root. The review store keeps journal paths as the archive folder names them (through a
// linked ~/.claude, say) while the review roots hold real paths, so both lists are tried, the
// review roots first. A path in no root (a retired journal, an old request from a folder no
// longer configured) names a place outside the memory, which the copy never held: it stays as
// it is, so every review state a backup accepts is one the restore takes.
std::optional<std::string> review_place(const std::string& path, const ReviewRoots& roots,
                                        const std::string& destination) {
  for (const std::vector<Root>* list : {&roots.real, &roots.configured}) {
    try {
      return _mapped(path, *list, destination);
    } catch (const BackupError&) {
      // not in this list: the next one, or the path stays
    }
  }
  return std::nullopt;
}

// The `path` of a source record, remapped.
void remap_path(Value& record, const ReviewRoots& roots, const std::string& destination, bool required,
                const std::string& file) {
  if (!record.is_object()) bad_review(file, "a source record is not an object");
  Value* path = record.find("path");
  if (path == nullptr) {
    if (required) bad_review(file, "a source lacks path");
    return;
  }
  if (!path->is_string()) bad_review(file, "a source path is not text");
  if (std::optional<std::string> place = review_place(path->as_string(), roots, destination)) *path = *place;
}

void remap_request(Value& request, const ReviewRoots& roots, const std::string& destination, const std::string& file) {
  Value* projects = request.is_object() ? request.find("projects") : nullptr;
  if (projects == nullptr || !projects->is_object()) bad_review(file, "a request lacks projects");
  Object changed;
  for (const auto& member : projects->as_object()) {
    if (!member.value.is_string()) bad_review(file, "a request's maps path is not text");
    const std::optional<std::string> place = review_place(member.value.as_string(), roots, destination);
    changed.set(member.key, place ? platform::resolve_path(*place).string() : member.value.as_string());
  }
  *projects = Value(std::move(changed));
}

void rewrite_review(const std::string& path, const ReviewRoots& roots, const std::string& destination) {
  const std::string file = path_text::basename(path);
  Value state;
  try {
    const std::string bytes = platform::read_file(path);
    if (bytes.size() > STATE_BYTES) bad_review(file, "larger than the review state's limit");
    state = base::json::parse(base::text::decode_utf8(bytes, base::text::Errors::strict));
  } catch (const base::text::DecodeError& e) {
    bad_review(file, e.what());
  } catch (const base::json::Error& e) {
    bad_review(file, e.what());
  }
  if (!state.is_object()) bad_review(file, "not an object");
  if (Value* sources = state.find("sources"); base::json::truthy(sources)) {
    if (!sources->is_object()) bad_review(file, "sources is not an object");
    for (std::size_t i = 0; i < sources->as_object().size(); ++i) {
      remap_path(sources->as_object().value_at(i), roots, destination, true, file);
    }
  }
  if (Value* retired = state.find("retired"); base::json::truthy(retired)) {
    if (!retired->is_object()) bad_review(file, "retired is not an object");
    for (std::size_t i = 0; i < retired->as_object().size(); ++i) {
      remap_path(retired->as_object().value_at(i), roots, destination, false, file);
    }
  }
  if (Value* requests = state.find("requests"); base::json::truthy(requests)) {
    if (!requests->is_array()) bad_review(file, "requests is not a list");
    for (Value& request : requests->as_array()) remap_request(request, roots, destination, file);
  }
  if (Value* request = state.find("request"); base::json::truthy(request))
    remap_request(*request, roots, destination, file);
  // Mend: written back as the review store writes it, canonical and owner-only, so that its
  // own loader and its next save see the form they make.
  const std::string encoded = review_encoded(state);
  if (encoded.size() > STATE_BYTES) bad_review(file, "review state limit reached after remapping");
  platform::remove_file(path);
  if (!platform::write_new_file(path, encoded)) throw BackupError("review state appeared while restoring: " + path);
}

}  // namespace

// The one canonical JSON writer, which the review store's own save uses as well, so a
// restored state and a saved one are the same bytes.
std::string review_encoded(const Value& state) { return base::json::dump_canonical(state); }

Value restore(const std::string& backup_word, const std::string& destination_word) {
  const std::string backup = platform::absolute_path(backup_word).string();
  const Value manifest = _validate(backup);
  const std::string destination = _destination(destination_word, {backup}, true);

  const Value* given = manifest.find("config");
  if (given == nullptr || !given->is_object()) bad_config("config is not an object");
  Value cfg = *given;
  cfg.set("map_sources", Value(Array()));
  const std::vector<Root> roots = roots_of(*manifest.find("roots"));
  const Value* review_list = manifest.find("review_roots");
  const ReviewRoots review_roots{roots_of(review_list != nullptr ? *review_list : *manifest.find("roots")), roots};

  const std::string data_dir = path_field(cfg.find("data_dir"), "data_dir");
  std::vector<std::string> review_files;
  for (const std::string_view name : REVIEW_FILES) {
    const std::string mapped =
        _mapped(path_text::join(path_text::join(data_dir, "map_review"), name), roots, destination);
    review_files.push_back(path_text::relpath(mapped, destination));
  }
  cfg.set("data_dir", _mapped(data_dir, roots, destination));
  Value* archives = cfg.find("archives");
  if (archives == nullptr || !archives->is_object()) bad_config("archives");
  for (std::size_t i = 0; i < archives->as_object().size(); ++i) {
    Value& folder = archives->as_object().value_at(i);
    folder = _mapped(path_field(&folder, "archives." + archives->as_object().key_at(i)), roots, destination);
  }
  Value* projects = cfg.find("projects");
  if (projects == nullptr || !projects->is_array()) bad_config("projects");
  for (Value& project : projects->as_array()) {
    if (!project.is_object()) bad_config("projects");
    const std::string mapped = _mapped(path_field(project.find("maps"), "maps of a project"), roots, destination);
    project.set("maps", mapped);
  }

  const platform::OwnedFolder held = _stage(destination);
  const std::string stage = held.path().string();
  try {
    const std::string storage = path_text::join(stage, "storage");
    platform::make_folders(storage, platform::Access::owner_only);
    const Object& directories = manifest.find("directories")->as_object();
    std::vector<std::string> dir_names;
    for (const auto& member : directories) dir_names.push_back(member.key);
    std::vector<std::string> created = dir_names;
    std::stable_sort(created.begin(), created.end(), [](const std::string& a, const std::string& b) {
      if (depth(a) != depth(b)) return depth(a) < depth(b);
      return a < b;
    });
    for (const std::string& name : created) {
      platform::make_folders(path_text::join(storage, name), platform::Access::owner_only);
    }
    const std::string payload = path_text::join(backup, "payload");
    std::map<std::string, Object> registries;
    for (const auto& member : manifest.find("files")->as_object()) {
      const std::string target = path_text::join(storage, member.key);
      const Value& record = member.value;
      const std::string sha = _copy(path_text::join(payload, member.key), target,
                                    static_cast<std::uint64_t>(record.find("size")->as_int64()));
      if (sha != record.find("sha256")->as_string()) throw BackupError("copy changed while restoring: " + member.key);
      platform::set_mode(target, static_cast<std::uint32_t>(record.find("mode")->as_int64()));
      const std::int64_t mtime = record.find("mtime_ns")->as_int64();
      platform::set_times(target, mtime, mtime);
      if (path_text::basename(target) == "maps.html") read_once(target);
      if (const Value* id = record.find("journal_id")) {
        const std::size_t slash = member.key.find('/');
        registries[member.key.substr(0, slash)].set(member.key.substr(slash + 1), *id);
      }
    }
    platform::faults::point("restore.copied");
    for (const Root& root : roots) {
      const auto it = registries.find(root.slot);
      if (it == registries.end()) continue;
      Object registry;
      registry.set("version", 1);
      registry.set("files", it->second);
      _write_json(path_text::join(path_text::join(storage, root.slot), std::string(talks::archive_ids::NAME)),
                  Value(std::move(registry)));
    }
    for (const std::string& relative : review_files) {
      const std::string path = path_text::join(stage, relative);
      if (platform::entry_kind(path) != platform::EntryKind::regular) continue;
      rewrite_review(path, review_roots, destination);
    }
    const std::string config_path = path_text::join(stage, "config.json");
    _write_json(config_path, cfg);
    (void)config::load(config_path);
    std::vector<std::string> deepest = dir_names;
    std::stable_sort(deepest.begin(), deepest.end(),
                     [](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
    for (const std::string& name : deepest) {
      const Value& record = *directories.find(name);
      const std::string folder = path_text::join(storage, name);
      platform::set_mode(folder, static_cast<std::uint32_t>(record.find("mode")->as_int64()));
      const std::int64_t mtime = record.find("mtime_ns")->as_int64();
      platform::set_times(folder, mtime, mtime);
    }
    _publish(stage, destination, true);
    talks::archive_ids::cache_clear();
  } catch (...) {
    if (platform::entry_kind(stage) == platform::EntryKind::folder) release::remove_tree(stage);
    throw;
  }
  Object result;
  result.set("restored", destination);
  result.set("config", path_text::join(destination, "config.json"));
  result.set("files", manifest.find("files")->as_object().size());
  result.set("workspace_paths", "unchanged");
  return Value(std::move(result));
}

}  // namespace core::backup
