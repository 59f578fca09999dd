// The release folders scripts/make-bundle.sh makes from this build, in both forms: the hybrid's
// texts for the person and the assistant who unpack it lie beside the program as the guide the
// program holds gives them, they are signed with it, and the program installed from such a
// folder carries them and still verifies intact; the free folder, whose program has none of the
// guide's map and account commands, carries none of them; and every command the texts name is
// one the folder's program takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "base/digest.hpp"
#include "base/json.hpp"
#include "support/sandbox.hpp"
#include "vuziru/launcher/guide.hpp"

namespace {

namespace fs = std::filesystem;

struct Form {
  const char* word;     // the form make-bundle.sh takes
  const char* program;  // the executable it puts into the folder
  bool has_texts;       // whether the guide's texts lie beside it
};
constexpr Form FORMS[] = {{"free", "talvonix-core", false}, {"hybrid", "talvonix-vuziru", true}};

struct Text {
  const char* name;
  std::string contents;
};

std::string sha256(const std::string& bytes) {
  return base::digest::hex_digest(base::digest::Algorithm::sha256, bytes);
}

// The first word of every command `talvonix WORD ...` that a text shows: between backquotes, or
// as an indented line of its own.
std::set<std::string> command_words(const std::string& text) {
  static const std::regex command("(?:^ +|`)talvonix ([a-z][a-z-]*)", std::regex::ECMAScript | std::regex::multiline);
  std::set<std::string> words;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), command); it != std::sregex_iterator(); ++it) {
    words.insert((*it)[1].str());
  }
  return words;
}

TEST(Package, OnlyTheHybridFormCarriesTheGuideTextsSignedAndTheInstalledCopyVerifies) {
  const std::string source = TALVONIX_SOURCE_DIR;
  const Text texts[] = {
      {"README.txt", vuziru::launcher::guide::readme()},
      {"INSTALL-AI.md", std::string(vuziru::launcher::guide::install_ai())},
      {"START-HERE.md", std::string(vuziru::launcher::guide::POINTER)},
  };
  // The assistant is sent to the executable the hybrid folder holds, on either system.
  EXPECT_NE(texts[1].contents.find("`talvonix.dist/talvonix-vuziru install`"), std::string::npos);
  EXPECT_NE(texts[1].contents.find("`talvonix.dist\\talvonix-vuziru.exe install`"), std::string::npos);
  for (const Form& form : FORMS) {
    SCOPED_TRACE(form.word);
    support::Sandbox box;
    box.set_time_limit_ms(180'000);
    box.set_env("PATH", "/usr/bin:/bin");
    fs::create_directories(box.home() / ".claude");
    const fs::path made = box.root() / "made";
    const auto built =
        box.run_program("/usr/bin/env", {"TALVONIX_BUILD=" + fs::path(TALVONIX_CORE_EXE).parent_path().string(), "sh",
                                         source + "/scripts/make-bundle.sh", form.word, made.string(),
                                         source + "/tests/core/release/data/test-release-key.b64", "test-release-1"});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    const base::json::Value list = base::json::parse(box.read(made / "RELEASE.json"));
    const base::json::Value* files = list.find("files");
    ASSERT_TRUE(files);
    std::set<std::string> named;
    for (const Text& text : texts) {
      SCOPED_TRACE(text.name);
      if (!form.has_texts) {
        EXPECT_FALSE(fs::exists(made / text.name));
        EXPECT_FALSE(files->string_at(text.name)) << "listed in the signed list";
        continue;
      }
      EXPECT_EQ(box.read(made / text.name), text.contents);
      const std::string* listed = files->string_at(text.name);
      ASSERT_TRUE(listed) << "not in the signed list";
      EXPECT_EQ(*listed, sha256(text.contents));
      named.merge(command_words(text.contents));
    }
    // Every command the texts send the reader to is one this folder's program takes.
    if (form.has_texts) {
      EXPECT_TRUE(named.contains("connect") && named.contains("install"));
    }
    for (const std::string& word : named) {
      SCOPED_TRACE(word);
      const auto asked = box.run_program((made / form.program).string(), {word, "--help"});
      EXPECT_EQ((asked.out + asked.err).find("there is no command"), std::string::npos) << asked.err;
    }

    const auto installed = box.run_program((made / form.program).string(), {"install"});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    const fs::path program = box.home() / ".local" / "share" / "Talvonix" / "program" / "talvonix";
    for (const Text& text : texts) {
      if (form.has_texts) {
        EXPECT_EQ(box.read(program / text.name), text.contents) << text.name;
      } else {
        EXPECT_FALSE(fs::exists(program / text.name)) << text.name;
      }
    }
    const fs::path launcher = box.home() / ".local" / "share" / "Talvonix" / "bin" / "talvonix";
    const auto verified = box.run_program(launcher.string(), {"verify"});
    EXPECT_EQ(verified.exit_code, 0) << verified.err;
    const base::json::Value answer = base::json::parse(verified.out);
    const std::string* state = answer.string_at("state");
    ASSERT_TRUE(state) << verified.out;
    EXPECT_EQ(*state, "intact") << verified.out;
  }
}

}  // namespace
