// core/talks/secret_list.hpp
//
// The user's own secrets: the list in secrets.txt, read and kept per path, and the places its
// entries stand in a text. The built-in rules are core/talks/secret_rules.hpp's; the default
// list path comes from core/talks/settings.hpp.
//
// Offsets and lengths count code points, never bytes; texts may be UTF-8 or WTF-8.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/talks/secret_span.hpp"

namespace core::talks {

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

}  // namespace core::talks
