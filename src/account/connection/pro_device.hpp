// account/connection/pro_device.hpp
//
// The account side's access to this computer's keyring: where it lies (the private folder
// `pro`), how a keyring that cannot be read is reported, the public box key and the name the
// sign-in sends, and the URL-safe Base64 of the sign-in's random texts. The keyring itself is
// account/cipher/keyring.hpp.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "account/cipher/keyring.hpp"
#include "core/config/config.hpp"

namespace account::connection::pro {

// URL-safe Base64 (RFC 4648 section 5) of `raw` with every "=" removed.
std::string _b64url(std::string_view raw);

// The computer's name for the account: the host name up to its first ".", cut to 60 characters,
// "computer" when nothing is left. device_name_of() takes the host name as given.
std::string device_name();
std::string device_name_of(std::string_view host);

// Makes the folder of the device file and the missing folders above it (0700; existing ones
// are left as they are) and gives this device's keyring, with no project key file. Reads
// nothing; converts no failure.
std::unique_ptr<account::cipher::Keyring> _device_keys(const core::config::Config& cfg);

// The keyring with its public keys, which the first call on a new data folder makes and writes.
// Throws Failed("device_keys_unreadable") when the file cannot be made, opened, locked, read or
// written or holds a malformed or missing value; the file is never changed for that.
std::pair<std::unique_ptr<account::cipher::Keyring>, account::cipher::PublicKeys> checked_device_keys(
    const core::config::Config& cfg);

// This device's public box key (Base64); throws as checked_device_keys() does.
std::string box_key(const core::config::Config& cfg);

}  // namespace account::connection::pro
