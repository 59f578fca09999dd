// core/hint/cues.cpp
#include "core/hint/cues.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/json.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/hint/hint_state.hpp"
#include "core/hint/question_terms.hpp"
#include "core/hint/states.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::hint {

namespace {

using base::regex::Regex;
using base::regex::Subject;

// Words that may open a question before the part that counts.
const WordSet FILLER = {"ok", "okay", "right", "well", "да", "ладно", "ну", "ок", "окей", "слушай", "так", "хорошо"};

// Linking words: a question that opens with one goes on from the reply.
const WordSet LINK = {"also", "and", "but", "so", "then", "а", "и"};

// Words that refer back to something said before.
// clang-format off
const WordSet BACK = {
    "aforementioned", "it", "mentioned", "them", "there", "they", "него", "нее", "ней", "нем",
    "неё", "ним", "ними", "них", "нём", "он", "она", "они", "оно", "оттуда", "там", "туда",
    "тут", "упомянутая", "упомянутого", "упомянутое", "упомянутой", "упомянутом",
    "упомянутому", "упомянутую", "упомянутые", "упомянутый", "упомянутым", "упомянутыми",
    "упомянутых",
};
// clang-format on

// Demonstratives and possessives.
const WordSet THAT = {"its", "that", "their", "these", "this", "those", "его",  "ее",   "её",   "их",
                      "эта", "эти",  "этим",  "этих",  "это",  "этого", "этой", "этом", "этот", "эту"};

// Closing marks after a word: ) ] } » " ' * ` ” ’
constexpr std::string_view CLOSING = ")]}\u00BB\"'*`\u201D\u2019";

const WordSet ADVERB = {
    "again",        "almost",    "already", "always",    "anymore",  "badly",    "completely", "finally",
    "fully",        "just",      "lately",  "now",       "often",    "properly", "quite",      "recently",
    "so",           "sometimes", "still",   "suddenly",  "today",    "too",      "totally",    "unexpectedly",
    "very",         "yesterday", "больше",  "вдруг",     "внезапно", "вообще",   "все",        "всегда",
    "всё",          "вчера",     "давно",   "иногда",    "наконец",  "недавно",  "неожиданно", "никогда",
    "окончательно", "опять",     "очень",   "полностью", "потом",    "почти",    "раньше",     "сегодня",
    "сейчас",       "сильно",    "слишком", "случайно",  "снова",    "совсем",   "так",        "теперь",
    "тогда",        "уже",       "часто",
};

const WordSet THING = {"one",   "ones",  "stuff", "thing", "things", "вещи", "вещь",
                       "вещью", "штука", "штуке", "штуки", "штукой", "штуку"};

// Prepositions and conjunctions: a demonstrative before one stands alone.
const WordSet JOINT = {
    "about", "after", "and",  "at",    "before", "but", "by",    "during", "for",   "from",  "if",  "in",  "into",
    "of",    "on",    "or",   "over",  "since",  "to",  "under", "until",  "when",  "with",  "без", "в",   "во",
    "для",   "до",    "если", "и",     "из",     "или", "к",     "ко",     "когда", "между", "на",  "над", "но",
    "о",     "об",    "от",   "перед", "по",     "под", "после", "при",    "про",   "с",     "со",  "у",   "через",
};

// Auxiliary and modal verbs.
const WordSet HELPER = {
    "can",    "could",  "did",    "do",     "does",   "get",   "gets",     "getting",    "got",        "had",
    "has",    "have",   "keep",   "keeps",  "kept",   "must",  "should",   "will",       "would",      "должен",
    "должна", "должно", "должны", "мог",    "могла",  "могли", "могло",    "могут",      "может",      "можно",
    "надо",   "начал",  "начала", "начали", "начало", "нужно", "придется", "продолжает", "продолжают", "стоит",
};

// Negations that cancel a change of subject or a request for feedback.
const WordSet DENIAL = {"don't", "dont", "never", "no", "not", "не", "нет"};

const WordSet THANKS = {
    "appreciate", "appreciated", "awesome",  "brilliant", "cheers", "cool",    "excellent",  "great",
    "nice",       "perfect",     "thank",    "thanks",    "thx",    "ty",      "благодарен", "благодарна",
    "благодарю",  "здорово",     "класс",    "красавчик", "круто",  "молодец", "огонь",      "отлично",
    "пасиб",      "пасибо",      "спасибки", "спасибо",   "спс",    "супер",   "умница",     "шикарно",
};

// The words that may stand beside thanks in a message that only thanks.
const WordSet BESIDE = {
    "a",       "again",  "all",      "bro",    "buddy",   "bye",       "day",     "done",     "for",     "good",
    "goodbye", "got",    "have",     "help",   "i",       "is",        "it",      "job",      "later",   "lot",
    "lots",    "man",    "many",     "mate",   "me",      "much",      "night",   "of",       "ok",      "okay",
    "really",  "see",    "so",       "that",   "the",     "this",      "today",   "tomorrow", "us",      "very",
    "was",     "well",   "work",     "you",    "your",    "большое",   "брат",    "бро",      "было",    "вам",
    "вот",     "все",    "встречи",  "вы",     "да",      "до",        "доброй",  "дорогая",  "дорогой", "друг",
    "дружище", "есть",   "за",       "завтра", "и",       "классный",  "крутая",  "крутой",   "лучшая",  "лучший",
    "меня",    "мне",    "мой",      "нам",    "нас",     "ночи",      "ну",      "огромное", "ок",      "окей",
    "он",      "она",    "они",      "очень",  "пока",    "помог",     "помогла", "помогли",  "помогло", "помощь",
    "понял",   "поняла", "понятно",  "принял", "принято", "просто",    "прям",    "прямо",    "работа",  "работу",
    "самая",   "самый",  "свидания", "связи",  "сегодня", "спокойной", "так",     "тебе",     "ты",      "хорошо",
    "чемпион", "что",    "это",      "ясно",
};

// The words that may follow "что" in a Russian message of thanks (спасибо, что помог).
const WordSet THAT_HELPED = {"вы", "есть", "он", "она", "они", "помог", "помогла", "помогли", "помогло", "ты"};

// "is" or "was" before one of these asks something (thanks, is it done).
const WordSet POINTS = {"it", "that", "this", "all"};
const WordSet ASK_VERBS = {"is", "was"};

// Bridge and negation words of the states reader, adverbs and helpers: the small words a
// demonstrative's qualifier may pass over. Made on first use, since the states' own sets
// live in another file and may not be made yet while this file's objects are.
const WordSet& passed() {
  static const WordSet words = [] {
    WordSet out(states::BRIDGE.begin(), states::BRIDGE.end());
    out.insert(states::NEGATION.begin(), states::NEGATION.end());
    out.insert(ADVERB.begin(), ADVERB.end());
    out.insert(HELPER.begin(), HELPER.end());
    return out;
  }();
  return words;
}

const Regex TURN(base::regex::ON_FIRST_USE,
                 "\\b(?:(?:друг|нов)(?:ая|ую|ой) тем[ауеы]\\b|(?:с|по)?мен\\w* тему\\b|не (?:по|в) тем[еу]\\b|"
                 "вне темы\\b|оф+топ\\b|(?:о|про) друг(?:ом|ое)(?=\\s*(?:[^\\w\\s]|\\Z))|отвлеч[ёе]мся\\b|"
                 "отвлекусь\\b|посторонн\\w* вопрос\\b|"
                 "(?:switch(?:ing)?|chang(?:e|ing)) (?:the |of )?(?:topics?|subjects?)\\b|"
                 "(?:new|different|another|separate|unrelated) (?:topic|subject)\\b|"
                 "on (?:another|a different|an unrelated|a separate) note\\b|unrelated question\\b|"
                 "unrelated(?=\\s*[^\\w\\s])|off[- ]topic\\b|digress(?:ion|ing)?\\b)");

// Farewells that need no thanks word; LATER stands in both places of the pattern.
constexpr std::string_view LATER =
    "до встречи|до связи|(?:доброй|спокойной) ночи|good night|see you(?: later| tomorrow)?";
const Regex BYE(base::regex::ON_FIRST_USE,
                "(?:(?:ну|ладно|все|давай|ок|окей|ok|okay) )*(?:пока(?: пока)?|до свидания|good ?bye|"
                "bye(?: bye)?|" +
                    std::string(LATER) + ")(?: (?:до завтра|" + std::string(LATER) + "))*\\Z");

const Regex FEEDBACK(base::regex::ON_FIRST_USE,
                     "\\b(?:оцен(?:и|ить|ите|им|ит|ят|ишь|ивай|ивайте|ивать)|evaluate|assess|review)\\b"
                     "[^.!?]{0,80}\\b(?:подсказ[а-яё]*|hints?|suggestions?)\\b");
const Regex CLAUSE(base::regex::ON_FIRST_USE, "[.!?,;:()\u2014\u2013]");
const Regex LETTERS(base::regex::ON_FIRST_USE, "[^\\W\\d_]+");

// Every "ё" made "е", as the word lists write them.
std::string plain_e(std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < word.size();) {
    if (word.substr(i).starts_with("ё")) {
      out += "е";
      i += std::string_view("ё").size();
    } else {
      out += word[i++];
    }
  }
  return out;
}

