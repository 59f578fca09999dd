#include "core/search/query.hpp"

#include <optional>

#include "base/text.hpp"

namespace core::search {
namespace {

// ---- Queries ----

// Only these separate the words of a query; a no-break space or an ideographic space belongs
// to the word it stands in.
bool is_query_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_quote(char c) { return c == '"' || c == '\''; }

// The query cut as written, or none when a quoted word meets the end before its closing quote.
std::optional<std::vector<std::string_view>> quoted_words(std::string_view query) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < query.size()) {
    if (is_query_separator(query[i])) {
      ++i;
      continue;
    }
    if (is_quote(query[i])) {
      // The word ends right after the same quote, also when no blank follows it.
      const size_t close = query.find(query[i], i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view word = query.substr(i, close + 1 - i);
      words.push_back(word.substr(1, word.size() - 2));
      i = close + 1;
      continue;
    }
    size_t end = i;
    while (end < query.size() && !is_query_separator(query[end])) ++end;
    words.push_back(query.substr(i, end - i));
    i = end;
  }
  return words;
}

}  // namespace

Query parse_query(std::string_view query) {
  std::vector<std::string_view> words;
  if (auto quoted = quoted_words(query)) {
    words = std::move(*quoted);
  } else {
    words = base::text::split_whitespace(query);
  }
  Query out;
  for (const std::string_view word : words) {
    if (word.size() > 1 && word[0] == '-') {
      out.nots.push_back(base::text::lower(word.substr(1)));
    } else if (!word.empty()) {
      out.musts.push_back(base::text::lower(word));
    }
  }
  return out;
}

bool matches(std::string_view text, const std::vector<std::string>& musts, const std::vector<std::string>& nots) {
  const std::string low = base::text::lower(text);
  for (const auto& word : nots) {
    if (low.find(word) != std::string::npos) return false;
  }
  for (const auto& word : musts) {
    if (low.find(word) == std::string::npos) return false;
  }
  return true;
}

std::string kind_of(const talks::Record& rec) {
  if (rec.origin == "summary" && rec.kind == "speech") return "retelling";
  return rec.kind;
}

}  // namespace core::search
