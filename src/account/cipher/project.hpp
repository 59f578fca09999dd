// account/cipher/project.hpp
//
// Where this computer's device file lies: `pro/device.keys` in the data folder. The keyring
// that stands over it is account/cipher/keyring.hpp; making the folder `pro` (private) is the account
// connection's, before it builds the keyring.
#pragma once
#include <filesystem>

#include "core/config/config.hpp"

namespace account::cipher::project {

// The data folder joined with "pro" and "device.keys". Makes no folder and no file.
std::filesystem::path device_keys(const core::config::Config& cfg);

}  // namespace account::cipher::project
