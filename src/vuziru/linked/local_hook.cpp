// vuziru/linked/local_hook.cpp
#include "vuziru/linked/local_hook.hpp"

#include <algorithm>
#include <type_traits>

#include "base/best_effort.hpp"
#include "base/errors.hpp"
#include "base/json_reader.hpp"
#include "base/path_text.hpp"
#include "base/percent_format.hpp"
#include "base/regex.hpp"
#include "base/repr.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/command_text.hpp"
#include "core/config/config.hpp"
#include "core/config/output.hpp"
#include "core/hint/answer.hpp"
#include "core/hook/deadline.hpp"
#include "core/hook/hint_features.hpp"
#include "core/index/reader.hpp"
#include "core/start/answer.hpp"
#include "core/store/sqlite_db.hpp"
#include "maps/hints/map_prompts.hpp"
#include "maps/trigrams/trigram_refresh.hpp"
#include "platform/environment.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "vuziru/linked/local_hook_texts.hpp"
#include "vuziru/linked/local_read.hpp"
#include "vuziru/linked/workspace.hpp"
#include "vuziru/places/program_places.hpp"
#include "vuziru/state/state.hpp"
#include "vuziru/state/state_projects.hpp"

namespace vuziru::linked::local_hook {
namespace {

using base::percent_format;
using base::json::Object;
using base::json::Value;
namespace fs = std::filesystem;

constexpr std::string_view START = "SessionStart";
constexpr std::string_view PROMPT = "UserPromptSubmit";

// The person's ban on changing the maps, in either language.
const base::regex::Regex& ban() {
  static const base::regex::Regex pattern(
      "(?:не\\s+(?:меняй|правь|трогай|записывай).{0,40}карт|do not.{0,40}maps|read.only)", base::regex::IGNORECASE);
  return pattern;
}

// A value as Python's str() shows it: a text as itself, anything else as its repr.
std::string str_of(const Value& value) { return value.is_string() ? value.as_string() : base::py_value_repr(value); }

// The event's prompt as text; the empty text when it has none.
std::string prompt_of(const Value& event) {
  const Value* prompt = event.find("prompt");
  return prompt ? str_of(*prompt) : std::string();
}

// An entry's name when it has one, else its alias.
std::string display_name(const Object& entry) {
  const std::string name = base::json::string_or_empty(entry, "name");
  return name.empty() ? base::json::string_or_empty(entry, "alias") : name;
}

// The selected project's own name when it has one, else its project id.
std::string mine(const Object& sel) {
  const std::string name = base::json::string_or_empty(sel, "project_name");
  return name.empty() ? state::alias(sel) : name;
}

// The person's own chat archive as the free hooks read it: the chat index that `index`
// builds (TALKS_CACHE when set, else the one of the person's data folder) and the secret list
// of that data folder, never copies inside the workspace, which nothing fills.
struct OwnArchive {
  std::string index;
  std::string secrets;
};

OwnArchive own_archive(const core::config::Config& inherited) {
  const std::optional<std::string> cache = platform::get_env("TALKS_CACHE");
  return {core::index::_index_path(inherited, cache), base::path_text::join(inherited.data_dir, "secrets.txt")};
}

// Every call answers the same way: no background indexing (the spawn starts nothing) and,
// since the caller drops the row, no log row; the archive read is the person's own.
template <class Call>
Call quiet_call(const std::string& assistant, const core::config::Config& cfg, const OwnArchive& archive,
                double budget_seconds) {
  Call call;
  call.assistant = assistant;
  call.cfg = cfg;
  call.spawn = [](const core::config::Config&) { return std::optional<std::string>(); };
  call.budget = budget_seconds;
  call.secrets = archive.secrets;
  if constexpr (std::is_same_v<Call, core::start::StartCall>) {
    platform::Environment env = platform::env_snapshot();
    env["TALKS_CACHE"] = archive.index;
    call.env = std::move(env);
  } else {
    call.cache = archive.index;
  }
  return call;
}

// The background refresh of this workspace's word-match index: `recall words refresh` of this
// program on the same profile and for the project this hook selected, named to it, which builds
// the same one-project configuration and so refreshes the same index. It runs in the owner
// folder, made by this hook: the chat's own folder may be gone (a deleted worktree, a moved
// checkout), and a profile's project often has no folder at all.
maps::trigrams::RefreshChild words_child(const std::string& profile, const Object& sel, const fs::path& owner) {
  maps::trigrams::RefreshChild child;
  child.argv = vuziru::places::self();
  child.argv.insert(child.argv.end(), {"recall", "words", "refresh"});
  child.env = platform::env_snapshot();
  child.env["EXPERIMENT_PROFILE"] = profile;
  const Value* project = sel.find("project");
  if (project != nullptr && project->is_string() && !project->as_string().empty()) {
    child.env[std::string(local_read::PROJECT_VARIABLE)] = project->as_string();
  } else {
    child.env.erase(std::string(local_read::PROJECT_VARIABLE));
  }
  child.cwd = owner;
  return child;
}

// The word-match index brought in step with the maps file just written, within the hook's
// share until `until`; what it leaves (a long refresh, one another process runs, a lock that
// did not come in time) goes to the background refresh, and the hint answers from the index as
// it stands meanwhile.
void refresh_words(const core::config::Config& cfg, double until) {
  maps::trigrams::Refreshed refreshed = maps::trigrams::Refreshed::left;
  try {
    refreshed = maps::trigrams::refresh_until(cfg, until, REFRESH_INDEX_WAIT_SECONDS);
  } catch (const core::store::sqlite::Error&) {
    // A busy or broken index is the background refresh's to meet; the answer goes on.
  }
  if (refreshed == maps::trigrams::Refreshed::left) {
    (void)base::best_effort([&cfg] { maps::trigrams::schedule(cfg); });
  }
}

double now_seconds() { return core::hook::monotonic_seconds(); }

}  // namespace

std::string observation_request(const Value& event, const std::string& assistant, std::string_view hook) {
  Object request;
  request.set("event", event);
  request.set("client", Value(assistant));
  request.set("phase", Value(hook == START ? "start" : "recall"));
  return base::json::dump(Value(std::move(request)));
}

std::vector<std::string> observe(const std::vector<std::string>& argv, std::string_view request,
                                 const platform::Environment& env, std::int64_t limit_ms) {
  std::vector<std::string> out;
  try {
    const auto result = platform::run(argv, request, std::min(limit_ms, OBSERVATION_DEADLINE_MS), env, std::nullopt,
                                      OBSERVATION_KEEP_BYTES);
    if (result.timed_out || result.exit_code != 0) return {};
    const Value said = base::json::parse(base::text::decode_utf8(result.out, base::text::Errors::replace));
    if (!said.is_array()) return {};
    for (const Value& item : said.as_array()) {
      if (item.is_string()) out.push_back(item.as_string());
    }
  } catch (const platform::OsError&) {
    return {};
  } catch (const base::json::Error&) {
    return {};
  } catch (const base::ValueError&) {
    return {};
  }
  return out;
}

std::string hook_name(const Value& event) {
  const std::string* name = event.is_object() ? event.string_at("hook_event_name") : nullptr;
  return std::string(name && *name == START ? START : PROMPT);
}

std::string answer_text(std::string_view hook, std::string_view context) {
  Object inner;
  inner.set("hookEventName", Value(hook));
  inner.set("additionalContext", Value(context));
  Object outer;
  outer.set("hookSpecificOutput", Value(std::move(inner)));
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  return base::json::dump(Value(std::move(outer)), options);
}

std::optional<std::string> rules_line(const Value& event, std::string_view language, std::string_view command,
                                      std::string_view project_id) {
  if (hook_name(event) != START) return std::nullopt;
  const std::string* source = event.string_at("source");
  if (!source || (*source != "compact" && *source != "resume")) return std::nullopt;
  return percent_format(said(language, "rules"), {command, project_id, command, project_id});
}

std::optional<std::string> upkeep_line(std::string_view hook, const Value& event, const Value& metadata,
                                       const std::optional<std::string>& upkeep, std::string_view language,
                                       std::string_view command, std::string_view project_id) {
  if (hook != START) return std::nullopt;
  const std::string choice = base::text::lower(base::text::strip(upkeep.value_or("")));
  if (choice == "off" || choice == "review") return std::nullopt;
  const Value* care = metadata.is_object() ? metadata.object_at("care") : nullptr;
  const Value* remaining = care ? care->find("remaining") : nullptr;
  if (!remaining || !base::json::truthy(*remaining)) return std::nullopt;
  const std::string prompt = base::text::replace_lone_surrogates(prompt_of(event));
  const base::regex::Subject subject(prompt);
  if (ban().search(subject)) return std::nullopt;
  return percent_format(said(language, "upkeep"), {str_of(*remaining), command, project_id});
}

std::string projects_line(const Object& raw, const Object& sel, const std::string& folder, std::string_view language,
                          std::string_view command) {
  const Value* current = sel.find("project");
  std::vector<state::Entry> others;
  for (auto& entry : state::projects(raw)) {
    const Value* id = entry.find("id");
    if (!(current && id && *id == *current)) others.push_back(std::move(entry));
  }
  const std::string own = mine(sel);
  std::string sentence;
  if (state::bound(raw, folder)) {
    sentence = percent_format(said(language, "own-folder"), {own});
  } else if (state::wide(folder)) {
    sentence = percent_format(said(language, "common-folder"), {own});
  } else {
    sentence = percent_format(said(language, "no-project"), {own, command});
  }
  if (!others.empty()) {
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < std::min(others.size(), OTHERS_SHOWN); ++i) {
      shown.push_back(percent_format(said(language, "other"),
                                     {display_name(others[i]), base::json::string_or_empty(others[i], "alias")}));
    }
    sentence += percent_format(said(language, "others"), {base::text::join(shown, ", ")});
    if (others.size() > OTHERS_SHOWN) {
      sentence += percent_format(said(language, "more"),
                                 {static_cast<std::int64_t>(others.size() - OTHERS_SHOWN), std::string(command)});
    }
  }
  sentence += percent_format(said(language, "help"), {command});
  return std::string(said(language, "projects-head")) + sentence;
}

