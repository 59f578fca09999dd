/*
 * Tests the small JSON files of the account connection and the server address kept in one of them.
 * _write, _read and _drop work on names inside pro::folder(cfg); given_server checks an address
 * from the command line and saves it to server.json, and server_url later reads it back unless the
 * environment names another. Refusals arrive as pro::Failed with a word, while failed system calls
 * arrive as platform::OsError.
 */
#include "account/connection/pro_files.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "account/connection/pro_device.hpp"
#include "account/connection/pro_errors.hpp"
#include "platform/os_error.hpp"
#include "platform/sys.hpp"
#include "support/failing_call.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace pro = account::connection::pro;
using base::json::Object;
using base::json::Value;
using platform_test::mode_of;
using platform_test::names_in;
using platform_test::read_text;
using platform_test::write_text;

// The data folder is a child of the temporary one and does not exist at the start, so a test can
// tell whether a call created it.
class ProFiles : public testing::Test {
 protected:
  ProFiles() { cfg.data_dir = (home.path() / "data").string(); }
  std::filesystem::path pro_path() const { return pro::folder(cfg); }

  // The word a call refuses with, or "" when it raises nothing.
  template <typename Call>
  static std::string word_of(Call call) {
    // Only pro::Failed is turned into a word; any other exception leaves the helper and fails the
    // test.
    try {
      call();
    } catch (const pro::Failed& e) {
      return e.word();
    }
    return "";
  }

  platform_test::TempFolder home;
  core::config::Config cfg;
};

TEST_F(ProFiles, WriteIsPrivateAsciiWithoutLineEndAndReadsBack) {
  // folder() only names the path; the first write creates it.
  EXPECT_FALSE(std::filesystem::exists(pro_path()));
  Object data;
  data.set("name", Value("Привет"));
  data.set("a", Value(1));
  pro::_write(cfg, "x.json", Value(data));
  EXPECT_EQ(read_text(pro_path() / "x.json"), R"({"name": "\u041f\u0440\u0438\u0432\u0435\u0442", "a": 1})");
  EXPECT_EQ(mode_of(pro_path()) & 0777, 0700u);
  EXPECT_EQ(mode_of(pro_path() / "x.json") & 0777, 0600u);
  EXPECT_EQ(names_in(pro_path()), std::vector<std::string>{"x.json"});
  EXPECT_EQ(pro::_read(cfg, "x.json"), Value(data));

  pro::_drop(cfg, "x.json");
  pro::_drop(cfg, "x.json");  // a missing file is no error
  EXPECT_EQ(pro::_read(cfg, "x.json"), std::nullopt);
}

