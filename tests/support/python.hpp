// support/python.hpp
//
// python3 as the reference oracle for tests that compare our behaviour with Python's. A test
// that gets nullopt calls GTEST_SKIP(): the suite must still pass where python3 is missing.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace support {

// Runs `python3 -I -X utf8` (isolated from the user's site and PYTHON* variables; UTF-8
// streams whatever the locale) with `script` as its program and `input` as its stdin, and
// returns what it wrote to stdout, byte for byte. nullopt when there is no python3 on PATH.
// Throws std::runtime_error carrying python's stderr when the script fails.
std::optional<std::string> run_python(std::string_view script, std::string_view input = {});

// Lower-case hex of `bytes`, the safe way to hand arbitrary bytes to a python script.
std::string to_hex(std::string_view bytes);

}  // namespace support
