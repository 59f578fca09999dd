// vuziru/setup/setup_texts.hpp
//
// The lines that the hybrid build's install and uninstall command prints for the person, in
// English and Russian. The reasons for which installation stops are the install road's table
// (core/connect/install_texts.hpp); this table holds only the command's own report lines.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vuziru::setup {

// The entry `key` ("connected", "missing", "none", "out", "program-out", "memory", "nothing")
// in `language` ("ru", else English), each "%s" filled with `parts` in order. Throws
// std::out_of_range for a key the table does not have.
std::string said(std::string_view language, std::string_view key, const std::vector<std::string>& parts = {});

}  // namespace vuziru::setup
