// maps/trigrams/trigram_command.hpp
//
// `talvonix recall words`: the command that refreshes the word-match index in the background
// child's place, tells where its sources stand, and prints the pages of a stored group list
// (`list` one group's cards, `more` the groups the hint left out), with its own parser, usage
// texts and exit codes. The groups, tickets and their lines are maps/trigrams/trigram_groups.hpp's; the
// refresh maps/trigrams/trigram_refresh.hpp's.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace maps::trigrams {

// `talvonix recall words ARGS`: refresh, status, list TICKET GROUP [--offset N], more TICKET.
// Prints the answer and gives 0 (also after a help). Throws base::UsageError for a usage
// error and base::FinishedError with 2 for the ticket, group and database errors (their message
// alone), both told on standard error by the entry; core::config::ConfigError, and the
// failures of the refresh and of opening the index.
int run(const std::vector<std::string>& args);

// The lines `list` prints for entry `group` (from 1) of the group list `gs` of `ticket`: the
// header, up to 5 cards from position `offset` (from 0), each as list_entry() writes it
// (maps/trigrams/trigram_groups.hpp), then the command for the next page while cards remain. Every line
// is masked by the built-in rules and the secret list at `secret_list`. Throws
// std::invalid_argument "Invalid group or offset" for a group outside the list or a negative
// offset.
std::vector<std::string> list_lines(const base::json::Value& gs, const std::string& ticket, std::int64_t group,
                                    std::int64_t offset, std::string_view language, const std::string& secret_list);

// The lines `more` prints: render() of every group from the third on, masked as list_lines.
std::vector<std::string> more_lines(const base::json::Value& gs, const std::string& ticket, std::string_view language,
                                    const std::string& secret_list);

}  // namespace maps::trigrams
