// vuziru/usage/reports_note_texts.hpp
//
// The notice about the automatic reports that the installer prints once, in English and
// Russian, naming "talvonix report". Putting the installer's command word into it is
// vuziru/usage/reports_note.hpp's told(); the `report` command's own lines are
// vuziru/reports/reports_texts.hpp's.
#pragma once
#include <string_view>

namespace vuziru::usage::reports {

// The notice in `language` ("ru" Russian, anything else English).
std::string_view told_text(std::string_view language);

}  // namespace vuziru::usage::reports
