// The heaviest input a person can hand the hooks, for the tests that hold them to their
// deadlines: an assistant's reply that offers thousands of names, a question of plain words
// megabytes long that mentions one of those names only at its very end, lines of marks that
// never close, and a secrets.txt of thousands of words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// The name of a reply of naming_reply() that the end of question_without_terms() mentions.
inline constexpr std::string_view NAME_AT_THE_END = "shelf_4321";

// An assistant's reply offering `names` names in backquotes: `shelf_0`, `shelf_1`, ...
inline std::string naming_reply(int names) {
  std::string reply = "Here is what I found:";
  for (int i = 0; i < names; ++i) reply += " `shelf_" + std::to_string(i) + "`,";
  return reply;
}

// Plain words without a term, as many as fit in `bytes` together with an end that mentions
// NAME_AT_THE_END: far behind the head the question's own terms are read from, only the whole
// question names it.
inline std::string question_without_terms(std::size_t bytes) {
  const std::string tail = " and " + std::string(NAME_AT_THE_END) + " was painted green";
  const std::string words = "the weather was fine and the garden grew well ";
  std::string question;
  while (question.size() + words.size() + tail.size() <= bytes) question += words;
  return question + tail;
}

// Lines that each open `mark` ("[Image:", "[Request interrupted") and never close it, as
// many as fit in `bytes` of a JSON string (a line feed takes two bytes there).
inline std::string unclosed_marks(std::string_view mark, std::size_t bytes) {
  const std::string line = std::string(mark) + " source: /tmp/shot.png " + std::string(70, 'x') + "\n";
  std::string marks;
  for (std::size_t n = bytes / (line.size() + 1); n > 0; --n) marks += line;
  return marks;
}

// A secrets.txt of `words` listed words, one a line, after `first`.
inline std::string listed_secrets(std::string_view first, int words) {
  std::string listed = std::string(first) + "\n";
  for (int i = 0; i < words; ++i) listed += "a-listed-secret-" + std::to_string(i) + "\n";
  return listed;
}

}  // namespace support
