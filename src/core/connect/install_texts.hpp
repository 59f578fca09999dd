// core/connect/install_texts.hpp
//
// Every line that the road of installation prints, in English and Russian, in one table: the
// report lines of install and uninstall, the "what next" lines, the notes on the assistants,
// and every reason for which that road stops. InstallError carries a key of the table and its
// arguments, never finished words; the words are made in the reader's language when shown.
// Also the help of the install and uninstall commands and the folder of dated copies.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"

namespace core::connect {

// The error of the installation road: a key of the text table and the entry's arguments, in
// the order of its "%s" placeholders. shown() fills the entry of the process language.
class InstallError : public base::AreaError {
 public:
  InstallError(std::string key, std::vector<std::string> parts)
      : base::AreaError(std::move(key), std::move(parts), 1) {}
  std::string shown() const override;
};

// One text of the table in `language` ("ru", else English): the entry itself for "nobody"
// (two lines joined by a line feed) and every entry without arguments. Throws
// std::out_of_range for a key the table does not have.
std::string_view text(std::string_view language, std::string_view key);

// The entry filled with `parts` by "%s" substitution, in order.
std::string say(std::string_view language, std::string_view key, const std::vector<std::string>& parts = {});

// The words of an InstallError in `language`.
std::string shown(std::string_view language, const InstallError& error);

// The keys of the table in its order (both languages hold the same keys).
const std::vector<std::string_view>& keys();

// The help of install and uninstall, ending with a line feed, with the command placeholder
// where the program's command goes (printed through config::help_text).
extern const std::string_view HELP_TEXT;

inline constexpr std::string_view COPIES = "install-copies";

// `home`/.talvonix/install-copies, not resolved; nothing is made on disk.
std::string copies_folder(const std::string& home);

}  // namespace core::connect
