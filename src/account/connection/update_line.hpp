// account/connection/update_line.hpp
//
// The line that tells the person that the account server no longer serves this release, with
// the command that installs the current one from the server's site where this system has one.
// The account connection decides when to say it (account/connection/pro_errors.hpp).
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace account::connection::update {

// The server's error words that mean that this release is too old.
inline constexpr std::array<std::string_view, 2> WORDS = {"upgrade-required", "unsupported-protocol"};

// The system this build runs on, as command() takes it. Linux has no install command of its own
// on the account site, so command() gives no value here.
inline constexpr std::string_view THIS_SYSTEM = "linux";

// The one-line command that installs the current release from `server` on `system` ("mac" or
// "windows"), or no value: for an address outside the plain pattern, one the server address rule
// refuses, and any other system. Raises nothing for bad input.
std::optional<std::string> command(std::string_view server, std::string_view system = "windows");

// The out-of-date line in Russian for "ru" and in English otherwise; with a non-empty `command`
// it ends with that command, else it asks to install the new release the way this one was.
std::string line(std::string_view language, const std::optional<std::string>& command);

}  // namespace account::connection::update
