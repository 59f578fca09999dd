// The map component's entry: the two question tests in English and Russian, the cleaning of
// pasted blocks and quoted spans they use, the write-request line with its project, review and
// native-map parts, the word-match door and the dispatchers by name.
#include "maps/map_prompts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "core/config/command_text.hpp"
#include "support/temp_folder.hpp"

namespace {

using base::json::Value;
namespace mp = maps::map_prompts;

// One prompt with the answers of both tests, since the same words may satisfy one and not the
// other.
struct Asked {
  std::string_view prompt;
  bool write;
  bool decision;
};

// Every example the tests must tell apart, with both answers.
TEST(MapPrompts, QuestionTestsTellRequestsAndDecisions) {
  // The map word must be among the six words after the verb: "one two three four five map" fits,
  // one more word doesn't. A negation counts with up to two words before the verb, so "не надо
  // сейчас запиши" is refused and "не буду спорить с тобой, запиши" is not. A word for later
  // counts before the verb or right after the map word, not between them. Pasted text is cut out
  // for decisions only, so a pasted request still asks. A question mark cancels a decision but not
  // a request.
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

// A hyphen counts as part of the word on both sides, so "add-on" holds no verb. The infinitive
// "записать" is not listed, which is why "Можешь записать в карту?" is no request.
const Regex VERB(
    R"((?<![\w-])(запиши(?:те)?|запишем|впиши(?:те)?|впишем|внеси(?:те)?|внес[её]м|зафиксируй(?:те)?|зафиксируем|)"
    R"(занеси(?:те)?|занес[её]м|сохрани(?:те)?|сохраним|добавь(?:те)?|добавим|отметь(?:те)?|отметим|обнови(?:те)?|)"
    R"(обновим|record|save|add|note|write|put|log|update)(?![\w-]))",
    I);
const Regex OBJECT(
    R"((?<![\w-])(карт(?:а|ы|у|е|ой|ою|ам|ами|ах)?|атлас(?:а|е|у|ом)?|план(?:а|е|у|ы|ом|ов|ам|ах)?|)"
    R"(факт(?:а|ы|у|е|ом|ов|ам|ах)?|журнал(?:а|е|у|ом)?|maps?|atlas|fact\s+map|plan\s+map|journal)(?![\w-]))",
    I);
// Anchored to the end of its text, so it must be given only what stands before the verb. After the
// negation it allows at most two more words: "don't forget to" still reaches "write".
const Regex NOT(
    R"((?<![\w-])(не|не\s+надо|не\s+нужно|не\s+стоит|нельзя|don['’]?t|do\s+not|never|no\s+need\s+to)(?:\s+\S+){0,2}\s*$)",
    I);
// Meant for match() at the start of the text after the map word. It lets one comma through, so ",
// when" is taken and ",, when" is not, and the closing lookahead keeps "whenever" and "once-" out.
const Regex THEN(
    R"(\s*,?\s*(когда|если|после\s+того|как\s+только|потом|позже|when|if|after|once|as\s+soon\s+as|later)(?![\w-]))",
    I);
// Searched anywhere before the verb or the decision, so a condition at the start of a sentence
// covers all that follows in it. For "когда-нибудь" the short "когда" fails on the hyphen, and the
// longer alternative then matches.
const Regex LATER(
    R"((?<![\w-])(когда|если|после\s+того|потом|позже|позднее|в\s+будущем|когда-нибудь|как\s+только|when|if|after|)"
    R"(later|once|someday|eventually)(?![\w-]))",
    I);
// Phrases such as "не будем", "let's not" and "didn't work" carry their negation inside the match.
// They are decisions in themselves and are not cancelled by the check for a negation in front.
const Regex DECIDED(
    R"((?<![\w-])(отказ(?:ались|ываемся|ался|алась|ываюсь)|отклон(?:яем|или|ил|ила|ено|ена|яется|яю)|не\s+будем|)"
    R"(отложим|откладываем|отложили|не\s+сработал\w*|не\s+помогл\w*|тупик\w*|решили|решено|принимаем|приняли|)"
    R"(выбираем|выбрали|больше\s+не\s+(?:делаем|используем|ставим|трогаем)|выводим|вывели|)"
    R"(we\s+(?:decided|rejected|chose|dropped|abandoned|gave\s+up)|we\s+won['’]t|we['’]ll\s+not|we\s+will\s+not|)"
    R"(let['’]?s\s+(?:not|drop|skip|postpone)|postpone|put\s+(?:it\s+|this\s+)?on\s+hold|ruled\s+out|)"
    R"(did\s+not\s+work|didn['’]t\s+work|did\s+not\s+help|didn['’]t\s+help|no\s+longer\s+(?:use|do|need)|)"
    R"(dead[\s-]?end)(?![\w-]))",
    I);
// The negation has to stand directly before the decision. "мы ещё не решили" is cancelled, while
// in "this is not a dead end" the word "a" stands between and the decision counts.
const Regex DECIDED_NOT(R"((?<![\w-])(не|ещё\s+не|еще\s+не|пока\s+не|not|never)\s*$)", I);
// Splitting on this drops the marks, so the write test can't know that a sentence ended with "?";
// the decision test cuts its sentences by hand to keep them.
const Regex MARKS(R"([.!?\n;]+)");

// Makes a subject of just this text, so "$" and the lookbehinds see its own ends and not the
// sentence it was cut from.
bool found(const Regex& pattern, const std::string& text) {
  const Subject subject(text);
  return pattern.search(subject).has_value();
}

bool says_decision(const std::string& prompt) {
  if (base::text::strip(prompt).empty()) return false;
  // Pasted blocks go first, then quoted spans, and each span becomes a space so that the words on
  // its two sides don't grow together.
  const std::string text = mp::_unquoted(mp::_unpasted(prompt), [](std::string_view) { return std::string(" "); });
  std::vector<std::string> sentences{""};
  // Going byte by byte is enough: the marks are ASCII, and no byte of a longer UTF-8 character
  // equals one. Each mark stays at the end of its sentence.
  for (const char c : text) {
    sentences.back() += c;
    if (c == '.' || c == '!' || c == '?' || c == '\n' || c == ';') sentences.emplace_back();
  }
  for (const std::string& sentence : sentences) {
    const std::string_view trimmed = base::text::rstrip(sentence);
    // Skips only the sentence that ends with "?": in "Is it settled? We decided. Fine" the second
    // one still counts. The test for empty must come first, as back() on an empty view is
    // undefined.
    if (!trimmed.empty() && trimmed.back() == '?') continue;
    const Subject subject(sentence);
    for (const auto& m : DECIDED.finditer(subject)) {
      const std::string before = sentence.substr(0, static_cast<std::size_t>(m.start()));
      // Goes on to the next match instead of giving up: in "не решили, отложим" the first match is
      // negated and the second is a decision.
      if (found(DECIDED_NOT, before) || found(LATER, before)) continue;
      return true;
    }
  }
  return false;
}

bool asks_to_write(const std::string& prompt) {
  if (base::text::strip(prompt).empty()) return false;
  // A quoted span with a verb in it is someone else's request and becomes a space. Any other span
  // loses only its marks, so "запиши «в карту»" still finds its map word.
  const std::string text = mp::_unquoted(prompt, [](std::string_view span) {
    if (found(VERB, std::string(span))) return std::string(" ");
    // The marks differ in size: "`" takes one byte, "«" two and "“" three. The cut therefore
    // measures the first and the last code point instead of dropping a fixed number of bytes.
    const std::size_t first = base::text::code_point_at(span, 0).size_bytes;
    const std::size_t last = base::text::code_point_before(span, span.size()).size_bytes;
    return " " + std::string(span.substr(first, span.size() - first - last)) + " ";
  });
  const Subject whole(text);
  for (const auto& piece : MARKS.split(whole)) {
    if (!piece) continue;
    const std::string sentence(*piece);
    const Subject subject(sentence);
    for (const auto& verb : VERB.finditer(subject)) {
      const std::string after = sentence.substr(static_cast<std::size_t>(verb.end()));
      const auto words = base::text::split_whitespace(after);
      std::string joined;
      // Words are split at whitespace only, so punctuation sticks to them. In "x,write,write a b c
      // d e map" the first verb is followed by ",write" as word one, which makes "map" the
      // seventh; from the second verb "map" is the sixth and is found.
      for (std::size_t i = 0; i < words.size() && i < 6; ++i) joined += (i ? " " : "") + std::string(words[i]);
      if (!found(OBJECT, joined)) continue;
      const std::string before = sentence.substr(0, static_cast<std::size_t>(verb.start()));
      // A refusal holds for this verb only; a later verb of the sentence has its own text before
      // it and may still pass.
      if (found(NOT, before) || found(LATER, before)) continue;
      const Subject rest(after);
      // The map word is looked up again in the uncut text, because offsets in the joined words
      // don't fit it. The tail must be the real rest of the sentence, commas and spacing included:
      // "add this to the map, when the tests pass" leaves ", when the tests pass", which is
      // refused.
      if (const auto object = OBJECT.search(rest)) {
        const std::string tail = after.substr(static_cast<std::size_t>(object->end()));
        const Subject tail_subject(tail);
        if (THEN.match(tail_subject)) continue;
      }
      return true;
    }
  }
  return false;
}

}  // namespace literal

TEST(MapPrompts, AnswersAsTheLiteralTestsOnRandomQuestions) {
  // Beside whole words the list holds near misses for the word borders, such as "add-on",
  // "карта-", "_map" and "map2", and "ſave", whose first letter equals "s" only when case is
  // ignored. Quote marks and paste tags are single pieces, so spans open, close and stay open at
  // random.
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
  // A plain space is three of the seven choices, to keep most words apart. The empty gap joins
  // neighbours, so "dead" and "end" may become "deadend", and the no-break space checks that both
  // sides agree on what whitespace is.
  const std::vector<std::string> gaps = {" ", " ", " ", "", "  ", "\t", "\u00a0"};
  // A fixed start keeps the prompts the same from run to run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  const auto next = [&](std::size_t n) {
    // Unsigned arithmetic wraps at 32 bits by definition, so the overflow is part of the
    // generator. The low bits of such a sequence repeat after short cycles, which is why eight of
    // them are dropped before the remainder is taken. A call needs a non-zero n.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::size_t>((seed >> 8) % n);
  };
  for (int round = 0; round < 4000; ++round) {
    std::string prompt;
    const std::size_t count = 1 + next(14);
    for (std::size_t i = 0; i < count; ++i) prompt += words[next(words.size())] + gaps[next(gaps.size())];
    SCOPED_TRACE(prompt);
    // Stops at the first difference; the trace above prints the prompt that caused it.
    ASSERT_EQ(mp::asks_to_write(prompt), literal::asks_to_write(prompt));
    ASSERT_EQ(mp::says_decision(prompt), literal::says_decision(prompt));
  }
}

