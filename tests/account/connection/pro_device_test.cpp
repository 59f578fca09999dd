/*
 * Checks the device side of the account connection: unpadded URL-safe base64, the device name cut
 * from a host name, and the key file kept in the private pro folder. The key tests give each run
 * its own temporary data folder, so they never touch the real keys.
 */
#include "account/connection/pro_device.hpp"

#include <gtest/gtest.h>

#include "account/connection/pro_errors.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace pro = account::connection::pro;
using platform_test::mode_of;
using platform_test::read_text;
using platform_test::write_text;

TEST(ProDevice, UrlSafeBase64WithoutPadding) {
  struct Case {
    std::size_t bytes, chars;
  };
  // Three bytes make four characters and a remainder adds no padding: 32 bytes are ten groups (40
  // characters) plus two bytes (3 characters), so 43.
  for (const Case c : {Case{48, 64}, Case{32, 43}, Case{24, 32}, Case{0, 0}}) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(pro::_b64url(std::string(c.bytes, '\xfb')).size(), c.chars);
  }
  // 33 is a multiple of three, so the two bytes after it leave the short last group where padded
  // base64 would end in "=".
  const std::string all_high(33, '\xff');
  const std::string text = pro::_b64url(all_high + "\xfb\xef");
  EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
  EXPECT_EQ(pro::_b64url("\xfb\xff"), "-_8");
}

TEST(ProDevice, NameIsTheHostUpToItsFirstDot) {
  const auto times = [](int count, std::string_view text) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
  };
  struct Case {
    std::string host, want;
  };
  // The limit counts characters: "Жук-" is 4, so 56 of the 70 letters remain. An empty first label
  // falls back to "computer".
  const Case cases[] = {
      {"box.local.lan", "box"}, {std::string(70, 'a'), std::string(60, 'a')},       {"", "computer"},
      {".hidden", "computer"},  {"Жук-" + times(70, "ж"), "Жук-" + times(56, "ж")},  // 60 characters, not 60 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(pro::device_name_of(c.host), c.want);
  }
  EXPECT_FALSE(pro::device_name().empty());
}

TEST(ProDevice, BoxKeyMakesThePrivateFolderAndKeepsItsKey) {
  platform_test::TempFolder home;
  core::config::Config cfg;
  cfg.data_dir = (home.path() / "data").string();
  const std::string first = pro::box_key(cfg);
  // 32 bytes take 44 characters in padded base64.
  EXPECT_EQ(first.size(), 44u);
  EXPECT_EQ(mode_of(home.path() / "data" / "pro") & 0777, 0700u);
  EXPECT_EQ(mode_of(home.path() / "data" / "pro" / "device.keys") & 0777, 0600u);
  EXPECT_EQ(pro::box_key(cfg), first);
  const auto [keys, public_keys] = pro::checked_device_keys(cfg);
  EXPECT_EQ(public_keys.box_key, first);
  EXPECT_EQ(keys->device_path(), home.path() / "data" / "pro" / "device.keys");
}

TEST(ProDevice, AnUnreadableKeyFileIsReportedAndLeftAlone) {
  platform_test::TempFolder home;
  core::config::Config cfg;
  cfg.data_dir = home.path().string();
  std::filesystem::create_directories(home.path() / "pro");
  // The last content is valid JSON and valid base64, but each key decodes to only three bytes.
  for (const std::string& content : {std::string("not json"), std::string(R"({"box": "!!", "sign": "x"})"),
                                     std::string(R"({"box": "AAAA", "sign": "AAAA"})")}) {
    SCOPED_TRACE(content);
    write_text(home.path() / "pro" / "device.keys", content);
    try {
      (void)pro::box_key(cfg);
      ADD_FAILURE() << "no failure";
    } catch (const pro::Failed& e) {
      EXPECT_EQ(e.word(), "device_keys_unreadable");
      EXPECT_TRUE(e.extra().empty());
    }
    EXPECT_EQ(read_text(home.path() / "pro" / "device.keys"), content);
  }
}

}  // namespace
