// vuziru/launcher/guide.hpp
//
// The step-by-step guide of the hybrid build, in Russian and English: the help topics
// `install` and `maps`, the two-line pointer to them printed after the general help, and the
// texts of the files that lie beside the program in its release package (README.txt,
// INSTALL-AI.md and a short note that points to it). The run-time texts hold the placeholder
// phrase core::config::MODULE_COMMAND where the program's command goes; help_text
// (core/config/command_text.hpp) fills them for printing, plain() below for the package files.
// Writing those files is the release step's (tools/package_texts.cpp, run by
// scripts/make-bundle.sh), not the program's.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/bilingual.hpp"

namespace vuziru::launcher::guide {

// The help topics. Each begins with its title and ends with a line end. A command row has its
// description from the 52nd column on (as written with the placeholder) and continues on
// lines of 51 blanks. The install topic names the account site's host, fixed at build time
// (CMake cache variable TALVONIX_ACCOUNT_HOST).
extern const std::string_view INSTALL_RU;
extern const std::string_view INSTALL_EN;
extern const std::string_view MAPS_RU;
extern const std::string_view MAPS_EN;

// The topic pointer: a line end (so an empty line parts it from the text above), a heading and
// the two topic commands; ends with a line end.
extern const std::string_view MORE_RU;
extern const std::string_view MORE_EN;

// The topics in both languages, each under its name: "install" and "maps", nothing else.
extern const std::array<base::Said, 2> TOPICS;

// The row of topic `name` (exact case: "Install" is no topic), or none.
std::optional<base::Said> topic(std::string_view name);

// The topic pointer in `language`: MORE_RU for "ru", MORE_EN for anything else.
std::string_view more(std::string_view language);

// ---- The release package's texts (the program itself never prints them) ----

// The sentence that opens each language's half of README.txt; no line end.
extern const std::string_view NAMED_RU;
extern const std::string_view NAMED_EN;
// INSTALL-AI.md: what an AI assistant asked to install the program must do. Ends with a line end.
extern const std::string_view AI_HEAD;
// The Markdown note that sends the reader to INSTALL-AI.md; the release folder holds it as
// START-HERE.md, beside INSTALL-AI.md. Ends with a line end.
extern const std::string_view POINTER;

// `text` with every placeholder replaced by the bare word "talvonix"; nothing moves, so the
// continuation lines of descriptions stay where they are.
std::string plain(std::string_view text);

// README.txt: NAMED_RU, INSTALL_RU, MAPS_RU, NAMED_EN, INSTALL_EN, MAPS_EN, each through plain()
// and stripped of white space at both ends, one empty line between them, one line end at the end.
std::string readme();

// INSTALL-AI.md: AI_HEAD as it is.
std::string_view install_ai();

}  // namespace vuziru::launcher::guide
