// core/hint/hint_texts.hpp
//
// The texts the hint and its commands show to the assistant and to the person, in English and
// Russian: one table of rows in both languages, handed out as one table per language with the
// same 43 keys in the same order. A text that shows the program's command carries the
// placeholder config::MODULE_COMMAND; texts() hands it out with the command that really
// reaches the program once that command is fixed. "%s" and "%d" are filled in by the users of
// a text, printf-style, after texts() has returned it.
// Beside them: the tables that put a code of a hint log row (its reason, index, indexing,
// journal and stage) in words, whose texts are read as stored and go through config::cmd when
// shown, the labels and leads of the `recall why` account, and the help of the recall command,
// which is printed with its placeholder.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bilingual.hpp"

namespace core::hint {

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

// The texts of `rows` in `language` ("ru" Russian, anything else English), in the rows'
// order: a text per row, but a row whose key is among `lists` holds lines joined by line
// feeds and becomes the list of those lines.
TextTable said_table(std::span<const base::Said> rows, std::string_view language,
                     std::span<const std::string_view> lists = {});

// The table of `language` ("en" or "ru"): while no command is fixed (config::command() is
// none) the stored table itself, else a new one whose every text, list items included, has
// passed through config::cmd_text. Throws std::out_of_range for any other language; errors of
// cmd_text pass through.
std::shared_ptr<const TextTable> texts(std::string_view language);

// ---- Codes of a log row in words ----

// One code (the row's key) with its English and Russian text.
using CodeText = base::Said;

// A fixed table from codes to their texts, in its order. Made at compile time, so it may be
// read from anywhere, also while other static objects are being made.
class CodeTable {
 public:
  constexpr explicit CodeTable(std::span<const CodeText> items) : m_items(items) {}

  std::span<const CodeText> items() const { return m_items; }
  // The entry of `code`, or nullptr when the code is no key of the table.
  const CodeText* find(std::string_view code) const noexcept;
  bool contains(std::string_view code) const noexcept { return find(code) != nullptr; }
  // The text of `code` in `language` ("en" or "ru"). Throws std::out_of_range for a code that
  // is no key or any other language.
  std::string_view text(std::string_view code, std::string_view language) const;

 private:
  std::span<const CodeText> m_items;
};

extern const CodeTable REASONS;        // 22 reason codes ("off", "no-hits", "out-of-time", ...)
extern const CodeTable INDEX_NOTES;    // the index state "stale"
extern const CodeTable INDEXING;       // "started", "recent", "failed"
extern const CodeTable JOURNAL_NOTES;  // "cut", "missing"
extern const CodeTable STAGES;         // "event", "look", "map", "say", "state", "indexing", "log"

// The labels of what the hint looked for, by the origin the log row files the words under:
// "prompt", "numbers", "reply", "maps", "before", in this order.
extern const CodeTable ORIGINS;
// The leads of the account's parts and notes: "lookup" (the part after what was told, with
// its own separator), "from-start", "maps-echo", "seen" and "echo" (notes, each before a list).
extern const CodeTable ACCOUNT_LEADS;

// The help of the recall command, English only: 21 lines joined by line feeds, none after the
// last, with the command placeholder where the program's command goes.
extern const std::string_view USAGE;

// USAGE ready to print: passed through config::help_text, so that it shows the command that
// really reaches this program, and names it in full when the bare word does not.
std::string usage();

}  // namespace core::hint
