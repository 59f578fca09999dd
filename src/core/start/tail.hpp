// core/start/tail.hpp
//
// The end of one chat as the start thread tells it: the person's last requests, the
// assistant's last words and the changed files, newest first, read from the last TAIL bytes of
// the chat's journal with its assistant's reader. The records keep their line numbers in the
// whole journal, so record ids can be given for them. The journal's head is
// core/start/head.hpp's; choosing the chat is core/start/latest.hpp's.
//
// Nothing here keeps state or writes; any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/talks/record.hpp"

namespace core::start {

inline constexpr std::int64_t TAIL = 16'777'216;  // bytes at a journal's end read for its tail;
                                                  // a larger journal counts as long
inline constexpr std::size_t SAID = 5;            // most requests of the person kept
inline constexpr std::size_t FILES = 6;           // most changed files kept

// One piece of a tail: a text and the record it came from.
struct Told {
  std::string text;
  talks::Record record;

  bool operator==(const Told&) const = default;
};

// The end of one chat, newest first.
struct ChatTail {
  // The person's requests: the own text (hint::_own of the record's text), none twice.
  std::vector<Told> said;
  // The assistant's newest speech that holds more than white space, its text as recorded.
  std::optional<Told> reply;
  // The edited files: the first line of an edit's text, stripped; none twice.
  std::vector<Told> files;

  bool operator==(const ChatTail&) const = default;
};

// The tail of the journal at `path`: read as a Codex journal when `kind` is "codex", else as a
// Claude Code journal, its last TAIL bytes with numbered lines. Every record of that end is
// visited, newest first. None when the journal cannot be opened or read (gone since it was
// listed, unreadable): the start thread passes such a journal over. Counting the lines before
// the tail reads the whole rest of the journal: `in_time`, when given, is called between its
// pieces, and what it throws (the deadline's hook::OutOfTime) passes on.
std::optional<ChatTail> thread(const std::string& path, std::string_view kind,
                               const std::function<void()>& in_time = {});

}  // namespace core::start
