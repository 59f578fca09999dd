#include "core/talks/secret_rules.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/talks/secret_samples.hpp"
#include "core/talks/secrets.hpp"
#include "support/python.hpp"

namespace {

namespace talks = core::talks;
using core_talks_test::mixed_texts;
using talks::SecretSpan;

std::string by_rules(std::string_view text) { return talks::masked(text, talks::joined(talks::secrets_by_rule(text))); }

struct MaskCase {
  std::string_view text;
  std::string_view want;  // masked by the rules alone
};

void expect_masked(std::span<const MaskCase> cases) {
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(by_rules(c.text), c.want);
  }
}

// ---- Each rule: a case it must mask and the near misses it must leave ----

const MaskCase PRINTF_CASES[] = {
    {"printf '%s\\n' 'hunter2' | sudo -S ls", "printf '%s\\n' '***' | sudo -S ls"},
    {"xprintf \"%s\\n\"  \"two\nlines\" | x", "xprintf \"%s\\n\"  \"***\" | x"},
    {"printf '%s\\n' \"mixed' quote\"", "printf '%s\\n' \"mixed' quote\""},
    {"printf '%d\\n' 'hunter2'", "printf '%d\\n' 'hunter2'"},
    {"printf '%s\\n\" 'hunter2'", "printf '%s\\n\" 'hunter2'"},
};

TEST(SecretRules, PrintfFedSecret) { expect_masked(PRINTF_CASES); }

const MaskCase ASSIGNED_CASES[] = {
    {"export DB_PASSWORD=hunter2 && run", "export DB_PASSWORD=*** && run"},
    {"password='a;b' next", "password='***' next"},
    {"password = hunter2;rm -rf", "password = *** -rf"},
    {"password=hunter2,user=bob", "password=***"},
    {"password_file=/etc/pw", "password_file=/etc/pw"},
    {"tokenizer=bert", "tokenizer=bert"},
};

TEST(SecretRules, AssignedValue) { expect_masked(ASSIGNED_CASES); }

const MaskCase FIELD_CASES[] = {
    {R"({"password": "hunter two", "user": "bob"})", R"({"password": "***", "user": "bob"})"},
    {R"(password: "a\"b" rest)", R"(password: "***" rest)"},
    {"Authorization: Bearer abc.def", "Authorization: Bearer ***"},
    {"Authorization: basic\tdXNlcjpwdw==", "Authorization: basic\t***"},
    {"api_key: k1, user: bob", "api_key: ***, user: bob"},
    {"password=$HOME/x}", "password=***}"},
    {R"({\"token\": \"abc\"})", R"({\"token\": \"***\"})"},
    {R"(secret: \"unclosed value)", R"(secret: \"***)"},
    {R"("password": "")", R"("password": "")"},
    {"password:", "password:"},
    {"passwordless login: on", "passwordless login: on"},
};

TEST(SecretRules, FieldValueInEachForm) { expect_masked(FIELD_CASES); }

const MaskCase AUTHORIZATION_CASES[] = {
    {"Authorization: Token abc123", "Authorization: *** ***"},
    {"Authorization: Digest username=\"bob\", response=\"6629fae4\"  \nnext", "Authorization: *** ***  \nnext"},
    {"Proxy-Authorization: Negotiate YIIabc==", "Proxy-Authorization: *** ***"},
    {"xAuthorization: AWS4-HMAC-SHA256 Credential=AKID/x, Signature=fe5f", "xAuthorization: *** ***"},
    {"authorization = abc123 # note", "authorization = *** ***"},
    {"Authorization: Bearer abc def", "Authorization: Bearer ***"},
    // A quoted header value is the field rule's, whole; a header inside a quoted argument
    // loses its closing quote with the rest of its line.
    {R"("Authorization": "Token abc def")", R"("Authorization": "***")"},
    {R"(curl -H "Authorization: Token abc" https://x)", R"(curl -H "Authorization: *** ***)"},
    // The header stays on its line; a bare scheme word is the field rule's.
    {"Authorization: Token\nabc", "Authorization: ***\nabc"},
    {"Authorization: none", "Authorization: ***"},
    {"Authorizations: Token abc", "Authorizations: Token abc"},
};

