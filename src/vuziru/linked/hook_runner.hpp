// vuziru/linked/hook_runner.hpp
//
// The assistants' hooks on a linked profile: the event read once from standard input is handed
// to a second copy of the program (the hook child, `__local_hook`) under a hard time limit, and
// the child's JSON object is passed on to the assistant; whatever goes wrong with the child, and
// whenever its answer has nothing in it, nothing is printed, and the hook ends with exit code 0
// (an empty context still reaches Codex's model as a message of its own). What
// the child answers is vuziru/local_hook's; the sync started before the runner is
// vuziru/background's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vuziru::linked::hook_runner {

inline constexpr std::size_t EVENT_LIMIT_BYTES = 1'000'000;  // of standard input, handed on as read
inline constexpr std::int64_t CHILD_LIMIT_MS = 900;          // from the child's start to its answer
inline constexpr std::size_t ANSWER_LIMIT_BYTES = 4u << 20;  // of the child's output that is kept

// The text of a JSON document given as bytes, as a JSON reader of bytes takes it: UTF-32 and
// UTF-16 told by their byte-order mark or by the zero bytes of the first characters, else UTF-8
// (a leading UTF-8 byte-order mark skipped); a lone surrogate of UTF-16 or UTF-32 kept (WTF-8).
// None for bytes that are not text in the encoding found.
std::optional<std::string> json_text(std::string_view bytes);

// Runs `child` (a command line) with `raw` on its standard input and gives the line to print
// (without its line end): the child's JSON object written again in the usual form (", ", ": ",
// non-ASCII as itself) when it ended within CHILD_LIMIT_MS with exit code 0 and its standard
// output is exactly one JSON object other than a hook answer with an empty additionalContext;
// else the empty text, for nothing to print. The child leads its own process group, all of
// which is killed at the limit. A run that fails in any way gives the empty text; nothing is
// thrown.
std::string answer(const std::vector<std::string>& child, std::string_view raw);

// Reads at most EVENT_LIMIT_BYTES of the event from `stdin_fd` (up to its end) and gives
// answer(child, those bytes); an input that cannot be read gives the empty text without
// starting the child.
std::string answer_from(int stdin_fd, const std::vector<std::string>& child);

// The runner with the launcher's words ("--claude" or none): reads at most EVENT_LIMIT_BYTES of
// standard input, runs the program itself with "__local_hook" and the words, prints the answer
// line when there is one and gives 0, whatever happened. Nothing goes to standard error.
int main(const std::vector<std::string>& words);

}  // namespace vuziru::linked::hook_runner
