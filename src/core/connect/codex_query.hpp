// core/connect/codex_query.hpp
//
// Asks the Codex client itself how it sees the hooks of the user's home folder: which hooks
// apply there, what trust and enabled state it has saved for them, and whether hooks are
// switched off for the whole client. The client runs as a short-lived child in its
// application-server mode and answers over its standard streams in JSON lines; it and every
// process it starts are ended before the query returns (platform/child_tree.hpp). Nothing of
// Codex's is written. Reading the answer's hooks for ours, putting our hooks back at their
// trusted positions and the report texts live in core/connect/codex_positions.hpp.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "platform/environment.hpp"

namespace core::connect::codex {

// Most bytes taken from the client's output in one query, all lines together.
inline constexpr std::size_t LIMIT = 2097152;

// Reason words of the "unknown" snapshot.
inline constexpr std::string_view NO_PROGRAM = "client-unavailable";       // no client found
inline constexpr std::string_view NO_CONFIG = "no-config";                 // no config.toml
inline constexpr std::string_view NO_ANSWER = "client-check-unavailable";  // no usable answer

// The snapshot of Codex's view, a new JSON object in one of two shapes:
//   {"state": "unknown", "reason": NO_PROGRAM | NO_CONFIG | NO_ANSWER}
//   {"state": "known", "hooks": [...], "warnings": [...], "saved": {...},
//    "globally_disabled": bool, "managed_only": bool}
// "hooks" is the client's hook list for `home` as received, "warnings" the texts of its
// warnings beside that list (a hook file it could not read), "saved" its saved per-hook state
// (hooks.state of its configuration, {} when absent or null); the flags say whether its
// features switch hooks off and whether only managed hooks may run (a requirement of its
// policy, or the setting).
//
// The client is `codex` on the absolute entries of env's PATH, else _standalone. `folder` is
// Codex's settings folder: the client runs with CODEX_HOME set to it, in `home`, with
// `env` less the variables that name the current chat. It is not started, and the answer is
// NO_ANSWER, when config.toml or `folder` belongs to another user than the one running
// (connect::other_owner): it would leave its state files there as that user's. `timeout_s`
// bounds the whole conversation from just before the start; ending the client adds at most 4 s more (a
// client that outlives a kill is then awaited). Every failure of the check gives "unknown";
// throws only what is neither an OS error nor malformed data, and platform::OsError when the
// client cannot be awaited at the end.
base::json::Value query(const std::string& home, const std::string& folder, const platform::Environment& env,
                        double timeout_s = 8.0);

// A standalone client: folder/packages/standalone/current/bin/codex, else
// home/.local/bin/codex, the first that is an existing regular file we may execute.
std::optional<std::string> _standalone(const std::string& home, const std::string& folder);

}  // namespace core::connect::codex
