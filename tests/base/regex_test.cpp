#include "base/regex.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace base::regex {
namespace {

// Expected results come from Python 3.11's re, written by data/regex_cases.py.
struct PyCase {
  std::string_view topic;
  std::string_view op;
  std::string_view pattern;
  unsigned flags;
  std::string_view subject;
  long pos;     // code points
  long endpos;  // code points, -1 for none
  std::string_view repl;
  long count;  // sub's count, split's maxsplit
  std::string_view expected;
};

using std::string_view_literals::operator""sv;
constexpr PyCase PY_CASES[] = {
#include "base/data/regex_cases.inc"
};

// The rendering of regex_cases.py: printable ASCII kept, every other byte as \xHH.
std::string esc(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out + "\"";
}

std::string render(const Match& m) {
  std::string out;
  for (std::size_t g = 0; g <= m.group_count(); ++g) {
    const auto [start, end] = m.code_point_span(g);
    if (g > 0) out += ' ';
    out += std::to_string(start) + ":" + std::to_string(end);
    // The byte offsets, the text and the code-point offsets must tell the same story.
    const auto text = m.group(g);
    EXPECT_EQ(text.has_value(), m.start(g) >= 0);
    if (text) {
      EXPECT_EQ(*text, m.subject().text().substr(m.start(g), m.end(g) - m.start(g)));
      EXPECT_EQ(start, std::ptrdiff_t(m.subject().code_point_offset(m.start(g))));
    }
  }
  const auto last = m.lastindex();
  return out + " last=" + (last ? std::to_string(*last) : "None");
}

std::string render(const std::optional<Match>& m) { return m ? render(*m) : "None"; }

std::string run_case(const PyCase& c, Engine engine) {
  try {
    const Regex rx(c.pattern, Flags(c.flags), Options{0, engine});
    const Subject subject(c.subject);
    const std::size_t pos = subject.byte_offset(c.pos);
    const std::size_t endpos = c.endpos < 0 ? npos : subject.byte_offset(c.endpos);
    const auto count = static_cast<std::size_t>(c.count);
    if (c.op == "search") return render(rx.search(subject, pos, endpos));
    if (c.op == "match") return render(rx.match(subject, pos, endpos));
    if (c.op == "fullmatch") return render(rx.fullmatch(subject, pos, endpos));
    if (c.op == "finditer") {
      std::string out;
      for (const Match& m : rx.finditer(subject, pos, endpos)) {
        out += (out.empty() ? "" : "; ") + render(m);
      }
      return out;
    }
    if (c.op == "findall") {
      std::string out;
      for (const auto& item : rx.findall(subject, pos, endpos)) {
        out += out.empty() ? "" : ", ";
        if (rx.groups() <= 1) {
          out += esc(item.at(0));
          continue;
        }
        out += "(";
        for (std::size_t i = 0; i < item.size(); ++i) out += (i ? ", " : "") + esc(item[i]);
        out += ")";
      }
      return "[" + out + "]";
    }
    if (c.op == "sub") return esc(rx.sub(c.repl, subject, count));
    if (c.op == "subf") {
      return esc(rx.sub([](const Match& m) { return "<" + std::string(*m.group()) + ">"; }, subject, count));
    }
    if (c.op == "split") {
      std::string out;
      for (const auto& piece : rx.split(subject, count)) {
        out += (out.empty() ? "" : ", ") + (piece ? esc(*piece) : "None");
      }
      return "[" + out + "]";
    }
    ADD_FAILURE() << "unknown operation " << c.op;
    return {};
  } catch (const RegexError&) {
    return "error";
  }
}

// Runs the cases of one topic with the JIT and with the interpreter.
void expect_python_results(std::string_view topic) {
  bool has_cases = false;
  for (const Engine engine : {Engine::jit_when_available, Engine::interpreter}) {
    for (const PyCase& c : PY_CASES) {
      if (c.topic != topic) continue;
      has_cases = true;
      SCOPED_TRACE(std::string(c.op) + " /" + std::string(c.pattern) + "/ flags " + std::to_string(c.flags) + " on " +
                   esc(c.subject) + (engine == Engine::interpreter ? " (interpreter)" : " (jit)"));
      EXPECT_EQ(run_case(c, engine), c.expected);
    }
  }
  EXPECT_TRUE(has_cases) << "no cases for " << topic;
}

TEST(RegexPython, WhiteSpaceIsStrIsspaceInAndOutOfClasses) { expect_python_results("white_space"); }
TEST(RegexPython, OnlyLfEndsALineAndBackslashZIsTheVeryEnd) { expect_python_results("line_ends"); }
TEST(RegexPython, CodePointEscapes) { expect_python_results("code_point_escapes"); }
TEST(RegexPython, LookBehindAndAnchorsSeeTextBeforePos) { expect_python_results("pos"); }
TEST(RegexPython, TextEndsAtEndpos) { expect_python_results("endpos"); }
TEST(RegexPython, EmptyMatchesFollowPython37Rules) { expect_python_results("empty_matches"); }
TEST(RegexPython, ScopedAndGlobalInlineFlags) { expect_python_results("inline_flags"); }
TEST(RegexPython, BackReferencesAlsoInLookAheadAndConditionals) { expect_python_results("back_references"); }
TEST(RegexPython, IgnorecaseHasPythonsCasePairs) { expect_python_results("case_pairs"); }
TEST(RegexPython, UnicodeWordDigitAndBoundary) { expect_python_results("unicode_classes"); }
TEST(RegexPython, LazyPossessiveAtomicAndLiteralBraces) { expect_python_results("repetition"); }
TEST(RegexPython, VerboseMode) { expect_python_results("verbose"); }
TEST(RegexPython, LastindexIsTheGroupThatClosedLast) { expect_python_results("lastindex"); }
TEST(RegexPython, ReplacementTemplates) { expect_python_results("templates"); }
TEST(RegexPython, SplitAndFindallWithGroups) { expect_python_results("split_findall"); }
TEST(RegexPython, RefusesWhatPythonRefuses) { expect_python_results("refusals"); }
TEST(RegexPython, ClassEdgeCases) { expect_python_results("classes"); }
TEST(RegexPython, SecretRules) { expect_python_results("secret_rules"); }

TEST(RegexTranslation, RefusesWhatPythonAcceptsButPcre2CannotMatchTheSame) {
  struct Case {
    std::string_view pattern;
    Flags flags;
  };
  const Case cases[] = {
      {R"(\N{EM DASH})", NOFLAG},  // needs Python's name table
      {R"([\N{EM DASH}])", NOFLAG},
      {R"((a)(?<=\1)b)", NOFLAG},  // PCRE2 10.42 has no back-references in look-behind
      // PCRE2 folds case in back-references, Python lower-cases (s and the long s differ).
      {R"((a)\1)", IGNORECASE},
      {R"((?P<x>[^'])(?P=x))", IGNORECASE},
      {R"((a)\1)", ASCII | IGNORECASE},
      {R"((?i)(\w)(?=\1))", NOFLAG},
      {R"((?P<é>x))", NOFLAG},  // PCRE2 10.42 group names are ASCII
      {R"(\ud800)", NOFLAG},    // cannot occur in UTF-8
      {R"([\ud800-\udfff])", NOFLAG},
      {R"(a{70000})", NOFLAG},  // PCRE2's largest repeat count is 65535
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_THROW(Regex(c.pattern, c.flags), RegexError);
  }
}

TEST(RegexTranslation, ErrorNamesTheReasonAndThePattern) {
  try {
    Regex(R"(ab\q)");
    FAIL() << "no error";
  } catch (const RegexError& e) {
    EXPECT_EQ(std::string(e.what()), R"(bad escape \q at position 2 in pattern 'ab\q')");
  }
}

// A pattern that backtracks exponentially on a run of a's that does not end the text.
const std::string CATASTROPHIC = "(a+)+$";
const std::string LONG_RUN = std::string(30, 'a') + "b";

TEST(RegexEngine, EngineErrorIsAnExceptionNeverNoMatch) {
  for (const Engine engine : {Engine::jit_when_available, Engine::interpreter}) {
    SCOPED_TRACE(engine == Engine::interpreter ? "interpreter" : "jit");
    const Regex rx(CATASTROPHIC, NOFLAG, Options{1000, engine});
    const Subject subject(LONG_RUN);
    EXPECT_THROW(rx.search(subject), RegexError);
    EXPECT_THROW(rx.match(subject), RegexError);
    EXPECT_THROW(rx.fullmatch(subject), RegexError);
    EXPECT_THROW(rx.findall(subject), RegexError);
    EXPECT_THROW(rx.sub("x", subject), RegexError);
    EXPECT_THROW(rx.split(subject), RegexError);
    EXPECT_THROW(
        {
          for (const Match& m : rx.finditer(subject)) (void)m;
        },
        RegexError);
    try {
      (void)rx.search(subject);
    } catch (const RegexError& e) {
      EXPECT_NE(std::string(e.what()).find("match limit"), std::string::npos) << e.what();
    }
  }
}

TEST(RegexEngine, DefaultLimitsFinishAnOrdinaryBacktrackingSearch) {
  const Regex rx(CATASTROPHIC);
  const std::string text = std::string(12, 'a') + "b";
  const Subject subject(text);
  EXPECT_FALSE(rx.search(subject));
}

TEST(RegexEngine, SubAndSplitStopSearchingAtTheirCount) {
  // After the first match only the failing alternative is left; Python never runs it when the
  // count is used up, so neither may we.
  const Regex rx("x|" + CATASTROPHIC, NOFLAG, Options{1000, Engine::jit_when_available});
  const std::string text = "x" + LONG_RUN;
  const Subject subject(text);
  EXPECT_EQ(rx.sub("y", subject, 1), "y" + LONG_RUN);
  const auto pieces = rx.split(subject, 1);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "");
  EXPECT_EQ(pieces[1], std::nullopt);
  EXPECT_EQ(pieces[2], LONG_RUN);
  EXPECT_THROW(rx.sub("y", subject), RegexError);
}

