/*
 * Feeds short texts to the functions that pick names out of questions, replies and card mentions,
 * and compares the exact lists they return, order included. The tests cover both the whole-text
 * readers prompt_terms, reply_terms and card_numbers and the single-word tests _is_word and
 * _is_name. Many rules show up on both levels, so a change to a word test can fail its own table
 * and those of the readers too. The stop words are held against a committed list, which has to
 * change together with STOP.
 */
#include "core/hint/question_terms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace hint = core::hint;
using Names = std::vector<std::string>;

// Words in grave accents come first wherever they stand: "fix config.yaml via `load_config`" gives
// load_config, then config.yaml. A path that ends in a file name shrinks to that name without its
// line number, so src/api/handlers/user_routes.py:120 gives user_routes.py, while the folder path
// /etc/nginx/ gives etc/nginx. Spellings that differ in case are one name, and the first one met
// is kept.
TEST(QuestionTerms, TakeMarkedNamesFirstThenNamesAndPaths) {
  struct Case {
    std::string_view in;
    Names want;
  };
  // A relative path needs more than two parts: src/app and yes/no give nothing, src\lib\core is
  // taken. After a leading / or ~ two parts are enough, as /etc/nginx/ shows.
  const Case cases[] = {
      {"Why does `load_config` fail in src/api/handlers/user_routes.py:120 and config.yaml?",
       {"load_config", "user_routes.py", "config.yaml"}},
      {"fix config.yaml via `load_config`", {"load_config", "config.yaml"}},
      // The span offers the stop word git, and its content is not read again as plain text.
      {"`git status` in repo_tools", {"repo_tools"}},
      {"look at /etc/nginx/ and ~/projects/app and a/b and yes/no and ../../x/y/z",
       {"etc/nginx", "projects/app", "../x/y/z"}},
      {"usr/share/bash /usr/local/bin/ src/app src\\lib\\core", {"usr/local/bin", "src\\lib\\core"}},
      // A drive letter is no root.
      {"C:\\Users\\me\\notes.txt and D:\\work\\repo\\build", {"notes.txt", "D:\\work\\repo\\build"}},
      {"the state-of-the-art thing, release-2024-03, my-long-feature-2, issue-123, fix-it-now",
       {"release-2024-03", "my-long-feature-2", "issue-123"}},
      {"e.g. i.e. Dr.Smith etc.conf lib2.10 node_modules Makefile .env .gitignore README.md "
       "CLAUDE.md",
       {"node_modules", "Makefile", ".env", ".gitignore", "README.md"}},
      {"__init__.py a.py x.y a_b .ab ...foo a..b", {"__init__.py", "a.py"}},
      {"abc1234 deadbeef 2024-05-01-notes 15.01.2024 100ms 2.5GB 1.2.3 -v --force 12345 3.11", {}},
      {"configuration deployment", {}},
      {"`configuration` deployment", {"configuration"}},
      {"Run it on db_proxy:5432 and app.py:10:5 please; see docs/guide/intro.md", {"db_proxy", "app.py", "intro.md"}},
      {"see (foo_bar) and foo_bar's and \u00ABrepo_map\u00BB and \u201Cdata_set\u201D",
       {"foo_bar", "repo_map", "data_set"}},
      {"https://example.com/some_path www.Example.com/app_data WWW.site_name.org", {}},
      {"Main.PY main.py MAIN.py", {"Main.PY"}},
      {"use `main.py` then main.py and Main.py", {"main.py"}},
      {"\u0444\u0430\u0439\u043B_\u043A\u043E\u043D\u0444\u0438\u0433\u0430 "
       "\u0437\u0430\u043C\u0435\u0442\u043A\u0438.txt",
       {"\u0444\u0430\u0439\u043B_\u043A\u043E\u043D\u0444\u0438\u0433\u0430",
        "\u0437\u0430\u043C\u0435\u0442\u043A\u0438.txt"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // The input goes into the failure message, since the rows carry no name of their own.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(hint::prompt_terms(c.in), c.want);
  }
}

TEST(QuestionTerms, ReadOnlyTheHeadOfTheQuestion) {
  // A name that ends at the 20000th character is read; one character later it is not, since
  // the head drops a word it would cut.
  const std::string name = " some_name";
  // The name with its blank is 10 characters, so 19990 letters before it make exactly 20000 and
  // the word ends with the head. With 19991 letters the head would end in "some_nam"; that piece
  // is dropped, not offered as a shortened name.
  EXPECT_EQ(hint::prompt_terms(std::string(20000 - name.size(), 'a') + name), Names{"some_name"});
  EXPECT_EQ(hint::prompt_terms(std::string(20001 - name.size(), 'a') + name), Names{});
  // A name that stands only after the head is not seen.
  EXPECT_EQ(hint::prompt_terms(std::string(20000, ' ') + "late_name"), Names{});
  // A head cut inside a word and holding no white space is empty.
  EXPECT_EQ(hint::prompt_terms(std::string(20005, 'x') + " late_name"), Names{});
}

// Each of . , : ; ! ? ( ) [ ] { } « » " ' * ` goes from the end of a piece, and all but the
// full stop from its start; any other mark stays and spoils the name.
TEST(QuestionTerms, StripTheMarksAroundAPieceAndNoOther) {
  // Held as code points because « and » take two bytes each in UTF-8, and a loop over a narrow
  // string would try half characters.
  const std::u32string stripped = U".,:;!?()[]{}\u00AB\u00BB\"'*`";
  for (const char32_t mark : stripped) {
    const std::string c = base::text::encode_utf8(std::u32string(1, mark));
    SCOPED_TRACE(c);
    EXPECT_EQ(hint::prompt_terms("see config.yaml" + c), Names{"config.yaml"});
    // The full stop is left out here because at the start it belongs to the name, as in .env.
    if (c != ".") EXPECT_EQ(hint::prompt_terms(c + "config.yaml now"), Names{"config.yaml"});
  }
  EXPECT_EQ(hint::prompt_terms(".config.yaml"), Names{".config.yaml"});  // a dot-file keeps its dot
  // One such mark on either side is enough to lose the name: config.yaml# gives nothing rather
  // than config.yaml.
  for (const std::string_view kept : {"\u2026", "#", "~", "=", "^", "|", "$", "&", "%", "@", "-"}) {
    SCOPED_TRACE(kept);
    EXPECT_EQ(hint::prompt_terms("see config.yaml" + std::string(kept)), Names{});
    EXPECT_EQ(hint::prompt_terms(std::string(kept) + "config.yaml now"), Names{});
  }
  EXPECT_EQ(hint::prompt_terms("see config.yaml+"), Names{});
}

// The words that never become terms, one a line in code point order; on a change the lines
// that differ are shown.
TEST(QuestionTerms, StopWordsAreTheListedOnesInAnyCase) {
  const std::string listed = platform_test::read_text(TALVONIX_SOURCE_DIR "/tests/core/hint/data/stop_words.txt");
  std::string stop;
  // A newline follows the last word too, so the committed file needs a final newline to match.
  for (const std::string& word : hint::STOP) stop += word + "\n";
  EXPECT_EQ(stop, listed);
  // EXPECT_EQ does not end the test, so a word that stands in the file alone fails here as well,
  // under its own trace.
  for (const std::string_view word : base::text::splitlines(listed)) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(hint::_is_word(word, {}));
    EXPECT_FALSE(hint::_is_word(base::text::upper(word), {}));
    // A path whose last part is a stop word is refused like the bare word.
    EXPECT_FALSE(hint::_is_word("src/" + std::string(word), {}));
    EXPECT_TRUE(hint::_is_word(std::string(word) + "zz", {}));  // the list alone refuses it
  }
}

TEST(QuestionTerms, ValuesThatAreNoStringsNameNothing) {
  EXPECT_EQ(hint::text_of(base::json::Value(7)), "");
  EXPECT_EQ(hint::text_of(base::json::Value()), "");
  EXPECT_EQ(hint::text_of(base::json::Value("a_b.py")), "a_b.py");
  // A number becomes empty text and so gives no terms.
  EXPECT_EQ(hint::prompt_terms(hint::text_of(base::json::Value(7))), Names{});
}

TEST(QuestionTerms, TextsWithLoneSurrogatesAreRead) {
  // "\ud800" kept by the JSON reader as WTF-8 ED A0 80.
  EXPECT_EQ(hint::prompt_terms("\xED\xA0\x80 my_file.py"), Names{"my_file.py"});
  EXPECT_EQ(hint::card_numbers("\xED\xA0\x80 F12"), Names{"F12"});
  // Inside a word the two tests differ: the surrogate spoils a name, while _is_word lets it pass.
  EXPECT_FALSE(hint::_is_name("a\xED\xA0\x80_b"));
  EXPECT_TRUE(hint::_is_word("word\xED\xA0\x80", {}));
}

// Unlike prompt_terms, this reads spans alone, so only_plain outside of one is not offered. The
// search does not go past the first word: `run_all --fast now` gives run_all, and `/model x_y`
// gives nothing.
TEST(ReplyTerms, OfferTheFirstWordOfEachShortSpan) {
  struct Case {
    std::string_view in;
    Names want;
  };
  // With 81 letters and "_b" the span holds 83 characters. It is a named local because the table
  // keeps a view of it.
  const std::string long_span = "`" + std::string(81, 'a') + "_b`";
  const Case cases[] = {
      {"no spans here, only_plain names", {}},
      {long_span, {}},
      {"`src/` and `src/app/`", {"src/app/"}},
      {"`/compact` `/Clear` `/model x_y`", {}},
      {"`\u043F\u0440\u043E\u0432\u0435\u0440\u043A\u0430 \u0441\u0431\u043E\u0440\u043A\u0438`", {}},
      {"`\u043F\u0440\u043E\u0432\u0435\u0440\u043A\u0430`", {"\u043F\u0440\u043E\u0432\u0435\u0440\u043A\u0430"}},
      {"`Foo_Bar` then `foo_bar` again", {"Foo_Bar"}},
      {"`run_all --fast now`", {"run_all"}},
      {"`(wrapped_name)`", {"wrapped_name"}},
      {"`grep` `12345` `2024-01-02` `abc`", {}},
      {"`a\nb_c`", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(hint::reply_terms(c.in), c.want);
  }
}

TEST(WordTests, TermTestRefusesWhatIsNoTerm) {
  struct Case {
    std::string_view word;
    bool want;
  };
  // Several rows come in pairs that mark a border. abc1234 is refused but ABC1234 passes, as ids
  // are matched in lower case. usr/share/bash falls with its last part, while backslashes do not
  // part a path here, so usr\share\bash passes.
  const Case cases[] = {
      {"abcd", true},
      {"abc", false},
      {std::string_view("\u00E9t\u00E9s"), true},
      {"1234", false},
      {"-abc", false},
      {"grep", false},
      {"GREP", false},
      {"grepper", true},
      {"usr/share/bash", false},
      {"usr\\share\\bash", true},
      {"abc1234", false},
      {"deadbeef-2", false},
      {"ABC1234", true},
      {"2024-05-01-notes", false},
      {"15.01", false},
      {"15.01.2024", false},
      {"1.2.3", false},
      {"100ms", false},
      {"2.5GB", false},
      {"____", false},
      {"a_b_", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(hint::_is_word(c.word, {}), c.want);
  }
  EXPECT_FALSE(hint::_is_word(std::string(81, 'a'), {}));
  // 80 characters is the longest word accepted.
  EXPECT_TRUE(hint::_is_word(std::string(80, 'a'), {}));
  // The second argument holds names to refuse, and case does not matter in the comparison.
  EXPECT_FALSE(hint::_is_word("Main.py", {"main.py"}));
}

// Judges the shape of one piece. x_1 passes with three characters, a length at which _is_word
// refuses abc, so passing here does not yet make a term: prompt_terms drops a_b.
TEST(WordTests, NameTestKnowsCodeAndFileNames) {
  struct Case {
    std::string_view word;
    bool want;
  };
  // A dashed name needs a digit as well as its length: issue-123 has both, state-of-the-art lacks
  // the digit. Makefile is matched with its capital. A dot followed by letters does not make a
  // file name by itself, as etc.conf and Dr.Smith show.
  const Case cases[] = {
      {"snake_case", true},
      {"node_modules", true},
      {"x_1", true},
      {"_private", false},
      {"Makefile", true},
      {"makefile", false},
      {".env", true},
      {".gitignore", true},
      {".eslintrc.json", true},
      {"release-2024-03", true},
      {"issue-123", true},
      {"issue-12", false},  // eight characters: too short for a dashed name
      {"my-long-feature-2", true},
      {"state-of-the-art", false},
      {"fix-it-now", false},
      {"ab-12", false},
      {"config.yaml", true},
      {"__init__.py", true},
      {"a.py", true},
      {"lib2.10", false},
      {"3.11", false},
      {"1.2.3", false},
      {"e.g", false},
      {"Dr.Smith", false},
      {"etc.conf", false},
      {"...foo", false},
      {"a..b", false},
      {"file.toolongext", false},
      {"path/to.py", false},
      {"plain", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(hint::_is_name(c.word), c.want);
  }
}

TEST(CardNumbers, FindNumbersWithTheirOwners) {
  struct Case {
    std::string_view in;
    Names want;
  };
  // An owner before the colon is part of the result, so F12 and app:F12 are two entries, while a
  // repeated F12 is one. Numbers do not begin with 0, which rules out F0 and F012. A number that
  // runs into other text is left out whole: F12-F14 gives neither end, and a Cyrillic owner does
  // not leave a bare F12 behind.
  const Case cases[] = {
      {"F12, F12 and app:F12", {"F12", "app:F12"}},
      {"(F12) P3, my-app:P7", {"F12", "P3", "my-app:P7"}},
      {"a.b:F3", {"a.b:F3"}},
      {"see F12.", {"F12"}},
      {"F12: done", {"F12"}},
      {"F8/ next", {"F8"}},
      {"F12-F14 F12.5 F12.md xF12 f12 F0 F012 x/y:F3 2024\u2013F3 F3\u2014x", {}},
      {"\u043F\u0440\u043E\u0435\u043A\u0442:F12", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(hint::card_numbers(c.in), c.want);
  }
}

TEST(SharedPatterns, MatchWhatTheirReadersExpect) {
  using base::regex::Subject;
  auto whole = [](const base::regex::Regex& r, std::string_view t) {
    const Subject s(t);
    return r.fullmatch(s).has_value();
  };
  EXPECT_TRUE(whole(hint::NUM, "1.2.3"));
  // NUM does not ask for a digit, so a match alone does not prove that a number is there.
  EXPECT_TRUE(whole(hint::NUM, "..."));
  EXPECT_TRUE(whole(hint::ID, "a1b2c3"));
  EXPECT_TRUE(whole(hint::ID, "a1b2c3d4-17"));
  // ID wants lower-case letters and at least six characters before the optional dash and number;
  // a1b2c has five.
  EXPECT_FALSE(whole(hint::ID, "A1B2C3"));
  EXPECT_FALSE(whole(hint::ID, "a1b2c"));
}

}  // namespace
