/*
 * Checks the one-shot digest functions and the incremental Hasher against published answers,
 * against each other and against Python's hashlib. The known answers are run twice, whole and in
 * pieces, so a fault in buffering shows apart from one in the hash itself. The rest pins the state
 * of a Hasher: what reading, finishing, copying, assigning and moving do to the bytes taken so
 * far.
 */
#include "base/digest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "support/python.hpp"

namespace base::digest {
namespace {

// FIPS 180 examples and the RFC 3174 / RFC 6234 test strings.
constexpr std::string_view TWO_BLOCKS = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
constexpr std::string_view FOUR_BLOCKS =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
    "mnopqrstnopqrstu";

// `text` owns its bytes because the million-byte inputs are built at run time; `hex` only views a
// literal.
struct Known {
  Algorithm algorithm;
  std::string text;
  std::string_view hex;
};

// The lengths try the padding, which needs a byte of its own and 8 for the length. 56 bytes leave
// too little room in a 64-byte block (56 + 9 = 65), so a second one is needed; a million bytes
// fill exactly 15,625 blocks, so the padding takes a whole block more.
const Known KNOWN[] = {
    {Algorithm::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {Algorithm::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {Algorithm::sha1, std::string(TWO_BLOCKS), "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {Algorithm::sha1, std::string(FOUR_BLOCKS), "a49b2446a02c645bf419f995b67091253a04a259"},
    {Algorithm::sha1, std::string(1'000'000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {Algorithm::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {Algorithm::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {Algorithm::sha256, std::string(TWO_BLOCKS), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {Algorithm::sha256, std::string(FOUR_BLOCKS), "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {Algorithm::sha256, std::string(1'000'000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

std::string name_of(Algorithm algorithm) { return algorithm == Algorithm::sha1 ? "sha1" : "sha256"; }

TEST(Digest, KnownAnswersAtOnce) {
  for (const Known& k : KNOWN) {
    SCOPED_TRACE(name_of(k.algorithm) + " of " + std::to_string(k.text.size()) + " bytes");
    EXPECT_EQ(hex_digest(k.algorithm, k.text), k.hex);
    EXPECT_EQ(support::to_hex(digest(k.algorithm, k.text)), k.hex);
  }
}

// Odd chunk sizes cross the 64-byte block boundary at every offset, and an empty update
// between them must change nothing.
TEST(Digest, KnownAnswersFedInOddPieces) {
  for (const Known& k : KNOWN) {
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{65}, std::size_t{4093}}) {
      SCOPED_TRACE(name_of(k.algorithm) + " of " + std::to_string(k.text.size()) + " bytes in pieces of " +
                   std::to_string(piece));
      if (piece == 1 && k.text.size() > 1000) continue;  // a million calls say nothing more than 7
      Hasher hasher(k.algorithm);
      // For the empty text the loop never runs, so a hasher with no update at all is read.
      for (std::size_t at = 0; at < k.text.size(); at += piece) {
        hasher.update(std::string_view(k.text).substr(at, piece));
        hasher.update("");
      }
      EXPECT_EQ(hasher.hex_digest(), k.hex);
      EXPECT_EQ(support::to_hex(hasher.digest()), k.hex);
      // finish() comes last because it resets the hasher; the two readings before it leave the
      // state as it was.
      EXPECT_EQ(support::to_hex(hasher.finish()), k.hex);
    }
  }
}

// A reading keeps the digest of the bytes before a partial line and goes on from there.
TEST(Digest, ReadingTheDigestLeavesTheHasherRunningAndCopiesApart) {
  Hasher running(Algorithm::sha256);
  running.update("a");
  EXPECT_EQ(running.hex_digest(), hex_digest(Algorithm::sha256, "a"));
  // `kept` holds the state after "a" and is the source of the copies below; its digest is read
  // again after they change, to show that no state is shared.
  const Hasher kept = running;
  running.update("bc");
  EXPECT_EQ(running.hex_digest(), hex_digest(Algorithm::sha256, "abc"));
  EXPECT_EQ(kept.hex_digest(), hex_digest(Algorithm::sha256, "a"));

  Hasher assigned(Algorithm::sha1);
  // Assignment takes over the algorithm as well as the bytes: the SHA-1 hasher goes on as SHA-256,
  // and "b" after the copied "a" gives the digest of "ab".
  assigned = kept;
  assigned.update("b");
  EXPECT_EQ(assigned.hex_digest(), hex_digest(Algorithm::sha256, "ab"));

  Hasher finished = kept;
  EXPECT_EQ(finished.finish(), digest(Algorithm::sha256, "a"));
  finished.update("z");  // a finished hasher starts again from no bytes
  EXPECT_EQ(finished.finish(), digest(Algorithm::sha256, "z"));
  EXPECT_EQ(kept.hex_digest(), hex_digest(Algorithm::sha256, "a"));

  Hasher moved = std::move(running);
  EXPECT_EQ(moved.hex_digest(), hex_digest(Algorithm::sha256, "abc"));
  running.update("x");  // a moved-from hasher starts again from no bytes
  EXPECT_EQ(running.hex_digest(), hex_digest(Algorithm::sha256, "x"));
}

// All 256 byte values, NUL and those above 127 included, would show a text that is cut short or a
// char that is sign-extended.
TEST(Digest, MatchesHashlibOnBytesOfEveryValue) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  // The bytes travel as hex, so that standard input carries plain ASCII whatever their values.
  const auto python = support::run_python(
      "import hashlib, sys\n"
      "b = bytes.fromhex(sys.stdin.read())\n"
      "print(hashlib.sha1(b).hexdigest(), hashlib.sha256(b).hexdigest())\n",
      support::to_hex(bytes));
  if (!python) GTEST_SKIP() << "no python3";
  // The final newline is the one Python's print adds.
  EXPECT_EQ(*python, hex_digest(Algorithm::sha1, bytes) + " " + hex_digest(Algorithm::sha256, bytes) + "\n");
}

}  // namespace
}  // namespace base::digest
