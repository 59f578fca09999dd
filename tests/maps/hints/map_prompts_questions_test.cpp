// The two question tests in English and Russian: every example they must tell apart, and the
// same answers as the literal patterns they stand for on random and long repeated questions.
#include "maps/hints/map_prompts_questions.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "maps/hints/map_prompts_cleaning.hpp"

namespace {

using base::json::Value;
namespace mp = maps::hints::map_prompts;

// A question with the answers of both tests, which are independent of each other: a prompt may ask
// to write, state a decision, do both or do neither.
struct Asked {
  std::string_view prompt;
  bool write;
  bool decision;
};

// Every example the tests must tell apart, with both answers.
TEST(MapPrompts, QuestionTestsTellRequestsAndDecisions) {
  // The object must follow the verb within six words: "map" is the sixth word after "add" in the
  // accepted case and the seventh in the refused one. A negation counts with up to two words
  // between, so "don't forget to write" is refused, while "не буду спорить с тобой, запиши"
  // passes. A word of delay counts before the verb or right after the object, but not between
  // them, which is why "запиши это потом в карту" is still a request.
  const Asked cases[] = {
      {"", false, false},
      {"   \n\t", false, false},
      {"запиши это решение в карту", true, false},
      {"save this in the fact map", true, false},
      {"обнови план", true, false},
      {"update the plan", false, false},
      {"в карту запиши", false, false},
      {"add one two three four five map", true, false},
      {"add one two three four five six map", false, false},
      {"не надо сейчас запиши в карту", false, false},
      {"Don't write this to the map", false, false},
      {"Please don't forget to write this in the map", false, false},
      {"не буду спорить с тобой, запиши в карту", true, false},
      {"Когда закончим, запиши в карту", false, false},
      {"запиши в карту потом", false, false},
      {"add this to the map, when the tests pass", false, false},
      {"запиши это потом в карту", true, false},
      {"запиши в карту?", true, false},
      {"Можешь записать в карту?", false, false},
      {"запиши «в карту»", true, false},
      {"«запиши в карту»", false, false},
      {"put \"add\" in the map", true, false},
      {"`log` to the map", false, false},
      {"`ad` write the map", true, false},
      {"<pasted_content>запиши в карту</pasted_content>", true, false},
      {"<pasted_content>we decided to drop it</pasted_content>", false, false},
      {"```\nзапиши в карту\n```", false, false},
      {"```\nwe decided to drop it\n```", false, false},
      {"Мы решили оставить индекс.", false, true},
      {"Мы решили оставить индекс?", false, false},
      {"Мы ещё не решили.", false, false},
      {"Если решили, пиши.", false, false},
      {"this is not a dead end", false, true},
      {"it didn't work", false, true},
      {"let's not do that", false, true},
      {"«мы решили»", false, false},
      {"\"we decided\" is what they said", false, false},
      {"he said « and then \"we decided\" ok", false, false},
      {"he said « and then we decided ok", false, true},
      {"Is it settled? We decided. Fine", false, true},
      {"WE DECIDED to keep it", false, true},
      {"ЗАПИШИ В КАРТУ", true, false},
      // verbs inside one word: the word's last one may reach a map word the others do not
      {"x,write,write a b c d e map", true, false},
      {"x,write,write a b c d e f map", false, false},
      {"не x,write,write map", false, false},
      // the shortest sentences that ask or decide, between other ones
      {"ok.add map", true, false},
      {"ok.add ma.p", false, false},
      {"ok;deadend", false, true},
      {"ok;deaden;d", false, false},
  };
  for (const Asked& c : cases) {
    // Names the prompt in the output of a failure, since all cases share the same two checks.
    SCOPED_TRACE(std::string(c.prompt));
    EXPECT_EQ(mp::asks_to_write(c.prompt), c.write);
    EXPECT_EQ(mp::says_decision(c.prompt), c.decision);
  }
}

// ---- The tests as first written: each step a search of the pattern over a text of its own ----
//
// The component reads words instead of running the engine at every position; over questions
// built at random from the words that matter, its answers must be these, always.

namespace literal {

using base::regex::Regex;
using base::regex::Subject;
constexpr auto I = base::regex::IGNORECASE;

// The hyphen is treated as part of a word on both sides, so "add-on" is no verb. The forms are
// commands and "let us" forms; an infinitive as in "Можешь записать" is not matched.
const Regex VERB(
    R"((?<![\w-])(запиши(?:те)?|запишем|впиши(?:те)?|впишем|внеси(?:те)?|внес[её]м|зафиксируй(?:те)?|зафиксируем|)"
    R"(занеси(?:те)?|занес[её]м|сохрани(?:те)?|сохраним|добавь(?:те)?|добавим|отметь(?:те)?|отметим|обнови(?:те)?|)"
    R"(обновим|record|save|add|note|write|put|log|update)(?![\w-]))",
    I);
// Latin "plan" counts only as "plan map", which is why "update the plan" is no request, while
// Russian "план" is enough alone.
const Regex OBJECT(
    R"((?<![\w-])(карт(?:а|ы|у|е|ой|ою|ам|ами|ах)?|атлас(?:а|е|у|ом)?|план(?:а|е|у|ы|ом|ов|ам|ах)?|)"
    R"(факт(?:а|ы|у|е|ом|ов|ам|ах)?|журнал(?:а|е|у|ом)?|maps?|atlas|fact\s+map|plan\s+map|journal)(?![\w-]))",
    I);
// Anchored at the end, as it is searched in the text before a verb. At most two words may stand
// between the negation and that end: "don't forget to" fits, and "не" followed by four words does
// not.
const Regex NOT(
    R"((?<![\w-])(не|не\s+надо|не\s+нужно|не\s+стоит|нельзя|don['’]?t|do\s+not|never|no\s+need\s+to)(?:\s+\S+){0,2}\s*$)",
    I);
// Meant for the text right after the object and matched from its first character. It allows one
// comma at most, so "map , when" is put off, and "map,, when" and "map whenever" are not.
const Regex THEN(
    R"(\s*,?\s*(когда|если|после\s+того|как\s+только|потом|позже|when|if|after|once|as\s+soon\s+as|later)(?![\w-]))",
    I);
// Searched anywhere in the sentence before a verb or a decision. The list differs from the one
// above: "someday", "eventually" and "в будущем" are only here, and "as soon as" is only there.
const Regex LATER(
    R"((?<![\w-])(когда|если|после\s+того|потом|позже|позднее|в\s+будущем|когда-нибудь|как\s+только|when|if|after|)"
    R"(later|once|someday|eventually)(?![\w-]))",
    I);
// Stems such as "тупик" take any ending, whereas most entries are whole forms. "dead end" may be
// written with a space, a hyphen or nothing between its halves.
const Regex DECIDED(
    R"((?<![\w-])(отказ(?:ались|ываемся|ался|алась|ываюсь)|отклон(?:яем|или|ил|ила|ено|ена|яется|яю)|не\s+будем|)"
    R"(отложим|откладываем|отложили|не\s+сработал\w*|не\s+помогл\w*|тупик\w*|решили|решено|принимаем|приняли|)"
    R"(выбираем|выбрали|больше\s+не\s+(?:делаем|используем|ставим|трогаем)|выводим|вывели|)"
    R"(we\s+(?:decided|rejected|chose|dropped|abandoned|gave\s+up)|we\s+won['’]t|we['’]ll\s+not|we\s+will\s+not|)"
    R"(let['’]?s\s+(?:not|drop|skip|postpone)|postpone|put\s+(?:it\s+|this\s+)?on\s+hold|ruled\s+out|)"
    R"(did\s+not\s+work|didn['’]t\s+work|did\s+not\s+help|didn['’]t\s+help|no\s+longer\s+(?:use|do|need)|)"
    R"(dead[\s-]?end)(?![\w-]))",
    I);
// Has to stand directly before the decision. "ещё не решили" is taken back, but in "not a dead
// end" the article lies between, so the decision stands.
const Regex DECIDED_NOT(R"((?<![\w-])(не|ещё\s+не|еще\s+не|пока\s+не|not|never)\s*$)", I);
// Takes a run of marks as one cut and drops them, which suits the write test, as it has no need to
// know whether a sentence was a question.
const Regex MARKS(R"([.!?\n;]+)");

bool found(const Regex& pattern, const std::string& text) {
  const Subject subject(text);
  return pattern.search(subject).has_value();
}

// Cuts pasted blocks first and then blanks every quoted span, so what others said is not taken for
// the person's decision. Each remaining sentence is searched, and one decision that is neither
// negated nor put off is enough.
bool says_decision(const std::string& prompt) {
  if (base::text::strip(prompt).empty()) return false;
  const std::string text = mp::_unquoted(mp::_unpasted(prompt), [](std::string_view) { return std::string(" "); });
  // Starts with one empty sentence so that `back()` is valid from the first character on.
  std::vector<std::string> sentences{""};
  // Going byte by byte is fine in UTF-8, as no byte of a longer character equals one of these
  // ASCII marks. Each mark stays with its sentence: "Is it settled? We decided. Fine" gives "Is it
  // settled?", " We decided." and " Fine".
  for (const char c : text) {
    sentences.back() += c;
    if (c == '.' || c == '!' || c == '?' || c == '\n' || c == ';') sentences.emplace_back();
  }
  for (const std::string& sentence : sentences) {
    const std::string_view trimmed = base::text::rstrip(sentence);
    // A sentence that ends in a question mark asks about a decision and does not state one. The
    // sentences after it are still read.
    if (!trimmed.empty() && trimmed.back() == '?') continue;
    const Subject subject(sentence);
    // One decision taken back does not end the search. In "not we decided we decided" the first is
    // negated, but the second has other words between it and "not", so it counts.
    for (const auto& m : DECIDED.finditer(subject)) {
      const std::string before = sentence.substr(0, static_cast<std::size_t>(m.start()));
      // The negation must touch the decision, while a word such as "if" blocks all decisions that
      // follow it in the sentence.
      if (found(DECIDED_NOT, before) || found(LATER, before)) continue;
      return true;
    }
  }
  return false;
}

// Unlike the decision test, this one leaves pasted blocks in, so a request inside one counts. It
// looks for a verb with an object soon after it, and then for anything before or after that takes
// the request back.
bool asks_to_write(const std::string& prompt) {
  if (base::text::strip(prompt).empty()) return false;
  // A quoted span with a verb in it is blanked as someone's words. Without one it keeps its text,
  // so «в карту» can still serve as the object of a verb outside.
  const std::string text = mp::_unquoted(prompt, [](std::string_view span) {
    if (found(VERB, std::string(span))) return std::string(" ");
    // The quote marks are cut off by code point because they differ in size: a backtick is one
    // byte, « is two and “ is three. The spaces put in their place keep the inner words apart from
    // their neighbours.
    const std::size_t first = base::text::code_point_at(span, 0).size_bytes;
    const std::size_t last = base::text::code_point_before(span, span.size()).size_bytes;
    return " " + std::string(span.substr(first, span.size() - first - last)) + " ";
  });
  const Subject whole(text);
  for (const auto& piece : MARKS.split(whole)) {
    if (!piece) continue;
    const std::string sentence(*piece);
    const Subject subject(sentence);
    // Each verb is tried with its own six words. In "x,write,write a b c d e map" the first verb
    // counts ",write" as a word and misses the map, and the second reaches it as its sixth.
    for (const auto& verb : VERB.finditer(subject)) {
      const std::string after = sentence.substr(static_cast<std::size_t>(verb.end()));
      const auto words = base::text::split_whitespace(after);
      std::string joined;
      // Joins up to six words with single spaces. Text glued to the verb counts as a word, so in
      // "write,x x x x x map" the map is the sixth and is still found.
      for (std::size_t i = 0; i < words.size() && i < 6; ++i) joined += (i ? " " : "") + std::string(words[i]);
      if (!found(OBJECT, joined)) continue;
      const std::string before = sentence.substr(0, static_cast<std::size_t>(verb.start()));
      // Either one drops this verb alone; the next verb in the sentence gets its own check.
      if (found(NOT, before) || found(LATER, before)) continue;
      const Subject rest(after);
      // The object is searched again in the unjoined text, because the tail must be cut at offsets
      // that belong to it. Only the first object is looked at: in "write the map and map later"
      // the tail starts with "and", so the request stands.
      if (const auto object = OBJECT.search(rest)) {
        const std::string tail = after.substr(static_cast<std::size_t>(object->end()));
        const Subject tail_subject(tail);
        // `match` looks at the start of the tail only, so a word of delay further on does not take
        // the request back.
        if (THEN.match(tail_subject)) continue;
      }
      return true;
    }
  }
  return false;
}

}  // namespace literal

TEST(MapPrompts, AnswersAsTheLiteralTestsOnRandomQuestions) {
  // Besides the words of the patterns, the list has near misses such as "add-on", "map2", "_map"
  // and "карта-", one with a long s, and single quote marks, sentence marks and paste tags that
  // may or may not find a partner.
  const std::vector<std::string> words = {
      "запиши",
      "ЗАПИШИ",
      "в",
      "карту",
      "карта-",
      "атлас",
      "журнал",
      "план",
      "факт",
      "не",
      "надо",
      "нужно",
      "нельзя",
      "ещё",
      "пока",
      "решили",
      "решено",
      "тупиковый",
      "тупик",
      "не будем",
      "больше",
      "делаем",
      "потом",
      "когда",
      "когда-нибудь",
      "если",
      "после",
      "того",
      "как",
      "только",
      "будущем",
      "we",
      "decided",
      "won't",
      "we'll",
      "not",
      "will",
      "let's",
      "lets",
      "drop",
      "don't",
      "dont",
      "don’t",
      "do",
      "never",
      "no",
      "need",
      "to",
      "longer",
      "use",
      "write",
      "add",
      "add-on",
      "update",
      "save",
      "note",
      "put",
      "it",
      "on",
      "hold",
      "the",
      "map",
      "Map",
      "maps",
      "fact",
      "plan",
      "dead",
      "end",
      "dead-end",
      "deadend",
      "did",
      "didn't",
      "work",
      "help",
      "postpone",
      "ruled",
      "out",
      "if",
      "later",
      "once",
      "when",
      "x",
      "-",
      ",",
      ".",
      "?",
      ";",
      "\n",
      "«",
      "»",
      "\"",
      "`",
      "“",
      "”",
      "<pasted_content>",
      "</pasted_content>",
      "ſave",
      "_map",
      "map2",
      "ё",
  };
  // The plain space stands three times to make it the most frequent gap. The empty gap glues words
  // together, and the no-break space checks that both sides agree on what whitespace is.
  const std::vector<std::string> gaps = {" ", " ", " ", "", "  ", "\t", "\u00a0"};
  // A fixed start gives the same sequence of numbers in every run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  const auto next = [&](std::size_t n) {
    // The unsigned arithmetic wraps at 32 bits by definition. The low eight bits are shifted out
    // before use, because the low bits of such a generator repeat after short periods. `n` must
    // not be zero.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::size_t>((seed >> 8) % n);
  };
  for (int round = 0; round < 4000; ++round) {
    std::string prompt;
    // One to fourteen pieces, long enough for an object to fall both inside and outside the six
    // words after a verb.
    const std::size_t count = 1 + next(14);
    for (std::size_t i = 0; i < count; ++i) prompt += words[next(words.size())] + gaps[next(gaps.size())];
    SCOPED_TRACE(prompt);
    // Stops at the first difference, and the trace above shows the prompt that caused it.
    ASSERT_EQ(mp::asks_to_write(prompt), literal::asks_to_write(prompt));
    ASSERT_EQ(mp::says_decision(prompt), literal::says_decision(prompt));
  }
}

