#include "core/talks/secrets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/sys.hpp"
#include "support/python.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace talks = core::talks;
namespace fs = std::filesystem;
using platform_test::TempFolder;
using platform_test::write_text;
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

// ---- The list ----

class SecretList : public ::testing::Test {
 protected:
  std::string list(std::string_view contents) {
    write_text(m_path, contents);
    return m_path.string();
  }
  std::vector<std::string> loaded() { return *talks::load_secret_list(m_path.string()); }

  TempFolder m_folder;
  fs::path m_path = m_folder / "secrets.txt";
};

TEST_F(SecretList, ParsesTrimmedEntriesLongestFirst) {
  struct Case {
    std::string_view contents;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"\n  \t\n   # note\n  hunter2  \nab\ncd\n\xe2\x80\x83wide\xe2\x80\x83\n", {"hunter2", "wide", "ab", "cd"}},
      {"one\rtwo\r\nthree", {"three", "one", "two"}},
      {"a b c\x0b\nx#y\n", {"a b c", "x#y"}},
      {"dup\ndup\n", {"dup", "dup"}},
      {"p\xffw\xc3\n", {"pw"}},
      // An editor's byte-order mark neither hides the first entry nor makes a comment an entry.
      {"\xef\xbb\xbfhunter2\n", {"hunter2"}},
      {"\xef\xbb\xbf# note\nab", {"ab"}},
      {"\xef\xbb\xbf\xef\xbb\xbfx", {"\xef\xbb\xbfx"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    list(c.contents);
    EXPECT_EQ(loaded(), c.want);
  }
}

TEST_F(SecretList, FileWithAByteOrderMarkMasksItsFirstEntry) {
  const std::string path = list("\xef\xbb\xbfhunter2\n");
  EXPECT_EQ(talks::mask_secrets("login hunter2", path), "login ***");
}

TEST_F(SecretList, ParsesOnlyChangedBytes) {
  list("alpha\n");
  const talks::SecretList first = talks::load_secret_list(m_path.string());
  EXPECT_EQ(talks::load_secret_list(m_path.string()), first);  // the same shared list
  list("beta\n");
  EXPECT_EQ(loaded(), std::vector<std::string>{"beta"});
  fs::remove(m_path);
  EXPECT_EQ(loaded(), std::vector<std::string>{});
  list("beta\n");
  EXPECT_EQ(loaded(), std::vector<std::string>{"beta"});
}

TEST_F(SecretList, UnreadableFileKeepsTheListLastRead) {
  list("hunter2\n");
  const talks::SecretList before = talks::load_secret_list(m_path.string());
  // A folder in the file's place.
  fs::remove(m_path);
  fs::create_directory(m_path);
  EXPECT_EQ(talks::load_secret_list(m_path.string()), before);
  EXPECT_EQ(talks::mask_listed("x hunter2", m_path.string()), "x ***");
  fs::remove(m_path);
  EXPECT_EQ(loaded(), std::vector<std::string>{});  // missing is no longer "unreadable"

  // A path never read successfully gives an empty list.
  const fs::path other = m_folder / "other.txt";
  fs::create_directory(other);
  EXPECT_TRUE(talks::load_secret_list(other.string())->empty());
}

TEST_F(SecretList, ReadErrorsKeepTheListLastRead) {
  list("hunter2\n");
  const talks::SecretList before = talks::load_secret_list(m_path.string());
  static int fault = 0;
  for (int errnum : {EACCES, EPERM, ELOOP, EMFILE}) {
    SCOPED_TRACE(errnum);
    fault = errnum;
    platform::sys::Override refuse(platform::sys::open, [](const char*, int, mode_t) -> int {
      errno = fault;
      return -1;
    });
    EXPECT_EQ(talks::load_secret_list(m_path.string()), before);
    EXPECT_EQ(talks::mask_secrets("x hunter2", m_path.string()), "x ***");
  }
  {
    // A read that fails part-way: the bytes read so far are not taken for the file.
    list("hunter2\nother\n");
    static int reads = 0;
    reads = 0;
    platform::sys::Override broken(platform::sys::read, [](int fd, void* data, size_t) -> ssize_t {
      if (++reads == 1) return ::read(fd, data, 3);
      errno = EIO;
      return -1;
    });
    EXPECT_EQ(talks::load_secret_list(m_path.string()), before);
  }
  EXPECT_EQ(loaded(), (std::vector<std::string>{"hunter2", "other"}));
}

TEST_F(SecretList, FileWithoutReadPermissionKeepsTheListLastRead) {
  if (platform_test::is_root()) GTEST_SKIP() << "root reads any file";
  list("hunter2\n");
  const talks::SecretList before = talks::load_secret_list(m_path.string());
  ASSERT_EQ(::chmod(m_path.c_str(), 0), 0);
  EXPECT_EQ(talks::load_secret_list(m_path.string()), before);
}

TEST(SecretsByList, FindsEveryOccurrence) {
  struct Case {
    std::string_view text;
    std::vector<std::string> words;
    std::vector<SecretSpan> want;
  };
  const Case cases[] = {
      {"aaaa", {"aa"}, {{0, 4}}},                 // overlapping: one span
      {"abab", {"ab"}, {{0, 2}, {2, 4}}},         // touching: two spans
      {"xabcx", {"abc", "b"}, {{1, 4}, {2, 3}}},  // by entry, then by place
      {"ab ab", {"ab", "ab"}, {{0, 2}, {3, 5}, {0, 2}, {3, 5}}},
      {"Hunter2", {"hunter2"}, {}},  // case as written
      {"ключ: 🔑s3", {"s3"}, {{7, 9}}},
      // words inside, behind and across each other, all found in the one pass
      {"xsecret2x", {"secret2", "cret", "t2x", "s"}, {{1, 8}, {3, 7}, {6, 9}, {1, 2}}},
      {"abcabd", {"abd", "bcab", "ca"}, {{3, 6}, {1, 5}, {2, 4}}},
      {"ключключ", {"ключ", "чк", ""}, {{0, 4}, {4, 8}, {3, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(talks::secrets_by_list(c.text, c.words), c.want);
    // A loaded list answers the same.
    EXPECT_EQ(talks::secrets_by_list(c.text, std::make_shared<const std::vector<std::string>>(c.words)), c.want);
  }
}

TEST(Joined, MergesOverlapsAndKeepsTouchingSpansApart) {
  EXPECT_EQ(talks::joined({}), std::vector<SecretSpan>{});
  EXPECT_EQ(talks::joined({{4, 6}, {0, 2}, {2, 3}, {1, 2}, {5, 9, true}, {5, 5}}),
            (std::vector<SecretSpan>{{0, 2}, {2, 3}, {4, 9, true}}));
  EXPECT_EQ(talks::masked("abcdef", {}), "abcdef");
  EXPECT_EQ(talks::masked("abcdef", {{0, 2}, {2, 3}, {4, 4, true}, {5, 6}}), "******d *** e***");
  EXPECT_EQ(talks::masked("é🔑ab", {{1, 2}}), "é***ab");
}

TEST_F(SecretList, MaskSecretsMergesRulesAndList) {
  const std::string path = list("hunter2\nhunter\naa\nr2-----END\n");
  EXPECT_EQ(talks::mask_secrets("pw hunter2 aaaa abab", path), "pw *** *** abab");
  EXPECT_EQ(talks::mask_secrets("aaaa", path), "***");
  EXPECT_EQ(talks::mask_secrets("password=hunter2x", path), "password=***");
  // Listed entries overlapping a key body merge with it into one key-body marker.
  EXPECT_EQ(talks::mask_secrets("-----BEGIN X-----hunter2-----END X-----", path), "-----BEGIN X----- ***  X-----");
}

TEST_F(SecretList, MaskListedHidesOnlyListedSecrets) {
  const std::string path = list("0123456789\nshort\n");
  EXPECT_EQ(talks::mask_listed("password=abc short", path), "password=abc ***");

  // The worked example: a secret across the cut is hidden, the result is `head` long.
  const std::string text = std::string(75, 'x') + "0123456789" + std::string(115, 'y');
  EXPECT_EQ(talks::mask_listed(text, path, 80), std::string(75, 'x') + "***yy");
  EXPECT_EQ(talks::mask_listed(text, path, 0), "");
  EXPECT_EQ(talks::mask_listed("a short b", path, 80), "a *** b");

  // Hiding earlier secrets pulls later characters into the first `head`: hidden as well.
  const std::string pulled = "0123456789" + std::string("ab") + "short" + std::string(100, 'z');
  EXPECT_EQ(talks::mask_listed(pulled, path, 10), "***ab***zz");
  EXPECT_EQ(talks::mask_listed("ключ short", path, 6), "ключ *");
}

// ---- Properties ----

std::vector<std::string> mixed_texts() {
  return {
      "export DB_PASSWORD=hunter2 && curl -H \"Authorization: Token abc\" https://x",
      R"({"token": "{\"password\": \"p1\"}", "api_key": "sk-abcdefghijklmnopqrstuv"})",
      "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\nsecret: x y",
      "Пароль 🔑: password=секрет и token=abc; babab dabab gabab fabab habab jabab kabab "
      "labab mabab",
      "printf '%s\\n' 'letmein' | sudo -S true; noPasswd: z AKIAIOSFODNN7EXAMPLE",
      "my list: letmein, open sesame, trustno1trustno1, s3cr3t-Pa55",
      "-----BEGIN X----------END X----- Authorization: Digest a=1, b=2",
  };
}

TEST_F(SecretList, MaskingTwiceIsMaskingOnce) {
  const std::string path = list("letmein\nopen sesame\ntrustno1\ns3cr3t-Pa55\n");
  for (const std::string& text : mixed_texts()) {
    SCOPED_TRACE(text);
    const std::string once = talks::mask_secrets(text, path);
    EXPECT_EQ(talks::mask_secrets(once, path), once);
    const std::string listed = talks::mask_listed(text, path);
    EXPECT_EQ(talks::mask_listed(listed, path), listed);
  }
}

TEST_F(SecretList, MaskedTextHoldsNoEntry) {
  const std::vector<std::string> entries = {"aba", "ab", "bab", "aab", "s3cr3t", "é🔑", "a b"};
  std::string contents;
  for (const std::string& e : entries) contents += e + "\n";
  const std::string path = list(contents);
  std::mt19937 random(5);
  const std::string_view pieces[] = {"a", "b", " ", "é", "🔑", "s3cr", "3t", "password=", "\n"};
  for (int n = 0; n < 300; ++n) {
    std::string text;
    for (int i = random() % 30; i > 0; --i) text += pieces[random() % std::size(pieces)];
    SCOPED_TRACE(text);
    for (const std::string& out : {talks::mask_secrets(text, path), talks::mask_listed(text, path)}) {
      for (const std::string& e : entries) EXPECT_EQ(out.find(e), std::string::npos) << e;
    }
  }
}

TEST_F(SecretList, ThreadsMaskWhileTheListChanges) {
  const std::string path = list("alpha-secret\n");
  const std::string text = "a alpha-secret b beta-secret c";
  const std::string with_alpha = "a *** b beta-secret c";
  const std::string with_beta = "a alpha-secret b *** c";
  std::atomic<bool> is_done = false;
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!is_done) {
        const std::string out = talks::mask_secrets(text, path);
        if (out != with_alpha && out != with_beta) ++wrong;
      }
    });
  }
  const fs::path next = m_folder / "next.txt";
  for (int i = 0; i < 200; ++i) {
    write_text(next, i % 2 == 0 ? "beta-secret\n" : "alpha-secret\n");
    fs::rename(next, m_path);  // readers see the old file or the new one, never half of it
  }
  is_done = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

