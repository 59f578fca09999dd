// base/terminal_text.hpp
//
// Text that came from elsewhere (an account server's answer or error, a code to type in)
// shown on the person's terminal: the characters that a terminal obeys instead of showing
// are dropped, so the text can neither move the cursor, retitle the window nor clear the
// screen (C0 and C1 controls, DEL), nor make the rest of the line read in another order than
// it stands (the bidi embeddings, overrides and isolates). Escaping such characters for one
// line of our own output, instead of dropping them, is base/one_line.hpp's.
#pragma once

#include <string>
#include <string_view>

namespace base {

// `text` with every C0 control but the line feed and the tab, DEL, every C1 control
// (U+0080..U+009F), U+202A..U+202E, U+2066..U+2069, every lone surrogate and every byte that
// is no UTF-8 dropped; everything else kept as it is.
std::string terminal_text(std::string_view text);

// JSON text (as our writer makes it, non-ASCII kept) with every character that
// terminal_text drops written as a \uXXXX escape instead: such characters stand only inside
// strings of JSON text, so the value read back is the same, while the terminal sees none.
std::string terminal_json(std::string_view json_text);

// `text` with only its printable characters (Python's str.isprintable(); a space counts as
// one): a short server text such as an error word or a device code, which must not start a
// line of its own either. Stray bytes and lone surrogates are dropped too.
std::string printable_only(std::string_view text);

}  // namespace base
