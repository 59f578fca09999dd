/*
 * Keeps one shared configuration behind a mutex and works out the archive folders, cache path and
 * secret list path from it anew on each call, so they follow a reload.
 */
#include "core/talks/settings.hpp"

#include <memory>
#include <mutex>

#include "base/path_text.hpp"

namespace core::talks {
namespace {

std::mutex g_mutex;
std::shared_ptr<const config::Config> g_loaded;

}  // namespace

std::shared_ptr<const config::Config> settings() {
  std::lock_guard lock(g_mutex);
  // A second thread waits for the first load instead of loading again.
  if (!g_loaded) g_loaded = std::make_shared<const config::Config>(config::load());
  // The pointer is copied before the lock is released, so a reset in another thread cannot run
  // during the copy.
  return g_loaded;
}

void _forget_settings() {
  std::lock_guard lock(g_mutex);
  g_loaded.reset();
}

// The temporary pointer holds the configuration until the returned vector is built.
std::vector<std::string> default_roots() { return settings()->archive_roots(); }

std::string default_cache() { return base::path_text::join(settings()->data_dir, "cache", "talks.db"); }

std::string default_secret_list() { return base::path_text::join(settings()->data_dir, "secrets.txt"); }

}  // namespace core::talks