// ---- The head of a masked text ----

// Text around the secrets: words that begin secret names and proquints without being either.
std::string filler(std::size_t code_points) {
  const std::string_view words = "a pass to the secret api, its token: see access. Clients tap ";
  std::string out;
  while (out.size() < code_points) out += words;
  out.resize(code_points);
  return out;
}

// The first `head` code points of the masked text, masked from a start of the text, are those
// of the whole text masked.
void expect_head_as_whole(const talks::SecretRules& rules, const std::string& text, const std::string& list,
                          std::size_t head) {
  const std::string whole = talks::mask_secrets(rules, text, list);
  EXPECT_EQ(talks::mask_secrets(rules, text, list, head), base::text::first_code_points(whole, head))
      << "head " << head << " of " << text.substr(0, 400);
}

const std::string_view HEAD_SAMPLES[] = {
    "printf '%s\\n' 'hunter2' | sudo -S ls",
    "export DB_PASSWORD=hunter2 && x",
    "\"password\": \"p a s s\", ",
    "Authorization: Digest a=1, b=2\r\nnext",
    "AKIAIOSFODNN7EXAMPLE ",
    "sk-abcdefghijklmnopqrstuvwx",
    "babab dabab gabab fabab habab jabab kabab labab mabab",
    "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----",
    "-----BEGIN CERTIFICATE-----\nMIIB",                    // no end marker: no body
    "-----BEGIN EC PRIVATE KEY-----\nab-----END X-----cd",  // no own footer: the body runs to the end
    "Пароль 🔑: password=секрет и token=abc",
    "\xED\xA0\x80 password=abc \xFF",
    "a listed hunter2, é🔑 and s3cr3t-Pa55",
    R"({"token": "{\"password\": \"p1\", \"apikey\": \"k1\"}"})",
    "token: secret:\n  s3cr3t",  // the second value only reading the first again finds
};

