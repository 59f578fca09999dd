// core/hint/witness.hpp
//
// The witness of the current chat: what the assistant already has in view, so that the hint
// does not show it again. It tells which map cards the assistant met in the outputs of its own
// commands or in earlier hints, which cards it changed itself with the program's map commands,
// and when earlier hints last named a word. Only records after the chat's last compaction
// count, and a card never counts as seen once it changed after the assistant saw it (with a
// tolerance of MINUTE).
//
// The records come from the current chat's journal (core/hint/journal.hpp). Card keys and card
// nodes are JSON objects as the map lookup gives them: a key holds `project`, `id` and `name`
// for a card of a project map, `name` alone for a record of a registered native map; of a node
// only `date_touched` (a local time "%Y-%m-%d %H:%M") is read.
//
// Every text is read once, while the witness is built; the queries only walk the kept entries
// and compare. A witness does not change once built, so any thread may query it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_value.hpp"
#include "base/regex.hpp"
#include "core/hint/record_keys.hpp"
#include "core/talks/record.hpp"

namespace core::hint {

// The tolerance, in seconds, of every comparison of a card's touch time with a chat moment.
inline constexpr std::int64_t MINUTE = 60;

// A "--project" option with its value in single quotes (group 1), double quotes (group 2) or
// bare (group 3).
extern const base::regex::Regex _PROJECT_FLAG;
// A map command that writes: fact or plan, an optional --project, a writing subcommand and its
// first argument in groups 1 to 3 as above.
extern const base::regex::Regex _MAP_WRITE;
// An arrow between blanks, as in "old → new".
extern const base::regex::Regex _RENAMED;

// A card reference: the project id (none when the reference names none) and the card number.
using CardRef = std::pair<std::optional<std::string>, std::string>;

// The test an echo map makes: whether the card holding the lookup words `hits` only echoes
// an earlier hint.
using EchoTest = std::function<bool(const std::vector<std::string>& hits, const base::json::Value& node)>;

class Witness {
 public:
  // One counted "result" or "hint" record.
  struct Kept {
    Moment moment;  // of the record's ts
    talks::Record rec;
    std::string command;               // a result's command line; "" when unknown, and for a hint
    std::set<CardRef> numbers;         // the card references its text names
    std::vector<std::string> targets;  // what a map-writing command wrote, in the order found
    std::optional<std::string> owner;  // the project `command` acts on (_owner with home)
  };

  // `records`: the chat's witnessed records in journal order; `since`: the moment of the
  // chat's last compaction (records at or before it do not count), none when none is known;
  // `home`: the id of the project that holds the chat's working folder. Never fails on the
  // records' contents.
  Witness(const std::vector<talks::Record>& records, const std::optional<Moment>& since,
          std::optional<std::string> home = std::nullopt);

  // Whether the assistant already saw or wrote the card of `key` in this chat and the card
  // (`node`) did not change since.
  bool seen(const base::json::Value& key, const base::json::Value& node) const;

  // Whether the card did not change after `moment`: it has no touch time, or its touch time
  // plus MINUTE is at most `moment`, in whole seconds.
  static bool unchanged(const base::json::Value& node, const Moment& moment);

  // The latest moment at which a kept hint named `word` as a whole word; none when none did.
  std::optional<Moment> hinted(std::string_view word) const;

  // None for an empty map of echo words to moments; else the test: false for no hits or a hit
  // outside the map, else whether the card is unchanged since the latest moment of the hits.
  std::optional<EchoTest> echo(const std::map<std::string, Moment>& words) const;

  // The write targets of a command line that runs the program's map commands, with its
  // output: the command's own target (none for empty quotes), the answer's `id`, and the new
  // name of an answer's `renamed`, in that order; empty for any other command.
  static std::vector<std::string> _written(std::string_view command, std::string_view output);

  // The project a command acts on: its --project value (none for empty quotes), else `home`.
  static std::optional<std::string> _owner(std::string_view command, const std::optional<std::string>& home);

  // The card's `date_touched`, local time, as a UTC moment; none when the node is no object
  // or the member is missing, no text, of another form, or cannot be converted.
  static std::optional<Moment> _touched(const base::json::Value& node);

  // The card references named in `text`, each once.
  static std::set<CardRef> _numbers_of(std::string_view text);

  // The JSON object a command printed (from its first "{" to its last "}"), looking once
  // inside a wrapper that holds a text `output` and an object `metadata`; none otherwise.
  static std::optional<base::json::Value> _answer_of(std::string_view output);

  const std::optional<std::string>& home() const { return m_home; }
  const std::vector<Kept>& kept() const { return m_kept; }

 private:
  std::optional<std::string> m_home;
  std::vector<Kept> m_kept;
};

}  // namespace core::hint
