// core/hook/limits.hpp
//
// The limits the frame of a free hook call keeps whichever hook it runs (core/hook/hook_call.hpp):
// how long each step of the late path may wait and how much of an event is read. The budgets
// of each hook's own answer are the hook's (core/hint/rules.hpp, core/start/start_texts.hpp).
#pragma once

#include <cstddef>

namespace core::hook {

inline constexpr double GRACE = 0.1;  // seconds: the longest wait of each step of the late path

inline constexpr std::size_t EVENT_MAX = 4'194'304;  // bytes of a hook event that are read

}  // namespace core::hook
