// A memory copy checked name by name and byte by byte; every hostile manifest is
// a BackupError with its message, never a crash.
#include <gtest/gtest.h>

#include "core/backup/world.hpp"
#include "core/config/config.hpp"

namespace backup_test {
namespace {

using core::backup::_validate;

// One valid copy that is damaged in one way at a time. The manifest is kept as text, so putting it
// back gives the very same bytes.
struct Copy {
  World w;
  fs::path copy = w.dir / "copy";
  std::string original;
  Copy() {
    w.write(w.data / "notes/a.txt", "alpha");
    w.write(w.home / ".claude/projects/p/s.jsonl", "{}\n");
    (void)core::backup::create(copy.string(), w.configure());
    original = platform_test::read_text(copy / "manifest.json");
  }
  // The validation's refusal after `change` to the manifest; the manifest is put back after.
  std::string after(const std::function<void(Value&)>& change) {
    w.edit_manifest(copy, change);
    const std::string message = World::refusal([&] { (void)_validate(copy.string()); });
    put_back();
    return message;
  }
  // Takes raw text and so can hold what a Value cannot express, such as a repeated key. An
  // exception other than BackupError leaves before `put_back` runs, and the bad manifest then
  // stays in place.
  std::string with_text(const std::string& text) {
    fs::remove(copy / "manifest.json");
    platform_test::write_text(copy / "manifest.json", text);
    const std::string message = World::refusal([&] { (void)_validate(copy.string()); });
    put_back();
    return message;
  }
  void put_back() {
    fs::remove(copy / "manifest.json");
    platform_test::write_text(copy / "manifest.json", original);
  }
};

// Returns a reference into the manifest, so edits take effect in place. The files member must be
// present, as the pointer is not checked.
Value& files_of(Value& m) { return *m.find("files"); }

TEST(Validate, AGoodCopyPassesWithOrWithoutReviewRoots) {
  Copy c;
  EXPECT_EQ(*_validate(c.copy.string()).string_at("kind"), "talvonix-memory");
  EXPECT_EQ(c.after([](Value& m) { m.as_object().erase("review_roots"); }), "");
  EXPECT_EQ(c.after([](Value& m) { m.set("review_roots", *m.find("roots")); }), "");
}

TEST(Validate, RefusesAnotherKindOrVersion) {
  Copy c;
  const std::string unsupported = "not a supported Talvonix memory copy";
  // The type counts as well as the value: true and 1.0 are refused although both could pass for 1
  // in a loose comparison.
  EXPECT_EQ(c.after([](Value& m) { m.set("version", true); }), unsupported);
  EXPECT_EQ(c.after([](Value& m) { m.set("version", 1.0); }), unsupported);
  EXPECT_EQ(c.after([](Value& m) { m.as_object().erase("version"); }), unsupported);
  EXPECT_EQ(c.after([](Value& m) { m.set("kind", "other"); }), unsupported);
  EXPECT_EQ(c.with_text("[1, 2]\n"), unsupported);
  EXPECT_EQ(c.with_text("\"text\"\n"), unsupported);
  // These two leave their bad text behind, as the error passes through `with_text`. They stand
  // last, so no later check needs the original manifest.
  EXPECT_THROW(c.with_text("{\"kind\": 1, \"kind\": 2}"), core::config::ConfigError);
  EXPECT_THROW(c.with_text("{"), core::config::ConfigError);
}

TEST(Validate, RefusesBrokenRootsAndSlots) {
  Copy c;
  EXPECT_EQ(c.after([](Value& m) { m.set("roots", Value::array()); }), "incomplete manifest");
  EXPECT_EQ(c.after([](Value& m) { m.set("files", Value::array()); }), "incomplete manifest");
  EXPECT_EQ(c.after([](Value& m) { m.as_object().erase("directories"); }), "incomplete manifest");
  // A root entry is matched exactly, so an unknown member is refused as much as a bad source.
  EXPECT_EQ(c.after([](Value& m) { m.find("roots")->as_array()[0].set("extra", 1); }), "invalid root");
  EXPECT_EQ(c.after([](Value& m) { m.find("roots")->as_array()[0].set("source", "relative/x"); }), "invalid root");
  EXPECT_EQ(c.after([](Value& m) { m.find("roots")->as_array()[0].set("source", 5); }), "invalid root");
  EXPECT_EQ(c.after([](Value& m) { m.find("roots")->as_array()[0] = Value("r000"); }), "invalid root");
  // Slots must follow their position: the second root has to be r001, so r002 there is refused. A
  // slot of the wrong type gets this message too, and not "invalid root".
  EXPECT_EQ(c.after([](Value& m) { m.find("roots")->as_array()[1].set("slot", "r002"); }), "invalid root slots");
  EXPECT_EQ(c.after([](Value& m) { m.find("roots")->as_array()[0].set("slot", 0); }), "invalid root slots");
  EXPECT_EQ(c.after([](Value& m) { m.find("review_roots")->as_array().pop_back(); }), "invalid review storage roots");
  EXPECT_EQ(c.after([](Value& m) { m.set("review_roots", Value::object()); }), "invalid review storage roots");
}

TEST(Validate, RefusesUnsafeNamesQuotedAsLiterals) {
  Copy c;
  for (const std::string name :
       {"r000/", "r000//a", "r000/./a", "r000/../a", "/r000/a", "r000\\a", "r000/a:b", "x/a", "", "..", "r000/it's"}) {
    SCOPED_TRACE(name);
    // The record is a copy of a valid one, so nothing but the name can cause the refusal.
    const std::string message =
        c.after([&](Value& m) { files_of(m).set(name, *files_of(m).find("r000/notes/a.txt")); });
    if (name == "r000/it's") {
      // A safe name that the payload lacks.
      EXPECT_EQ(message, "missing or unlisted payload");
      continue;
    }
    EXPECT_EQ(message.rfind("invalid payload path: ", 0), 0u) << message;
  }
  // The name is judged before its record, since the empty object here would otherwise be reported
  // as bad metadata. In the message the backslash is doubled, and a name with a single quote in it
  // is put in double quotes.
  EXPECT_EQ(c.after([&](Value& m) { files_of(m).set("r000\\a", Value::object()); }),
            "invalid payload path: 'r000\\\\a'");
  EXPECT_EQ(c.after([&](Value& m) { files_of(m).set("r000/it's/..", Value::object()); }),
            "invalid payload path: \"r000/it's/..\"");
  // The length 8 is needed because the name contains a zero byte; built from the literal alone it
  // would end after r000/a.
  EXPECT_EQ(c.after([&](Value& m) { files_of(m).set(std::string("r000/a\0b", 8), Value::object()); }),
            "invalid payload path: 'r000/a\\x00b'");
}

TEST(Validate, RefusesBadMetadataChecksumsAndJournalAddresses) {
  Copy c;
  const std::string name = "r000/notes/a.txt";
  auto with = [&](const std::string& key, Value value) {
    return c.after([&](Value& m) { files_of(m).find(name)->set(key, value); });
  };
  // 511 is 0777, the highest mode allowed, and 512 is the first one refused. A time of 0 passes
  // although the payload file is newer: these values are checked for range and not against the
  // file on disk.
  EXPECT_EQ(with("mode", 511), "");
  EXPECT_EQ(with("mtime_ns", 0), "");
  EXPECT_EQ(with("mode", 512), "invalid file metadata: " + name);
  EXPECT_EQ(with("mode", -1), "invalid file metadata: " + name);
  EXPECT_EQ(with("mode", "420"), "invalid file metadata: " + name);
  EXPECT_EQ(with("mtime_ns", -1), "invalid file metadata: " + name);
  EXPECT_EQ(with("mtime_ns", 1.5), "invalid file metadata: " + name);
  EXPECT_EQ(c.after([&](Value& m) { m.find("directories")->set("r000/notes", 7); }),
            "invalid file metadata: r000/notes");
  // This has the right length of 64 but upper-case digits, and only lower-case hex is accepted.
  EXPECT_EQ(with("sha256", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"),
            "invalid checksum: " + name);
  EXPECT_EQ(with("sha256", std::string(63, 'a')), "invalid checksum: " + name);
  EXPECT_EQ(with("size", true), "invalid checksum: " + name);
  // A journal_id that is present but empty is refused; that is not the same as leaving the key
  // out, as the unchanged record does.
  EXPECT_EQ(with("journal_id", Value()), "invalid journal address: " + name);
  // "alpha" has 5 bytes, so 4 is a well-formed but wrong size. It gives the same message as a
  // wrong digest, while malformed values give "invalid checksum".
  EXPECT_EQ(with("size", 4), "checksum mismatch: " + name);
  EXPECT_EQ(with("sha256", std::string(64, 'a')), "checksum mismatch: " + name);
  EXPECT_EQ(c.after([&](Value& m) { m.find("directories")->as_object().erase("r000/notes"); }),
            "missing parent directory: " + name);
  // The same name is now listed both as a file and as a directory.
  EXPECT_EQ(c.after([&](Value& m) { m.find("directories")->set(name, *m.find("directories")->find("r000")); }),
            "conflicting or missing directories");
}

TEST(Validate, RefusesAPayloadThatDiffersFromItsManifest) {
  Copy c;
  const fs::path file = c.copy / "payload/r000/notes/a.txt";
  // The first change keeps the length of 5 and can be seen only in the digest; the second adds a
  // byte.
  platform_test::write_text(file, "alphA");
  EXPECT_EQ(World::refusal([&] { (void)_validate(c.copy.string()); }), "checksum mismatch: r000/notes/a.txt");
  platform_test::write_text(file, "alpha!");
  EXPECT_EQ(World::refusal([&] { (void)_validate(c.copy.string()); }), "checksum mismatch: r000/notes/a.txt");
  platform_test::write_text(file, "alpha");
  // Strays are found inside a root and beside the roots, and a registry file gets no exemption
  // from the rule.
  for (const fs::path& stray :
       {c.copy / "payload/r000/stray", c.copy / "payload/stray", c.copy / "payload/r000/.talvonix-archive-ids.json"}) {
    platform_test::write_text(stray, "x");
    EXPECT_EQ(World::refusal([&] { (void)_validate(c.copy.string()); }), "missing or unlisted payload") << stray;
    fs::remove(stray);
  }
  fs::remove(file);
  EXPECT_EQ(World::refusal([&] { (void)_validate(c.copy.string()); }), "missing or unlisted payload");
  // The file is put back first so that the link is the only difference left. The linked folder
  // holds the same content as before, so the refusal is for the link itself.
  platform_test::write_text(file, "alpha");
  fs::rename(c.copy / "payload/r001", c.copy / "elsewhere");
  fs::create_directory_symlink(c.copy / "elsewhere", c.copy / "payload/r001");
  EXPECT_EQ(World::refusal([&] { (void)_validate(c.copy.string()); }), "payload storage root is a link");
}

}  // namespace
}  // namespace backup_test
