// base/url_quote.hpp
//
// Percent-encoding of a text that becomes one segment of a URL path or a query value, so that
// an id or a version label from a file or a server can neither reach another path nor add a
// query. A form body (spaces as "+") is account/connection/pro_api.hpp's.
#pragma once
#include <string>
#include <string_view>

namespace base {

// `text` with every byte but ASCII letters, digits and "_.-~" written as "%XX" (upper-case
// hex), as urllib.parse.quote(text, safe="") does for UTF-8.
std::string quote_segment(std::string_view text);

}  // namespace base
