// core/config/output.hpp
//
// Writing the program's answers: UTF-8 whatever the locale, one line feed per printed line,
// and a lone surrogate kept from a JSON escape shown as \udXXX (Python's backslashreplace)
// since it has no UTF-8 form. A reader that has gone away is an ordinary platform::OsError.
#pragma once
#include <string>
#include <string_view>

#include "base/options.hpp"

namespace core::config::output {

// `text` with every lone surrogate (WTF-8) written as the six characters \udXXX.
std::string printable(std::string_view text);

// print() of Python: the text and a line feed, to standard output or standard error.
void print(std::string_view text);
void print_error(std::string_view text);

// The text as it stands, no line feed added.
void write(std::string_view text);

// Where the option parser stopped, told as argparse told it: throws its refusal as
// base::UsageError (the entry tells it on standard error and ends with 2); prints its help on
// standard output and gives true (the command then ends with 0). False when the words were
// read and the command goes on.
bool told_help(const base::options::Reading& reading);

}  // namespace core::config::output
