// core/hint/reply_names.cpp
#include "core/hint/reply_names.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/hint/cues.hpp"
#include "core/hint/names.hpp"
#include "core/hint/question_terms.hpp"
#include "core/hook/hint_features.hpp"

namespace core::hint {

namespace {

using base::regex::Regex;
using base::regex::Subject;

// What may stand between two spans of one navigation path: an arrow or a slash.
const Regex NAV_GAP(base::regex::ON_FIRST_USE, "[ \\t]*(?:\u2192|->|>|/)[ \\t]*\\Z");
// An arrow or slash and an unmarked card number right after a span.
const Regex NAV_END(base::regex::ON_FIRST_USE, "[ \\t]*(?:\u2192|->|>|/)[ \\t]*([FP][1-9][0-9]*)(?![\\w-])");
// The steps inside one span: arrows, or slashes with blanks on both sides.
const Regex STEP(base::regex::ON_FIRST_USE, "[ \\t]*(?:\u2192|->|>)[ \\t]*|[ \\t]+/[ \\t]+");
const Regex NAME_MARK(base::regex::ON_FIRST_USE, "[_\\-.\\d]");

struct Span {
  std::size_t start;  // the opening backtick
  std::size_t end;    // just past the closing backtick
  std::string_view content;
};

// The question, folded and indexed by its words at the first ask only: most replies have no
// navigation path and most questions an anchor, and then nothing is asked of it, while
// indexing a long question of many distinct words costs most of a second.
class AskedPrompt {
 public:
  explicit AskedPrompt(std::string_view text) : m_text(text) {}

  // names::stands_in(word, text). Never throws but for lack of memory.
  bool stands_in(std::string_view word) {
    if (!m_folded) m_folded.emplace(m_text);
    return m_folded->stands_in(word);
  }

 private:
  std::string_view m_text;
  std::optional<names::FoldedText> m_folded;
};

bool is_card(std::string_view text) {
  const std::string_view bare = base::text::strip(text);
  return names::is_number(bare) || names::is_task(bare);
}

// The span stays in the reply: its first word is a name (or ends in one after a slash), or
// it stands in the question.
bool is_kept(std::string_view content, AskedPrompt& prompt) {
  const auto words = base::text::split_whitespace(content);
  const std::string_view word = words.empty() ? std::string_view() : base::text::strip(words.front(), STRIP);
  if (_is_name(word)) return true;
  const std::size_t slash = word.find_last_of("/\\");
  if (slash != std::string_view::npos && _is_name(word.substr(slash + 1))) return true;
  return prompt.stands_in(word);
}

std::vector<std::string_view> steps(std::string_view content) {
  const Subject subject(content);
  std::vector<std::string_view> out;
  for (const auto& part : STEP.split(subject)) out.push_back(part.value_or(""));
  return out;
}

bool is_blank(std::string_view text) { return base::text::strip(text).empty(); }

}  // namespace

std::string last_reply(const std::vector<talks::Record>& records) {
  std::vector<const std::string*> texts;
  for (auto rec = records.rbegin(); rec != records.rend(); ++rec) {
    if (rec->kind != "speech") continue;
    if (rec->role == "assistant") {
      texts.push_back(&rec->text);
    } else if (rec->role == "user" && !texts.empty()) {
      break;  // the person's current question, when it already stands last, is passed over
    }
  }
  std::string out;
  for (auto text = texts.rbegin(); text != texts.rend(); ++text) {
    if (text != texts.rbegin()) out += "\n\n";
    out += **text;
  }
  return out;
}

std::vector<std::string> _reply_topics(std::string_view reply, std::string_view prompt_text,
                                       std::string_view before_text) {
  const std::string text = _readable(reply);
  const std::string prompt = _readable(prompt_text);
  // Folded once, when first asked: a long question is asked about every span and every name
  // of the reply.
  AskedPrompt folded_prompt(prompt);
  const bool is_unanchored = !is_blank(prompt) && !is_blank(before_text) && prompt_terms(prompt).empty() &&
                             prompt_terms(before_text).empty() && !points_back(prompt);

  const Subject subject(text);
  std::vector<Span> spans;
  for (const auto& m : MARKED.finditer(subject)) {
    spans.push_back({static_cast<std::size_t>(m.start()), static_cast<std::size_t>(m.end()), *m.group(1)});
  }

  std::set<std::pair<std::size_t, std::size_t>> removed;
  // A chain of spans joined by arrows or slashes is a navigation path when it ends in a card
  // number, marked or right after it; its spans go unless they stay on their own.
  const auto close_chain = [&](std::size_t first, std::size_t last) {
    const Span& end = spans[last];
    const bool is_path = (last > first && is_card(end.content)) || NAV_END.match(subject, end.end).has_value();
    if (!is_path) return;
    for (std::size_t k = first; k <= last; ++k) {
      if (!is_kept(spans[k].content, folded_prompt)) removed.emplace(spans[k].start, spans[k].end);
    }
  };
  std::size_t first = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i > 0) {
      const std::string gap = text.substr(spans[i - 1].end, spans[i].start - spans[i - 1].end);
      const Subject gap_subject(gap);
      if (!NAV_GAP.fullmatch(gap_subject)) {
        close_chain(first, i - 1);
        first = i;
      }
    }
    const auto parts = steps(spans[i].content);
    if (parts.size() > 1 && is_card(parts.back()) && !is_kept(parts.front(), folded_prompt)) {
      removed.emplace(spans[i].start, spans[i].end);
    }
  }
  if (!spans.empty()) close_chain(first, spans.size() - 1);

  std::string working;
  std::size_t copied = 0;
  for (const auto& [start, end] : removed) {
    working.append(text, copied, start - copied);
    working += ' ';
    copied = end;
  }
  working.append(text, copied);

  std::vector<std::string> topics = reply_terms(working);
  if (!is_unanchored) return topics;
  std::erase_if(topics, [&](const std::string& name) { return !folded_prompt.stands_in(name); });
  return topics;
}

bool _looks_like_name(std::string_view term) {
  const std::string readable = _readable(term);
  const Subject subject(readable);
  if (NAME_MARK.search(subject)) return true;
  return base::text::isupper(readable) && base::text::length(readable) >= 3;
}

std::string card_open() { return hook::hint_features::card_open(); }

std::set<std::string> map_tools(const std::vector<base::json::Value>& sources) {
  return hook::hint_features::map_tools(sources);
}

std::vector<std::string> atlas_terms(std::string_view text, const std::vector<std::string>& names,
                                     const std::vector<std::string>& taken, const std::set<std::string>& tools) {
  return hook::hint_features::atlas_terms(text, names, taken, tools);
}

}  // namespace core::hint
