// vuziru/mapclient/connect_texts.hpp
//
// The lines that the launcher's connect tells the person while a replace-computer letter is
// awaited and when a sign-in stops, in English and Russian. The lines of the sign-in itself
// are account/connection/pro_errors.hpp's; connect's other refusals are English only and stay
// with vuziru/mapclient/connect.hpp.
#pragma once
#include <string_view>

namespace vuziru::mapclient::connect {

// The entry `key` in `language` ("ru", else English), its "%s" and "%d" left for
// base::percent_format: "letter" (the letter is sent; "%s": " " and the computer it replaces in
// the language's quotes, as "named" gives it, or nothing), "named" ("%s": that computer's
// name), "not-yet" (the button is not pressed yet), "stale-again" (the letter is out of date,
// signing in again), "stale" (out of date, to repeat), "waited" ("%d": the seconds waited) and
// "slow" (the site did not answer in time). No line end at the end of any.
// Throws std::out_of_range for a key the table does not have.
std::string_view said(std::string_view language, std::string_view key);

}  // namespace vuziru::mapclient::connect