// The long shapes that make a careless reading slow, at sizes the literal tests can answer:
// a piece repeated, then an ending that may complete or take back what the pieces began.
TEST(MapPrompts, AnswersAsTheLiteralTestsOnRepeatedShapes) {
  // Each pair is a start used once and a piece that is repeated. Several pieces sit on a boundary,
  // such as five and six words between "write" and "map", with and without a comma glued to the
  // verb. One start opens two quotes that never close.
  const std::vector<std::pair<std::string, std::string>> shapes = {
      {"", "The build runs on every push and the report lands in the channel after the tests. "},
      {"", "if we decided "},
      {"", "not we decided "},
      {"", "add note write put log update save record "},
      {"", "please add "},
      {"", "don't write it to the map "},
      {"", "we decided" + std::string(40, ' ')},
      {"« \u201C ", "`a` \"b\" we decided "},
      {"", "<pasted_content>we decided</pasted_content> "},
      {"", "Когда закончим, запиши в карту, мы ещё не решили "},
      {"", "com."},
      {"", "write x x x x x map "},
      {"", "write x x x x x x map "},
      {"", "write,x x x x x map "},
      {"", "write,x x x x x x map "},
      {"", "x write "},
      {"", "не надо "},
      {"", "do not "},
      {"", "write,"},
      {"", "не write,write,"},
      {"", "don't x,write,"},
      {"", "x,write "},
      {"", "не a,write b,write c,write "},
      {"", "fact write plan "},
  };
  // Some endings complete a request, as " map" does, and some also put it off, as " map, when
  // done" does. Others only look like a delay: "whenever", "once-", "as soon" and "soon-as" must
  // leave the request standing.
  const std::vector<std::string> endings = {
      "",
      " map",
      " в карту",
      " the map later",
      " map, when done",
      " map ,when",
      " map , when",
      " map,, when",
      " map whenever",
      " map once-",
      " map as soon as",
      " map as  soon\tas done",
      " map as soon",
      " map as soon-as",
      " карту, как только",
      " карту после того",
      " карту после-того",
      " карту ПОТОМ",
      "?",
      " we decided",
      " не решили",
      "\n",
  };
  for (const auto& [head, piece] : shapes) {
    // Up to twelve repeats of 24 pieces with 22 endings make 6336 prompts, each short enough for
    // the slower literal tests.
    for (int times = 1; times <= 12; ++times) {
      std::string body = head;
      for (int i = 0; i < times; ++i) body += piece;
      for (const std::string& ending : endings) {
        const std::string prompt = body + ending;
        SCOPED_TRACE(prompt);
        ASSERT_EQ(mp::asks_to_write(prompt), literal::asks_to_write(prompt));
        ASSERT_EQ(mp::says_decision(prompt), literal::says_decision(prompt));
      }
    }
  }
}

TEST(MapPrompts, OnlyATextCanBeAQuestion) {
  // Null, a number, a boolean, an array and an object all have to answer no instead of throwing,
  // so a caller may pass a prompt of any JSON type.
  for (const Value& v : {Value(), Value(12), Value(true), Value::array(), Value::object()}) {
    EXPECT_FALSE(mp::asks_to_write(v));
    EXPECT_FALSE(mp::says_decision(v));
  }
  EXPECT_TRUE(mp::asks_to_write(Value("запиши в карту")));
  EXPECT_TRUE(mp::says_decision(Value("мы решили")));
}

// A lone surrogate from a JSON escape must not make the tests fail or throw.
TEST(MapPrompts, LoneSurrogateInAQuestionIsReadAround) {
  // The raw string keeps the escape for the JSON parser to read. The semicolon parts the decision
  // from the request, so the write test has to get past the surrogate and the whole first
  // sentence.
  const Value prompt = base::json::parse(R"("\ud800 we decided to drop it; save it to the map")");
  EXPECT_TRUE(mp::says_decision(prompt));
  EXPECT_TRUE(mp::asks_to_write(prompt));
}

}  // namespace
