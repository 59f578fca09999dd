// base/percent_encode.hpp
//
// The percent-encoding of a text that goes into a request path or a query value, so that an id
// or a version label from a file or a server can neither add a path segment nor start a query.
// A form body (spaces as "+") is account/pro_api.hpp's.
#pragma once
#include <string>
#include <string_view>

namespace base {

// `text` as UTF-8 bytes with every byte other than the ASCII letters, digits and "-", ".", "_"
// and "~" written as "%" and two upper-case hex digits; the slash is encoded too.
std::string percent_encoded(std::string_view text);

}  // namespace base
