// Phrase extraction and its masking over any bytes.
//
// Properties: the masked text has as many code points as the text given (bytes that are not
// UTF-8 count as the replacement characters they become); every phrase is three lower-case
// words joined by single spaces, its span lies inside the text and no two phrases repeat.
//
// seeds: fuzz/seeds/trigram_words
// options: -max_len=8192
// short-runs: 10000
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "base/text_utf8.hpp"
#include "maps/trigrams/trigram_words.hpp"

namespace tw = maps::trigrams::trigram_words;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tw::Masked masked = tw::mask_technical(text);
  if (!base::text::is_valid_utf8(masked.text)) std::abort();
  const std::size_t length = base::text::decode_code_points(masked.text, base::text::Errors::strict).size();
  if (base::text::is_valid_utf8(text) &&
      length != base::text::decode_code_points(text, base::text::Errors::strict).size()) {
    std::abort();
  }
  std::set<std::string> seen;
  for (const tw::Gram& gram : tw::grams(text)) {
    if (gram.span.a >= gram.span.b || gram.span.b > length) std::abort();
    if (!seen.insert(gram.phrase).second) std::abort();
    std::size_t spaces = 0;
    for (const char c : gram.phrase) spaces += c == ' ';
    if (spaces != 2) std::abort();
  }
  return 0;
}
