// vuziru/reports/reports_texts.hpp
//
// The lines that the hybrid build's `report` command says to the person, in English and
// Russian: the answers of `report --send` and `report auto` and the usage line of a wrong word.
// The command's help is English only and stays with vuziru/reports/reports.hpp; the notice about
// the automatic reports that the installer prints once is vuziru/usage/reports_note_texts.hpp's.
#pragma once
#include <string_view>

namespace vuziru::reports {

// The entry `key` in `language` ("ru", else English): "sent", "not-sent", "switched-on",
// "switched-off", "status" (two "%s": the state word, the last send), the state words "on"
// and "off", "never" (no send yet) and "words" (the usage line). Throws std::out_of_range for a key the table does not
// have.
std::string_view said(std::string_view language, std::string_view key);

}  // namespace vuziru::reports
