// core/hint/own_text.hpp
//
// The person's own text of a prompt. The assistant clients write into the person's turn what
// nobody typed: notices of background tasks, slash-command records, reminders, shell input and
// output, hook output, other agents' messages, environment texts, the editor plugins' context
// headings and notes of the open file and the selected lines, skill and continuation notes, interruption and image
// marks, and the replies to the assistant's questions (a JSON list in a question-reply tag). This module finds those
// insertions at the starts of lines and removes them, keeping only the answers of a
// question-reply block and what the person typed after a slash command. What the person pasted stays:
// a line inside a closed code fence or a closed pasted_content wrapper is never taken for an
// insertion. Also the wrapper tags of a text, and the person's previous question in a chat.
//
// Positions given out count code points. Texts are UTF-8; a text with a lone surrogate is read
// with U+FFFD in its place. Apart from the cache of compiled closing-tag patterns and the last
// text read by _own with its own text (each guarded by a lock) nothing is shared, and nothing
// here throws on a text.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/talks/record.hpp"

namespace core::hint {

// A tag's ">" must lie within this many characters after the tag's name.
inline constexpr std::size_t TAG = 1000;

// The person's own text of `text`: with no insertion sign on any line it comes back unchanged,
// blanks included; otherwise without its inserted blocks (a question-reply block gives its
// answers, one per line, a slash command's arguments what they hold) and stripped of white
// space at both ends.
std::string _own(std::string_view text);

// One pasted_content tag: where its "<" stands, just past its ">", whether it begins
// "</pasted_content", and whether a "/" stands right before its ">".
struct WrapperTag {
  std::size_t start;
  std::size_t end;
  bool is_closing;
  bool is_self_closing;

  bool operator==(const WrapperTag&) const = default;
};

// The pasted_content tags of `text` in text order; a name inside the quoted value of an
// earlier tag is passed over, and a tag whose ">" is not within TAG characters is no tag.
std::vector<WrapperTag> wrappers(std::string_view text);

// The numbers of the lines that were pasted: those after the opening line of a code fence up
// to and including its closing line, and those after the line of an outermost opening
// pasted_content tag up to and including the line of its closing tag. Fences and wrappers
// still open after the last line add nothing.
std::set<std::size_t> _brought(const std::vector<std::string_view>& lines);

// The person's own question before the assistant's newest reply, from the records of one
// chat oldest first (kind, role, origin and text are read): the own texts of the nearest
// stretch of the person's speech before that reply that holds any, joined by a blank line;
// queued and summary records (a non-empty origin) are passed over. "" when there is none.
std::string asked_before(const std::vector<talks::Record>& records);

}  // namespace core::hint
