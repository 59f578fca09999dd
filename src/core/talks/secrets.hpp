// core/talks/secrets.hpp
//
// Hiding secrets before a text is shown to a person or handed to an assistant: the built-in
// rules that find secret values (values given to secret names, printf-fed secrets, cloud and
// AI keys, recovery codes, PEM key bodies), the user's own list in secrets.txt, and the steps
// that merge the places found and replace them by markers.
// The rules only say where secrets lie; mask_secrets and mask_listed are the entry points that
// change a text. The default list path comes from core/talks/settings.hpp.
//
// Offsets and lengths count code points of the text passed in, never bytes. Texts may be
// UTF-8 or WTF-8 (a lone surrogate, or a stray byte, counts as one code point as base/utf8.hpp
// reads it) and are never refused: every text, empty ones included, gives a result.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.hpp"

namespace core::talks {

// One place holding a secret: code points [start, end). A key body (the text between a PEM
// block's marker lines) may be empty; every other span holds at least one code point.
struct SecretSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool is_key_body = false;  // masked as " *** " instead of "***"

  bool operator==(const SecretSpan&) const = default;
};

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

// The user's secret list: the entries of a secrets.txt, longest first (code points), equal
// lengths in file order, duplicates kept. Shared with the cache; callers only read it.
using SecretList = std::shared_ptr<const std::vector<std::string>>;

// The list in the file `path` (empty: default_secret_list()). The file is read whole on every
// call and parsed only when its bytes differ from the last read of that path. A missing file
// gives an empty list; a file that exists but cannot be read gives the list last read from
// that path (empty when it never was). Throws what default_secret_list() throws; never an
// OsError.
SecretList load_secret_list(const std::string& path = {});

// Whether something stands at `path` (empty: default_secret_list()) that cannot be read as
// the list now (permissions, a folder in its place, an I/O error): then none of its entries is
// masked by a new process, and a person should be told so. A missing file (or a place that
// cannot even be looked at) is no such case: no list was put there. Throws what
// default_secret_list() throws; never an OsError.
bool is_secret_list_unreadable(const std::string& path = {});

// Every occurrence of each entry of `words` (non-empty) in `text`: entry by entry in the order
// given, by position within an entry; overlapping occurrences of one entry make one span.
// The text is read once, however many words there are.
std::vector<SecretSpan> secrets_by_list(std::string_view text, const std::vector<std::string>& words);
// The same for a loaded list; the search machine made for the list last used is kept, so
// masking many texts with one list prepares it once.
std::vector<SecretSpan> secrets_by_list(std::string_view text, const SecretList& words);

// The spans sorted and merged where they overlap (touching spans stay apart); a merged span is
// a key body when any of its pieces was.
std::vector<SecretSpan> joined(std::vector<SecretSpan> found);

// `text` with each span of `hidden` (as joined() gives them) replaced by "***", or by " *** "
// for a key body.
std::string masked(std::string_view text, const std::vector<SecretSpan>& hidden);

// `text` with every secret of the rules and of the list in `secret_list` (empty: the default
// list) hidden. With `head`, the first `head` code points of that result, worked out from as
// short a start of the text as settles them (a line that shows the start of a long text need
// not mask all of it). Throws only what load_secret_list throws.
std::string mask_secrets(std::string_view text, const std::string& secret_list = {},
                         std::optional<std::size_t> head = std::nullopt);
// The same with `rules` in place of secret_rules().
std::string mask_secrets(const SecretRules& rules, std::string_view text, const std::string& secret_list,
                         std::optional<std::size_t> head = std::nullopt);

// `text` with only the listed secrets hidden. With `head`, the first `head` code points of
// that result, computed from the start of the text only, with a listed secret that reaches
// across the cut hidden too; no ellipsis is added.
std::string mask_listed(std::string_view text, const std::string& secret_list = {},
                        std::optional<std::size_t> head = std::nullopt);

}  // namespace core::talks
