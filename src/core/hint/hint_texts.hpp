// core/hint/hint_texts.hpp
//
// The texts the hint and its commands show to the assistant and to the person, in English and
// Russian: one table per language, the same 42 keys in the same order. A text that shows the
// program's command carries the placeholder config::MODULE_COMMAND; texts() hands it out with
// the command that really reaches the program once that command is fixed. "%s" and "%d" are
// filled in by the users of a text, printf-style, after texts() has returned it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace core::recall {

// A text, or (for "none" and "all") a fixed list of texts.
using TextValue = std::variant<std::string, std::vector<std::string>>;

// One language's texts by key, in their fixed order. Read-only once made.
class TextTable {
 public:
  explicit TextTable(std::vector<std::pair<std::string, TextValue>> items);

  // The text under `key`. Throws std::out_of_range for an unknown key or a list entry.
  const std::string& text(std::string_view key) const;
  // The list under `key`. Throws std::out_of_range for an unknown key or a single text.
  const std::vector<std::string>& list(std::string_view key) const;
  const std::vector<std::pair<std::string, TextValue>>& items() const { return m_items; }

 private:
  const TextValue& value(std::string_view key) const;

  std::vector<std::pair<std::string, TextValue>> m_items;
};

// The table of `language` ("en" or "ru"): while no command is fixed (config::command() is
// none) the stored table itself, else a new one whose every text, list items included, has
// passed through config::cmd_text. Throws std::out_of_range for any other language; errors of
// cmd_text pass through.
std::shared_ptr<const TextTable> texts(std::string_view language);

}  // namespace core::recall
