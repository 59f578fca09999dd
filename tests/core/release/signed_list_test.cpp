/*
 * Checks how a folder is turned into a signed list and how such a list is judged afterwards. The
 * walk maps relative paths to a digest or to a word for what cannot be hashed; make wraps that map
 * with the release details and a signature; _signed gives back nothing for a good list or one word
 * for the first reason to refuse it. The walk tests therefore compare exact maps, and the
 * signature tests start from one good list and spoil a copy of it.
 */
#include "core/release/signed_list.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/digest.hpp"
#include "core/net/signatures.hpp"
#include "core/release/release_keys.hpp"
#include "platform/os_error.hpp"
#include "program_folder.hpp"
#include "support/temp_folder.hpp"

namespace core::release {
namespace {

using base::json::Value;
using platform_test::TempFolder;
using release_test::put;
using release_test::put_fifo;

// SHA-256 of the bytes "abc", and below it that of an empty input. The tests write these two
// contents so that the expected digests can stand here as constants.
constexpr std::string_view SHA_ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view SHA_EMPTY = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Turns the map into a list of pairs, so that a comparison covers the order of the members as well
// as their values.
std::vector<std::pair<std::string, std::string>> members(const base::json::Object& map) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& member : map) out.emplace_back(member.key, member.value.as_string());
  return out;
}

TEST(Files, ListsFilesAndLinksInWalkOrder) {
  TempFolder dir;
  put(dir.path(), "RELEASE.json", "{}");  // the list itself: left out
  put(dir.path(), "a.txt", "abc");
  put(dir.path(), "B.txt", "");                // "B" sorts before "a" and "_"
  put(dir.path(), "sub/RELEASE.json", "abc");  // not the top-level list: listed
  // Folders named __pycache__ are left out at any depth with what they hold, so neither this file
  // nor the next appears in the expected list.
  put(dir.path(), "sub/deep/__pycache__/m.pyc", "x");
  put(dir.path(), "__pycache__/top.pyc", "x");
  put(dir.path(), "other/__pycache__", "abc");          // a file of that name is listed
  std::filesystem::create_directories(dir / "hollow");  // an empty folder leaves no trace
  // A link is recorded with its target text as stored, "link:a.txt", and not with the digest of
  // what it leads to. That is why the dangling link can be listed too.
  std::filesystem::create_symlink("a.txt", dir / "link-file");
  std::filesystem::create_directory_symlink("sub", dir / "link-dir");  // one entry, not entered
  std::filesystem::create_symlink("../nowhere", dir / "dangling");
  put_fifo(dir / "fifo");  // never opened: a walk that opened it would wait here

  const std::vector<std::pair<std::string, std::string>> want = {
      {"B.txt", std::string(SHA_EMPTY)},
      {"a.txt", std::string(SHA_ABC)},
      {"dangling", "link:../nowhere"},
      {"fifo", "special"},
      {"link-dir", "link:sub"},
      {"link-file", "link:a.txt"},
      {"other/__pycache__", std::string(SHA_ABC)},
      {"sub/RELEASE.json", std::string(SHA_ABC)},
  };
  EXPECT_EQ(members(files(dir.path().string())), want);
}

TEST(Files, HashesBigFilesWhole) {
  TempFolder dir;
  // Longer than two hashing blocks and not a multiple of one.
  std::string big;
  // Running numbers keep the content from repeating, so a block that is skipped, read twice or
  // taken out of order changes the digest.
  for (int i = 0; big.size() < 2'600'000; ++i) big += std::to_string(i) + ",";
  put(dir.path(), "big.bin", big);
  const base::json::Object map = files(dir.path().string());
  ASSERT_EQ(map.size(), 1u);
  // The reference digest is taken over the whole text in one call, independently of how the walk
  // splits up its reading.
  EXPECT_EQ(map.find("big.bin")->as_string(), base::digest::hex_digest(base::digest::Algorithm::sha256, big));
}

TEST(Files, NothingToListGivesTheEmptyMap) {
  TempFolder dir;
  // A folder that does not exist gives the same empty map as one holding just the list; a caller
  // cannot tell the two apart from this result.
  EXPECT_TRUE(files((dir / "missing").string()).empty());
  put(dir.path(), "RELEASE.json", "{}");
  EXPECT_TRUE(files(dir.path().string()).empty());
}

TEST(Files, PassesOverAFolderItCannotList) {
  // Permission bits do not stop root, so the folder would be listed and the expectation below
  // would not hold.
  if (platform_test::is_root()) GTEST_SKIP() << "root lists every folder";
  TempFolder dir;
  put(dir.path(), "kept", "abc");
  put(dir.path(), "closed/hidden", "abc");
  // With mode 0 the folder cannot be listed, and it drops out without any entry for itself or for
  // the file inside. A closed file, in contrast, keeps an entry.
  ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
  EXPECT_EQ(members(files(dir.path().string())),
            (std::vector<std::pair<std::string, std::string>>{{"kept", std::string(SHA_ABC)}}));
}

// One file we may not open is a file that differs from every digest, so verify reports it
// and repair replaces it, instead of the whole check failing with "Permission denied".
TEST(Files, AFileThatCannotBeOpenedIsUnreadable) {
  if (platform_test::is_root()) GTEST_SKIP() << "root reads every file";
  TempFolder dir;
  put(dir.path(), "kept", "abc");
  put(dir.path(), "secret", "abc");
  // The file's name is still visible through its folder, so the entry stays, with the word
  // "unreadable" in place of a digest.
  ASSERT_EQ(::chmod((dir / "secret").c_str(), 0), 0);
  EXPECT_EQ(members(files(dir.path().string())), (std::vector<std::pair<std::string, std::string>>{
                                                     {"kept", std::string(SHA_ABC)}, {"secret", "unreadable"}}));
}

