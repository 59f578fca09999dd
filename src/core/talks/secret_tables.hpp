// core/talks/secret_tables.hpp
//
// The stored character table of the recovery-code rule in core/talks/secret_rules.cpp: the code
// points of numeric type that are not letters, as written by scripts/gen_not_letters.py into
// secret_tables.cpp. The masking uses it only while the Unicode version it was made from is the
// one in force, and scans the character properties otherwise.
#pragma once

namespace core::talks {

// The Unicode version the table was made from, e.g. "15.0.0".
extern const char NOT_LETTERS_UNICODE[];
// Runs separated by white space, each HEX or HEX-HEX with both ends included.
extern const char NOT_LETTERS[];

}  // namespace core::talks
