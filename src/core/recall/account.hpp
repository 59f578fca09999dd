// core/recall/account.hpp
//
// One logged hint call in plain words, for `recall why`: from one row of the hint log, when
// the call was made, for which assistant, what the hint told (its findings and map pointers)
// or why it kept silent, what it looked for, which states the question asked about, how long
// it took, and notes on the journal, the index, a call cut at its limit and the map side's
// filtering. Reading the log and masking the finished line are the command's.
//
// A row is read defensively: every field is used only when it has the kind the account needs
// (a boolean is never a number), and anything else counts as absent and shows as "?" or not
// at all; no content of a row makes the account fail. Texts are put in as the row holds them.
// `language` is "en" or "ru"; another language makes texts() throw std::out_of_range.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace core::recall {

// The account line of one hint log row: time, assistant, what was told or why it kept
// silent, and the duration, joined by " · ", then the notes. No line end.
std::string _told_row(std::string_view language, const base::json::Value& row);

// The account of one shown finding of a row: with the key `ids`, its words and first record
// address ("word" -> address); otherwise its hint line followed by its Fact Map cards.
// `kinds` are the states to look for that states::wanted gives for the row's asked states.
std::string _was_told(std::string_view language, const base::json::Value& found, const std::vector<std::string>& kinds);

}  // namespace core::recall
