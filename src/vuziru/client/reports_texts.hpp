// vuziru/client/reports_texts.hpp
//
// The lines that the hybrid build's `report` command and the usage reporter say to the person,
// in English and Russian: the answers of `report --send` and `report auto`, the usage line of a
// wrong word, and the notice about the automatic reports that the installer prints once. The
// command's help is English only and stays with vuziru/client/reports.hpp; putting the
// installer's command word into the notice is vuziru/client/reports_note.hpp's told().
#pragma once
#include <string_view>

namespace vuziru::client::reports {

// The entry `key` in `language` ("ru", else English): "sent", "not-sent", "switched-on",
// "switched-off", "status" (two "%s": the state word, the last send), the state words "on"
// and "off", "never" (no send yet), "words" (the usage line) and "told" (the notice, naming
// "talvonix report"). Throws std::out_of_range for a key the table does not have.
std::string_view said(std::string_view language, std::string_view key);

}  // namespace vuziru::client::reports
