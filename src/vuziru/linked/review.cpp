/*
 * Builds a one-project workspace from the profile and runs the map review over it. main sends the
 * lone observation word down a path that shuts off the network, configures, reads one bounded
 * request and prints the lines; other words, help aside, configure and go to the review command
 * runner. configure yields the configuration together with the points, callbacks that carry the
 * selected project. Through them the review reads the cached snapshot and reaches check, which
 * turns the server's answer into a result or a ReviewError.
 */
#include "vuziru/linked/review.hpp"

#include <optional>
#include <stdexcept>
#include <utility>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "core/config/output.hpp"
#include "core/net/http_client.hpp"
#include "maps/review/map_review.hpp"
#include "maps/review/map_review_commands.hpp"
#include "platform/environment.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "vuziru/linked/workspace.hpp"
#include "vuziru/mapclient/profile_rpc.hpp"
#include "vuziru/state/client_errors.hpp"
#include "vuziru/state/state.hpp"

namespace vuziru::linked::review {
namespace profile_rpc = mapclient::profile_rpc;
namespace {

using base::json::Object;
using base::json::Value;
using maps::review::map_review::ReviewError;

constexpr std::string_view OBSERVE_WORD = "_observe";

// The metadata of the cached snapshot, an empty object when nothing is cached.
Value metadata(const Object& selected) {
  const auto snap = state::snapshot(selected);
  // Metadata of another kind counts as none, so the points can look up keys without testing it
  // first.
  return snap && snap->metadata.is_object() ? snap->metadata : Value::object();
}

std::string env_text(const char* name) { return platform::get_env(name).value_or(""); }

// The text of an RPC failure that refuses the acknowledgement, or none for a failure that is
// no refusal of this one (a refused connection, a broken cache) and passes on.
std::optional<std::string> refusal_text(const std::exception_ptr& error) {
  try {
    // Throwing the stored exception again lets the handlers sort it by type. What none of them
    // names gives no text, and check then passes the original on.
    std::rethrow_exception(error);
  } catch (const state::ApiError& e) {
    return e.what();
  } catch (const core::net::http_client::ExchangeError& e) {
    return e.what();
  } catch (const platform::OsError& e) {
    return platform::python_os_error_str(e);
  } catch (const base::ValueError& e) {
    return e.what();
  } catch (const std::invalid_argument& e) {
    return e.what();
  } catch (const profile_rpc::BadAnswer& e) {
    return e.what();
  } catch (const base::json::Error& e) {
    return e.what();
  } catch (...) {
    return std::nullopt;
  }
}

// The reference points into `request`, which must outlive it. A member that is present but null is
// returned, not refused.
const Value& field(const Value& request, std::string_view name) {
  const Value* found = request.find(name);
  if (found == nullptr) throw base::ValueError("the observation request has no " + std::string(name));
  return *found;
}

const std::string& text_field(const Value& request, std::string_view name) {
  const Value& found = field(request, name);
  if (!found.is_string()) throw base::ValueError("the observation request's " + std::string(name) + " is no text");
  return found.as_string();
}

int observation() {
  // Before anything else, so that nothing of this process reaches the network from here on.
  refuse_network();
  const Configured configured = configure();
  // Reading one byte past the limit tells a full request from an overlong one: 4,194,304 bytes
  // pass, while a longer input yields 4,194,305 and is refused instead of being cut short and
  // parsed.
  const std::string request = platform::read_up_to(0, REQUEST_MAX_BYTES + 1, "<stdin>");
  if (request.size() > REQUEST_MAX_BYTES) throw base::ValueError("the observation request is too long");
  // Starts as an array so that an observation without lines still prints [] for its reader.
  Value lines = Value::array();
  for (const std::string& line : observe(configured, request)) lines.push_back(line);
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  core::config::output::print(base::json::dump(lines, options));
  return 0;
}

}  // namespace

void refuse_network() { core::net::http_client::refuse_connections(std::string(LOCAL_ONLY)); }

Configured configure() {
  const auto path = platform::get_env("EXPERIMENT_PROFILE");
  if (!path) throw std::runtime_error("EXPERIMENT_PROFILE is not set: review needs the profile of a linked computer");
  const Object raw = workspace::read_profile(*path);
  const std::string here = platform::current_folder().string();
  // Credentials are joined to the selected project before default_cache and owner_folder run, and
  // default_cache must come first of those two, since owner_folder throws without a cache_dir.
  Object selected = profile_rpc::credentials(workspace::selected(raw, here));
  workspace::default_cache(selected, *path);
  const std::filesystem::path owner = workspace::owner_folder(selected);
  // The review state of this account's project lies there: nobody else on the computer reads it.
  platform::make_folders(owner / "data", platform::Access::owner_only);
  // The working folder serves as the project's root when the profile gives the project no folder
  // text.
  const core::config::Project project = workspace::project(selected, owner, here);
  // An unusable configuration is no refusal of the review's words but a failure of the
  // command as a whole, like the workspace's own errors: exit code 1, not a settings error's 2.
  const core::config::Config inherited = [] {
    try {
      return core::config::load();
    } catch (const core::config::ConfigError& e) {
      throw std::runtime_error(e.shown());
    }
  }();
  // The points copy `selected` here, after default_cache has settled cache_dir, so later snapshot
  // reads use the same record the owner folder came from.
  Configured out{workspace::one_project(selected, inherited, project, owner), points(selected)};
  workspace::hand_over(out.cfg);
  return out;
}

maps::review::map_review::Points points(const Object& selected) {
  maps::review::map_review::Points out;
  // Each callback captures `selected` by value, because configure's own copy is gone by the time
  // the review calls them. The parameters they leave unused need no look: one project is
  // connected.
  out.opened_notes = [selected](const std::string&) -> std::optional<Value> {
    const Value meta = metadata(selected);
    const Value* notes = meta.find("review_notes");
    // A `review_notes` that is present but null is still handed over as a value; none is kept for
    // a missing key.
    return notes != nullptr ? std::optional<Value>(*notes) : std::nullopt;
  };
  out.long_records_line = [selected](const core::config::Config&, const std::vector<std::string>&, std::string_view) {
    const Value meta = metadata(selected);
    return base::json::string_or_empty(meta, "long_records_line");
  };
  out.check_maps = [selected](const std::string&, const Value& records, const Value& known) {
    return check(selected, records, known);
  };
  return out;
}

Object check_request(const Value& records, const Value& known, std::int64_t base_revision) {
  const std::string codex = env_text("CODEX_THREAD_ID");
  const std::string claude = env_text("CLAUDE_CODE_SESSION_ID");
  Object body;
  body.set("op", Value("review-check"));
  body.set("records", records);
  body.set("known", known);
  body.set("base_revision", Value(base_revision));
  body.set("request_id", Value(profile_rpc::new_request_id()));
  // The Codex id wins when both are set, giving that id and "codex". With the Claude id alone the
  // pair is that id and "claude"; with neither it is "review" and "codex". An empty variable
  // counts as unset.
  body.set("session", Value(!codex.empty() ? codex : !claude.empty() ? claude : std::string("review")));
  body.set("assistant", Value(!claude.empty() && codex.empty() ? "claude" : "codex"));
  return body;
}

Value check(const Object& selected, const Value& records, const Value& known) {
  const auto snap = state::snapshot(selected);
  // The request must state which revision the records were read against, and the snapshot is where
  // that number comes from.
  if (!snap) throw ReviewError("Synchronize the project before acknowledging");
  const Object request = check_request(records, known, snap->revision);
  Object answer;
  try {
    answer = profile_rpc::rpc(selected, request);
  } catch (...) {
    const auto text = refusal_text(std::current_exception());
    // Has to stay inside the catch block, where a bare throw passes on the same exception with its
    // type intact.
    if (!text) throw;
    // The review sees a ReviewError with the failure's text, and the original exception stays
    // nested in it.
    std::throw_with_nested(ReviewError(*text));
  }
  // Only a plain 0 accepts; an answer without a readable result records nothing either.
  Value result;
  // The result is JSON held as text in `stdout`, hence the second parse. A missing, non-text or
  // unparsable one leaves `result` null, which the checks below handle.
  if (const Value* out = answer.find("stdout"); out != nullptr && out->is_string()) {
    try {
      result = base::json::parse(out->as_string());
    } catch (const base::json::Error&) {
      // a result that is no JSON accepts nothing; the code decides which error is told
    }
  }
  const Value* code = answer.find("code");
  // A missing code, the text "0", or any integer but 0 refuses. fits_int64 is asked before
  // as_int64 so that an oversized integer refuses too instead of being converted.
  const bool is_accepted = code != nullptr && code->is_int() && code->fits_int64() && code->as_int64() == 0;
  if (!is_accepted) {
    const std::string* error = result.is_object() ? result.string_at("error") : nullptr;
    throw ReviewError(error != nullptr ? *error : std::string("Server refused acknowledgement"));
  }
  // Code 0 without an object behind it must not count as accepted, since the caller would have no
  // check result to work with.
  if (!result.is_object()) throw ReviewError("the server accepted the acknowledgement without a check result");
  return result;
}

std::vector<std::string> observe(const Configured& configured, std::string_view request_text) {
  const Value request = base::json::parse(request_text);
  if (!request.is_object()) throw base::ValueError("the observation request is no JSON object");
  // The event may be JSON of any kind, while client and phase must be texts. All three refer into
  // `request`, which lives until the function returns.
  const Value& event = field(request, "event");
  const std::string& client = text_field(request, "client");
  const std::string& phase = text_field(request, "phase");
  std::vector<std::string> lines = maps::review::map_review::observe(
      configured.cfg, event, client,
      phase == "start" ? maps::review::map_review::Phase::start : maps::review::map_review::Phase::recall,
      configured.points);
  const std::string upkeep = base::text::lower(base::text::strip(env_text("TALVONIX_UPKEEP")));
  // The value " Care " is trimmed and lowered to "care" and empties the list. This comes after the
  // observation, so the setting silences its lines without preventing the run.
  if (upkeep == "off" || upkeep == "care") lines.clear();
  return lines;
}

int main(const std::vector<std::string>& words) {
  // The word has to stand alone: with anything after it, the list goes to the review command
  // runner like other words.
  if (words.size() == 1 && words[0] == OBSERVE_WORD) return observation();
  // The help needs no linked profile: a person asks for it before there is one too.
  if (maps::review::map_review::is_help(words)) {
    // hand_over normally names the command, but this path skips configure, so the name is set here
    // before the help is printed.
    workspace::name_the_command();
    return maps::review::map_review::run(words, {});
  }
  const Configured configured = configure();
  return maps::review::map_review::run(words, configured.points);
}

}  // namespace vuziru::linked::review
