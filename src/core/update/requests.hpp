// core/update/requests.hpp
//
// The self-update's only road to the account site: one GET to a path of the channel's site
// with its download credential as a bearer token (none on the free channel), every redirect
// refused; the download of a package whose length and SHA-256 the site declared; release
// numbers read for comparing; and the platform word of this build. The HTTP client itself is
// core/net/http_client.hpp.
#pragma once
#include <array>
#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "core/net/http_client.hpp"

namespace core::update {

// The most bytes of the site's answer on the latest release that are read.
inline constexpr std::size_t ANSWER_LIMIT = 65537;
// Blocks of the package download.
inline constexpr std::size_t DOWNLOAD_BLOCK = 1048576;
// Time limits: connecting and each wait for bytes; the whole answer; the whole download
// (2 GiB at about 100 kB/s).
inline constexpr std::int64_t SOCKET_LIMIT_MS = 30'000;
inline constexpr std::int64_t ANSWER_TOTAL_MS = 120'000;
inline constexpr std::int64_t DOWNLOAD_TOTAL_MS = 6LL * 3600 * 1000;

// The platform word of this build.
std::string_view target();

// A release number read as its three whole numbers, each kept as decimal digits without
// leading zeros so that numbers of any length compare exactly.
struct Version {
  std::array<std::string, 3> parts;
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const = default;
};

// Reads `value`: a text of three groups of decimal digits (any Unicode Nd character, read by
// its value) joined by dots, nothing before or after. Throws ValueError "Invalid release
// version." for anything else, a value that is no text included.
Version version(const base::json::Value& value);

// Sends a GET of `path` (with its query) to the channel's site and feeds the body of the
// answer to `sink`, within `total_ms` for the whole transfer. Throws ValueError "Invalid update
// path." for a path that does not begin with "/", begins with "//" or holds "\" (before any
// connection); KeyError without "server"; address()'s refusals; ValueError "Sign in on the
// site to reconnect updates." for a missing or malformed credential outside the free channel
// (a credential kept on a free channel is checked and sent too); ValueError "Update redirects
// are refused." for a redirect, whose address is never asked; net::http_client::HttpError for a
// failure of the request or a status outside 200..299.
void request(const base::json::Value& channel, std::string_view path, const net::http_client::BodySink& sink,
             std::int64_t total_ms = ANSWER_TOTAL_MS);

// Downloads the package that the site's answer `info` names into the new file `dest`. Checks
// first, before any request: "size" an integer 1..LIMIT ("Invalid package size."), "sha256" 64
// of 0-9 a-f ("Invalid package digest."), "path" "/download/" and one or more of A-Z a-z 0-9
// _ . - ("Invalid package address."). Then streams the body into `dest` (created exclusively)
// and into the digest, never taking more than one byte past the size ("Package exceeds its
// declared size."); a body of another length or digest fails with "Incomplete or damaged
// download; nothing installed.". Throws those as ValueError, request()'s errors and
// platform::OsError; a partly written `dest` stays for the caller.
void download(const base::json::Value& channel, const base::json::Value& info, const std::string& dest);

}  // namespace core::update