// Long subjects go to the JIT-compiled copy, short ones to the interpreter: both must find
// the same matches, also where a match begins past the point where the engine switches.
TEST(RegexEngine, LongAndShortSubjectsMatchAlike) {
  const struct {
    const char* pattern;
    Flags flags;
  } cases[] = {
      {R"(\b(\w+)-(\d+)\b)", NOFLAG},
      {R"((?i)straße|ΣΊΣΥΦΟΣ)", NOFLAG},
      {R"(^end$)", MULTILINE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Regex jit(c.pattern, c.flags);
    const Regex interpreter(c.pattern, c.flags, {.engine = Engine::interpreter});
    const std::string text = std::string(5000, ' ') + "word-12 STRASSE Straße σίσυφος\nend\n";
    const Subject subject(text);
    std::vector<Match::Span> a, b;
    for (const Match& m : jit.finditer(subject)) a.push_back(m.span());
    for (const Match& m : interpreter.finditer(subject)) b.push_back(m.span());
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.empty());
  }
}

TEST(RegexEngine, LongQuotedValueMatchesUnderJit) {
  // The quoted form of the secret field rule; PCRE2's default 32 KiB JIT stack fails here.
  const Regex rx(R"((['"])((?:\\[^\n\r\u2028\u2029]|(?!\1)[^\\\n\r\u2028\u2029])+)\1)");
  if (!rx.uses_jit()) GTEST_SKIP() << "PCRE2 has no JIT on this machine";
  const std::string value(10'000, 'v');
  const std::string text = "key: \"" + value + "\" end";
  const Subject subject(text);
  const auto m = rx.search(subject);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->span(), Match::Span(5, 5 + 10'002));
  EXPECT_EQ(m->group(2), value);
}

// ---- Heads of longer texts ----

// "match a,b" (the whole match), "cut c" or "none": what search_head or match_head gives.
std::string head_result(const HeadMatch& r) {
  if (r.cut_from) return "cut " + std::to_string(*r.cut_from);
  if (!r.match) return "none";
  return "match " + std::to_string(r.match->start()) + "," + std::to_string(r.match->end());
}

TEST(RegexHead, AttemptsThatReachTheEndOfTheHeadAskForMore) {
  struct Case {
    std::string_view pattern;
    std::string_view head;  // of a longer text
    bool is_anchored;       // match_head at 0, else search_head from 0
    std::string_view want;
  };
  const Case cases[] = {
      {"abc", "xxabc yy", false, "match 2,5"},
      {"abc", "xxab", false, "cut 2"},
      {"b", "aaa", false, "none"},          // an attempt at the very end inspects nothing
      {"a+", "baa", false, "cut 1"},        // a greedy run could go on
      {"a+?", "baa", false, "match 1,2"},   // a lazy one is done first
      {"ab|a", "xa", false, "cut 1"},       // the longer branch comes first
      {"a|ab", "xa", false, "match 1,2"},   // the shorter one does
      {"end$", "the end", false, "cut 4"},  // `$`, `\Z` and `\b` at the end ask for more
      {R"(end\Z)", "the end", false, "cut 4"},
      {R"(\bend\b)", "the end", false, "cut 4"},
      {R"(end\b)", "the end.", false, "match 4,7"},
      {"x(?!y)", "ax", false, "cut 1"},  // so does a look-ahead
      {"x(?!y)", "axz", false, "match 1,2"},
      {"(?<=a)b", "cab", false, "match 2,3"},
      {"(['\"])v+\\1", "k='vv' '", false, "match 2,6"},
      {"(['\"])v+\\1", "k='vv", false, "cut 2"},
      {"(?:q|ab)c", "zzabcab", false, "match 2,5"},  // found before a later attempt reaches the end
      {"(?:q|ab)c", "zzab", true, "none"},           // anchored at 0: nothing there
      {"zza", "zza", true, "match 0,3"},
      {"zz.", "zz", true, "cut 0"},
  };
  for (const Engine engine : {Engine::jit_when_available, Engine::interpreter}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.pattern) + " on " + std::string(c.head));
      const Regex rx(c.pattern, NOFLAG, {.engine = engine});
      const Subject head(c.head);
      // As long as a whole text that would be matched by the JIT, where it is there.
      const std::size_t whole_size = 100'000;
      EXPECT_EQ(head_result(c.is_anchored ? rx.match_head(head, 0, whole_size) : rx.search_head(head, 0, whole_size)),
                c.want);
    }
  }
}

