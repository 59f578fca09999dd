// vuziru/launcher/launcher_commands.hpp
//
// The hybrid executable's command words, in one table: the words each row takes, in the order
// the rows are tried, and the module that serves them with which of the words. The launcher
// (vuziru/launcher/launcher.hpp) runs the command of the row that takes a command line and records its
// outcome; words that no row takes go to the free entry (vuziru/launcher/free_entry.hpp). The words by
// which the person types the launcher itself are vuziru/setup/launcher_words.hpp's.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vuziru::launcher {

// The command that the first row taking `words` (the words after the program's name) runs, or
// none when no row takes them. The rows, tried in this order:
// - "--version" and no other word: the hybrid build's version line (with the program, `argv0`
//   and "frozen: None" beside it when TALVONIX_VERSION holds "--verbose");
// - "update", "install" and "uninstall" (the hybrid build's own, so they never reach the free
//   ones; "uninstall" is the setup with "--uninstall" first), "__local_hook", "report", and
//   the hidden word of the report's detached sender "__report_send" (its own words dropped);
// - "recall" "words" (the word-match command over the profile's data folder, given all the
//   words); "review" (the map review over it);
// - a hook call: a first word "hook", or "recall" or "start" with the word "--assistant" among
//   the words: on a linked profile the background sync and the hook runner (with "--claude"
//   when the word "claude" is among the words), else the free entry with all the words;
// - "connect", "pro", "watch" and "serve";
// - a first word among "fact", "plan", "care", "sync", "init", "projects", one beginning with
//   "--profile", or "--retry": the map commands, given all the words;
// - "migrate".
// A row given no words of its own above gets the words after the first.
std::optional<std::function<int()>> command_for(const std::vector<std::string>& words, const std::string& argv0);

}  // namespace vuziru::launcher