TEST(SecretRules, AuthorizationCredentialOfAnyScheme) { expect_masked(AUTHORIZATION_CASES); }

// Found by fuzzing: the field rule masks the word after "Authorization:" whatever it is, and
// the marker is itself a scheme word, so a scheme class narrower than "non-blank, no quote"
// left a credential that masking the masked text then hid.
TEST(SecretRules, MaskedAuthorizationHeaderMasksTheSameAgain) {
  const MaskCase cases[] = {
      {"Authorization:: z", "Authorization:*** ***"},
      {"Authorization: a(b c", "Authorization: *** ***"},
      {"Authorization: a,b c d", "Authorization: *** ***"},
      // A quote still ends the scheme word, as before: the field rule owns quoted values.
      {"Authorization: a'b c", "Authorization: ***'b c"},
  };
  expect_masked(cases);
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(by_rules(c.want), c.want);
  }
}

const MaskCase TOKEN_CASES[] = {
    {"key AKIAIOSFODNN7EXAMPLE.", "key ***."},
    {"xAKIAIOSFODNN7EXAMPLE", "xAKIAIOSFODNN7EXAMPLE"},
    {"AKIAIOSFODNN7EXAMPLE7", "AKIAIOSFODNN7EXAMPLE7"},
    {"AKIAIOSFODNN7EXAMPL", "AKIAIOSFODNN7EXAMPL"},
    {"use sk-abcdefghijklmnopqrst now", "use *** now"},
    {"_sk-proj-abcdefghijklmnopqrst", "_***"},
    {"use sk-abcdefghijklmnopqrs", "use sk-abcdefghijklmnopqrs"},
    {"ask-abcdefghijklmnopqrstuvwxyz", "ask-abcdefghijklmnopqrstuvwxyz"},
};

TEST(SecretRules, AccessKeyIdAndSecretKey) { expect_masked(TOKEN_CASES); }

const MaskCase RECOVERY_CODE_CASES[] = {
    {"code: babab dabab gabab fabab habab jabab kabab labab mabab.", "code: ***."},
    {"xbabab-dabab-gabab-fabab-habab-jabab-kabab-labab-mababy", "x***y"},
    {"BABAB DABAB GABAB FABAB HABAB JABAB KABAB LABAB MABAB", "***"},
    {"babab1dabab22gabab\nfabab\\nhabab\\u00e9jabab\\tkabab_labab mabab", "***"},
    {"bababdababgababfababhababjababkabablababmabab", "***"},
    // Digits that are not ASCII, a superscript and a Roman numeral are no letters either.
    {"babab\u0663dabab\u00b2gabab\u216bfabab habab jabab kabab labab mabab", "***"},
    {"babab dabab gabab fabab habab jabab kabab labab", "babab dabab gabab fabab habab jabab kabab labab"},
    {"babab dabab gabab fabab h\u00e9bab jabab kabab labab mabab",
     "babab dabab gabab fabab h\u00e9bab jabab kabab labab mabab"},
    {"babab dabab gabab fabab habab\u00e9jabab kabab labab mabab",
     "babab dabab gabab fabab habab\u00e9jabab kabab labab mabab"},
};

TEST(SecretRules, RecoveryCode) { expect_masked(RECOVERY_CODE_CASES); }

const MaskCase KEY_BODY_CASES[] = {
    {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\nok",
     "-----BEGIN CERTIFICATE----- *** -----END CERTIFICATE-----\nok"},
    {"-----BEGIN X----------END X-----", "-----BEGIN X----- *** -----END X-----"},
    {"-----BEGIN RSA PRIVATE KEY-----\nabc\n-----END OTHER-----\nmore", "-----BEGIN RSA PRIVATE KEY----- *** "},
    {"-----BEGIN A-----\n-----BEGIN EC PRIVATE KEY-----\nk\n-----END EC PRIVATE KEY-----\ntail",
     "-----BEGIN A----- *** -----END EC PRIVATE KEY-----\ntail"},
    {"-----BEGIN CERTIFICATE-----\nMIIB", "-----BEGIN CERTIFICATE-----\nMIIB"},
    {"----BEGIN X-----\nab\n-----END X-----", "----BEGIN X-----\nab\n-----END X-----"},
};

