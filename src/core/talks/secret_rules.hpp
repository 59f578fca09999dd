// core/talks/secret_rules.hpp
//
// The built-in rules that find secret values in a text: values given to secret names,
// printf-fed secrets, cloud and AI keys, recovery codes and PEM key bodies. The rules only say
// where secrets lie; the user's own list is core/talks/secret_list.hpp's, and merging the
// places found and replacing them by markers is core/talks/secrets.hpp's.
//
// Offsets count code points of the text passed in, never bytes. Texts may be UTF-8 or WTF-8
// (a lone surrogate, or a stray byte, counts as one code point as base/text_utf8.hpp reads it) and
// are never refused: every text, empty ones included, gives a result.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.hpp"
#include "core/talks/secret_span.hpp"

namespace core::talks {

// The built-in rules, compiled once. The process-wide set (secret_rules()) uses the engine's
// default limits; a set made with tighter `options` lets a test drive the engine into its
// limits. Immutable once made; any number of threads may use one set.
class SecretRules {
 public:
  explicit SecretRules(const base::regex::Options& options = {});
  ~SecretRules();
  SecretRules(const SecretRules&) = delete;
  SecretRules& operator=(const SecretRules&) = delete;

  // What the rules find, in rule order (printf, assignment, field, authorization scheme,
  // access-key id, secret key, recovery code), each match's span followed by what reading it
  // again found, the key bodies last. Not sorted, not merged; a value found by two rules is
  // there twice. When the engine fails or hits a limit, the text from where that search or
  // match began to the end of its line is a secret too (see the source).
  std::vector<SecretSpan> find(std::string_view text) const;

  // The spans of find(whole) that begin before a code point `settled` of it, exactly, in no
  // fixed order.
  struct HeadSpans {
    std::vector<SecretSpan> spans;
    std::size_t settled = 0;
  };

  // What find(whole) gives before code point `settled` at most, from `head`, the start of a
  // text `whole_size` bytes long (more than head's size), which must reach a little past
  // `settled`; where the head cannot tell, `settled` is moved back. Throws
  // base::regex::RegexError where find(whole) would have met an engine failure (and maybe
  // where it would not): the whole text must be searched then.
  HeadSpans find_in_head(std::string_view head, std::size_t whole_size, std::size_t settled) const;

  // The bodies of PEM key blocks, in text order, each with is_key_body set; a marker search
  // the engine cannot finish gives a span without the flag from its start to its line's end.
  std::vector<SecretSpan> key_bodies(std::string_view text) const;

  // Compiles every pattern now, in each form a masking may run it (searching, and anchored at
  // a position, with the machine code that the heads of long texts are matched with), which
  // is otherwise done where it is first run: a caller about to mask many texts can have this
  // done on a thread of its own meanwhile. Never throws; a pattern that fails to compile fails
  // again wherever it is run.
  void compile() const;

  struct Patterns;  // the compiled patterns; defined in the source

 private:
  std::unique_ptr<const Patterns> m_patterns;
};

// The process-wide rules, compiled on first use. Throws base::regex::RegexError only if a
// pattern fails to compile, which the tests rule out.
const SecretRules& secret_rules();

// A text PCRE2 can take with the same code points at the same places: each lone surrogate or
// stray byte (which PCRE2 refuses) becomes U+FFFD, one for one, so positions found in it hold
// for `text` too.
std::string matchable(std::string_view text);

// secret_rules().find(text) and secret_rules().key_bodies(text).
std::vector<SecretSpan> secrets_by_rule(std::string_view text);
std::vector<SecretSpan> key_bodies(std::string_view text);

// The members of the recovery-code rule's gap class for the characters that are alphanumeric
// but not letters (Python's isalnum() and not isalpha()), as `\UXXXXXXXX` or
// `\UXXXXXXXX-\UXXXXXXXX` runs: from the stored table when it was made for the Unicode version
// of our character tables, else scanned from those tables. Internal; public for its test.
std::string _not_letters();

}  // namespace core::talks
