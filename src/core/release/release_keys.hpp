// core/release/release_keys.hpp
//
// The release public keys this program trusts, by key id: the table the signed list of files
// of a program folder is checked against. The keys are trust anchors, not secrets; their
// private halves never come near the program. A test build (TALVONIX_TEST_RELEASE_KEY) also
// trusts the test key under TEST_KEY_ID, whose private half lies in the tests; no other
// build does. A build from these sources that signs its own program (TALVONIX_LOCAL_RELEASE_KEY,
// set by scripts/build.sh) also trusts that key under LOCAL_KEY_ID; its private half stays in
// that build's folder.
#pragma once
#include <map>
#include <string>
#include <string_view>

namespace core::release {

inline constexpr std::string_view KEY_ID = "talvonix-release-1";
inline constexpr std::string_view TEST_KEY_ID = "test-release-1";
inline constexpr std::string_view LOCAL_KEY_ID = "local-release-1";

// Key id to the standard Base64 (44 characters) of a raw 32-byte Ed25519 public key; a fresh
// table at every call.
std::map<std::string, std::string, std::less<>> _keys();

}  // namespace core::release
