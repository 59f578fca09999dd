/*
 * Runs prepare against fake bundles whose entry is a small shell script, and checks how the
 * child's end becomes a result. Exit code 0 is success; any other becomes a PrepareError with the
 * child's trimmed output or, if it was silent, its exit code. An entry that cannot be started is
 * an OsError instead.
 */
#include "core/setup/native_prepare.hpp"

#include <gtest/gtest.h>

#include "core/setup/fake_bundle.hpp"
#include "platform/os_error.hpp"
#include "support/env_var.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

TEST(Prepare, TurnsAFailedChildIntoItsText) {
  std::string long_err;
  for (int i = 0; i < 5000; ++i) long_err += "\xc3\xa9";  // é, two bytes each
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::string> want;  // none: success
  };
  // The cut counts characters, not bytes: 1000 of two bytes each make the 2000 bytes expected. The
  // space printed before them is trimmed first, or only 999 would remain. The byte 0xFF is no
  // valid UTF-8 and comes back as U+FFFD.
  const Case cases[] = {
      {"success, whatever it printed", "echo noise >&2; echo '{}'", std::nullopt},
      {"silent failure", "exit 3", "preparation exited with code 3"},
      {"only standard output", "printf '  told on stdout \\n'; exit 1", "told on stdout"},
      {"standard error first", "echo out; echo '  err  ' >&2; exit 1", "err"},
      {"cut to 1000 characters", "printf ' " + long_err + "' >&2; exit 1", long_err.substr(0, 2000)},
      {"undecodable bytes", "printf 'a\\377b' >&2; exit 1",
       "a\xef\xbf\xbd"
       "b"},
      {"the environment given, in its own work folder",
       "case $PWD in */talvonix-prepare-*) printf '%s|%s' \"$PROBE\" \"${HOME-unset}\" >&2;; esac; exit 1",
       "given|unset"},
      {"the one word _prepare", "printf '%s:%s' \"$#\" \"$1\" >&2; exit 1", "1:_prepare"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_test::TempFolder box;
    support::EnvVar tmpdir("TMPDIR");
    fs::create_directories(box.path() / "tmp");
    tmpdir.set((box.path() / "tmp").string());
    const auto bundle = setup_test::fake_bundle(box.path() / "talvonix", c.script);
    const platform::Environment env = {{"PROBE", "given"}, {"PATH", "/usr/bin:/bin"}};
    try {
      core::setup::native::prepare(bundle.string(), env);
      EXPECT_FALSE(c.want) << "no error";
    } catch (const core::setup::native::PrepareError& e) {
      ASSERT_TRUE(c.want) << e.what();
      EXPECT_EQ(e.what(), *c.want);
    }
    // Holds after success and failure alike: the work folder made under TMPDIR is gone again.
    EXPECT_TRUE(platform_test::names_in(box.path() / "tmp").empty());
  }
}

TEST(Prepare, AnEntryThatCannotStartIsAnOsError) {
  platform_test::TempFolder box;
  EXPECT_THROW(core::setup::native::prepare((box.path() / "nothing").string(), platform::Environment{}),
               platform::OsError);
}

}  // namespace
