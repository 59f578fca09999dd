/*
 * Loads the C library by name, finds strlen in it and calls it through a typed pointer. A library
 * or symbol that is missing must come back as an empty result, with the name asked for in the
 * reason text.
 */
#include "platform/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace platform {
namespace {

TEST(SharedLibrary, FindsAFunctionOfALoadedLibrary) {
  std::string why;
  const auto library = SharedLibrary::load("libc.so.6", why);
  ASSERT_TRUE(library.has_value()) << why;
  using Length = std::size_t (*)(const char*);
  const auto length = reinterpret_cast<Length>(library->find("strlen", why));
  ASSERT_NE(length, nullptr) << why;
  EXPECT_EQ(length("four"), 4u);
}

TEST(SharedLibrary, AMissingLibraryOrSymbolIsAnAnswerWithTheLoadersReason) {
  std::string why;
  EXPECT_FALSE(SharedLibrary::load("libno-such-library.so.9", why).has_value());
  EXPECT_NE(why.find("libno-such-library.so.9"), std::string::npos) << why;

  const auto library = SharedLibrary::load("libc.so.6", why);
  ASSERT_TRUE(library.has_value()) << why;
  // Drops whatever the loads above left in the text, so the name looked for below was written by
  // find.
  why.clear();
  EXPECT_EQ(library->find("no_such_function_here", why), nullptr);
  EXPECT_NE(why.find("no_such_function_here"), std::string::npos) << why;
}

}  // namespace
}  // namespace platform
