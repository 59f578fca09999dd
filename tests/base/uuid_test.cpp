/*
 * Checks that base::uuid reads several spellings into one value, refuses malformed text, builds
 * version 4 ids from given bytes and recognises their canonical text. Reading is lenient about
 * case, hyphens and a pair of braces, while the version 4 check accepts only the lower-case form
 * with hyphens.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(Uuid, EveryWrittenFormGivesOneTextAndOneByteString) {
  const std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
  for (std::string_view form : {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
                                "0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                                "{0F8FAD5BD9CB469FA16570867728950E}"}) {
    SCOPED_TRACE(form);
    const base::uuid::Uuid id = base::uuid::read(form);
    EXPECT_EQ(id.text(), canonical);
    // The raw bytes follow the order of the digits in the text, with no swapping inside the
    // groups.
    EXPECT_EQ(id.raw(), std::string("\x0f\x8f\xad\x5b\xd9\xcb\x46\x9f\xa1\x65\x70\x86\x77\x28\x95\x0e", 16));
  }
}

// The near misses have 31 digits, 33 digits, a letter past f, a brace on one side only, and a
// leading space, which is not trimmed.
TEST(Uuid, RefusesWhatIsNotThirtyTwoHexDigits) {
  for (std::string_view bad : {"", "x", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950e0",
                               "0f8fad5b-d9cb-469f-a165-70867728950g", "{0f8fad5bd9cb469fa16570867728950e",
                               "0f8fad5bd9cb469fa16570867728950e}", " 0f8fad5bd9cb469fa16570867728950e", "{}"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(base::uuid::read(bad), std::invalid_argument);
  }
}

TEST(Uuid, Version4SetsItsBitsAndOnlyItsCanonicalTextPasses) {
  // Bytes of all ones and all zeros show which bits are forced: the high half of byte 6 becomes 4,
  // and the top two bits of byte 8 become 10, so ff turns into bf and 00 into 80.
  const base::uuid::Uuid id = base::uuid::version4(std::string(16, '\xff'));
  EXPECT_EQ(id.text(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(base::uuid::version4(std::string(16, '\0')).text(), "00000000-0000-4000-8000-000000000000");
  EXPECT_THROW(base::uuid::version4("short"), std::invalid_argument);

  struct Case {
    std::string_view text;
    bool is_v4;
  };
  // The row with 169f has version 1, and the one with c165 has the top bits 11 where 10 is
  // required. The rows in upper case, in braces or without hyphens are forms that read accepts.
  const Case cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", false},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
      {"0f8fad5bd9cb469fa16570867728950e", false},
      {"0f8fad5b-d9cb-169f-a165-70867728950e", false},
      {"0f8fad5b-d9cb-469f-c165-70867728950e", false},
      {"not a uuid", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::uuid::is_canonical_version4(c.text), c.is_v4);
  }
}

}  // namespace
