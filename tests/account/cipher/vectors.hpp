// The project vectors the account tests share: a device file made from known random bytes and
// what it shows. The expected values were computed once with Python's `cryptography` from the
// formats the cipher writes, and are kept here as they came out.
#pragma once
#include <string>
#include <string_view>

#include "account/fixed_random.hpp"

namespace account_test {

// What a new device file draws: its X25519 key (clamped when kept), then its Ed25519 seed.
inline std::string device_random() { return counting(1) + counting(33); }

inline constexpr std::string_view DEVICE_FILE =
    R"({"box": "AAIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH2A=", "sign": "ISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0A="})";
inline constexpr std::string_view BOX_KEY = "B6N8vBQgk8i3VdwbEOhstCY3StFqqFPtC9/AsrhtHHw=";
inline constexpr std::string_view SIGN_KEY = "5/FioQvsVZr+oZXk3OhLaVaNXSywlj60RsBoXisX8vA=";
inline constexpr std::string_view FINGERPRINT = "0a20 f612 0d3b 7d2a 6632 6f75 2819 9599";

inline constexpr std::string_view PROJECT = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr std::string_view DEVICE = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

}  // namespace account_test
