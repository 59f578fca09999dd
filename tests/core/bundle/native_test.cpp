/*
 * Checks how a bundle folder is recognised and how the shell launcher that starts its entry is
 * written, read back and run. The first tests work on text alone: cmd_text builds a launcher for
 * made-up paths and cmd_target must recover the target from it. The later ones use a temporary
 * folder holding an executable entry, place a launcher for it and at last start that launcher as a
 * process. A Bundle has no marker until mark() is called, so a test that needs a valid one must do
 * that first.
 */
#include "core/bundle/native.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/temp_folder.hpp"

namespace core::bundle {
namespace {

using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;

constexpr std::string_view HEAD_LINES =
    "#!/bin/sh\n"
    "TALVONIX_LAUNCHER=\"$0\"; export TALVONIX_LAUNCHER # talvonix-standalone launcher\n";

// Adds the line end itself, so line3 is passed without one; the result is exactly three lines,
// each ended by LF.
std::string launcher_text(std::string_view line3) { return std::string(HEAD_LINES).append(line3).append("\n"); }

// Two forms are expected. The relative one finds the launcher's real folder at run time, so
// launcher and bundle can be moved together; the absolute one in single quotes serves when the
// path holds something not taken as plain, or when the launcher's place is unknown.
TEST(CmdText, RelativeWhenPlainElseSingleQuotedAndReadsBack) {
  struct Case {
    std::string target;
    // The launcher's own path. Without it there is no folder to count from, so even the plain
    // /A/x/talvonix-core comes out absolute.
    std::optional<std::string> at;
    std::string_view line3;
  };
  // A dollar sign, backtick, double quote or backslash keeps its meaning inside double quotes, so
  // such a path moves to single quotes. There only ' needs care: it's becomes 'it'\''s', which
  // closes the quotes, adds an escaped quote and opens them again. The Cyrillic path is expected
  // in the single-quoted form too.
  const Case cases[] = {
      {"/A/x/y/talvonix-core", "/A/bin/talvonix",
       R"~(exec "$(dirname -- "$(readlink -f -- "$0")")/../x/y/talvonix-core" "$@")~"},
      {"/A/my tools/talvonix-core", "/A/bin/talvonix",
       R"~(exec "$(dirname -- "$(readlink -f -- "$0")")/../my tools/talvonix-core" "$@")~"},
      {"/A/it's/talvonix-core", "/A/bin/talvonix",  // ' is plain inside double quotes
       R"~(exec "$(dirname -- "$(readlink -f -- "$0")")/../it's/talvonix-core" "$@")~"},
      {"/A/bin/talvonix-core", "/A/bin/talvonix",
       R"~(exec "$(dirname -- "$(readlink -f -- "$0")")/talvonix-core" "$@")~"},
      {"/A/50$/talvonix-core", "/A/bin/talvonix", R"(exec '/A/50$/talvonix-core' "$@")"},
      {"/A/a`b/talvonix-core", "/A/bin/talvonix", R"(exec '/A/a`b/talvonix-core' "$@")"},
      {"/A/a\"b/talvonix-core", "/A/bin/talvonix", R"(exec '/A/a"b/talvonix-core' "$@")"},
      {"/A/a\\b/talvonix-core", "/A/bin/talvonix", R"(exec '/A/a\b/talvonix-core' "$@")"},
      {"/A/Привет/talvonix-core", "/A/bin/talvonix", R"(exec '/A/Привет/talvonix-core' "$@")"},
      {"/A/it's/talvonix-core", std::nullopt, R"(exec '/A/it'\''s/talvonix-core' "$@")"},
      {"/A/x/talvonix-core", std::nullopt, R"(exec '/A/x/talvonix-core' "$@")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string text = cmd_text(c.target, c.at);
    EXPECT_EQ(text, launcher_text(c.line3));
    // The same launcher path must be given for reading as for writing: ../x/y/talvonix-core
    // counted from /A/bin gives /A/x/y/talvonix-core again.
    EXPECT_EQ(cmd_target(text, c.at), c.target);
  }
}

TEST(CmdTarget, AcceptsAnyLineEndAndRefusesOtherTexts) {
  const std::string at = "/A/bin/talvonix";
  const std::string self(CMD_SELF);
  // The /./ in the middle shows that the joined path is normalised: /A/bin/../x/./y becomes
  // /A/x/y.
  const std::string rel = R"~(exec "$(dirname -- "$(readlink -f -- "$0")")/../x/./y/talvonix-core" "$@")~";
  EXPECT_EQ(cmd_target("#!/bin/sh\r\n" + self + "\r\n" + rel + "\r\n", at), "/A/x/y/talvonix-core");
  // Lone CR ends count as line ends too, and the third line may lack one altogether.
  EXPECT_EQ(cmd_target("#!/bin/sh\r" + self + "\r" + rel, at), "/A/x/y/talvonix-core");
  // Launchers written before the real path was taken read back the same way.
  const std::string earlier = R"(exec "$(dirname -- "$0")/../x/./y/talvonix-core" "$@")";
  EXPECT_EQ(cmd_target(launcher_text(earlier), at), "/A/x/y/talvonix-core");

  struct Case {
    std::string_view why;
    std::string text;
  };
  // Near misses of a valid launcher. In "absolute after prefix" the part after the prefix's slash
  // is /etc/talvonix-core, which as an absolute path would replace the launcher's folder when
  // joined. In "overlapping ends" a single quote would have to serve as both the opening and the
  // closing one, so matching the start and the end separately is not enough; the length matters as
  // well.
  const Case refused[] = {
      {"two lines", std::string(HEAD_LINES)},
      {"four lines", launcher_text(rel) + "echo\n"},
      {"wrong head", "#!/bin/bash\n" + self + "\n" + rel + "\n"},
      {"wrong second line", "#!/bin/sh\nTALVONIX_LAUNCHER=\"$0\"\n" + rel + "\n"},
      {"no \"$@\"", launcher_text(R"(exec "$(dirname -- "$0")/../x/talvonix-core")")},
      {"other command", launcher_text(R"(exec "/A/x/talvonix-core" "$@")")},
      {"live $ in relative", launcher_text(R"(exec "$(dirname -- "$0")/$HOME/talvonix-core" "$@")")},
      {"absolute after prefix", launcher_text(R"(exec "$(dirname -- "$0")//etc/talvonix-core" "$@")")},
      {"lone quote", launcher_text(R"(exec '/A/it's/talvonix-core' "$@")")},
      {"overlapping ends", launcher_text(R"(exec ' "$@")")},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(cmd_target(c.text, at), std::nullopt);
  }
  // The relative form means nothing without the launcher's own path.
  EXPECT_EQ(cmd_target(launcher_text(rel)), std::nullopt);
}

// An entry that prints the launcher it came through and each argument in brackets.
constexpr std::string_view ECHO_ENTRY = "#!/bin/sh\nprintf '[%s]\\n' \"$TALVONIX_LAUNCHER\" \"$@\"\n";

// The mode is set explicitly since both metadata() and the launcher's exec need an executable
// entry.
void put_entry(const std::filesystem::path& root) {
  write_text(root / "talvonix-core", ECHO_ENTRY);
  ::chmod((root / "talvonix-core").c_str(), 0755);
}

// A bundle folder with an executable entry; the marker is written per case.
struct Bundle {
  // Must stay declared before root: members are initialised in the order of declaration, and root
  // is built from dir.
  TempFolder dir;
  std::filesystem::path root = dir / "program";
  Bundle() {
    std::filesystem::create_directory(root);
    put_entry(root);
  }
  // Takes the text as it is, with no parsing, so that a case can put down a marker that is broken
  // JSON or not UTF-8.
  void mark(std::string_view marker) const { write_text(root / MARKER, marker); }
};

// Owner, format, entry and release each have a refusing case below. The edition has none; it only
// has to come back with the rest.
constexpr std::string_view VALID_MARKER = R"({"owner": "talvonix-standalone", "format": 1, "entry": "talvonix-core", )"
                                          R"("release": "0.19.24", "edition": "free"})";

// The valid marker with one member's value replaced by the JSON text `value`.
std::string marker_with(std::string key, std::string_view value) {
  // Because value is JSON text, a string needs its own quotes: 2 stays a number, while "1" in
  // quotes becomes text. Going through the parser keeps the other members as they were, so a
  // refusal can be put down to the replaced one.
  base::json::Value marker = base::json::parse(VALID_MARKER);
  marker.set(std::move(key), base::json::parse(value));
  return base::json::dump(marker);
}

TEST(Metadata, EachCheckRefuses) {
  struct Case {
    std::string_view why;
    std::string marker;
  };
  // The format has to be the integer 1: true and 1.0, which a loose comparison could take for 1,
  // are refused. The UTF-8 case overwrites the first byte of the release with 0xFF, inside the
  // string, so the JSON structure around it stays intact.
  const Case refused[] = {
      {"a list", "[]"},
      {"other owner", marker_with("owner", R"("someone")")},
      {"format 2", marker_with("format", "2")},
      {"format true", marker_with("format", "true")},
      {"format 1.0", marker_with("format", "1.0")},
      {"format text", marker_with("format", R"("1")")},
      {"entry case", marker_with("entry", R"("TALVONIX-CORE")")},
      {"entry .exe", marker_with("entry", R"("talvonix-core.exe")")},
      {"release number", marker_with("release", "1")},
      {"no release", R"({"owner": "talvonix-standalone", "format": 1, "entry": "talvonix-core"})"},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(VALID_MARKER)},
      {"not UTF-8", std::string(VALID_MARKER).replace(VALID_MARKER.find("0.19"), 1, "\xFF")},
      {"not JSON", "{"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.why);
    // A new folder for each case, so that no marker is left over from the one before.
    Bundle bundle;
    bundle.mark(c.marker);
    EXPECT_EQ(metadata(bundle.root), std::nullopt);
  }

  Bundle bundle;
  EXPECT_EQ(metadata(bundle.root), std::nullopt) << "no marker";
  bundle.mark(VALID_MARKER);
  const auto marker = metadata(bundle.root);
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(*marker, base::json::parse(VALID_MARKER));  // extra keys handed back

  // The marker stays valid from here on, so the refusals that follow come from the state of the
  // entry alone.
  const auto entry = bundle.root / "talvonix-core";
  ::chmod(entry.c_str(), 0644);
  EXPECT_EQ(metadata(bundle.root), std::nullopt) << "entry not executable";
  // The real file gets its execute bits back before the link is made, which leaves being a link as
  // the only ground for refusal.
  std::filesystem::rename(entry, bundle.root / "real-core");
  ::chmod((bundle.root / "real-core").c_str(), 0755);
  std::filesystem::create_symlink("real-core", entry);
  EXPECT_EQ(metadata(bundle.root), std::nullopt) << "entry is a link";
  std::filesystem::remove(entry);
  EXPECT_EQ(metadata(bundle.root), std::nullopt) << "entry missing";
  // A folder commonly carries execute bits too, so testing the mode without the file kind would
  // let it pass.
  std::filesystem::create_directory(entry);
  EXPECT_EQ(metadata(bundle.root), std::nullopt) << "entry is a folder";
}

// Relies on the test program being built under the name core_bundle_tests; renaming it means
// changing this line.
TEST(Folder, HoldsTheRunningExecutable) {
  EXPECT_EQ(platform::file_kind(folder() + "/core_bundle_tests"), platform::FileKind::regular);
}

// The name is read through the free function entry_name() and also decides what metadata()
// accepts. Leaving the scope by an exception must restore it through the destructor, or the
// switched name would reach whatever runs later in the process.
TEST(EntryName, SwitchedForAScopeAndRestoredOnThrow) {
  Bundle bundle;
  bundle.mark(VALID_MARKER);
  EXPECT_EQ(entry_name(), ENTRY);
  try {
    const ScopedEntryName hybrid("talvonix-vuziru");
    EXPECT_EQ(entry_name(), "talvonix-vuziru");
    EXPECT_EQ(metadata(bundle.root), std::nullopt);  // the marker names the other entry
    throw std::runtime_error("update failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(entry_name(), ENTRY);
  EXPECT_TRUE(metadata(bundle.root).has_value());
}

TEST(PlaceLauncher, WritesOnceExecutableAndLeadsToTheBundle) {
  Bundle bundle;
  bundle.mark(VALID_MARKER);
  const auto path = bundle.dir / "new" / "bin" / "talvonix";  // folders created on the way
  EXPECT_FALSE(launcher(path)) << "missing";
  EXPECT_TRUE(place_launcher(path, bundle.root));
  EXPECT_EQ(read_text(path),
            launcher_text(R"~(exec "$(dirname -- "$(readlink -f -- "$0")")/../../program/talvonix-core" "$@")~"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask 07777 also covers the set-user, set-group and sticky bits, so those have to be clear
  // as well.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(launcher(path));

  const auto before = platform::file_info(path);
  EXPECT_FALSE(place_launcher(path, bundle.root)) << "in place";
  // An unchanged inode shows that the file was not swapped for a new one with the same text, which
  // the return value alone would not prove.
  EXPECT_EQ(platform::file_info(path).inode, before.inode);

  // Read with CR LF ends it is still ours, but the next placement writes the LF form again.
  std::string crlf;
  for (const char c : read_text(path)) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  write_text(path, crlf);
  // Recognising a launcher tolerates other line ends, while placing one compares more strictly, so
  // launcher() and place_launcher() both answer true here.
  EXPECT_TRUE(launcher(path));
  EXPECT_TRUE(place_launcher(path, bundle.root));
  EXPECT_EQ(read_text(path), cmd_text((bundle.root / "talvonix-core").string(), path.string()));
}

TEST(Launcher, RefusesLinksAndWrongEntriesAndKeepsAGoneBundle) {
  Bundle bundle;
  bundle.mark(VALID_MARKER);
  const auto path = bundle.dir / "talvonix";
  ASSERT_TRUE(place_launcher(path, bundle.root));
  ASSERT_TRUE(launcher(path));

  // The text behind the link is a valid launcher, so the refusal is due to the link itself.
  std::filesystem::create_symlink(path, bundle.dir / "linked");
  EXPECT_FALSE(launcher(bundle.dir / "linked"));

  // A target whose name differs from the entry only in case.
  std::filesystem::copy_file(bundle.root / "talvonix-core", bundle.root / "TALVONIX-CORE");
  ::chmod((bundle.root / "TALVONIX-CORE").c_str(), 0755);
  // Written without a launcher path, so the target stands in the absolute form and does not depend
  // on where this file lies.
  write_text(bundle.dir / "upper", cmd_text((bundle.root / "TALVONIX-CORE").string()));
  EXPECT_FALSE(launcher(bundle.dir / "upper"));

  // Running a command of the same name is not enough; the fixed second line is missing here.
  write_text(bundle.dir / "foreign", "#!/bin/sh\nexec talvonix-core \"$@\"\n");
  EXPECT_FALSE(launcher(bundle.dir / "foreign"));

  // Its own text makes it ours, whatever has become of the bundle it leads to.
  ::chmod((bundle.root / "talvonix-core").c_str(), 0644);
  EXPECT_TRUE(launcher(path)) << "target not executable";
  std::filesystem::remove_all(bundle.root);
  EXPECT_TRUE(launcher(path)) << "bundle gone";
}

// The written launcher really runs the target with every argument untouched and tells it
// which launcher it came through, in both forms, started by sh and by the kernel, directly
// and through a link in another folder.
TEST(PlaceLauncher, WrittenLauncherRunsTheTarget) {
  // Each argument would come out changed if the launcher expanded them again: "a b" would split,
  // $HOME and * would be replaced and the empty one would vanish.
  const std::vector<std::string> args = {"a b", "it's", "say \"hi\"", "$HOME", "", "*"};
  struct Case {
    std::string_view bundle_folder;
    std::string_view form;  // what line 3 starts with
  };
  const Case cases[] = {
      {"my 'tools'", "exec \"$(dirname"},
      {"cost $5", "exec '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle_folder);
    TempFolder dir;
    const auto root = dir / c.bundle_folder;
    std::filesystem::create_directory(root);
    put_entry(root);
    const auto path = dir / "bin" / "talvonix";
    ASSERT_TRUE(place_launcher(path, root));
    EXPECT_NE(read_text(path).find(c.form), std::string::npos);

    // Also through a link in another folder, as a folder of commands on PATH holds it: the
    // launcher then tells the link it was started by.
    const auto link = dir / "home" / ".local" / "bin" / "talvonix";
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(path, link);
    // Through the link, $0 names a file in home/.local/bin, from where the relative path would
    // lead astray; readlink -f brings it back to the real bin folder first.
    for (const auto& started : {path, link}) {
      SCOPED_TRACE(started.string());
      std::string want = "[" + started.string() + "]\n";
      for (const auto& arg : args) want += "[" + arg + "]\n";
      // With sh in front the file is merely read as a script; started directly it also needs its
      // execute bit and its #! line.
      std::vector<std::string> by_sh = {"/bin/sh", started.string()};
      std::vector<std::string> direct = {started.string()};
      by_sh.insert(by_sh.end(), args.begin(), args.end());
      direct.insert(direct.end(), args.begin(), args.end());
      for (const auto& argv : {by_sh, direct}) {
        const auto result = platform::run(argv, "", 10'000);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, want);
      }
    }
  }
}

}  // namespace
}  // namespace core::bundle