// The first states::READ characters lower-cased, white space runs made one space.
std::string flat_head(std::string_view text) {
  const std::string low = base::text::lower(base::text::first_code_points(text, states::READ));
  std::string out;
  for (const auto word : base::text::split_whitespace(low)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// A raw token closes a clause: its last mark, closing marks aside, ends a clause.
bool closes(std::string_view raw) {
  const std::string_view rest = base::text::rstrip(raw, CLOSING);
  if (rest.empty()) return true;
  const auto last = base::text::code_point_before(rest, rest.size()).value;
  return states::STOP.find(last) != std::u32string_view::npos;
}

// Whether the first `count` words (all of fewer) ask about a work state.
bool asks(const std::vector<std::string>& words, std::size_t count) {
  const auto end = words.begin() + static_cast<std::ptrdiff_t>(std::min(count, words.size()));
  return !states::asked(base::text::join({words.begin(), end}, " ")).empty();
}

// Whether the demonstrative at `at` points back: it stands alone in its clause (passing
// adverbs and one thing word), or the words after it ask about a work state.
bool demonstrative_points_back(const std::vector<std::pair<std::string, std::string_view>>& said, std::size_t at) {
  std::size_t n = at;
  bool has_thing = false;
  while (n + 1 < said.size() && !closes(said[n].second) &&
         (ADVERB.count(said[n + 1].first) || (!has_thing && THING.count(said[n + 1].first)))) {
    ++n;
    if (THING.count(said[n].first)) has_thing = true;
  }
  if (n + 1 == said.size() || closes(said[n].second) || JOINT.count(said[n + 1].first)) {
    return true;
  }
  std::vector<std::string> after;
  for (std::size_t k = n + 1; k < said.size() && k <= n + 2 + states::REACH; ++k) {
    after.push_back(plain_e(said[k].first));
  }
  std::size_t small = 0;
  while (small < std::min(after.size() - 1, states::REACH) && passed().count(after[small])) {
    ++small;
  }
  if (asks(after, small + 1)) return true;
  if (after.size() <= small + 1) return false;
  if (!states::asked(after[small + 1]).empty()) return false;
  return asks(after, small + 2);
}

// Whether `words[i]` makes a thanks ask something.
bool asks_something(const std::vector<std::string>& words, std::size_t i) {
  const std::string& next = i + 1 < words.size() ? words[i + 1] : std::string();
  if (words[i] == "что") return !THAT_HELPED.count(next);
  const std::string& before = i > 0 ? words[i - 1] : std::string();
  return ASK_VERBS.count(words[i]) && POINTS.count(next) && !POINTS.count(before);
}

// Up to START_LOG_WINDOW bytes from the end of `path`. Throws OsError.
std::string log_tail(const std::filesystem::path& path) {
  const platform::UniqueFd fd = platform::open_regular(path);
  const std::uint64_t size = platform::file_info(fd.get(), path).size_bytes;
  const std::uint64_t from = size > START_LOG_WINDOW ? size - START_LOG_WINDOW : 0;
  platform::seek_to(fd.get(), static_cast<std::int64_t>(from), path);
  std::string out(START_LOG_WINDOW, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const std::size_t n = platform::read_some(fd.get(), out.data() + got, out.size() - got, path);
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

// A field of a row equals the wanted text, or, for none, is missing or null.
bool is_same(const base::json::Value* field, std::optional<std::string_view> want) {
  if (!want) return field == nullptr || field->is_null();
  return field != nullptr && field->is_string() && field->as_string() == *want;
}

bool is_text(const base::json::Value* field, std::string_view want) {
  return field != nullptr && field->is_string() && field->as_string() == want;
}

enum class Verdict { undecided, decided };

// Walks one log window from its newest line; the deciding row of the chat fills `names`.
Verdict read_window(std::string_view window, std::optional<std::string_view> assistant, std::string_view session,
                    std::vector<std::string>& names) {
  const auto lines = base::text::split_line_ends(window);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!base::text::is_valid_utf8(*line)) continue;
    base::json::Value row;
    try {
      row = base::json::parse(*line);
    } catch (const base::json::Error&) {
      continue;  // a line cut by the window or caught half written
    }
    if (!row.is_object()) continue;
    if (!is_same(row.find("session"), session) || !is_same(row.find("assistant"), assistant)) {
      continue;
    }
    if (is_text(row.find("source"), "compact")) return Verdict::decided;
    if (is_text(row.find("source"), "startup") && is_text(row.find("result"), "spoke")) {
      const base::json::Value* shown = row.find("thread_names");
      if (shown != nullptr && shown->is_array()) {
        for (const auto& name : shown->as_array()) {
          if (names.size() == STARTUP_NAMES_MAX) break;
          if (name.is_string() && !name.as_string().empty()) names.push_back(name.as_string());
        }
      }
      return Verdict::decided;
    }
  }
  return Verdict::undecided;
}

}  // namespace

std::string _word(std::string_view raw) {
  const std::string_view edge = base::text::strip(raw, EDGE);
  if (base::text::length(edge) > 2) {
    const char32_t first = base::text::code_point_at(edge, 0).value;
    const auto last = base::text::code_point_before(edge, edge.size());
    const auto first_size = base::text::code_point_at(edge, 0).size_bytes;
    const std::u32string_view quotes = U"\u00AB\u00BB\"'`";
    if (quotes.find(first) != quotes.npos && quotes.find(last.value) != quotes.npos &&
        !base::text::islower(edge.substr(first_size, edge.size() - first_size - last.size_bytes))) {
      return base::text::lower(edge);
    }
  }
  return base::text::lower(base::text::strip(raw, STRIP));
}

bool points_back(std::string_view text) {
  const std::string readable = _readable(base::text::first_code_points(text, states::READ));
  std::vector<std::pair<std::string, std::string_view>> said;
  for (const auto raw : base::text::split_whitespace(readable)) {
    std::string word = _word(raw);
    if (!word.empty()) said.emplace_back(std::move(word), raw);
  }
  std::size_t first = 0;
  while (first < said.size() && FILLER.count(said[first].first)) ++first;
  said.erase(said.begin(), said.begin() + static_cast<std::ptrdiff_t>(first));
  if (said.empty()) return false;
  if (LINK.count(said.front().first)) return true;
  for (std::size_t at = 0; at < said.size(); ++at) {
    if (BACK.count(said[at].first)) return true;
    if (THAT.count(said[at].first) && demonstrative_points_back(said, at)) return true;
  }
  return false;
}

bool changes_subject(std::string_view text) {
  const std::string low = _readable(flat_head(text));
  const Subject subject(low);
  const auto turn = TURN.search(subject);
  if (!turn) return false;
  const auto before = base::text::split_whitespace(std::string_view(low).substr(0, turn->start()));
  return before.size() <= TURN_AT && (before.empty() || !DENIAL.count(before.back()));
}

bool only_thanks(std::string_view text) {
  if (text.find('?') != std::string_view::npos) return false;
  const std::string low = _readable(base::text::lower(base::text::first_code_points(text, states::READ)));
  const Subject subject(low);
  std::vector<std::string> words;
  for (const auto& m : LETTERS.finditer(subject)) words.push_back(plain_e(*m.group()));
  if (words.size() <= THANKS_MAX) {
    const std::string joined = base::text::join(words, " ");
    const Subject joined_subject(joined);
    if (BYE.match(joined_subject)) return true;
  }
  if (words.empty() || words.size() > THANKS_MAX) return false;
  bool has_thanks = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool is_thanks = THANKS.count(words[i]) > 0;
    has_thanks = has_thanks || is_thanks;
    if (!is_thanks && !BESIDE.count(words[i])) return false;
    if (asks_something(words, i)) return false;
  }
  return has_thanks;
}