// Whatever follows the head, a match found in it is the whole text's, and no match of the
// whole text begins before a place where the head asked for more.
TEST(RegexHead, AHeadNeverContradictsTheWholeText) {
  const std::string_view patterns[] = {
      R"(a+b)",
      R"((?<![a-z])ab+(?![a-z]))",
      R"(\bab\b)",
      R"((a|ab)(c|bcd)(d*))",
      R"((["'])a[ab]*?\1)",
      R"((?i)B+A$)",
      R"(a{2,3}?b)",
      R"((?:ab|ba)+\Z)",
  };
  const std::string_view pieces[] = {"a", "b", "c", "d", "'", "\"", " ", "\n", "é"};
  std::mt19937 random(7);
  for (const Engine engine : {Engine::jit_when_available, Engine::interpreter}) {
    for (std::string_view pattern : patterns) {
      const Regex rx(pattern, NOFLAG, {.engine = engine});
      for (int n = 0; n < 200; ++n) {
        std::string text;
        for (int i = 2 + random() % 14; i > 0; --i) text += pieces[random() % std::size(pieces)];
        // Long enough, in one case of two, for the JIT to take the whole text.
        if (n % 2 == 0) text += std::string(5000, ' ');
        const Subject whole(text);
        for (std::size_t size = 0; size < text.size() && size < 20; ++size) {
          if (!whole.is_boundary(size)) continue;
          const std::string head_text = text.substr(0, size);
          const Subject head(head_text);
          for (std::size_t pos = 0; pos <= size; pos += 3) {
            if (!head.is_boundary(pos)) continue;
            SCOPED_TRACE(std::string(pattern) + " on '" + text.substr(0, 20) + "' head " + std::to_string(size) +
                         " pos " + std::to_string(pos));
            const HeadMatch searched = rx.search_head(head, pos, text.size());
            const auto want = rx.search(whole, pos);
            if (searched.match) {
              ASSERT_TRUE(want);
              EXPECT_EQ(searched.match->span(), want->span());
              for (std::size_t g = 1; g <= rx.groups(); ++g) EXPECT_EQ(searched.match->span(g), want->span(g));
            } else if (searched.cut_from) {
              EXPECT_TRUE(!want || want->start() >= std::ptrdiff_t(*searched.cut_from));
            } else {
              EXPECT_TRUE(!want || want->start() >= std::ptrdiff_t(size));
            }
            const HeadMatch matched = rx.match_head(head, pos, text.size());
            const auto anchored = rx.match(whole, pos);
            if (matched.match) {
              ASSERT_TRUE(anchored);
              EXPECT_EQ(matched.match->span(), anchored->span());
            } else if (!matched.cut_from && pos < size) {
              EXPECT_FALSE(anchored);
            }
          }
        }
      }
    }
  }
}

