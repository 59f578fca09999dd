// Whether this test binary is the sanitizer build, for the end-to-end tests that hold a whole
// hook call to its deadline.
//
// AddressSanitizer and UBSan run the same code several times slower, and the sanitizer pass
// runs every test at once on all cores: a call that the shipped build answers in a tenth of its
// deadline can run past it there for reasons that are no fault of the code. Such a test runs in
// the Release build's end-to-end pass (scripts/test.sh), which times what ships.
#pragma once

#include <gtest/gtest.h>

namespace support {

constexpr bool IS_SANITIZER_BUILD =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

}  // namespace support

// Skips the calling test in the sanitizer build; see above.
#define SKIP_DEADLINE_TEST_UNDER_SANITIZERS()                                                \
  do {                                                                                       \
    if (support::IS_SANITIZER_BUILD) GTEST_SKIP() << "timed in the Release end-to-end pass"; \
  } while (false)