std::optional<std::string> named_line(const Object& raw, const Object& sel, const Value& event,
                                      std::string_view language, std::string_view command) {
  const Value* current = sel.find("project");
  std::optional<std::string> current_id;
  if (current && current->is_string()) current_id = current->as_string();
  const auto named = state::mentioned(raw, Value(prompt_of(event)), current_id);
  if (named.empty()) return std::nullopt;
  std::vector<std::string> listed;
  for (std::size_t i = 0; i < std::min(named.size(), NAMED_SHOWN); ++i) {
    listed.push_back(percent_format(said(language, "named"),
                                    {display_name(named[i]), base::json::string_or_empty(named[i], "alias")}));
  }
  return percent_format(said(language, "named-line"), {base::text::join(listed, ", "), mine(sel), command});
}

int main(const std::vector<std::string>& words) {
  const double deadline = now_seconds() + CHILD_BUDGET_SECONDS;
  const std::string profile = workspace::profile_path();
  const Value event = base::json::parse(base::text::decode_utf8(
      platform::read_up_to_waiting(0, EVENT_LIMIT_BYTES, "<stdin>", std::size_t{65536}), base::text::Errors::replace));
  if (!event.is_object()) throw base::ValueError("the hook event is not a JSON object");
  const std::string* cwd = event.string_at("cwd");
  const std::string folder = cwd && !cwd->empty() ? *cwd : platform::current_folder().string();

  const Object raw = workspace::read_profile(profile);
  Object sel = workspace::selected(raw, folder);
  workspace::join_session(sel);
  workspace::default_cache(sel, profile);
  const auto snapshot = state::snapshot(sel);
  const std::string hook = hook_name(event);
  const bool for_claude = std::find(words.begin(), words.end(), "--claude") != words.end();
  const std::string assistant = for_claude ? "claude" : "codex";
  // Nothing to say is said by printing nothing: an empty context would still reach Codex's
  // model as a message of its own.
  if (!snapshot) return 0;

  const fs::path owner = workspace::owner_folder(sel);
  const fs::path maps = workspace::make_folders(owner);
  const std::string project_id = state::alias(sel);
  const core::config::Project project =
      workspace::project(sel, owner, cwd ? std::optional<std::string>(*cwd) : std::nullopt);
  const core::config::Config inherited = core::config::load();
  const core::config::Config cfg = core::hint::spoken(workspace::one_project(sel, inherited, project, owner), event);
  workspace::hand_over(cfg);
  maps::trigrams::set_refresh_child(words_child(profile, sel, owner));
  const OwnArchive archive = own_archive(inherited);
  const std::string command = core::config::command().value_or(vuziru::places::command());
  const std::string& language = cfg.language;

  std::vector<std::string> lines;
  {
    const platform::UniqueFd lock = platform::open_lock_file(owner / "hook.lock", platform::Access::owner_only);
    if (!platform::try_lock(lock.get())) return 0;
    workspace::write_maps(maps, snapshot->html);
    // In the foreground as far as the share goes, so that the word-match part reads the
    // maps.html just written when its refresh is short.
    refresh_words(cfg, std::min(deadline, now_seconds() + REFRESH_SHARE_SECONDS));
    core::hook::hint_features::install_provider(maps::hints::map_prompts::provider());
    const double budget =
        std::max(0.0, std::min(RESPONDER_BUDGET_SECONDS, deadline - OBSERVATION_RESERVE_SECONDS - now_seconds()));
    lines = hook == START
                ? core::start::answer(event, quiet_call<core::start::StartCall>(assistant, cfg, archive, budget)).lines
                : core::hint::answer(event, quiet_call<core::hint::AnswerCall>(assistant, cfg, archive, budget)).lines;
  }

  // The observation child works on this same profile.
  platform::Environment env = platform::env_snapshot();
  env["EXPERIMENT_PROFILE"] = profile;
  std::vector<std::string> argv = vuziru::places::self();
  argv.insert(argv.end(), {"review", "_observe"});
  // The observation gets what is left of the child's time, at most its own limit.
  const auto left_ms = static_cast<std::int64_t>((deadline - now_seconds()) * 1000);
  if (left_ms > 0) {
    for (auto& line : observe(argv, observation_request(event, assistant, hook), env, left_ms)) {
      lines.push_back(std::move(line));
    }
  }
  if (hook == START) {
    if (auto line = rules_line(event, language, command, project_id)) lines.push_back(std::move(*line));
    if (auto line = upkeep_line(hook, event, snapshot->metadata, platform::get_env("TALVONIX_UPKEEP"), language,
                                command, project_id)) {
      lines.push_back(std::move(*line));
    }
    const Object again = workspace::read_profile(profile);
    lines.push_back(projects_line(again, sel, folder, language, command));
  } else {
    const Object again = workspace::read_profile(profile);
    if (auto line = named_line(again, sel, event, language, command)) lines.push_back(std::move(*line));
  }
  if (auto line = maps::hints::map_prompts::write_request_line(event, cfg)) {
    if (!line->empty()) lines.push_back(std::move(*line));
  }
  const std::string context = base::text::join(lines, "\n");
  if (!context.empty()) core::config::output::print(answer_text(hook, context));
  return 0;
}

}  // namespace vuziru::linked::local_hook
