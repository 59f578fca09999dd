// vuziru/linked/local_read.hpp
//
// `recall words` on the hybrid executable: the word-match command over the index in the data
// folder of the owner folder of the project of the working folder (or of the project that
// PROJECT_VARIABLE names), the index a linked profile's hook child keeps up to date. It builds the workspace without
// touching the cache or the disk (no snapshot read, no folder made, the user's settings not loaded), hands a
// one-project configuration in Russian over, and runs the word-match command
// (maps/trigrams/trigram_command.hpp) with the words after `recall words`.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vuziru::linked::local_read {

inline constexpr std::string_view ONLY_RECALL_WORDS = "Only recall words is handled locally";
// Names the project (its id or alias) in place of the working folder: the hook child sets it
// for the background refresh it starts, which runs in the owner folder since the chat's own
// folder may be gone. Unset or empty: the project of the working folder.
inline constexpr std::string_view PROJECT_VARIABLE = "TALVONIX_WORDS_PROJECT";

// `words`: all the command words, "recall" and "words" first. Gives the word-match command's
// exit code; 1 with ONLY_RECALL_WORDS on standard error when the words begin otherwise. The
// workspace's errors (a missing or unreadable profile or session, "server mismatch") escape
// to the launcher, which ends with 1, and so does a PROJECT_VARIABLE that names no project.
int main(const std::vector<std::string>& words);

}  // namespace vuziru::linked::local_read
