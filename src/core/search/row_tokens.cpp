#include "core/search/row_tokens.hpp"

#include <algorithm>
#include <deque>

#include "core/search/byte_sets.hpp"
#include "core/search/word_spelling.hpp"

namespace core::search {

RowTokens row_tokens(std::string_view low) {
  // The one spelling keeps every ASCII byte and turns every other run of bytes into other
  // bytes >= 0x80 (an overlong form of an ASCII character reads as U+FFFD), so tokens begin and
  // end at the same places before and after it: each distinct token is respelled alone, and
  // only the rare one that changes costs a string of its own.
  const std::vector<Run> runs = token_runs(low);
  TextSet seen(false, runs.size());
  std::vector<std::string_view> distinct;
  std::deque<std::string> respelled;  // the changed tokens' new bytes; a deque keeps them in place
  bool has_changed = false;
  for (const Run& run : runs) {
    if (!seen.insert(run.bytes)) continue;
    const bool is_plain = std::all_of(run.bytes.begin(), run.bytes.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z');
    });
    std::string spelled = is_plain ? std::string() : ascii_lowered(canonical(run.bytes));
    if (is_plain || spelled == run.bytes) {
      distinct.push_back(run.bytes);
      continue;
    }
    has_changed = true;
    respelled.push_back(std::move(spelled));
    distinct.push_back(respelled.back());
  }
  if (has_changed) {
    // Two spellings of one token now read alike.
    TextSet again(false, distinct.size());
    distinct.erase(std::remove_if(distinct.begin(), distinct.end(),
                                  [&again](std::string_view token) { return !again.insert(token); }),
                   distinct.end());
  }
  RowTokens tokens;
  tokens.has_nul = low.find('\0') != std::string_view::npos;
  size_t size = 0;
  for (const std::string_view token : distinct) size += token.size() + 1;  // a bound
  tokens.text.reserve(size);
  for (const std::string_view token : distinct) {
    // A word's runs under 3 characters are never looked up, so their tokens need no place.
    if (token.size() < 3 || characters(token) < 3) continue;
    if (!tokens.text.empty()) tokens.text += ' ';
    tokens.terms.push_back({tokens.text.size(), token.size()});
    tokens.text.append(token);
  }
  return tokens;
}

}  // namespace core::search