TEST_F(ProFiles, ReadGivesNoneForEverythingUnreadable) {
  std::filesystem::create_directories(pro_path() / "folder.json");
  write_text(pro_path() / "bad.json", "{\"a\": ");
  write_text(pro_path() / "bom.json", "\xEF\xBB\xBF{}");
  write_text(pro_path() / "latin.json", "\"\xff\"");
  write_text(pro_path() / "list.json", "[1, 2]");
  // Each name fails in a different way: no file, a folder in its place, JSON cut short, a byte
  // order mark before valid JSON, and a byte that is not UTF-8. Callers get the same empty result
  // for all of them.
  for (const char* name : {"missing.json", "folder.json", "bad.json", "bom.json", "latin.json"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(pro::_read(cfg, name), std::nullopt);
  }
  // _read accepts any JSON value, so a caller that needs an object has to check for one itself.
  EXPECT_TRUE(pro::_read(cfg, "list.json")->is_array());
}

TEST_F(ProFiles, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  Object old;
  old.set("token", Value("old"));
  pro::_write(cfg, "session.json", Value(old));
  const std::string before = read_text(pro_path() / "session.json");
  Object fresh;
  fresh.set("token", Value("new secret"));
  {
    // The three blocks break one step each: writing the bytes, flushing them and renaming the file
    // into place. Each fault lives only in its own block, so the next write meets just its own.
    // The old content can survive all three only if the new one is first written under another
    // name.
    const support::FailingCall<platform::sys::write> fault(1, ENOSPC);
    EXPECT_THROW(pro::_write(cfg, "session.json", Value(fresh)), platform::OsError);
  }
  {
    const support::FailingCall<platform::sys::fsync> fault(1, EIO);
    EXPECT_THROW(pro::_write(cfg, "session.json", Value(fresh)), platform::OsError);
  }
  {
    const support::FailingCall<platform::sys::rename> fault(1, EIO);
    EXPECT_THROW(pro::_write(cfg, "session.json", Value(fresh)), platform::OsError);
  }
  EXPECT_EQ(read_text(pro_path() / "session.json"), before);
  // A leftover temporary would show up here, and it could hold the new token.
  EXPECT_EQ(names_in(pro_path()), std::vector<std::string>{"session.json"});
  EXPECT_EQ(mode_of(pro_path() / "session.json") & 0777, 0600u);
}

// The account's first write on a new computer used to leave the data folder (~/.talvonix)
// open to other users while every other command made it 0700.
TEST(ProFolder, AccountWritesMakeTheDataFolderPrivateLikeEveryCommand) {
  struct Case {
    std::string name;
    std::function<void(const core::config::Config&)> write;
  };
  const Case cases[] = {
      {"account file", [](const core::config::Config& c) { pro::_write(c, "server.json", Value(Object())); }},
      {"device keys", [](const core::config::Config& c) { (void)pro::box_key(c); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_test::TempFolder home;
    core::config::Config cfg;
    // Two levels are missing above "pro", so the test also sees the mode of the parents made on
    // the way.
    cfg.data_dir = (home.path() / "outer" / ".talvonix").string();
    c.write(cfg);
    EXPECT_EQ(mode_of(home.path() / "outer") & 0777, 0700u);
    EXPECT_EQ(mode_of(home.path() / "outer" / ".talvonix") & 0777, 0700u);
    EXPECT_EQ(mode_of(home.path() / "outer" / ".talvonix" / "pro") & 0777, 0700u);
  }
}

TEST_F(ProFiles, ServerUrlPrefersTheEnvironmentAndChecksWhatItFinds) {
  // With neither a variable nor a config there is no place to look, which is the same refusal as
  // having no saved file.
  EXPECT_EQ(word_of([&] { pro::server_url({}); }), "no-server");
  EXPECT_EQ(word_of([&] { pro::server_url({}, &cfg); }), "no-server");
  EXPECT_EQ(pro::server_url({{"TALVONIX_PRO_SERVER", "https://zez.example//"}}, &cfg), "https://zez.example");

  struct Case {
    std::string_view saved, want;
  };
  // A saved file of the wrong shape, or one with a missing, empty or null address, counts as no
  // server. An address that is there but breaks the rule gives unsafe-server, so the two cases can
  // be told apart.
  const Case cases[] = {
      {R"({"server": "https://saved.example/", "saved_at": 1.5})", "https://saved.example"},
      {R"([1])", "no-server"},
      {R"({"saved_at": 1})", "no-server"},
      {R"({"server": ""})", "no-server"},
      {R"({"server": null})", "no-server"},
      {R"({"server": "http://saved.example"})", "unsafe-server"},
  };
  std::filesystem::create_directories(pro_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    write_text(pro_path() / "server.json", c.saved);
    std::string got;
    try {
      // An empty variable counts as unset, so the saved file decides.
      got = pro::server_url({{"TALVONIX_PRO_SERVER", ""}}, &cfg);
    } catch (const pro::Failed& e) {
      got = e.word();
    }
    EXPECT_EQ(got, c.want);
  }
  // A non-empty variable wins even when it is refused and the file holds a good address.
  write_text(pro_path() / "server.json", R"({"server": "https://saved.example"})");
  EXPECT_EQ(word_of([&] { pro::server_url({{"TALVONIX_PRO_SERVER", "http://zez.example"}}, &cfg); }), "unsafe-server");
}

TEST_F(ProFiles, OptionTakesTheFirstMatchingWord) {
  using Words = std::vector<std::string>;
  // A value is either the text after "=" or the whole next word, even when that looks like another
  // option. "--server" as the last word has no value, while "--server=" has an empty one.
  EXPECT_EQ(pro::_option(Words{"--server"}, "--server"), std::nullopt);
  EXPECT_EQ(pro::_option(Words{"--server="}, "--server"), "");
  EXPECT_EQ(pro::_option(Words{"--server", "--code"}, "--server"), "--code");
  EXPECT_EQ(pro::_option(Words{"--server=a", "--server", "b"}, "--server"), "a");
  EXPECT_EQ(pro::_option(Words{"--serverx", "--code", "c"}, "--code"), "c");
  EXPECT_EQ(pro::_option(Words{}, "--code"), std::nullopt);
}

TEST_F(ProFiles, GivenServerSavesOnlyAnAdmittedAddress) {
  EXPECT_EQ(pro::given_server(cfg, {"connect"}), std::nullopt);
  // Nothing remains of "///" once its trailing slashes are cut, so it counts as no address and is
  // not refused.
  EXPECT_EQ(pro::given_server(cfg, {"--server", "///"}), std::nullopt);
  EXPECT_EQ(word_of([&] { pro::given_server(cfg, {"--server=https://zez.example?x=1"}); }), "unsafe-server");
  // The address is checked before anything is written: after a refusal not even the folder exists.
  EXPECT_FALSE(std::filesystem::exists(pro_path()));

  EXPECT_EQ(pro::given_server(cfg, {"--server", "https://zez.example/"}), "https://zez.example");
  const auto saved = pro::_read(cfg, "server.json");
  ASSERT_TRUE(saved && saved->is_object());
  EXPECT_EQ(saved->as_object().key_at(0), "server");
  EXPECT_EQ(saved->as_object().value_at(0), Value("https://zez.example"));
  EXPECT_EQ(saved->as_object().key_at(1), "saved_at");
  EXPECT_TRUE(saved->as_object().value_at(1).is_float());
  EXPECT_EQ(pro::server_url({}, &cfg), "https://zez.example");
}

TEST_F(ProFiles, CheckServerFollowsTheAddressRule) {
  // Plain http is admitted only for this computer, and the host is compared without regard to
  // case.
  for (const char* good : {"http://127.0.0.1:8080", "http://[::1]", "http://LOCALHOST", "https://zez.example/path"}) {
    SCOPED_TRACE(good);
    EXPECT_NO_THROW(pro::_check_server(good));
  }
  EXPECT_EQ(pro::_check_server("HTTP://127.0.0.1:9").scheme, "http");
  // The last address has a port one above the highest possible, 65535.
  for (const char* bad : {"http://zez.example", "https://zez.example#f", "zez.example", "ftp://zez.example",
                          "https://zez.example:65536"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(word_of([&] { pro::_check_server(bad); }), "unsafe-server");
  }
}

}  // namespace