TEST(Link, OnlyTheEntryItselfCounts) {
  TempFolder dir;
  put(dir.path(), "file", "");
  std::filesystem::create_directories(dir / "folder");
  std::filesystem::create_symlink("file", dir / "to-file");
  std::filesystem::create_directory_symlink("folder", dir / "to-folder");
  std::filesystem::create_symlink("nowhere", dir / "dangling");
  put_fifo(dir / "fifo");
  struct Case {
    const char* name;
    bool is_link;
  };
  const Case cases[] = {{"file", false},    {"folder", false}, {"to-file", true}, {"to-folder", true},
                        {"dangling", true}, {"fifo", false},   {"missing", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The target plays no part: a dangling link is still a link, and a missing entry answers false
    // instead of failing.
    EXPECT_EQ(_link((dir / c.name).string()), c.is_link);
  }
}

TEST(Make, SignsTheSixMembersInOrder) {
  TempFolder dir;
  put(dir.path(), "a.txt", "abc");
  const Value list = make(dir.path().string(), "2.0.1", "c0ffee", release_test::test_seed(), TEST_KEY_ID);

  std::vector<std::string> keys;
  // The order is checked as well as the names, since comparing single members would not notice a
  // reordering.
  for (const auto& member : list.as_object()) keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "key_id", "release", "commit", "files", "sig"}));
  // The version is the number 1 and not the text "1", which would print with quotes; _signed
  // refuses the text form as "shape".
  EXPECT_EQ(release_test::shown(list.as_object().value_at(0)), "1");
  EXPECT_EQ(*list.string_at("key_id"), TEST_KEY_ID);
  EXPECT_EQ(*list.string_at("release"), "2.0.1");
  EXPECT_EQ(*list.string_at("commit"), "c0ffee");
  EXPECT_EQ(*list.object_at("files"), Value(files(dir.path().string())));
  // An Ed25519 signature has 64 bytes. Base64 turns each started group of 3 bytes into 4
  // characters, so 22 groups give 88, the last two being "=".
  EXPECT_EQ(list.string_at("sig")->size(), 88u);
  EXPECT_EQ(_signed(list), std::nullopt);
}

// Defects the list file itself can have are checked through check() in integrity_test.cpp;
// here the ones a document of another shape, or its key and signature texts, can have.
TEST(Signed, GivesTheReasonWord) {
  TempFolder dir;
  put(dir.path(), "a.txt", "abc");
  const Value good = make(dir.path().string(), "1", "c", release_test::test_seed(), TEST_KEY_ID);
  // A fresh key pair that no list names, used below to make a signature that is well formed but
  // comes from the wrong key.
  const net::signatures::Ed25519KeyPair stranger = net::signatures::ed25519_generate();

  struct Case {
    const char* name;
    std::function<Value()> doc;
    std::optional<std::string> want;
  };
  // Gives a function that copies the good list, spoils the copy and returns it, so no case sees
  // another's edit. The edit is captured by value because the parameter is gone once this lambda
  // returns; the good list is captured by reference and must outlive the cases.
  const auto edited = [&](std::function<void(Value&)> edit) {
    return [&good, edit] {
      Value doc = good;
      edit(doc);
      return doc;
    };
  };
  // The reason words follow a sequence: wrong members or types give "shape", an unusable key_id
  // gives "key", and "signature" is left for lists that pass both. The real key's id is a known
  // one, so that case gets past "key" and fails on the signature.
  const Case cases[] = {
      {"signed", [&] { return good; }, std::nullopt},
      {"an array", [] { return Value::array(); }, "shape"},
      {"a text", [] { return Value("RELEASE"); }, "shape"},
      {"null", [] { return Value(); }, "shape"},
      {"no v", edited([](Value& d) { d.as_object().erase("v"); }), "shape"},
      {"v a text", edited([](Value& d) { d.set("v", "1"); }), "shape"},
      {"v true", edited([](Value& d) { d.set("v", true); }), "shape"},
      {"files an array", edited([](Value& d) { d.set("files", Value::array()); }), "shape"},
      {"no sig", edited([](Value& d) { d.as_object().erase("sig"); }), "shape"},
      {"no key_id", edited([](Value& d) { d.as_object().erase("key_id"); }), "key"},
      {"key_id a number", edited([](Value& d) { d.set("key_id", 1); }), "key"},
      {"the real key's id", edited([](Value& d) { d.set("key_id", KEY_ID); }), "signature"},
      {"sig with a line break", edited([](Value& d) {
         // Position 44 is the middle of the 88 characters. A decoder that skips line breaks would
         // still arrive at the same 64 bytes, so this asks for strict reading of the text.
         std::string sig = *d.string_at("sig");
         sig.insert(44, "\n");
         d.set("sig", sig);
       }),
       "signature"},
      {"sig unpadded", edited([](Value& d) {
         // Cutting at the first "=" leaves 86 characters that still carry all the signature's
         // bits; the missing padding alone must be enough to refuse it.
         std::string sig = *d.string_at("sig");
         d.set("sig", sig.substr(0, sig.find('=')));
       }),
       "signature"},
      {"sig too short", edited([](Value& d) { d.set("sig", net::signatures::b64(std::string(63, 'x'))); }),
       "signature"},
      {"signed by another key", edited([&](Value& d) {
         // This signature has the right length and encoding, so the form of the text cannot be
         // what gets it refused.
         const auto sig = net::signatures::ed25519_sign(stranger.private_key, net::signatures::canonical(d));
         d.set("sig", net::signatures::b64(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size())));
       }),
       "signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The document is built here, inside the trace, so a failure while editing it is reported with
    // the case's name.
    EXPECT_EQ(_signed(c.doc()), c.want);
  }
}

}  // namespace
}  // namespace core::release
