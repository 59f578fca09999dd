#include "core/talks/secrets.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/talks/secret_samples.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace talks = core::talks;
namespace fs = std::filesystem;
using core_talks_test::mixed_texts;
using platform_test::write_text;
using talks::SecretSpan;
using SecretList = core_talks_test::SecretListFile;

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

}  // namespace
