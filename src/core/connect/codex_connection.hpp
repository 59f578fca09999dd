// core/connect/codex_connection.hpp
//
// Codex's own view of our hooks joined to what the program wrote: right after hooks.json was
// written, the Codex client is asked how it sees the hooks, our groups go back to the
// positions Codex already trusts, and report lines on that trust are added; and one status row
// per recorded assistant telling whether our hooks are connected there and how Codex trusts them.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "platform/environment.hpp"

namespace core::connect {

// What the Codex check found: whether a group of ours was moved back, and whether Codex still
// lists a hook of ours as not trusted (it skips that hook until the person trusts it).
struct CodexOutcome {
  bool moved = false;
  bool needs_trust = false;
};

// Asks Codex about the hooks of `path` (Codex's hooks.json) for the prefix `cmd`, moves our
// groups back to the positions Codex trusted (writing hooks.json once more, after a dated copy,
// only for that) and appends the report lines in `language` to `lines`. Gives what it found,
// as Codex sees the hooks after any move. Throws InstallError "position-skipped" when hooks.json or Codex's config.toml
// changed meanwhile, so the position could not be restored (hooks.json then holds what the caller wrote), and the
// strict reader's errors for a hooks.json that cannot be read.
CodexOutcome codex_connection(const std::string& home, const std::string& path, const std::string& cmd,
                              const platform::Environment& env, std::string_view language,
                              std::vector<std::string>& lines);

// The Codex check: (home folder, Codex's folder, environment) to a snapshot.
using CodexQuery =
    std::function<base::json::Value(const std::string&, const std::string&, const platform::Environment&)>;

// One row per assistant of the installation record, in the order of ASSISTANTS:
// {"client", "title", "hooks": connected or not, "trust": Codex's trust word or null}. None
// when there is no readable record. `query` stands in for the Codex check when given.
std::optional<std::vector<base::json::Value>> clients(const std::string& home, const platform::Environment& env,
                                                      const CodexQuery& query = nullptr);

}  // namespace core::connect
