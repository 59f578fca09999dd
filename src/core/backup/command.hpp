// core/backup/command.hpp
//
// The `backup` and `restore` commands: their words, their JSON answers on
// standard output, and every expected failure as one line "talvonix <word>: <text>" on
// standard error with exit code 2.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace core::backup {

// `command` is "backup" or "restore", `argv` the words after it; the exit code.
int run(std::string_view command, const std::vector<std::string>& argv);

}  // namespace core::backup
