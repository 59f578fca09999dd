// account/connection/pro_errors.hpp
//
// The one failure of every account operation, an error word with named extras, and the texts
// that turn a word into what the person reads, chosen at the moment of saying in the configured
// language. The table of the words' texts is account/connection/pro_texts.hpp's; the
// out-of-date line itself lives in account/connection/update_line.hpp.
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

#include "account/connection/pro_texts.hpp"
#include "base/json.hpp"
#include "base/kind_name.hpp"
#include "core/config/config.hpp"

namespace account::connection::pro {

// An account operation that did not succeed: `word` is the error word, `extra` the named extras
// (`status`, `problem`, `detail`, `waited`, `update`, `replaced_by`) in the order given. what()
// is the word alone.
class Failed : public std::runtime_error, public base::KindName {
 public:
  explicit Failed(std::string word, base::json::Object extra = {})
      : std::runtime_error(word), m_word(std::move(word)), m_extra(std::move(extra)) {}
  std::string python_name() const override { return "Failed"; }

  const std::string& word() const noexcept { return m_word; }
  const base::json::Object& extra() const noexcept { return m_extra; }

 private:
  std::string m_word;
  base::json::Object m_extra;
};

// The English text of `word` (TEXT), or nullptr for a word without a row.
const std::string_view* english_text(std::string_view word);

// The text of `word` in the configured language (Russian only for exactly "ru"); a word without
// a row comes back unchanged.
std::string say(const core::config::Config& cfg, std::string_view word);

// The word shown for `e`: "server_answer_broken" for a server_error with a non-empty `problem`.
std::string told(const Failed& e);

// The human line for `error`: the out-of-date line for update_required (with its `update`
// extra's command when one is there), else the text of told(error).
std::string message(const core::config::Config& cfg, const Failed& error);

// Writes `text` and a line break on standard error and flushes it.
void note(std::string_view text);

}  // namespace account::connection::pro
