#include "core/release/release_keys.hpp"

namespace core::release {
namespace {

// The public half of the release signing key.
constexpr std::string_view RELEASE_KEY = "9wH632eUmUXLp0AMnmGftgKlA5AXsPLLTJnF0GasYyE=";

#ifdef TALVONIX_TEST_RELEASE_KEY
// The public half of tests/core/release/data/test-release-key.b64.
constexpr std::string_view TEST_KEY = "GTPhLhrDh1q9B27PTGmGyM0MALx40WtbG+T63mCu63c=";
#endif

}  // namespace

std::map<std::string, std::string, std::less<>> _keys() {
  std::map<std::string, std::string, std::less<>> keys{{std::string(KEY_ID), std::string(RELEASE_KEY)}};
#ifdef TALVONIX_TEST_RELEASE_KEY
  keys.emplace(TEST_KEY_ID, TEST_KEY);
#endif
#ifdef TALVONIX_LOCAL_RELEASE_KEY
  keys.emplace(LOCAL_KEY_ID, TALVONIX_LOCAL_RELEASE_KEY);
#endif
  return keys;
}

}  // namespace core::release
