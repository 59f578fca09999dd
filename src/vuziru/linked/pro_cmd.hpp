// vuziru/linked/pro_cmd.hpp
//
// The hybrid build's `pro`: `status` tells whether this computer is connected to the account,
// which projects the linked profile holds and which one the current folder belongs to, what
// the server says of this device, and whether the program's hooks stand in the assistants'
// settings; `browser` opens the project maps on the account site through a one-time link code.
// It reads the profile and the account data folder beside it and writes nothing itself. The
// requests and their failures are account/connection/pro_api.hpp's and account/connection/pro_session.hpp's;
// the usage, in both languages, vuziru/linked/pro_cmd_texts.hpp's.
#pragma once
#include <string>
#include <vector>

#include "base/json.hpp"

namespace vuziru::linked::pro_cmd {

// Whether the program's hooks stand in the assistants' settings under `home`: {claude, codex},
// true when the `hooks` value of .claude/settings.json (or .codex/hooks.json) names "talvonix"
// anywhere in its JSON text. A file that cannot be read, is no JSON or holds no object gives
// false. The assistants' folder variables are not consulted.
base::json::Object hooks_present(const std::string& home);

// Runs `pro` with the words after it: 0 after an answer or the help, 1 when this computer is
// not connected or an account operation failed (a JSON answer on standard output either way),
// 2 for a missing word (the usage on standard output); throws base::UsageError holding the
// usage for an unknown word, and base::FinishedError with 1 holding the person's line after
// the answer of a status that found the site offline. A profile that exists but cannot be read
// passes its error to the caller.
int main(const std::vector<std::string>& words);

}  // namespace vuziru::linked::pro_cmd