TEST(SecretRules, KeyBodies) {
  expect_masked(KEY_BODY_CASES);
  EXPECT_EQ(talks::key_bodies("-----BEGIN A-----b-----END A----- -----BEGIN B-----cd-----END B-----"),
            (std::vector<SecretSpan>{{17, 18, true}, {51, 53, true}}));
}

TEST(SecretRules, WhichWordsAreSecretNames) {
  struct Case {
    std::string_view name;
    bool is_name;
  };
  const Case cases[] = {
      {"NOPASSWD", false},     {"nopasswd", false},      {"noPasswd", true},    {"DB_PASS", false},
      {"db-pass", true},       {"db.pass", true},        {"my_pwd", true},      {"xpwd", false},
      {"mypassword", true},    {"userpassphrase", true}, {"mytoken", false},    {"MYTOKEN", true},
      {"mySecret", true},      {"xToken", true},         {"xApiKey", true},     {"PRIVATE-KEY", true},
      {"client_secret", true}, {"accesskey", true},      {"pw", true},          {"xpw", false},
      {"tokens", false},       {"ap\u0131key", true},    {"\u017fecret", true}, {"\u0130api_key", true},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(c.name) + "=v1 ";
    SCOPED_TRACE(text);
    EXPECT_EQ(by_rules(text), c.is_name ? std::string(c.name) + "=*** " : text);
  }
}