TEST_F(SecretList, HeadIsTheMaskedWholeTextsHead) {
  const std::string path = list("hunter2\ns3cr3t-Pa55\né🔑\n");
  const talks::SecretRules& rules = talks::secret_rules();
  const std::size_t heads[] = {0, 1, 60, 124, 204};
  // Before, at and after each head and each first window (twice the head, and a margin).
  const std::size_t places[] = {0, 3, 55, 60, 64, 120, 124, 128, 180, 184, 204, 250, 312, 470, 480};
  for (std::string_view sample : HEAD_SAMPLES) {
    for (std::size_t place : places) {
      const std::string text = filler(place) + std::string(sample) + filler(2000);
      for (std::size_t head : heads) expect_head_as_whole(rules, text, path, head);
    }
  }

  // Secrets longer than a first window, or that reach past it.
  const std::string long_cases[] = {
      // A key body of thousands of code points.
      "-----BEGIN X-----" + std::string(3000, 'k') + "-----END X-----" + filler(20000),
      filler(100) + "-----BEGIN RSA PRIVATE KEY-----" + std::string(3000, 'k') + "-----END RSA PRIVATE KEY-----",
      // A quoted value, and a quote never closed on its line.
      filler(50) + "password=\"" + std::string(3000, 'v') + "\" " + filler(20000),
      filler(50) + "password: \"abc" + filler(20000),
      // A value read again: the name at the end of a value gives the value after the blanks,
      // shown in the head behind a long key body.
      filler(50) + "token: secret:" + std::string(600, ' ') + "s3cr3t and more" + filler(10000),
      "-----BEGIN X-----" + std::string(3000, 'k') + "-----END X----- token: secret:\n  s3cr3t " + filler(20000),
      // Lines that end in CR LF where the head ends.
      [] {
        std::string t;
        for (int i = 0; i < 400; ++i) t += "line " + std::to_string(i) + " token=x" + std::to_string(i) + "\r\n";
        return t;
      }(),
  };
  for (const std::string& text : long_cases) {
    for (std::size_t head : heads) expect_head_as_whole(rules, text, path, head);
  }

  // A listed secret longer than a first window.
  const std::string long_secret(700, 'L');
  const std::string long_list = list(long_secret + "\nhunter2\n");
  for (std::size_t place : places) {
    const std::string text = filler(place) + long_secret + filler(6000);
    for (std::size_t head : heads) expect_head_as_whole(rules, text, long_list, head);
  }
}

