#include "core/connect/codex_query.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/path_text.hpp"
#include "base/text_utf8.hpp"
#include "core/connect/settings_file.hpp"
#include "platform/child_tree.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::connect::codex {

namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

// The waits of the ending: the processes of the client's tree, then the client itself.
constexpr std::int64_t TREE_WAIT_MS = 2000;
constexpr std::int64_t CHILD_WAIT_MS = 2000;
constexpr std::int64_t LEAST_WAIT_NS = 1'000'000;  // every wait for a line lasts at least 1 ms

// The variables that name the current chat: the client must not take the check for it.
constexpr std::string_view CHAT_VARIABLES[] = {"CODEX_THREAD_ID", "CLAUDE_CODE_SESSION_ID", "TALVONIX_CHAT"};

// The check found no usable answer; the text says why, for a debugger only.
class CheckFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Value unknown(std::string_view reason) {
  Object snapshot;
  snapshot.set("state", "unknown");
  snapshot.set("reason", reason);
  return Value(std::move(snapshot));
}

// Python's os.path.isfile: links followed, any failure to look answers false.
bool is_regular_file(const std::string& path) {
  try {
    return platform::file_kind(path) == platform::FileKind::regular;
  } catch (const platform::OsError&) {
    return false;
  }
}

bool is_false(const Value* value) { return value != nullptr && value->is_bool() && !value->as_bool(); }
bool is_true(const Value* value) { return value != nullptr && value->is_bool() && value->as_bool(); }

// The client's side of one query: messages out as single ASCII lines, answers awaited under
// the one deadline.
class Conversation {
 public:
  Conversation(platform::ChildTree& client, std::int64_t deadline_ns) : m_client(client), m_deadline_ns(deadline_ns) {}

  // Throws OsError when the client does not take it (gone, or stuck past the deadline).
  void send(const Value& message) { m_client.write_input(base::json::dump(message) + "\n", m_deadline_ns); }

  // Sends the request and gives its answer's "result"; for an answer without an object
  // there, null when `result` is Result::optional. Lines with another id (the client's
  // notifications, late answers to earlier requests) are passed over. Throws CheckFailed,
  // base::json::Error for a line that is not JSON, OsError from send.
  enum class Result { required, optional };
  Value request(int number, std::string_view method, Value params, Result wanted = Result::required) {
    Object message;
    message.set("id", number);
    message.set("method", method);
    message.set("params", std::move(params));
    send(Value(std::move(message)));
    for (;;) {
      const std::int64_t now_ns = platform::monotonic_ns();
      const platform::OutputLine got = m_client.read_line(now_ns + std::max(LEAST_WAIT_NS, m_deadline_ns - now_ns));
      if (got.kind == platform::OutputLine::Kind::time_out) throw CheckFailed("queue empty");
      // A line that arrives late counts as none.
      if (got.kind == platform::OutputLine::Kind::end || platform::monotonic_ns() > m_deadline_ns) {
        throw CheckFailed("no response");
      }
      if (!base::text::is_valid_utf8(got.text)) throw CheckFailed("not UTF-8");
      Value answer = base::json::parse(got.text);
      if (!answer.is_object()) throw CheckFailed("not an object");
      const auto id = answer.int_at("id");
      if (!id || *id != number) continue;
      Value* result = answer.find("result");
      if ((result == nullptr || !result->is_object()) && wanted == Result::optional) return Value();
      if (result == nullptr || !result->is_object()) throw CheckFailed("unsupported response");
      return std::move(*result);
    }
  }

 private:
  platform::ChildTree& m_client;
  std::int64_t m_deadline_ns;
};

