// core/talks/secrets.hpp
//
// Hiding secrets before a text is shown to a person or handed to an assistant: the steps that
// merge the places the built-in rules (core/talks/secret_rules.hpp) and the user's own list
// (core/talks/secret_list.hpp) found, and replace them by markers. mask_secrets and mask_listed
// are the entry points that change a text.
//
// Offsets and lengths count code points of the text passed in, never bytes. Texts may be
// UTF-8 or WTF-8 (a lone surrogate, or a stray byte, counts as one code point as base/text_utf8.hpp
// reads it) and are never refused: every text, empty ones included, gives a result.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/talks/secret_list.hpp"
#include "core/talks/secret_rules.hpp"
#include "core/talks/secret_span.hpp"

namespace core::talks {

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
