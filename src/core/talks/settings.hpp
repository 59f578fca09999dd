// core/talks/settings.hpp
//
// The configuration as the chat-archive code sees it: loaded once per process, on first use,
// and the folders and files that follow from it. A failed load is not kept; the next call
// tries again. A command or hook that wants one configuration for its whole run takes it
// from here: every later settings() gives the same object, without reading the file again.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/config/config.hpp"

namespace core::talks {

// The configuration of this process. Throws config::ConfigError while it cannot be loaded.
// The caller shares the object: it stays whole as long as the caller holds it, also across
// _forget_settings().
std::shared_ptr<const config::Config> settings();
// Drops the kept configuration, so that the next settings() loads it again. For tests, which
// change the configuration between cases within one process.
void _forget_settings();

std::vector<std::string> default_roots();  // the archive folders, in the configuration's order
std::string default_cache();               // data_dir/cache/talks.db
std::string default_secret_list();         // data_dir/secrets.txt

}  // namespace core::talks