TEST(RegexEngine, OneRegexServesManyThreads) {
  const Regex rx(R"((?<![\w-])(\w+)-(\d+)\b)", IGNORECASE);
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "Жук-" + std::to_string(i) + " x-y ";
  const Subject subject(text);
  const auto expected = rx.findall(subject);
  ASSERT_EQ(expected.size(), 2000u);
  std::vector<std::thread> threads;
  std::vector<int> agreed(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) agreed[t] += rx.findall(subject) == expected;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(agreed, std::vector<int>(8, 5));
}

TEST(RegexSubject, RefusesInvalidUtf8) {
  const std::string_view bad[] = {
      "\xff",              // never a UTF-8 byte
      "a\x80",             // continuation without a lead
      "\xc0\x80",          // overlong NUL
      "\xe0\x80\xaf",      // overlong
      "\xed\xa0\x80",      // lone surrogate U+D800 as WTF-8 writes it
      "\xed\xbf\xbf",      // lone surrogate U+DFFF
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xe2\x82",          // cut short
  };
  for (std::string_view text : bad) {
    SCOPED_TRACE(esc(text));
    EXPECT_THROW(Subject{text}, RegexError);
  }
  EXPECT_NO_THROW(Subject("\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf"));  // U+D7FF U+E000 U+10FFFF
  EXPECT_NO_THROW(Subject(std::string_view("a\0b", 3)));
}

