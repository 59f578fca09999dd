// vuziru/linked/pro_cmd_texts.hpp
//
// The usage of the hybrid build's `pro`, in English and Russian. When it is shown, and the
// command's JSON answers (English only), stay with vuziru/linked/pro_cmd.hpp.
#pragma once
#include <string_view>

namespace vuziru::linked::pro_cmd {

// The entry `key` in `language` ("ru", else English): "use", the usage, shown as it stands
// (the command word is not replaced by the program's own); three lines, no line end at the end.
// Throws std::out_of_range for a key the table does not have.
std::string_view said(std::string_view language, std::string_view key);

}  // namespace vuziru::linked::pro_cmd