TEST_F(SecretList, HeadIsTheMaskedWholeTextsHeadWhereTheEngineFails) {
  const std::string path = list("hunter2\n");
  // The escaped form of the field rule works past these limits; the whole text masks the line.
  const talks::SecretRules rules({.match_limit = 100});
  const talks::SecretRules failing({.match_limit = 1, .engine = base::regex::Engine::interpreter});
  for (std::size_t place : {0, 30, 200, 2000}) {
    const std::string text = filler(place) + "password=abc\nx password:\\\"" + std::string(3000, 'a') +
                             "\nlast token=xyz hunter2 " + filler(20000);
    for (std::size_t head : {0, 20, 124, 204}) {
      expect_head_as_whole(rules, text, path, head);
      expect_head_as_whole(failing, text, path, head);
    }
  }
  // Failures are counted over the whole call, rule after rule: the assignment rule fails on
  // each of the late lines (a quote never closed), so that the field rule's early failure is
  // one too many and masks all that follows it.
  std::string late;
  for (int i = 0; i < 20; ++i) late += "password=\"" + std::string(300, 'a') + "\n";
  const std::string counted = "x password:\\\"" + std::string(3000, 'a') + "\nlast token=xyz " + filler(40000) + late;
  // With every call failing, each line of the head is one failure of each rule.
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "line " + std::to_string(i) + " token=x\n";
  lines += filler(20000);
  for (std::size_t head : {0, 20, 124, 204}) {
    expect_head_as_whole(rules, counted, path, head);
    expect_head_as_whole(failing, lines, path, head);
  }
}