TEST(RegexSubject, CodePointOffsetsAgreeWithCountingOverManyBlocks) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += i % 3 == 0 ? "a" : i % 3 == 1 ? "ё" : "😀";
  const Subject subject(text);
  std::size_t code_points = 0;
  for (std::size_t byte = 0; byte <= text.size(); ++byte) {
    if (byte < text.size() && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80) {
      EXPECT_FALSE(subject.is_boundary(byte));
      EXPECT_THROW(subject.code_point_offset(byte), std::out_of_range);
      continue;
    }
    ASSERT_EQ(subject.code_point_offset(byte), code_points) << byte;
    ASSERT_EQ(subject.byte_offset(code_points), byte) << code_points;
    ++code_points;
  }
  EXPECT_EQ(subject.code_point_count(), 300u);
  EXPECT_THROW(subject.byte_offset(301), std::out_of_range);
}

TEST(RegexSubject, PositionInsideACharacterIsRefused) {
  const Regex rx("b");
  const Subject subject("жb");
  EXPECT_THROW(rx.search(subject, 1), std::out_of_range);
  EXPECT_THROW(rx.search(subject, 0, 1), std::out_of_range);
  const auto m = rx.search(subject, 2, 1000);  // past the end means the end, as in Python
  ASSERT_TRUE(m);
  EXPECT_EQ(m->span(), Match::Span(2, 3));
  EXPECT_EQ(m->code_point_span(), Match::Span(1, 2));
}

