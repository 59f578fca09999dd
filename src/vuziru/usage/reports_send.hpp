// vuziru/usage/reports_send.hpp
//
// The report message and its one request to the account server: which server takes reports,
// the message built from the report state (the counts of an automatic report) or from the
// report screen (a manual one), the POST itself, and `background`, the whole work of the
// detached sender: it builds the automatic report under the state's lock, sends it with the
// lock free, and books what the server took while keeping what was counted meanwhile.
#pragma once
#include <optional>
#include <string>

#include "base/json.hpp"

namespace vuziru::usage::reports {

// The address of the report server, unchecked: TALVONIX_REPORT_URL when set and not empty;
// else the profile's `url` (the profile EXPERIMENT_PROFILE names, or the default one when the
// variable is not set; an empty value names no file); else the update channel's `server`;
// else the built-in site(). Never throws for a bad profile, configuration or channel.
std::string server();

// The report message for the report state `kept`: an automatic one (the counts and error
// entries that may be reported) without `screen`, a manual one carrying the screen text
// (control characters but line feeds blanked, cut to MAX_SCREEN characters) with it.
// Throws platform::OsError when the program's CANDIDATE.json cannot be read, base::ValueError
// when it is no JSON object, core::update::KeyError without its `release` or `platform`, or
// when the state has no `install`.
base::json::Value body(const base::json::Value& kept, const std::optional<std::string>& screen = std::nullopt);

// body() over the release record `record` already read (any JSON value). Throws
// base::ValueError when it is no object, core::update::KeyError as body() does.
base::json::Value message(const base::json::Value& kept, const base::json::Value& record,
                          const std::optional<std::string>& screen = std::nullopt);

// Posts `said` to server() + "/client/report" (Content-Type application/json, 15 s time-out,
// no redirect followed). True when the server answered 200, false for another success status.
// Throws base::ValueError for an address the address rule refuses and for a redirect,
// core::net::http_client::HttpError for an error status, ExchangeError for a network failure or
// a time-out.
bool post(const base::json::Value& said);

// One attempt of the sender; 0 for every ordinary end. Errors building the message pass on.
int background();

}  // namespace vuziru::usage::reports
