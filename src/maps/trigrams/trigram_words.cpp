// maps/trigrams/trigram_words.cpp
#include "maps/trigrams/trigram_words.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"

namespace maps::trigrams::trigram_words {

namespace {

using base::regex::Regex;
using base::regex::Subject;

// Built once and shared: the phrases of a question are read inside the hint's time budget.
const std::unordered_set<std::string_view>& stop_words() {
  // clang-format off
  static const std::unordered_set<std::string_view> words = {
// English
    "a", "about", "above", "across", "actually", "after", "again", "against", "ahead", "all", "along", "also",
    "although", "am", "amid", "amidst", "among", "amongst", "an", "and", "another", "any", "anybody",
    "anyone", "anything", "are", "around", "as", "at", "basically", "be", "because", "been", "before",
    "behind", "being", "below", "beneath", "beside", "besides", "between", "beyond", "but", "by", "can",
    "concerning", "could", "despite", "did", "do", "does", "done", "during", "each", "erm", "every", "except",
    "for", "from", "had", "has", "have", "having", "he", "her", "here", "hers", "him", "his", "how", "i",
    "if", "in", "into", "is", "it", "its", "just", "like", "literally", "may", "me", "might", "mine", "must",
    "my", "near", "neither", "never", "no", "nobody", "none", "nor", "not", "nothing", "now", "nowhere", "of",
    "ok", "okay", "on", "onto", "or", "other", "our", "ours", "over", "past", "per", "please", "regarding",
    "same", "shall", "she", "should", "since", "so", "some", "somebody", "someone", "something", "still",
    "such", "than", "thanks", "that", "the", "their", "theirs", "them", "then", "there", "these", "they",
    "this", "those", "through", "throughout", "to", "too", "toward", "towards", "uh", "um", "under",
    "underneath", "until", "upon", "us", "versus", "very", "via", "was", "we", "well", "were", "what", "when",
    "where", "whether", "which", "while", "who", "whom", "whose", "why", "will", "with", "within", "without",
    "would", "yes", "yet", "you", "your", "yours",
    // Russian
    "а", "без", "бы", "в", "вам", "вас", "ваш", "ведь", "во", "вот", "вы", "да", "для", "до", "его", "ее",
    "ей", "ему", "если", "еще", "же", "за", "здесь", "и", "из", "или", "им", "их", "к", "как", "ко", "когда",
    "ли", "либо", "между", "меня", "мне", "мой", "мол", "мы", "на", "над", "нам", "нас", "наш", "нежели",
    "неужели", "но", "ну", "о", "об", "обо", "он", "она", "они", "оно", "от", "перед", "по", "под", "пока",
    "после", "при", "про", "пускай", "пусть", "разве", "с", "со", "так", "также", "там", "твой", "тебе",
    "тебя", "то", "тоже", "тут", "ты", "у", "уже", "хотя", "чем", "через", "что", "чтоб", "чтобы", "эта",
    "эти", "это", "этот", "я",
    "аж", "бишь", "больше", "будем", "будет", "будете", "будешь", "буду", "будут", "буквально", "был", "была",
    "были", "было", "быть", "вдоль", "весь", "видимо", "вместо", "вне", "внутри", "возле", "вокруг", "вообще",
    "вопреки", "впереди", "вполне", "вроде", "все", "всего", "всей", "всем", "всеми", "всех", "вследствие",
    "всю", "вся", "всё", "где", "давай", "давайте", "даже", "дескать", "должен", "должна", "должно", "должны",
    "другая", "другие", "другое", "другой", "есть", "ещё", "её", "ж", "затем", "зачем", "значит", "именно",
    "каждая", "каждое", "каждые", "каждый", "кажется", "какая", "какие", "какого", "какое", "какой",
    "какой-то", "кем", "кого", "ком", "кому", "конечно", "короче", "которая", "которого", "которое",
    "которой", "которому", "которую", "которые", "который", "которым", "которых", "кто", "кто-то", "куда",
    "ладно", "лишь", "любая", "любое", "любой", "любые", "мало", "меньше", "мимо", "много", "мог", "могла",
    "могли", "могу", "могут", "можем", "может", "можете", "можно", "наверно", "наверное", "надо", "наподобие",
    "например", "напротив", "насколько", "насчет", "насчёт", "не", "небось", "него", "ней", "нельзя",
    "немного", "несколько", "нет", "нею", "неё", "ни", "нибудь", "нигде", "никак", "никакая", "никакие",
    "никаких", "никакой", "никем", "никогда", "никого", "никому", "никто", "никуда", "ним", "ними",
    "ниоткуда", "них", "ничего", "ничем", "ничему", "ничто", "нужно", "ок", "окей", "около", "опять",
    "откуда", "отчего", "очень", "поверх", "пожалуйста", "позади", "помимо", "поперек", "поперёк", "посреди",
    "посредством", "потом", "похоже", "почему", "почти", "просто", "равно", "сам", "сама", "сами", "самим",
    "самих", "само", "самого", "самой", "свое", "своего", "своей", "свои", "своим", "своих", "свой", "свою",
    "своя", "своё", "сейчас", "сквозь", "сколько", "снова", "собственно", "совсем", "согласно", "спасибо",
    "сразу", "среди", "стал", "стала", "стали", "стало", "та", "такая", "такие", "таким", "таких", "такого",
    "такое", "такой", "такому", "такую", "те", "тем", "теми", "теперь", "тех", "типа", "тогда", "того", "той",
    "только", "том", "тому", "тот", "ту", "уж", "чего", "чему", "что-то", "чём", "этим", "этими", "этих",
    "этого", "этой", "этом", "этому", "эту",
  };
  // clang-format on
  return words;
}

struct Rule {
  std::string_view label;
  Regex pattern;
};

const std::vector<Rule>& rules() {
  static const std::vector<Rule> list = {
      {"fenced_code", Regex(R"((?ms)^[ \t]*(`{3,}|~{3,})[^\n]*\n.*?(?:^[ \t]*\1[ \t]*$|\Z))")},
      {"inline_code", Regex(R"((`+)([^`\n]*?)\1)")},
      {"markdown_destination", Regex(R"((?<=\])\((?:<[^>\n]*>|[^)\n]*)\))")},
      {"angle_path_url", Regex(R"(<(?:https?://|file://|/|~/|[A-Za-z]:[\\/])[^>\n]*>)")},
      {"quoted_path", Regex(R"((["'])(?:/|~/|[A-Za-z]:[\\/]|\\\\)[^\n]*?\1)")},
      {"url", Regex(R"(\b(?:https?|file|ssh|app)://[^\s<>"\x27`)\]]+)")},
      {"absolute_path",
       Regex(R"((?<![\w])(?:~?/|[A-Za-z]:[\\/]|\\\\)(?:[^\n/\\<>"'`(){}\[\];,!?]+[\\/])*[^\s<>"'`(){}\[\];,!?]+)")},
  };
  return list;
}

// ---- relative_file by hand ----
//
// REL_FILE read closely: a match starts at a character not preceded by a word character and
// spans names of [\w.-] ("runs", taken whole, since a folder name must be followed by a slash)
// joined by single slashes or backslashes; the file name is a later run of that chain, ending
// in a dot and an extension that is a whole word. A backtracking engine first takes every
// folder of the chain and then gives them back one by one, so it prefers the farthest run
// that holds such a file name and, inside it, the rightmost dot (its greedy [\w.-]+); that
// choice depends only on the run the match starts in, which is what makes one pass enough.

constexpr std::array<std::u32string_view, 18> EXTENSIONS = {U"py",   U"json", U"jsonl", U"md", U"txt", U"html",
                                                            U"sh",   U"log",  U"zip",   U"gz", U"exe", U"db",
                                                            U"yaml", U"yml",  U"toml",  U"js", U"ts",  U"css"};

bool is_run_char(char32_t c) { return c == U'.' || c == U'-' || base::text::is_word(c); }
bool is_slash(char32_t c) { return c == U'/' || c == U'\\'; }

// A letter of an extension as the caseless match compares it: ASCII either case, and the
// other characters whose case relates them to one (long s; dotted capital I and dotless i).
char32_t folded(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
  if (c == 0x17F) return U's';
  if (c == 0x130 || c == 0x131) return U'i';
  return c;
}

bool is_extension(std::u32string_view word) {
  if (word.size() > 5) return false;
  for (const std::u32string_view ext : EXTENSIONS) {
    if (ext.size() != word.size()) continue;
    bool is_same = true;
    for (std::size_t i = 0; i < ext.size() && is_same; ++i) is_same = folded(word[i]) == ext[i];
    if (is_same) return true;
  }
  return false;
}

std::vector<Span> relative_file_spans(std::u32string_view text) {
  const std::size_t n = text.size();
  std::vector<bool> is_word(n);
  for (std::size_t i = 0; i < n; ++i) is_word[i] = base::text::is_word(text[i]);

  struct Run {
    std::size_t start, end;
    std::size_t file_end;  // end of the match when the file name is in this run; 0: none
    std::size_t far_end;   // end of a match that starts in this run; 0: none
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < n;) {
    if (!is_run_char(text[i])) {
      ++i;
      continue;
    }
    Run run{i, i, 0, 0};
    while (run.end < n && is_run_char(text[run.end])) ++run.end;
    // The rightmost dot with something before it in the run and an extension after it.
    for (std::size_t d = run.end; d-- > run.start + 1;) {
      if (text[d] != U'.') continue;
      // The word after the dot, looked at no further than the longest extension and one more.
      std::size_t stop = d + 1;
      while (stop < run.end && stop - d <= 6 && is_word[stop]) ++stop;
      if (stop > d + 1 && (stop == n || !is_word[stop]) && is_extension(text.substr(d + 1, stop - d - 1))) {
        run.file_end = stop;
        break;
      }
    }
    runs.push_back(run);
    i = run.end;
  }
  for (std::size_t k = runs.size(); k-- > 0;) {
    const bool is_joined =
        k + 1 < runs.size() && runs[k].end < n && is_slash(text[runs[k].end]) && runs[k + 1].start == runs[k].end + 1;
    if (is_joined) runs[k].far_end = runs[k + 1].far_end != 0 ? runs[k + 1].far_end : runs[k + 1].file_end;
  }

  std::vector<Span> out;
  std::size_t pos = 0;
  for (const Run& run : runs) {
    if (run.end <= pos || run.far_end == 0) continue;
    std::size_t p = std::max(pos, run.start);
    while (p < run.end && p > 0 && is_word[p - 1]) ++p;
    if (p == run.end) continue;
    out.push_back({p, run.far_end});
    pos = run.far_end;
  }
  return out;
}

// The text with each relative_file place replaced by line feeds, one per code point; `count`
// gets the number of places.
std::string masked_relative_files(const std::string& text, std::size_t& count) {
  std::u32string points = base::text::decode_code_points(text, base::text::Errors::replace);
  const std::vector<Span> spans = relative_file_spans(points);
  count = spans.size();
  if (spans.empty()) return text;
  for (const Span& span : spans) std::fill(points.begin() + span.a, points.begin() + span.b, U'\n');
  return base::text::encode_utf8(points);
}

const Regex& sentence() {
  static const Regex pattern(R"([^.!?;\n]+)");
  return pattern;
}

const Regex& word() {
  static const Regex pattern(R"([^\W_]+)");
  return pattern;
}

// The text as valid UTF-8 with the same number of code points: an encoded lone surrogate
// (three bytes, one code point) becomes U+FFFD, other faults U+FFFD as a decoder gives them.
std::string matchable(std::string_view text) {
  if (base::text::is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0xED && i + 2 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0xA0 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80) {
      out += base::text::REPLACEMENT_CHARACTER;
      i += 2;
    } else {
      out += text[i];
    }
  }
  return base::text::decode_utf8(out, base::text::Errors::replace);
}

bool is_all_letters(std::string_view lowered) {
  for (const char32_t c : base::text::decode_code_points(lowered, base::text::Errors::replace)) {
    if (!base::text::is_alpha(c)) return false;
  }
  return true;
}

}  // namespace

bool is_stop_word(std::string_view word) { return stop_words().contains(word); }

Masked mask_technical(std::string_view text) {
  Masked result{matchable(text), {}};
  for (const Rule& rule : rules()) {
    std::size_t count = 0;
    const Subject subject(result.text);
    std::string next = rule.pattern.sub(
        [&](const base::regex::Match& m) {
          ++count;
          return std::string(static_cast<std::size_t>(m.code_point_end() - m.code_point_start()), '\n');
        },
        subject);
    if (count > 0) {
      result.counts.emplace_back(std::string(rule.label), count);
      result.text = std::move(next);
    }
  }
  std::size_t count = 0;
  std::string next = masked_relative_files(result.text, count);
  if (count > 0) {
    result.counts.emplace_back(std::string(RULE_LABELS.back()), count);
    result.text = std::move(next);
  }
  return result;
}

std::vector<Span> relative_files(std::string_view text) {
  return relative_file_spans(base::text::decode_code_points(text, base::text::Errors::replace));
}

std::vector<Gram> grams(std::string_view text) {
  const std::string masked = mask_technical(text).text;
  const Subject subject(masked);
  std::vector<Gram> out;
  std::unordered_set<std::string> known;
  for (const auto& sentence_match : sentence().finditer(subject)) {
    struct Kept {
      std::string word;
      std::size_t a, b;
    };
    std::vector<Kept> kept;
    for (const auto& w : word().finditer(subject, static_cast<std::size_t>(sentence_match.start()),
                                         static_cast<std::size_t>(sentence_match.end()))) {
      std::string lowered = base::text::lower(*w.group());
      if (!is_all_letters(lowered) || is_stop_word(lowered)) continue;
      kept.push_back({std::move(lowered), static_cast<std::size_t>(w.code_point_start()),
                      static_cast<std::size_t>(w.code_point_end())});
    }
    for (std::size_t i = 0; i + 2 < kept.size(); ++i) {
      std::string phrase = kept[i].word + " " + kept[i + 1].word + " " + kept[i + 2].word;
      if (known.insert(phrase).second) out.push_back({std::move(phrase), {kept[i].a, kept[i + 2].b}});
    }
  }
  return out;
}

}  // namespace maps::trigrams::trigram_words