Value exchange(platform::ChildTree& client, const std::string& home, std::int64_t deadline_ns) {
  Conversation talk(client, deadline_ns);

  Object client_info;
  client_info.set("name", "talvonix_hook_check");
  client_info.set("version", "1");
  Object capabilities;
  capabilities.set("experimentalApi", true);
  Object initialize;
  initialize.set("clientInfo", Value(std::move(client_info)));
  initialize.set("capabilities", Value(std::move(capabilities)));
  (void)talk.request(1, "initialize", Value(std::move(initialize)));

  Object initialized;
  initialized.set("method", "initialized");
  initialized.set("params", Value::object());
  talk.send(Value(std::move(initialized)));

  Object list_params;
  list_params.set("cwds", Value(Array{Value(home)}));
  Value listed = talk.request(2, "hooks/list", Value(std::move(list_params)));

  Object read_params;
  read_params.set("cwd", home);
  read_params.set("includeLayers", false);
  Value read = talk.request(3, "config/read", Value(std::move(read_params)));

  // The managed-hooks-only policy comes from requirements.toml or the device management, which
  // config/read does not show. A client that does not know the request has no such policy
  // to report, so an error answer leaves the check standing.
  const Value required = talk.request(4, "configRequirements/read", Value(), Conversation::Result::optional);
  const Value* requirements = required.is_object() ? required.find("requirements") : nullptr;
  const bool is_policy_managed_only =
      requirements != nullptr && requirements->is_object() && is_true(requirements->find("allowManagedHooksOnly"));

  const Array* data = listed.array_at("data");
  if (data == nullptr || data->size() != 1 || !(*data)[0].is_object()) throw CheckFailed("unsupported hook list");
  const Value& entry = (*data)[0];
  const Value* errors = entry.find("errors");
  const Value* hooks = entry.find("hooks");
  if (base::json::truthy(errors) || hooks == nullptr || !hooks->is_array()) {
    throw CheckFailed("hook configuration error");
  }

  const Value* config = read.object_at("config");
  if (config == nullptr) throw CheckFailed("unsupported config");
  // A fresh Codex, with no [hooks] table in its config.toml yet, answers "hooks": null:
  // nothing is trusted yet, which is an answer, not a failed check.
  Value saved = Value::object();
  if (const Value* hooks_config = config->find("hooks"); hooks_config != nullptr && !hooks_config->is_null()) {
    if (!hooks_config->is_object()) throw CheckFailed("unsupported hook state");
    if (const Value* state = hooks_config->find("state")) {
      if (!state->is_object()) throw CheckFailed("unsupported hook state");
      saved = *state;
    }
  }
  Value features = Value::object();
  if (const Value* given = config->find("features"); base::json::truthy(given)) {
    if (!given->is_object()) throw CheckFailed("unsupported features");
    features = *given;
  }
  const Value* switch_value = features.find("hooks");
  if (switch_value == nullptr) switch_value = features.find("codex_hooks");

  // The client's warnings on the hook files it could not read (a key it does not know at the
  // top of hooks.json): it runs none of that file's hooks, and lists none of them either.
  Array warnings;
  if (const Array* given = entry.array_at("warnings")) {
    for (const Value& warning : *given) {
      if (warning.is_string()) warnings.push_back(warning);
    }
  }

  Object snapshot;
  snapshot.set("state", "known");
  snapshot.set("hooks", *hooks);
  snapshot.set("warnings", Value(std::move(warnings)));
  snapshot.set("saved", std::move(saved));
  snapshot.set("globally_disabled", is_false(switch_value));
  snapshot.set("managed_only", is_policy_managed_only || is_true(config->find("allow_managed_hooks_only")));
  return Value(std::move(snapshot));
}

}  // namespace

std::optional<std::string> _standalone(const std::string& home, const std::string& folder) {
  for (const std::string& place : {base::path_text::join(folder, "packages", "standalone", "current", "bin", "codex"),
                                   base::path_text::join(home, ".local", "bin", "codex")}) {
    if (is_regular_file(place) && platform::can_execute(place)) return place;
  }
  return std::nullopt;
}

Value query(const std::string& home, const std::string& folder, const platform::Environment& env, double timeout_s) {
  const auto path_entry = env.find("PATH");
  const auto on_path = platform::find_on_path("codex", path_entry == env.end() ? "" : path_entry->second);
  const std::optional<std::string> program = on_path ? std::optional(on_path->string()) : _standalone(home, folder);
  if (!program) return unknown(NO_PROGRAM);
  if (!is_regular_file(base::path_text::join(folder, "config.toml"))) return unknown(NO_CONFIG);
  // Started by another user (root with the person's HOME), the client fills the person's Codex
  // folder with state files of that user's (its databases, its logs), which the person's own
  // Codex can no longer write.
  if (other_owner(base::path_text::join(folder, "config.toml"))) return unknown(NO_ANSWER);

  platform::Environment child_env = env;
  child_env["CODEX_HOME"] = folder;
  for (const std::string_view name : CHAT_VARIABLES) child_env.erase(std::string(name));

  // Taken before the start: the start, the exchange and every wait share one budget. A
  // negative or NaN time-out leaves only the least waits; a huge one is cut to a year.
  const double budget_s = timeout_s > 0 ? std::min(timeout_s, 365.0 * 24 * 3600) : 0.0;
  const std::int64_t deadline_ns = platform::monotonic_ns() + static_cast<std::int64_t>(budget_s * 1e9);

  std::optional<platform::ChildTree> client;
  try {
    client.emplace(std::vector<std::string>{*program, "app-server", "--stdio"}, child_env, home, LIMIT);
  } catch (const platform::OsError&) {
    return unknown(NO_ANSWER);
  }
  Value snapshot;
  try {
    snapshot = exchange(*client, home, deadline_ns);
  } catch (const platform::OsError&) {
    snapshot = unknown(NO_ANSWER);
  } catch (const base::json::Error&) {
    snapshot = unknown(NO_ANSWER);
  } catch (const CheckFailed&) {
    snapshot = unknown(NO_ANSWER);
  }
  // No message asks the client to stop: it is ended with everything it started.
  client->end(TREE_WAIT_MS, CHILD_WAIT_MS);
  return snapshot;
}

}  // namespace core::connect::codex
