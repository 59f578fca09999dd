#include "core/talks/settings.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "support/talks_env.hpp"

namespace {

// A test (or anything else) that drops the kept configuration must not pull it from under a
// caller still reading it; the next call loads the file anew.
TEST(Settings, ForgettingKeepsWhatACallerHoldsAndLoadsAnew) {
  talks_test::Settings file(R"({"version": 1, "language": "ru", "data_dir": "/tmp/first"})");
  const std::shared_ptr<const core::config::Config> held = core::talks::settings();
  EXPECT_EQ(core::talks::settings().get(), held.get());  // one load per process
  file.use(R"({"version": 1, "language": "en", "data_dir": "/tmp/second"})");
  EXPECT_EQ(held->language, "ru");
  EXPECT_EQ(held->data_dir, "/tmp/first");
  EXPECT_EQ(core::talks::settings()->data_dir, "/tmp/second");
  EXPECT_EQ(core::talks::default_secret_list(), "/tmp/second/secrets.txt");
}

}  // namespace