TEST(RegexMatch, GroupsByNumberAndName) {
  const Regex rx(R"((?P<key>\w+)=(?P<value>\w+)?(;)?)");
  EXPECT_EQ(rx.groups(), 3u);
  EXPECT_EQ(rx.group_index("value"), 2u);
  EXPECT_EQ(rx.group_index("nope"), std::nullopt);
  const Subject subject("ё=;");
  const auto m = rx.search(subject);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group("key"), "ё");
  EXPECT_EQ(m->group("value"), std::nullopt);
  EXPECT_EQ(m->span(2), Match::Span(-1, -1));
  EXPECT_EQ(m->code_point_span(2), Match::Span(-1, -1));
  EXPECT_EQ(m->span(3), Match::Span(3, 4));
  EXPECT_EQ(m->code_point_span(3), Match::Span(2, 3));
  EXPECT_EQ(m->lastindex(), 3u);
  EXPECT_THROW(m->group(4), std::out_of_range);
  EXPECT_THROW(m->group("nope"), std::out_of_range);
  const Regex plain("x");
  const Subject x("x");
  EXPECT_EQ(plain.search(x)->lastindex(), std::nullopt);
}

TEST(RegexMatch, RegexCopiesShareTheCompiledPattern) {
  std::optional<Match> m;
  const Subject subject("abc");
  {
    const Regex original("(b)");
    const Regex copy = original;  // NOLINT: the copy is the point
    m = copy.search(subject);
  }
  // The match keeps what it needs of the pattern alive.
  ASSERT_TRUE(m);
  EXPECT_EQ(m->lastindex(), 1u);
}

TEST(RegexOnFirstUse, MatchesAsACompiledPatternAndKeepsItsFailure) {
  const Subject subject("Key: Value  x");
  const Regex now(R"((?i)key:\s*(\S+))");
  const Regex later(ON_FIRST_USE, R"((?i)key:\s*(\S+))");
  const Regex copy = later;  // NOLINT: a copy made before the first use shares the compiling
  for (const Regex* r : {&later, &copy}) {
    const auto m = r->search(subject);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(1), now.search(subject)->group(1));
    EXPECT_EQ(r->groups(), 1u);
  }

  // A pattern that cannot be compiled is refused at its first use, and at every use after it.
  const Regex broken(ON_FIRST_USE, "(unclosed");
  EXPECT_THROW((void)broken.search(subject), RegexError);
  EXPECT_THROW((void)broken.fullmatch(subject), RegexError);
  EXPECT_THROW((void)broken.pattern(), RegexError);
}

TEST(RegexOnFirstUse, ManyThreadsCompileItOnce) {
  const Regex later(ON_FIRST_USE, R"(\b(\w+)-(\d+)\b)");
  std::vector<std::thread> threads;
  std::vector<std::string> found(8);
  for (std::size_t i = 0; i < found.size(); ++i) {
    threads.emplace_back([&, i] {
      const std::string text = "id word-" + std::to_string(i) + " end";
      const Subject subject(text);
      found[i] = std::string(*later.search(subject)->group(0));
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], "word-" + std::to_string(i));
}

}  // namespace
}  // namespace base::regex
