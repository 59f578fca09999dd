// base/find_bytes.hpp
//
// Finds a byte string inside a longer one, as memmem does, faster where the text holds the
// needle's first and last bytes at few places that far apart (lines of words, of terms).
// Searching by characters of a script, or by case, is base/text.hpp's.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

// The first place at `from` or after where `needle` begins in `text`, in bytes from the
// beginning of `text`; npos when there is none or `from` lies past the end. An empty needle
// is found at `from`.
size_t find_bytes(std::string_view text, std::string_view needle, size_t from = 0) noexcept;

}  // namespace base
