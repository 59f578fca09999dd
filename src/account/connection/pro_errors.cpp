// account/connection/pro_errors.cpp
#include "account/connection/pro_errors.hpp"

#include <cstdio>

#include "account/connection/update_line.hpp"
#include "base/bilingual.hpp"

namespace account::connection::pro {

namespace {

const base::Said* row_of(std::string_view word) { return base::said_find({TEXTS, TEXT_COUNT}, word); }

}  // namespace

// Points into the table of texts and is no copy; null for a word without a row.
const std::string_view* english_text(std::string_view word) {
  const base::Said* row = row_of(word);
  return row ? &row->en : nullptr;
}

std::string say(const core::config::Config& cfg, std::string_view word) {
  const base::Said* row = row_of(word);
  // A word without a row is shown as it stands, so an unlisted refusal word from a server still
  // reaches the user.
  if (!row) return std::string(word);
  return std::string(base::said_in(*row, cfg.language));
}

std::string told(const Failed& e) {
  if (e.word() == "server_error") {
    // With the problem "bad-http" the result is "server_answer_broken"; with none, null, an empty
    // text or false it stays "server_error". A number counts as a problem, even 0.
    const auto* problem = e.extra().find("problem");
    // Python's truthiness: only a value that is there and not empty names a problem.
    const bool has_problem = problem && !problem->is_null() &&
                             !(problem->is_string() && problem->as_string().empty()) &&
                             !(problem->is_bool() && !problem->as_bool());
    if (has_problem) return "server_answer_broken";
  }
  return e.word();
}

std::string message(const core::config::Config& cfg, const Failed& error) {
  // This word has no fixed text: its line is built around the command in `update`, and a null or
  // non-text value gives a line without a command.
  if (error.word() == "update_required") {
    std::optional<std::string> command;
    if (const auto* update = error.extra().find("update"); update && update->is_string()) {
      command = update->as_string();
    }
    return update::line(cfg.language, command);
  }
  return say(cfg, told(error));
}

void note(std::string_view text) {
  // Written by length, because a string_view need not end in a zero byte.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace account::connection::pro
