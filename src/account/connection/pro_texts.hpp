// account/connection/pro_texts.hpp
//
// The words the account connection says to the person, in English and Russian: the text of
// each error and progress word, the out-of-date line and the line that hands over a sign-in
// code. Which word is said, and the filling of a line's placeholders, stay with
// account/connection/pro_errors.hpp, account/connection/update_line.hpp and
// account/connection/pro_sign_in.hpp.
#pragma once
#include <cstddef>
#include <string_view>

#include "base/bilingual.hpp"

namespace account::connection::pro {

// Every word with a text of its own, English and Russian side by side, keyed by the word, in
// the table's order.
extern const base::Said TEXTS[];
extern const std::size_t TEXT_COUNT;

// The line `key` in `language` ("ru" Russian, anything else English), placeholders unfilled:
// "update-with" (%s: the install command) and "update-without", the out-of-date line with and
// without a command; "device-code" (%s the address, %s the code, %d the minutes it lasts).
// Throws std::out_of_range for any other key.
std::string_view line_text(std::string_view language, std::string_view key);

}  // namespace account::connection::pro