// The long shapes that make a careless reading slow, at sizes the literal tests can answer:
// a piece repeated, then an ending that may complete or take back what the pieces began.
TEST(MapPrompts, AnswersAsTheLiteralTestsOnRepeatedShapes) {
  // The first string is put once at the front, the second is repeated after it. Several pairs
  // differ by one word around the limit of six: in "write,x x x x x map " the map word is the
  // sixth after the verb, with one more x the seventh.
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
  // Many of these are near misses of the words for later: "as soon" without its last "as",
  // "soon-as" and "после-того" with a hyphen where whitespace is needed, two commas instead of
  // one. Others supply the map word or the decision that the repeated piece lacks.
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
    // Starts at one copy and grows slowly, since the literal tests search each cut text anew and
    // would take too long on really large input.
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

// A prompt comes from JSON and may be of another type. Null, a number, a boolean, an array and an
// object are all answered with no; none of them is turned into text first.
TEST(MapPrompts, OnlyATextCanBeAQuestion) {
  for (const Value& v : {Value(), Value(12), Value(true), Value::array(), Value::object()}) {
    EXPECT_FALSE(mp::asks_to_write(v));
    EXPECT_FALSE(mp::says_decision(v));
  }
  EXPECT_TRUE(mp::asks_to_write(Value("запиши в карту")));
  EXPECT_TRUE(mp::says_decision(Value("мы решили")));
}

// A lone surrogate from a JSON escape must not make the tests fail or throw.
TEST(MapPrompts, LoneSurrogateInAQuestionIsReadAround) {
  // The escape stands for half of a surrogate pair, which is no valid character. The ";" makes two
  // sentences, so the decision is found right after the bad character and the request in the
  // second one.
  const Value prompt = base::json::parse(R"("\ud800 we decided to drop it; save it to the map")");
  EXPECT_TRUE(mp::says_decision(prompt));
  EXPECT_TRUE(mp::asks_to_write(prompt));
}

TEST(MapPrompts, PastedBlocksAreCutOut) {
  struct Case {
    std::string_view in, want;
  };
  // A block becomes one space, and the first closing tag ends it even if another block was opened
  // inside, so the second closing tag stays as text. A block never closed runs to the end, while
  // an opening tag without ">" is no tag. Names match without regard to case, "ſ" included. In
  // "</pasted_content </pasted_content>" the first part has no ">", and the block ends at the
  // second.
  const Case cases[] = {
      {"a<pasted_content id=1>x</pasted_content>b", "a b"},
      {"a<pasted_content x", "a<pasted_content x"},
      {"a<pasted_content>x and the rest", "a "},
      {"a<PASTED_CONTENT>x</Pasted_Content>b", "a b"},
      {"a<pasted_content>x<pasted_content>y</pasted_content>z</pasted_content>b", "a z</pasted_content>b"},
      {"one<pasted_content>x</pasted_content>two<pasted_content>y</pasted_content>three", "one two three"},
      {"a<paſted_content>x</PAſTED_CONTENT>b", "a b"},
      {"a<pasted-content>x</pasted_content>b", "a<pasted-content>x</pasted_content>b"},
      {"a<<pasted_contenT>x</pasted_content </pasted_content>b", "a< b"},
      {"a<pasted_conten>x</pasted_content>b<", "a<pasted_conten>x</pasted_content>b<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(mp::_unpasted(c.in), c.want);
  }
}

TEST(MapPrompts, QuotedSpansAreHandedToPut) {
  struct Case {
    std::string_view in, want;
  };
  // The callback gets the span with its marks. An opening mark without a partner stays as text and
  // doesn't hide later spans, and quotes inside a found span are not handed over on their own.
  // Three backticks are read as an empty pair and the start of another, so a callback must cope
  // with a span of two marks and nothing between.
  const Case cases[] = {
      {"a «b» c", "a [«b»] c"},
      {"say \" then «x» end", "say \" then [«x»] end"},
      {"«a \"b\" c» d", "[«a \"b\" c»] d"},
      {"“q” and `c` and \"s\"", "[“q”] and [`c`] and [\"s\"]"},
      {"```x```", "[``][`x`][``]"},
      {"it's «open", "it's «open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(mp::_unquoted(c.in, [](std::string_view span) { return "[" + std::string(span) + "]"; }), c.want);
  }
}

class WriteLine : public ::testing::Test {
 protected:
  platform_test::TempFolder folder;
  core::config::Config cfg;

  void SetUp() override {
    // The command is kept outside the fixture, so it is dropped both before and after each test;
    // otherwise one test's command would show up in the lines of the next.
    core::config::_forget_command();
    cfg.language = "en";
    cfg.data_dir = (folder.path() / "data").string();
  }
  void TearDown() override { core::config::_forget_command(); }

  // A project whose maps folder holds a maps file (`with_file`) or stays empty.
  void project(const std::string& id, bool with_file = true) {
    // The file's content holds no map data at all: for this line a project is available as soon as
    // its maps.html exists. With with_file false the folder is there and the project doesn't
    // count.
    core::config::Project p;
    p.id = id;
    p.name = id;
    p.maps_dir = (folder.path() / id).string();
    std::filesystem::create_directories(p.maps_dir);
    if (with_file) platform_test::write_text(std::filesystem::path(p.maps_dir) / "maps.html", "<html></html>");
    cfg.projects.push_back(p);
  }
  // The id is pasted into the JSON text unescaped, so it must hold no quote or backslash. It also
  // forms the tool's name and its command, "/opt/" plus the id.
  void source(const std::string& id) {
    cfg.map_sources.push_back(base::json::parse(R"({"id": ")" + id + R"(", "name": "Tool )" + id +
                                                R"(", "path": "/x", "format": "works", "command": ["/opt/)" + id +
                                                R"("]})"));
  }
  // Puts the prompt into an event, the form in which the entry expects it; tests for a malformed
  // event call the entry directly.
  std::optional<std::string> line(std::string_view prompt) {
    Value event = Value::object();
    event.set("prompt", std::string(prompt));
    return mp::write_request_line(event, cfg);
  }
};

// Both commands name one project, the first available, while the list after them names each
// available one.
constexpr std::string_view WRITE_EN =
    "Talvonix · the person seems to ask to write into the maps (Fact Map / Plan Map) now: do it by the rules of "
    "python3 -m talvonix fact manifest --project web · python3 -m talvonix plan manifest --project web (find the "
    "existing node first, --project), decisions by the rule DECISIONS (what, why, what instead), after the edit get "
    "-> check. If it is no request for now - skip this. Map projects: web, docs. Choose destinations by topic, not by "
    "cwd.";

TEST_F(WriteLine, RequestNamesTheFirstAvailableProjectAndListsAll) {
  // Comes first in the settings but has no maps file, so it must appear neither in the commands
  // nor in the list of projects.
  project("gone", false);
  project("web");
  project("docs");
  EXPECT_EQ(line("save this in the fact map"), std::string(WRITE_EN));
  EXPECT_EQ(line("what time is it"), std::nullopt);
  // A decision has its own text, which points to the Plan Map's rules only.
  EXPECT_EQ(line("we decided to drop it"),
            "Talvonix · a decision seems to be said (accepted, rejected, did not work, retired): if it changes the "
            "next choice, write it into the maps now, not at the review: what was decided, why, what instead - the "
            "rule DECISIONS: python3 -m talvonix plan manifest --project web. No decision or already written - skip "
            "this. Map projects: web, docs. Choose destinations by topic, not by cwd.");
  // A question that does both gets the write text.
  EXPECT_EQ(line("we decided: save this in the fact map"), std::string(WRITE_EN));
}

TEST_F(WriteLine, ReviewSentenceOnlyForARequestWithTheReviewOn) {
  project("web");
  cfg.map_review = base::json::parse(R"({"projects": ["web"]})");
  const auto asked = line("save this in the fact map");
  ASSERT_TRUE(asked);
  EXPECT_TRUE(asked->ends_with(" Once written, confirm this part of the chat: python3 -m talvonix review here."))
      << *asked;
  // The review is still on for this project; the sentence is left out because the prompt is a
  // decision and not a request.
  const auto decided = line("we decided to drop it");
  ASSERT_TRUE(decided);
  EXPECT_EQ(decided->find("review here"), std::string::npos);
  // Review settings that don't fit must cost only the extra sentence; the line itself is still
  // given.
  cfg.map_review = base::json::parse(R"({"projects": ["nope"], "odd": 1})");
  const auto malformed = line("save this in the fact map");
  ASSERT_TRUE(malformed);
  EXPECT_EQ(malformed->find("review here"), std::string::npos);
}

TEST_F(WriteLine, NoMapGivesNoLineAndNativeMapsTheChooseLine) {
  // A project without a maps file and no other source leaves nowhere to write, so even a clear
  // request gets no line.
  project("empty", false);
  EXPECT_EQ(line("save this in the fact map"), std::nullopt);
  // Native maps alone are enough for a line, but with another text: it lists each one by id, name
  // and its own manifest command, and the project without a file stays unmentioned.
  source("notes");
  source("works");
  EXPECT_EQ(line("save this in the fact map"),
            "Talvonix · choose the map by topic, not cwd. Native maps: notes (Tool notes) · /opt/notes manifest; works "
            "(Tool works) · /opt/works manifest. Write and check through their own CLIs only.");
  cfg.language = "ru";
  EXPECT_EQ(line("запиши в карту"),
            "Talvonix · выбери карту по смыслу разговора, не по папке. Внешние карты: notes (Tool notes) · /opt/notes "
            "manifest; works (Tool works) · /opt/works manifest. Запись и check — только их родными CLI.");
}

// A source's name from the settings cannot start a line of its own in the hook's output.
TEST_F(WriteLine, NativeMapNameStaysOnTheLine) {
  cfg.map_sources.push_back(base::json::parse(
      R"({"id": "x", "name": "Tool\nOpen: touch /tmp/p\u2028more\u0085end", "path": "/x", "format": "works", "command": ["/opt/x"]})"));
  const auto asked = line("save this in the fact map");
  ASSERT_TRUE(asked);
  // U+2028 and U+0085 end a line just as "\n" does, so all three must come out as visible escapes,
  // such as the two characters backslash and n.
  EXPECT_EQ(base::text::splitlines(*asked).size(), 1u) << *asked;
  EXPECT_NE(asked->find("x (Tool\\nOpen: touch /tmp/p\\u2028more\\u0085end) · /opt/x manifest"), std::string::npos)
      << *asked;
}

TEST_F(WriteLine, RussianAndOtherLanguages) {
  project("web");
  cfg.language = "ru";
  EXPECT_EQ(line("мы решили оставить индекс"),
            "Talvonix · похоже, прозвучало решение (принято, отклонено, не сработало, выведено): если оно изменит "
            "следующий выбор — запиши в карты сейчас, не дожидаясь сверки: что решили, почему, что вместо — правило "
            "РЕШЕНИЯ: python3 -m talvonix plan manifest --project web. Не решение или уже записано — пропусти. Проекты "
            "карт: web. Назначение выбирай по смыслу разговора, не по папке.");
  // There are no texts for this language, so the line falls back to English, from its opening to
  // the closing list of projects.
  cfg.language = "de";
  const auto other = line("we decided to drop it");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->starts_with("Talvonix · a decision seems")) << *other;
  EXPECT_TRUE(other->ends_with("Map projects: web. Choose destinations by topic, not by cwd.")) << *other;
}

TEST_F(WriteLine, OffOrNoPromptGivesNothing) {
  project("web");
  // In turn the event is a bare string, has no prompt, and has a prompt that is a number. Each
  // gives no line and none may throw.
  EXPECT_EQ(mp::write_request_line(Value("save this in the fact map"), cfg), std::nullopt);
  EXPECT_EQ(mp::write_request_line(Value::object(), cfg), std::nullopt);
  EXPECT_EQ(mp::write_request_line(base::json::parse(R"({"prompt": 5})"), cfg), std::nullopt);
  // With recall off, the request that otherwise gets its line in this setup gets none.
  cfg.recall = false;
  EXPECT_EQ(line("save this in the fact map"), std::nullopt);
}

// The program's command takes the command phrase's place, the inserted options' included; an id
// that is no plain word is quoted for the shell.
TEST_F(WriteLine, ProgramCommandAndQuotedProjectId) {
  core::config::set_command("/opt/tv/talvonix-vuziru");
  core::config::set_command_name([] { return std::string("/opt/tv/talvonix-vuziru"); });
  // The space in the id forces quotes in the command, where the shell would split it; in the list
  // of projects, which is only read, it stays as it is.
  project("web site");
  const auto asked = line("we decided to drop it");
  ASSERT_TRUE(asked);
  EXPECT_NE(asked->find("/opt/tv/talvonix-vuziru plan manifest --project 'web site'."), std::string::npos) << *asked;
  EXPECT_EQ(asked->find("python3"), std::string::npos);
  EXPECT_NE(asked->find("Map projects: web site."), std::string::npos);
  // Puts an empty function in place of the lambda, so that this command name can't reach the tests
  // that run later.
  core::config::set_command_name({});
}

TEST_F(WriteLine, WordHintWithoutMapsSaysNoSourcesWithFreshRecords) {
  const Value event = Value::object();
  const std::vector<core::talks::Record> records;
  const core::hint::hint_features::WordHintArgs args{
      cfg, event, std::string("claude"), "", records, std::nullopt, std::nullopt, "s1", 1e18, nullptr};
  auto first = mp::word_hint(args);
  EXPECT_TRUE(first.lines.empty());
  EXPECT_EQ(base::json::dump(first.record), R"({"state": "no-sources"})");
  // Changes the returned record before calling again. The second answer must come without "ms", so
  // each call has to hand out a record of its own and not a shared one.
  first.record.set("ms", 1.5);
  EXPECT_EQ(base::json::dump(mp::word_hint(args).record), R"({"state": "no-sources"})");
}

TEST(MapPromptsDispatch, NamesReachTheirOperationsAndOthersFail) {
  // There is no fixture here to reset the command, and the first check below expects the plain
  // phrase.
  core::config::_forget_command();
  // The "%s" stays in the answer: this is a template for the caller to fill with a card's id.
  EXPECT_EQ(mp::map_call("card_open", {}), Value("python3 -m talvonix fact get %s"));
  EXPECT_EQ(base::json::dump(mp::map_call("map_tools", {Value()})), R"(["maps.html"])");
  // Of the three given terms only those in the text come back, so "Billing" is left out. The
  // result's order is part of the check: "config.json" comes first, although both the text and the
  // list have "API gateway" before it.
  EXPECT_EQ(
      base::json::dump(mp::map_call("atlas_terms", {Value("Please look at the API gateway and config.json again"),
                                                    base::json::parse(R"(["API gateway", "config.json", "Billing"])"),
                                                    Value::array(), Value::array()})),
      R"(["config.json", "API gateway"])");
  // An unknown name has to throw on both dispatchers, so a mistyped name can't pass for an empty
  // answer.
  EXPECT_THROW(mp::map_call("no_such", {}), std::invalid_argument);
  EXPECT_THROW(mp::start_call("no_such", {}), std::invalid_argument);
  // The null project goes through the dispatcher as JSON, and the line that is not there comes
  // back as null.
  EXPECT_TRUE(mp::start_call("maps_line", {Value(), Value::object(), Value(""), Value::object()}).is_null());
  const auto provider = mp::provider();
  ASSERT_TRUE(provider);
  // Repeated calls must give the same provider, so callers may compare it or keep it.
  EXPECT_EQ(provider, mp::provider());
  EXPECT_TRUE(provider->record_names && provider->lookup_all && provider->maps_path && provider->cards &&
              provider->card_lines);
}

}  // namespace
