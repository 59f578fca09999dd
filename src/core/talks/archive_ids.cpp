#include "core/talks/archive_ids.hpp"

#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/digest.hpp"
#include "base/path_text.hpp"
#include "core/config/config.hpp"
#include "platform/files.hpp"

namespace core::talks::archive_ids {
namespace {

namespace path_text = base::path_text;

constexpr size_t CACHE_FOLDERS = 256;

// The registries of the folders asked for last, the least recently used dropped first. The
// lock is held only around the lookups, never while a registry is read, so two threads that
// miss one folder both read it and the first to finish is kept.
class RegistryCache {
 public:
  std::optional<Registry> find(const std::string& folder) {
    std::lock_guard lock(m_mutex);
    const auto it = m_index.find(folder);
    if (it == m_index.end()) return std::nullopt;
    m_order.splice(m_order.begin(), m_order, it->second);  // a hit counts as a use
    return it->second->second;
  }

  void clear() {
    std::lock_guard lock(m_mutex);
    m_index.clear();
    m_order.clear();
  }

  Registry keep(const std::string& folder, Registry registry) {
    std::lock_guard lock(m_mutex);
    if (const auto it = m_index.find(folder); it != m_index.end()) {
      m_order.splice(m_order.begin(), m_order, it->second);
      return it->second->second;
    }
    m_order.emplace_front(folder, std::move(registry));
    m_index.emplace(folder, m_order.begin());
    if (m_order.size() > CACHE_FOLDERS) {
      m_index.erase(m_order.back().first);
      m_order.pop_back();
    }
    return m_order.front().second;
  }

 private:
  std::mutex m_mutex;
  std::list<std::pair<std::string, Registry>> m_order;  // most recently used first
  std::unordered_map<std::string, std::list<std::pair<std::string, Registry>>::iterator> m_index;
};

RegistryCache& cache() {
  static RegistryCache instance;
  return instance;
}

const Registry& no_registry() {
  static const Registry empty = std::make_shared<const base::json::Object>();
  return empty;
}

bool is_journal_id(const base::json::Value& value) {
  if (!value.is_string() || value.as_string().size() != 40) return false;
  for (const char c : value.as_string()) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// os.path.lexists: true when anything, a broken link included, is at `path`. Like Python it
// answers false where the question itself fails (a folder on the way we may not search, a
// name the system refuses).
bool anything_at(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;  // no system call takes such a name
  try {
    return platform::file_kind(path, platform::Links::no_follow) != platform::FileKind::missing;
  } catch (const platform::OsError&) {
    return false;
  }
}

Registry read_registry(const std::string& folder) {
  const std::string registry_path = path_text::join(folder, NAME);
  if (!anything_at(registry_path)) return no_registry();
  base::json::Value value = config::_read(registry_path);
  base::json::Value* files = value.is_object() ? value.find("files") : nullptr;
  bool accepted = files != nullptr && files->is_object();
  if (accepted) {
    for (const auto& member : files->as_object()) {
      if (!is_journal_id(member.value)) {
        accepted = false;
        break;
      }
    }
  }
  if (!accepted) throw config::ConfigError(registry_path + ": invalid archive address registry");
  if (files->as_object().empty()) return no_registry();
  return std::make_shared<const base::json::Object>(std::move(files->as_object()));
}

}  // namespace

void cache_clear() { cache().clear(); }

Registry _read(const std::string& folder) {
  if (auto kept = cache().find(folder)) return *kept;
  return cache().keep(folder, read_registry(folder));
}

std::string digest(const std::string& path) {
  const std::string absolute = platform::absolute_path(path).native();
  std::string folder = path_text::dirname(absolute);
  for (;;) {
    const Registry registry = _read(folder);
    if (!registry->empty()) {
      // On this system a backslash is an ordinary character of a file name, so the key is
      // the relative path as it stands; only "/" separates names.
      if (const base::json::Value* id = registry->find(path_text::relpath(absolute, folder))) return id->as_string();
    }
    std::string parent = path_text::dirname(folder);
    if (parent == folder) break;
    folder = std::move(parent);
  }
  return base::digest::hex_digest(base::digest::Algorithm::sha1, path);
}

std::vector<std::string> digests(const std::vector<std::string>& paths) {
  // One folder of the way up: its registry, or the error that reading it gave, where the
  // way stops (digest() would fail there for any path not named below it).
  struct Level {
    std::string folder;
    Registry registry;
    std::exception_ptr error;
  };
  std::unordered_map<std::string, std::vector<Level>> ways;  // by the folder the way starts in
  std::vector<std::string> ids;
  ids.reserve(paths.size());
  for (const std::string& path : paths) {
    const std::string absolute = platform::absolute_path(path).native();
    const std::string start = path_text::dirname(absolute);
    const auto [way, is_new] = ways.try_emplace(start);
    for (std::string folder = start; is_new;) {
      Level level{folder, nullptr, nullptr};
      try {
        level.registry = _read(folder);
      } catch (...) {
        level.error = std::current_exception();
      }
      const bool is_end = level.error != nullptr;
      way->second.push_back(std::move(level));
      std::string parent = path_text::dirname(folder);
      if (is_end || parent == folder) break;
      folder = std::move(parent);
    }
    const base::json::Value* named = nullptr;
    for (const Level& level : way->second) {
      if (level.error) std::rethrow_exception(level.error);
      if (level.registry->empty()) continue;
      named = level.registry->find(path_text::relpath(absolute, level.folder));
      if (named) break;
    }
    ids.push_back(named ? named->as_string() : base::digest::hex_digest(base::digest::Algorithm::sha1, path));
  }
  return ids;
}

}  // namespace core::talks::archive_ids
