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

// `command` is "backup" or "restore", `argv` the words after it; gives 0 after the answer or
// the help. Throws base::UsageError for words the command does not take and
// base::FinishedError ("talvonix <word>: <text>", 2) for an expected failure; the entry tells
// them.
int run(std::string_view command, const std::vector<std::string>& argv);

}  // namespace core::backup