// Texts of a few KB, which the interpreter matches, are masked from their heads as well: with
// secrets around the first windows, and where the engine fails on the way.
TEST_F(SecretList, HeadOfATextOfAFewKbIsTheMaskedWholeTextsHead) {
  const std::string path = list("hunter2\n");
  const talks::SecretRules limited({.match_limit = 100});
  const talks::SecretRules failing({.match_limit = 1, .engine = base::regex::Engine::interpreter});
  for (std::size_t size : {1200, 2000, 3000, 4000}) {
    for (std::size_t place : {0, 150, 400, 900}) {
      std::string text =
          filler(place) + "password=abc\nx password:\\\"" + std::string(300, 'a') + "\nlast token=xyz hunter2 ";
      if (text.size() < size) text += filler(size - text.size());
      for (std::size_t head : {0, 20, 124, 204}) {
        for (const talks::SecretRules* rules : {&talks::secret_rules(), &limited, &failing}) {
          expect_head_as_whole(*rules, text, path, head);
        }
      }
    }
  }
}

TEST_F(SecretList, HeadIsTheMaskedWholeTextsHeadForGeneratedTexts) {
  const std::string path = list("hunter2\nab\nbab\n");
  const std::string_view pieces[] = {
      "password",
      "Token",
      "SECRET",
      "apiKey",
      "Authorization",
      "noPasswd",
      "printf '%s\\n' ",
      "=",
      ": ",
      "\"",
      "'",
      "\\\"",
      "\\",
      " ",
      "\t",
      "\n",
      "\r\n",
      ",",
      ";",
      "}",
      "value",
      "a b",
      "Bearer ",
      "Digest ",
      "babab ",
      "dabab-",
      "\\n",
      "é",
      "🔑",
      "AKIA",
      "IOSFODNN7EXAMPLE",
      "sk-",
      "abcdefghijklmnopqrstuvwx",
      "-----BEGIN X-----",
      "-----END X-----",
      "-----BEGIN RSA PRIVATE KEY-----",
      "-----END RSA PRIVATE KEY-----",
      "hunter2",
      "ab",
      "q",
      "x",
      // Long values, so that secrets reach across where a head's search stops.
      "v4lu3v4lu3v4lu3v4lu3v4lu3v4lu3v4lu3v4lu3v4lu3v4lu3v4lu3v4lu3v4lu3v4lu3v4lu3v4lu3",
      "babab-dabab-gabab-fabab-habab-jabab-kabab-labab-mabab-nabab-pabab-rabab-sabab",
  };
  std::mt19937 random(23);
  for (int n = 0; n < 300; ++n) {
    std::string text;
    for (int i = 20 + random() % 300; i > 0; --i) {
      // Now and then a stretch of plain text, so that secrets fall anywhere around a head.
      if (random() % 8 == 0) {
        text += filler(random() % 200);
      } else {
        text += pieces[random() % std::size(pieces)];
      }
    }
    const std::size_t head = random() % 3 == 0 ? random() % 20 : random() % 260;
    expect_head_as_whole(talks::secret_rules(), text, path, head);
  }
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
