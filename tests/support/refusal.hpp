// support/refusal.hpp
//
// The message a call refuses with, for tables of refusals that compare texts.
#pragma once

#include <exception>
#include <string>

namespace support {

// The what() of the exception `call` throws, or "" when it throws nothing.
template <class Call>
std::string refusal(Call call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace support