// What the rules give before merging: the order, the duplicates, and the spans of values that
// only reading a found value again reaches.
TEST(SecretRules, SpansBeforeMerging) {
  struct Case {
    std::string_view text;
    std::vector<SecretSpan> want;
  };
  const Case cases[] = {
      // The assignment and the field rule find the same bare value.
      {"password=hunter2", {{9, 16}, {9, 16}}},
      {"password=hunter2,", {{9, 17}, {9, 16}}},
      {"password=\"a b\"", {{10, 13}}},
      {"authorization=value", {{14, 19}}},
      // A bare value that ends in another name: the next line's value is read again.
      {"token: secret:\n  s3cr3t", {{7, 14}, {17, 23}}},
      {"-----BEGIN X-----\n-----END X-----", {{17, 18, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(talks::secrets_by_rule(c.text), c.want);
  }

  // Fields nested in an escaped JSON object inside a quoted value: the whole value, then each
  // nested field's value.
  const std::string nested = R"({"token": "{\"password\": \"p1\", \"apikey\": \"k1\"}"})";
  const std::size_t p1 = nested.find("p1");
  const std::size_t k1 = nested.find("k1");
  EXPECT_EQ(talks::secrets_by_rule(nested),
            (std::vector<SecretSpan>{{11, nested.size() - 2}, {p1, p1 + 2}, {k1, k1 + 2}}));
}

// ---- Offsets ----

TEST(SecretRules, OffsetsCountCodePointsAfterNonAsciiText) {
  const std::string prefix = "Пароль 🔑: password=";
  const std::string text = prefix + "секрет и token=abc";
  const std::size_t start = base::text::length(prefix);
  const std::vector<SecretSpan> spans = talks::secrets_by_rule(text);
  ASSERT_FALSE(spans.empty());
  EXPECT_EQ(spans.front(), (SecretSpan{start, start + 6}));
  EXPECT_EQ(by_rules(text), "Пароль 🔑: password=*** и token=***");

  // A lone surrogate or a stray byte counts as one code point and is kept as it was.
  EXPECT_EQ(by_rules("\xED\xA0\x80 password=abc"), "\xED\xA0\x80 password=***");
  EXPECT_EQ(talks::secrets_by_rule("\xFF\xFE password=abc").front(), (SecretSpan{12, 15}));
  EXPECT_EQ(by_rules("\xFF\xFE password=abc"), "\xFF\xFE password=***");
}

// ---- Engine failures ----

TEST(SecretRules, EngineLimitMasksTheRestOfTheLine) {
  // On the second line the field rule's escaped form works far past the limit: masked from
  // the name where that match began.
  const talks::SecretRules rules({.match_limit = 100});
  const std::string text = "hello password=abc\nx password:\\\"" + std::string(3000, 'a') + "\nlast token=xyz";
  EXPECT_EQ(talks::masked(text, talks::joined(rules.find(text))), "hello password=***\nx ***\nlast token=***");

  // Key-block markers too: every search fails here, and each line is masked instead.
  const talks::SecretRules failing({.match_limit = 1, .engine = base::regex::Engine::interpreter});
  EXPECT_EQ(failing.key_bodies("-----BEGIN X-----\nabc\n-----END X-----\nplain"),
            (std::vector<SecretSpan>{{0, 17}, {18, 21}, {22, 37}}));

  // After sixteen failures in one call the rest of the text is masked at once.
  std::string many;
  for (int i = 0; i < 20; ++i) many += "password:\\\"" + std::string(3000, 'a') + "\n";
  many += "a clean line";
  const std::string out = talks::masked(many, talks::joined(rules.find(many)));
  EXPECT_EQ(out.find("clean"), std::string::npos);
  EXPECT_EQ(out.find("aaa"), std::string::npos);
}

// Compiling every pattern ahead, as a search does on a thread of its own while it reads the
// index, changes nothing the rules find, also under limits that make the engine fail, and
// when the compiling runs while another thread already masks.
TEST(SecretRules, CompiledAheadFindTheSame) {
  std::vector<std::string> texts;
  for (const std::span<const MaskCase> cases :
       {std::span<const MaskCase>(PRINTF_CASES), std::span<const MaskCase>(ASSIGNED_CASES),
        std::span<const MaskCase>(FIELD_CASES), std::span<const MaskCase>(AUTHORIZATION_CASES),
        std::span<const MaskCase>(TOKEN_CASES), std::span<const MaskCase>(RECOVERY_CODE_CASES),
        std::span<const MaskCase>(KEY_BODY_CASES)}) {
    for (const MaskCase& c : cases) texts.emplace_back(c.text);
  }
  texts.push_back("x password:\\\"" + std::string(3000, 'a') + "\nlast token=xyz");
  for (const base::regex::Options options : {base::regex::Options{}, base::regex::Options{.match_limit = 100}}) {
    const talks::SecretRules fresh(options);
    const talks::SecretRules ahead(options);
    ahead.compile();
    ahead.compile();  // a second time is no change either
    const talks::SecretRules racing(options);
    std::thread compiling([&racing] { racing.compile(); });
    for (const std::string& text : texts) {
      SCOPED_TRACE(text.substr(0, 60));
      const std::vector<SecretSpan> want = fresh.find(text);
      EXPECT_EQ(ahead.find(text), want);
      EXPECT_EQ(racing.find(text), want);
      EXPECT_EQ(ahead.key_bodies(text), fresh.key_bodies(text));
    }
    compiling.join();
  }
}

// ---- The class of non-letters ----

TEST(NotLetters, StoredTableIsTheScanOfOurTables) {
  // The stored table was made from the tables of base::text (Unicode 15.0 from ICU 72);
  // after an ICU upgrade rerun scripts/gen_not_letters.py.
  std::string scanned;
  char buffer[32];
  for (char32_t c = 0, first = 0; c <= 0x110000; ++c) {
    const bool in = c <= 0x10FFFF && base::text::is_alnum(c) && !base::text::is_alpha(c);
    const bool was_in = c > 0 && base::text::is_alnum(c - 1) && !base::text::is_alpha(c - 1);
    if (in && !was_in) first = c;
    if (!in && was_in) {
      if (first == c - 1) {
        std::snprintf(buffer, sizeof buffer, "\\U%08X", unsigned(first));
      } else {
        std::snprintf(buffer, sizeof buffer, "\\U%08X-\\U%08X", unsigned(first), unsigned(c - 1));
      }
      scanned += buffer;
    }
  }
  const std::string members = talks::_not_letters();
  EXPECT_EQ(members, scanned);
  EXPECT_TRUE(members.starts_with("\\U00000030-\\U00000039\\U000000B2-\\U000000B3\\U000000B9\\U000000BC-\\U000000BE"));
  EXPECT_TRUE(members.ends_with("\\U0001F100-\\U0001F10C\\U0001FBF0-\\U0001FBF9"));
}

// ---- Python's engine as the reference ----

// Texts that mix the rules' pieces: names in odd cases and spellings, separators, quotes,
// escapes, white space Python and PCRE2 disagree on, proquints and key markers.
std::vector<std::string> generated_texts() {
  const std::string_view pieces[] = {
      "password",
      "Password",
      "PASS",
      "pw",
      "pwd",
      "token",
      "TOKEN",
      "Secret",
      "apiKey",
      "api-key",
      "ap\u0131key",
      "\u017fecret",
      "client_secret",
      "private_KEY",
      "authorization",
      "Authorization",
      "noPasswd",
      "nopasswd",
      "xToken",
      "db_pass",
      "=",
      ":",
      ": ",
      " = ",
      "\"",
      "'",
      "\\\"",
      "\\\\\"",
      "\\",
      " ",
      "\t",
      "\n",
      "\r",
      "\x1c",
      "\u180e",
      "\u2028",
      "\u00a0",
      ",",
      ";",
      "}",
      "$",
      "&",
      "|",
      "{",
      "value",
      "v4l",
      "a b",
      "Bearer ",
      "basic ",
      "Token ",
      "Digest ",
      "printf '%s\\n' ",
      "babab",
      "dabab",
      "-",
      "\\n",
      "\\u00e9",
      "\u0663",
      "\u00e9",
      "AKIA",
      "IOSFODNN7EXAMPLE",
      "sk-",
      "abcdefghijklmnopqrstuvwx",
      "-----BEGIN X-----",
      "-----END X-----",
      "-----BEGIN RSA PRIVATE KEY-----",
      "-----END RSA PRIVATE KEY-----",
      "\u041f\u0430\u0440\u043e\u043b\u044c",
      "🔑",
      "api\u212aey",
      "\u0130",
      "\\uCAFE",
      "\\U0e0c",
      "e",
      "q",
      "x",
  };
  std::mt19937 random(11);
  std::vector<std::string> texts;
  for (int n = 0; n < 4000; ++n) {
    std::string text;
    for (int i = 1 + random() % 14; i > 0; --i) text += pieces[random() % std::size(pieces)];
    texts.push_back(std::move(text));
  }
  const std::string code = "babab dabab gabab fabab habab jabab kabab labab mabab";
  for (int n = 0; n < 300; ++n) {
    std::string text = code;
    for (int i = random() % 4; i > 0; --i) {
      std::size_t at = random() % (text.size() + 1);
      while (at < text.size() && (text[at] & 0xC0) == 0x80) ++at;  // a character boundary
      text.insert(at, std::string(pieces[random() % std::size(pieces)]));
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

TEST(SecretRules, FindTheSameAsPythonsEngine) {
  std::vector<std::string> texts = generated_texts();
  for (std::span<const MaskCase> table :
       {std::span<const MaskCase>(PRINTF_CASES), std::span<const MaskCase>(ASSIGNED_CASES),
        std::span<const MaskCase>(FIELD_CASES), std::span<const MaskCase>(AUTHORIZATION_CASES),
        std::span<const MaskCase>(TOKEN_CASES), std::span<const MaskCase>(RECOVERY_CODE_CASES),
        std::span<const MaskCase>(KEY_BODY_CASES)}) {
    for (const MaskCase& c : table) texts.emplace_back(c.text);
  }
  for (const std::string& text : mixed_texts()) texts.push_back(text);
  texts.push_back(R"({"token": "{\"password\": \"p1\", \"apikey\": \"k1\"}"})");
  texts.push_back("token: secret:\n  s3cr3t");
  std::string input;
  for (const std::string& text : texts) input += support::to_hex(text) + "\n";
  std::ifstream script(std::string(TALVONIX_SOURCE_DIR) + "/tests/core/data/secrets_reference.py");
  const std::string reference((std::istreambuf_iterator<char>(script)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(reference.empty());
  const auto out = support::run_python(reference, input);
  if (!out) GTEST_SKIP() << "no python3";
  std::istringstream lines(*out);
  std::string line;
  for (const std::string& text : texts) {
    ASSERT_TRUE(std::getline(lines, line));
    std::string ours;
    for (const SecretSpan& s : talks::secrets_by_rule(text)) {
      if (!ours.empty()) ours += ' ';
      ours += std::to_string(s.start) + "," + std::to_string(s.end) + "," + (s.is_key_body ? "1" : "0");
    }
    EXPECT_EQ(ours, line) << support::to_hex(text);
  }
}

}  // namespace