bool hint_feedback(std::string_view text) {
  const std::string low = _readable(flat_head(text));
  const Subject subject(low);
  for (const auto& m : FEEDBACK.finditer(subject)) {
    const std::string_view lead = std::string_view(low).substr(0, m.start());
    const auto before = base::text::split_whitespace(lead);
    if (!before.empty() && DENIAL.count(base::text::strip(before.back(), STRIP))) continue;
    const Subject lead_subject(lead);
    const auto parts = CLAUSE.split(lead_subject);
    const auto clause = base::text::split_whitespace(parts.back().value_or(""));
    const std::size_t from = clause.size() > 3 ? clause.size() - 3 : 0;
    const bool is_denied =
        std::any_of(clause.begin() + static_cast<std::ptrdiff_t>(from), clause.end(),
                    [](std::string_view word) { return DENIAL.count(base::text::strip(word, STRIP)) > 0; });
    if (!is_denied) return true;
  }
  return false;
}

std::vector<std::string> _startup_names(const config::Config& cfg, std::optional<std::string_view> assistant,
                                        std::string_view session) {
  const std::filesystem::path folder = std::filesystem::path(cfg.data_dir) / "start";
  const std::string stored = _safe(session);  // the form the start log names chats by
  std::vector<std::string> names;
  for (const char* name : {"log.jsonl", "log.1.jsonl"}) {
    std::string window;
    try {
      window = log_tail(folder / name);
    } catch (const platform::OsError&) {
      continue;  // missing or unreadable: the older file may still tell
    }
    if (read_window(window, assistant, stored, names) == Verdict::decided) return names;
  }
  return names;
}

}  // namespace core::hint
