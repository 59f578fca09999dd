// The release folders scripts/make-bundle.sh makes from this build, in both forms: the texts for
// the person and the assistant who unpack one lie beside the program as the guide the program
// holds gives them, they are signed with it, and the program installed from such a folder
// carries them and still verifies intact.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/digest.hpp"
#include "base/json.hpp"
#include "support/sandbox.hpp"
#include "vuziru/client/guide.hpp"

namespace {

namespace fs = std::filesystem;

struct Form {
  const char* word;     // the form make-bundle.sh takes
  const char* program;  // the executable it puts into the folder
};
constexpr Form FORMS[] = {{"free", "talvonix-core"}, {"hybrid", "talvonix-vuziru"}};

struct Text {
  const char* name;
  std::string contents;
};

std::string sha256(const std::string& bytes) {
  return base::digest::hex_digest(base::digest::Algorithm::sha256, bytes);
}

// The assistant's steps of the guide with the executable to run named `program`.
std::string install_ai_for(const std::string& program) {
  std::string text(vuziru::client::guide::install_ai());
  const std::string hybrid = "talvonix-vuziru";
  for (std::size_t at = text.find(hybrid); at != std::string::npos; at = text.find(hybrid, at + program.size())) {
    text.replace(at, hybrid.size(), program);
  }
  return text;
}

TEST(Package, BothFormsCarryTheGuideTextsSignedAndTheInstalledCopyVerifies) {
  const std::string source = TALVONIX_SOURCE_DIR;
  for (const Form& form : FORMS) {
    SCOPED_TRACE(form.word);
    const Text texts[] = {
        {"README.txt", vuziru::client::guide::readme()},
        {"INSTALL-AI.md", install_ai_for(form.program)},
        {"START-HERE.md", std::string(vuziru::client::guide::POINTER)},
    };
    // The assistant is sent to the executable this folder holds, on either system.
    EXPECT_NE(texts[1].contents.find("`talvonix.dist/" + std::string(form.program) + " install`"), std::string::npos);
    EXPECT_NE(texts[1].contents.find("`talvonix.dist\\" + std::string(form.program) + ".exe install`"),
              std::string::npos);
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
    for (const Text& text : texts) {
      SCOPED_TRACE(text.name);
      EXPECT_EQ(box.read(made / text.name), text.contents);
      const std::string* listed = files->string_at(text.name);
      ASSERT_TRUE(listed) << "not in the signed list";
      EXPECT_EQ(*listed, sha256(text.contents));
    }

    const auto installed = box.run_program((made / form.program).string(), {"install"});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    const fs::path program = box.home() / ".local" / "share" / "Talvonix" / "program" / "talvonix";
    for (const Text& text : texts) EXPECT_EQ(box.read(program / text.name), text.contents) << text.name;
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
