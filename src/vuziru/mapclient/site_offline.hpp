// vuziru/mapclient/site_offline.hpp
//
// What a command of a linked profile tells the person when the account site cannot be
// reached at all: one line in the person's language that says so and where the maps come from
// meanwhile, the copy that the last sync kept on this computer. Which commands tell it, and
// what else they print, stays with each command.
#pragma once
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "core/net/http_client.hpp"

namespace vuziru::mapclient::site_offline {

// Whether `error` ended an exchange before its request reached the site: refused, unreachable
// or out of time while connecting. An answer cut off or broken is no such failure.
bool is_unreachable(const core::net::http_client::ExchangeError& error) noexcept;

// The line for the project of `cfg` (a connection record with its session's ids and its
// `cache_dir`, as the snapshot cache reads it) in `language` ("ru", else English), without a
// line end: it names the revision of the cached copy, or says there is none yet (also when the
// cache cannot be read). Never throws but std::bad_alloc.
std::string line(const base::json::Object& cfg, std::string_view language);

}  // namespace vuziru::mapclient::site_offline
