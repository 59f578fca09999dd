// vuziru/mapclient/map_commands.cpp
#include "vuziru/mapclient/map_commands.hpp"

#include <algorithm>
#include <functional>

#include "account/connection/pro_api.hpp"
#include "account/connection/pro_errors.hpp"
#include "base/errors.hpp"
#include "base/percent_format.hpp"
#include "base/repr.hpp"
#include "base/terminal_text.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "base/uuid.hpp"
#include "core/config/config.hpp"
#include "core/net/http_client.hpp"
#include "platform/environment.hpp"
#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "vuziru/mapclient/map_commands_texts.hpp"
#include "vuziru/mapclient/profile_rpc.hpp"
#include "vuziru/mapclient/site_offline.hpp"
#include "vuziru/state/client_errors.hpp"
#include "vuziru/state/state.hpp"
#include "vuziru/state/state_projects.hpp"

namespace vuziru::mapclient::map_commands {

namespace {

using base::json::Object;
using base::json::Value;
// The profile and the map RPC that every command here goes through.
using profile_rpc::BadAnswer;
using profile_rpc::cache_folder;
using profile_rpc::change_profile;
using profile_rpc::credentials;
using profile_rpc::IfMissing;
using profile_rpc::load_profile;
using profile_rpc::new_request_id;
using profile_rpc::profile_path;
using profile_rpc::refresh;
using profile_rpc::refresh_revisions;
using profile_rpc::Refreshed;
using profile_rpc::rpc;
using profile_rpc::sweep_key_temporaries;
using profile_rpc::WRITE;

constexpr std::string_view USE_TEXT = "Use fact/plan, sync, projects, or --retry ID; prompts use local_hook";
constexpr std::string_view REFRESH_FAILED =
    "Server saved the change; local cache refresh failed. Run sync; do not submit a new write.";
constexpr std::string_view USAGE =
    "usage: talvonix [-h] [--profile PROFILE] [--session SESSION] [--assistant {codex,claude}]\n"
    "                [--request-id REQUEST_ID] [--base BASE] [--retry RETRY] [--json]\n"
    "                ...";
constexpr std::string_view HELP_BODY =
    "\n\nMap commands of the connected client: fact, plan, care, init, sync, projects.\n\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  --profile PROFILE\n"
    "  --session SESSION\n"
    "  --assistant {codex,claude}\n"
    "  --request-id REQUEST_ID\n"
    "  --base BASE\n"
    "  --retry RETRY\n"
    "  --json";

struct Options {
  std::string profile;
  std::string session;
  std::string assistant;
  std::optional<std::string> request_id;
  std::optional<std::int64_t> base;
  std::optional<std::string> retry;
  bool is_json = false;
  std::vector<std::string> args;
};

// Ends the run with a usage error, as the option parser words it.
[[noreturn]] void refuse(const std::string& why) {
  throw base::UsageError(std::string(USAGE) + "\ntalvonix: error: " + why);
}

std::string env_or_empty(const char* name) { return platform::get_env(name).value_or(""); }

std::optional<std::int64_t> whole_number(std::string_view text) {
  const std::string stripped(base::text::strip(text));
  if (stripped.empty()) return std::nullopt;
  std::size_t at = 0;
  bool is_negative = false;
  if (stripped[0] == '+' || stripped[0] == '-') {
    is_negative = stripped[0] == '-';
    at = 1;
  }
  if (at == stripped.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; at < stripped.size(); ++at) {
    const char c = stripped[at];
    if (c < '0' || c > '9' || value > (INT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return is_negative ? -value : value;
}

Options parse_options(const std::vector<std::string>& words) {
  Options out;
  const std::string chat = [] {
    for (const char* name : {"TALVONIX_CHAT", "CODEX_THREAD_ID", "CLAUDE_CODE_SESSION_ID"}) {
      if (auto value = env_or_empty(name); !value.empty()) return value;
    }
    return std::string("manual");
  }();
  out.session = chat;
  out.assistant =
      !env_or_empty("CLAUDE_CODE_SESSION_ID").empty() && env_or_empty("CODEX_THREAD_ID").empty() ? "claude" : "codex";
  std::optional<std::string> profile;
  static const std::vector<std::string> WITH_VALUE = {"--profile",    "--session", "--assistant",
                                                      "--request-id", "--base",    "--retry"};
  std::size_t at = 0;
  for (; at < words.size(); ++at) {
    const std::string& word = words[at];
    if (word == "-h" || word == "--help") {
      platform::write_stdout(std::string(USAGE) + std::string(HELP_BODY) + "\n");
      throw base::ExitRequest{0};
    }
    if (word == "--json") {
      out.is_json = true;
      continue;
    }
    if (word.size() < 2 || word[0] != '-') break;
    std::string name = word, value;
    bool has_value = false;
    if (const auto eq = word.find('='); eq != std::string::npos && word.rfind("--", 0) == 0) {
      name = word.substr(0, eq);
      value = word.substr(eq + 1);
      has_value = true;
    }
    if (std::find(WITH_VALUE.begin(), WITH_VALUE.end(), name) == WITH_VALUE.end()) {
      refuse("unrecognized arguments: " + word);
    }
    if (!has_value) {
      if (at + 1 >= words.size()) refuse("argument " + name + ": expected one argument");
      value = words[++at];
    }
    if (name == "--profile") profile = value;
    if (name == "--session") out.session = value;
    if (name == "--assistant") {
      if (value != "codex" && value != "claude") {
        refuse("argument --assistant: invalid choice: '" + value + "' (choose from 'codex', 'claude')");
      }
      out.assistant = value;
    }
    if (name == "--request-id") out.request_id = value;
    if (name == "--base") {
      out.base = whole_number(value);
      if (!out.base) refuse("argument --base: invalid int value: '" + value + "'");
    }
    if (name == "--retry") out.retry = value;
  }
  out.args.assign(words.begin() + static_cast<std::ptrdiff_t>(at), words.end());
  out.profile = profile_path(profile);
  return out;
}

// A write is signed over the UTF-8 of its texts but travels as JSON escapes of what they hold:
// a word that is no UTF-8 would be sent as other characters than were signed, and the server
// would refuse the signature. Such a word is refused before anything is journalled or sent.
void refuse_unsendable(const std::vector<std::string>& words) {
  for (const auto& word : words) {
    if (!base::text::is_valid_utf8(word)) {
      throw base::ValueError("the word " + base::py_repr(word) + " is not UTF-8 text: nothing was sent");
    }
  }
}

std::string real_folder(const std::string& folder) {
  return platform::resolve_path(platform::absolute_path(folder)).string();
}

// A project's folder is kept in the profile as JSON text and bound by comparing texts: a
// folder whose real path is not UTF-8 would be kept with other characters and never match, so
// each init there would make one more project that nothing reaches. Refused before anything
// is made or written.
void refuse_unrecordable_folder(const std::string& here) {
  const std::string folder = real_folder(here);
  if (base::text::is_valid_utf8(folder)) return;
  throw base::ValueError(
      "the folder " + base::py_repr(folder) +
      " is not UTF-8 text, so no project can be bound to it; nothing was made or changed: rename the folder, "
      "or name the project with --project NAME");
}

bool is_help_word(const std::string& word) { return word == "help" || word == "-h" || word == "--help"; }

// The kinds of failure the map commands report themselves; everything else (an account
// operation's Failed, a broken cache database) ends the process as unforeseen.
bool is_handled(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const account::connection::pro::Failed&) {
    return false;
  } catch (const platform::OsError&) {
    return true;
  } catch (const base::ValueError&) {
    return true;
  } catch (const std::invalid_argument&) {
    return true;
  } catch (const state::MissingField&) {
    return true;
  } catch (const state::ApiError&) {
    return true;
  } catch (const BadAnswer&) {
    return true;
  } catch (const base::json::Error&) {
    return true;
  } catch (const core::net::http_client::ExchangeError&) {
    return true;
  } catch (const core::net::http_client::HttpError&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string text_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::OsError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The server's code held to what an exit code can say: any value outside 0..255 is a
// failure, never a success by wrapping around.
int exit_code_of(const Object& result) {
  const auto* code = result.find("code");
  if (!code || code->is_null()) return 0;
  if (!code->is_int() || !code->fits_int64()) return 1;
  const std::int64_t value = code->as_int64();
  return value >= 0 && value <= 255 ? static_cast<int>(value) : 1;
}

bool is_code_zero(const Object& result) {
  const auto* code = result.find("code");
  return !code || code->is_null() || (code->is_int() && code->fits_int64() && code->as_int64() == 0);
}

void print_out(std::string_view text) { platform::write_stdout(text); }
void print_err(std::string_view text) { platform::write_stderr(text); }

Value listing_entry(const state::Entry& e, const std::optional<std::string>& current) {
  Object out;
  const auto* name = e.find("name");
  out.set("name", name && base::json::truthy(*name) ? *name : *e.find("alias"));
  out.set("project", *e.find("alias"));
  out.set("id", *e.find("id"));
  out.set("folder", *e.find("folder"));
  out.set("here", Value(current && e.find("id")->is_string() && e.find("id")->as_string() == *current));
  return Value(std::move(out));
}

// `projects` and `projects here NAME`: answers from the profile alone.
int projects_command(const std::string& profile, Object raw, const std::vector<std::string>& words,
                     const std::string& here, const std::optional<std::string>& named) {
  if (!words.empty() && words[0] == "here") {
    if (words.size() != 2) {
      throw base::ValueError(
          "Use: talvonix projects here NAME - this folder becomes the folder of the project NAME (the names: "
          "talvonix projects)");
    }
    if (state::wide(here)) {
      throw base::ValueError(
          "This folder is too wide for a project (the home, the desktop, Documents as a whole): open the folder of "
          "the work itself");
    }
    refuse_unrecordable_folder(here);
    const Object chosen = state::select(raw, std::nullopt, words[1]);
    const Value target = *chosen.find("project");
    const std::string folder = real_folder(here);
    const auto holds_folder = [&](const Object& o) {
      const auto* f = o.find("folder");
      return f && f->is_string() && !f->as_string().empty() && real_folder(f->as_string()) == folder;
    };
    // Set on the profile as it stands under the lock, so a change another writer made since
    // the read stays.
    raw = change_profile(profile, [&](Object& p) {
      if (const auto* first = p.find("project"); first && *first == target) {
        p.set("folder", Value(folder));
      } else if (holds_folder(p)) {
        p.erase("folder");
      }
      if (auto* more = p.find("projects"); more && more->is_array()) {
        for (auto& item : more->as_array()) {
          if (!item.is_object()) continue;
          auto& o = item.as_object();
          if (const auto* id = o.find("id"); id && *id == target) {
            o.set("folder", Value(folder));
          } else if (holds_folder(o)) {
            o.erase("folder");
          }
        }
      }
      return true;
    });
  } else if (!words.empty()) {
    throw base::ValueError(
        "Use: talvonix projects - the list; talvonix projects here NAME - this folder becomes the folder of the "
        "project NAME");
  }
  const Object selected = state::select(raw, here, named);
  std::optional<std::string> current;
  if (const auto* id = selected.find("project"); id && id->is_string()) current = id->as_string();
  base::json::Array list;
  for (const auto& e : state::projects(raw)) list.push_back(listing_entry(e, current));
  Object listing;
  listing.set("projects", Value(std::move(list)));
  listing.set("note",
              Value("the first project serves every folder without a project of its own; a project with folder null "
                    "is reached by --project; a new project: talvonix init in its work folder; a moved folder: "
                    "talvonix projects here NAME"));
  base::json::DumpOptions options;
  options.indent = 1;
  options.ensure_ascii = false;
  print_out(base::json::dump(Value(std::move(listing)), options) + "\n");
  return 0;
}

Object with_members(const Object& result, const std::vector<std::pair<std::string, Value>>& added) {
  Object out = result;
  for (const auto& [name, value] : added) out.set(name, value);
  return out;
}

// `sync`: the cache refreshed, and the line that says what it now holds. When the server's
// maps went back (a restore), the cache keeps its higher revision and the server's snapshot
// is not kept: that is said as it is, with both revisions, and the run fails.
int sync_command(const Object& cfg) {
  Refreshed got;
  try {
    got = refresh_revisions(cfg);
  } catch (const core::net::http_client::ExchangeError& e) {
    // The library's own words ("Couldn't connect to server") tell the person nothing.
    if (!site_offline::is_unreachable(e)) throw;
    throw base::FinishedError(site_offline::line(cfg, core::config::spoken()), 2);
  }
  const bool is_saved = got.server_revision >= got.cached_revision;
  Object line;
  line.set("revision", Value(got.cached_revision));
  line.set("saved", Value(is_saved));
  if (!is_saved) line.set("server_revision", Value(got.server_revision));
  print_out(base::json::dump(Value(line)) + "\n");
  if (is_saved) return 0;
  throw base::FinishedError(base::percent_format(said(core::config::spoken(), "site-went-back"),
                                                 {got.cached_revision, got.server_revision, got.cached_revision}),
                            2);
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The name an init gives the maps: the words, else the project's name, else "My project".
std::string init_name(const std::vector<std::string>& words, const Object& cfg) {
  std::string name = joined(words);
  if (name.empty()) name = base::json::string_or_empty(cfg, "project_name");
  if (name.empty()) name = "My project";
  return name;
}

// Gives `cfg` its cache folder, from the profile `raw` at `profile` when the record has none.
void fill_cache_dir(Object& cfg, const std::string& profile, const Object& raw) {
  if (!cfg.contains("cache_dir") || base::json::string_or_empty(cfg, "cache_dir").empty()) {
    cfg.set("cache_dir", Value(cache_folder(profile, raw)));
  } else {
    cfg.set("cache_dir", Value(cache_folder(profile, cfg)));
  }
}

// Drops the profile's INIT_ID when it still names `request_id`: that init is settled.
void forget_init_id(const std::string& profile, const std::string& request_id) {
  (void)change_profile(profile, [&](Object& p) {
    if (base::json::string_or_empty(p, INIT_ID) != request_id) return false;
    p.erase(INIT_ID);
    return true;
  });
}

// Whether a stored init answer says the project has its maps: the server made them (code 0),
// or it says they were made before ("already-initialized", as an answer or a stored refusal).
// Any other refusal (a proxy's 401, a busy server's 429) leaves the maps still to be made.
bool says_maps_made(const Value& result) {
  if (!result.is_object()) return false;
  const Object& answer = result.as_object();
  if (is_code_zero(answer)) return true;
  const auto is_already = [](const Value* error) {
    return error && error->is_string() && error->as_string() == "already-initialized";
  };
  const auto* error = answer.find("error");
  return is_already(error) || (error && error->is_object() && is_already(error->as_object().find("error")));
}

// Whether a write can be signed for the project `id`: the commit message binds its 16 bytes,
// so for an id that is no UUID no init can ever be sent.
bool is_signable_project(const std::string& id) {
  try {
    (void)base::uuid::read(id);
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

// Gives the first project's init a new request id in place of `request_id` (when the profile
// still names it): the server keeps the refusal it gave that id, so the init goes again
// under a new one. The new id, or the one another writer put there meanwhile.
std::string renew_init_id(const std::string& profile, const std::string& request_id) {
  std::string now;
  (void)change_profile(profile, [&](Object& p) {
    now = base::json::string_or_empty(p, INIT_ID);
    if (now != request_id) return false;
    now = new_request_id();
    p.set(std::string(INIT_ID), Value(now));
    return true;
  });
  return now;
}

// Whether `value` is a UUID in its hyphenated text form (either case): the one form that both
// binds into the signed bytes of a write and goes into a request's path as it stands.
bool is_uuid_text(const Value& value) {
  if (!value.is_string() || value.as_string().size() != 36) return false;
  const std::string& text = value.as_string();
  for (const std::size_t at : {8, 13, 18, 23}) {
    if (text[at] != '-') return false;
  }
  return is_signable_project(text);
}

// The `project_id` of a creation answer. An id that is no UUID is never recorded: every
// request for it would fail, and the creation is asked again under its kept request id.
// Throws MissingField when the answer has none, base::ValueError("the server's answer is not
// usable") for one that is no UUID text.
const Value* usable_project_id(const Value& answer) {
  const auto* project_id = answer.is_object() ? answer.as_object().find("project_id") : nullptr;
  if (!project_id) throw state::MissingField("project_id");
  if (!is_uuid_text(*project_id)) throw base::ValueError("the server's answer is not usable");
  return project_id;
}

struct FirstInit {
  Object cfg;  // the first project's connection record, its cache folder filled in
  std::string request_id;
  std::optional<state::Journalled> row;  // none: named in the profile but never journalled
};

// The first init `refused` again under a new request id. None when another writer has
// meanwhile dropped the name, or put one there whose answer is stored: the next run sees to it.
std::optional<FirstInit> renewed(const std::string& profile, FirstInit refused) {
  refused.request_id = renew_init_id(profile, refused.request_id);
  if (refused.request_id.empty()) return std::nullopt;
  refused.row = state::find(refused.cfg, refused.request_id);
  if (refused.row && refused.row->result) return std::nullopt;
  return refused;
}

// The first project's init that is still to be settled: the one INIT_ID names while no answer
// of it says the maps are made (a name whose answer says so is dropped here; one refused
// otherwise is renewed), else the earliest open init of the first project in the journal.
// None when the profile has no first project, or one no init can be signed for.
std::optional<FirstInit> unsettled_init(const std::string& profile, const Object& raw) {
  const std::string project = base::json::string_or_empty(raw, "project");
  if (project.empty() || !is_signable_project(project)) return std::nullopt;
  FirstInit out{credentials(state::select(raw, std::nullopt, project)), base::json::string_or_empty(raw, INIT_ID), {}};
  fill_cache_dir(out.cfg, profile, raw);
  if (!out.request_id.empty()) {
    out.row = state::find(out.cfg, out.request_id);
    if (!out.row || !out.row->result) return out;
    if (!says_maps_made(*out.row->result)) return renewed(profile, std::move(out));
    forget_init_id(profile, out.request_id);
  }
  out.row = state::first_open(out.cfg, "init");
  if (!out.row) return std::nullopt;
  out.request_id = base::json::string_or_empty(out.row->body, "request_id");
  return out;
}

// The help of init, in the configured language; a run that shows it ends well.
int init_help() {
  print_out(std::string(said(core::config::spoken(), "init-help")) + "\n");
  return 0;
}

// The profile at `profile`, which must be connected: one that names no account server ends the
// run with the lines that say how to connect.
Object connected_profile(const std::string& profile) {
  Object raw = load_profile(profile, IfMissing::fails);
  if (base::json::string_or_empty(raw, "url").empty())
    throw base::FinishedError(std::string(said(core::config::spoken(), "not-connected")), 2);
  return raw;
}

// What a run is asked for: the command word, the words after it, the folder it runs in and
// the project its --project names.
struct Asked {
  std::string command;
  std::vector<std::string> words;
  std::string here;
  std::optional<std::string> named;
};

// Takes `--project NAME` out of the words after `command`: NAME is the project the run is
// for, whatever folder it runs in. Without a NAME the run is refused with the names the
// profile `raw` knows.
Asked asked_of(const std::string& command, const std::vector<std::string>& args, const Object& raw) {
  Asked out;
  out.command = command;
  out.words.assign(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  out.here = platform::current_folder().string();
  std::vector<std::string>& words = out.words;
  if (const auto at = std::find(words.begin(), words.end(), "--project"); at != words.end()) {
    if (at + 1 == words.end()) {
      std::string names;
      for (const auto& e : state::projects(raw)) {
        if (!names.empty()) names += ", ";
        names += base::json::string_or_empty(e, "alias");
      }
      throw base::ValueError("--project takes the name of a project: " +
                             (names.empty() ? "none yet, run init" : names));
    }
    out.named = *(at + 1);
    words.erase(at, at + 2);
  }
  return out;
}

// Refuses the words, session and request id of a command that sends them, before any project
// is made or anything journalled, when one of them could not be sent as it is signed.
void refuse_unsendable_request(const Options& options, const Asked& asked) {
  const std::string& command = asked.command;
  if (command != "fact" && command != "plan" && command != "care" && command != "init") return;
  std::vector<std::string> sent = asked.words;
  sent.push_back(options.session);
  if (options.request_id) sent.push_back(*options.request_id);
  refuse_unsendable(sent);
}

bool is_retry(const Options& options) { return options.retry && !options.retry->empty(); }

// Where a run's request goes: the connection record of its project, the first project's init
// when that is what the run sends, and the entry of a further project the run made.
struct Target {
  Object cfg;
  std::optional<FirstInit> first;
  std::optional<Object> made;
  bool is_first_new = false;      // this run made the first project
  bool is_first_instead = false;  // an init that would make its own project sends the first one's
};

// Decides the project of the run, making one where an init asks for it: the first project of
// a profile without one, or a project of its own for a folder that no project holds. While
// the first project's init is not settled it is what init sends, from any folder: a project
// made beside it would leave the first one without maps, and its init row open. `raw` is left
// as the profile stands afterwards.
Target target_of(const Options& options, const Asked& asked, Object& raw) {
  const bool is_retry_asked = is_retry(options);
  Target out;
  bool is_first_asked = asked.command == "init" && !asked.named && base::json::string_or_empty(raw, "project").empty();
  if (is_first_asked) {
    try {
      out.made = make_project(options.profile, raw, credentials(raw), asked.here, joined(asked.words));
      out.is_first_new = !out.made;
    } catch (const FirstProjectMeanwhile&) {
      is_first_asked = false;  // another init recorded it: this one takes the road of any later init
    }
    raw = load_profile(options.profile, IfMissing::fails);
    if (out.is_first_new && !is_retry_asked) out.first = unsettled_init(options.profile, raw);
  }
  if (asked.command == "init" && !is_first_asked && !is_retry_asked) {
    const bool makes_own = !asked.named && !state::bound(raw, asked.here) && !state::wide(asked.here);
    out.first = unsettled_init(options.profile, raw);
    if (out.first && !makes_own &&
        base::json::string_or_empty(state::select(raw, asked.here, asked.named), "project") !=
            base::json::string_or_empty(raw, "project")) {
      out.first.reset();  // an init of another existing project makes no project
    }
    out.is_first_instead = out.first && makes_own;
    if (makes_own && !out.first) {
      refuse_unrecordable_folder(asked.here);
      out.made = make_project(options.profile, raw, credentials(raw), asked.here, joined(asked.words));
      raw = load_profile(options.profile, IfMissing::fails);
    }
  }
  if (out.first) {
    out.cfg = out.first->cfg;
  } else {
    out.cfg = credentials(state::select(raw, asked.here, asked.named));
    fill_cache_dir(out.cfg, options.profile, raw);
  }
  return out;
}

// The request of a run: its body as journalled, the result the journal holds for it (then it
// is not sent), and whether it writes.
struct Request {
  Object body;
  std::optional<Value> result;
  bool writing = false;
};

// --retry ID: the journalled write of that request id, with its stored result when it has one.
Request retried(const Options& options, const Object& cfg) {
  auto stored = state::retry(cfg, *options.retry);
  Request out;
  out.body = std::move(stored.body);
  out.result = std::move(stored.result);
  out.writing = true;
  return out;
}

// The first project's init: sent again as it was journalled (the same request id), else
// journalled now under the id the profile names, which --request-id replaces only when this
// run made the project.
Request first_init_request(const Options& options, const Asked& asked, Object& raw, Target& target) {
  Request out;
  out.writing = true;
  FirstInit& first = *target.first;
  if (first.row) {
    out.body = std::move(first.row->body);  // sent again as it was journalled, same request id
    return out;
  }
  std::string id = first.request_id;
  if (target.is_first_new && options.request_id && !options.request_id->empty() && *options.request_id != id) {
    id = *options.request_id;
    first.request_id = id;
    raw.set(std::string(INIT_ID), Value(id));
    (void)change_profile(options.profile, [&](Object& p) {
      p.set(std::string(INIT_ID), Value(id));
      return true;
    });
  }
  // Words given now are the first init's own only when this run made the project.
  out.body.set("op", Value("init"));
  out.body.set("name", Value(init_name(target.is_first_new ? asked.words : std::vector<std::string>(), target.cfg)));
  out.body.set("base_revision", Value(0));
  out.body.set("assistant", Value(options.assistant));
  out.body.set("session", Value(options.session));
  out.body.set("request_id", Value(id));
  platform::faults::point("init.recorded");
  auto journalled = state::prepare(target.cfg, out.body);
  out.body = std::move(journalled.body);
  out.result = std::move(journalled.result);
  return out;
}

// The command's own request: fact and plan (a map action, whose word decides whether it
// writes), care or init. A write names the revision it is made over (--base, else the cached
// snapshot's, fetched first when nothing is cached) and is journalled before it is sent.
Request command_request(const Options& options, const Asked& asked, const Object& cfg) {
  const std::string& command = asked.command;
  std::vector<std::string> words = asked.words;
  if (command != "fact" && command != "plan" && command != "care" && command != "init") {
    throw base::ValueError(std::string(USE_TEXT));
  }
  if ((command == "fact" || command == "plan") && (words.empty() || words[0] == "-h" || words[0] == "--help")) {
    words = {"help"};
  }
  Request out;
  out.writing = command == "care" || command == "init" ||
                (!words.empty() && std::find(WRITE.begin(), WRITE.end(), words[0]) != WRITE.end());
  const std::string request_id =
      options.request_id && !options.request_id->empty() ? *options.request_id : new_request_id();
  base::json::Array word_values(words.begin(), words.end());
  Object& body = out.body;
  if (command == "init") {
    body.set("op", Value("init"));
    body.set("name", Value(init_name(words, cfg)));
    body.set("base_revision", Value(0));
  } else if (command == "care") {
    body.set("op", Value("care"));
    body.set("args", Value(std::move(word_values)));
  } else {
    body.set("op", Value("map"));
    body.set("map", Value(command));
    body.set("args", Value(std::move(word_values)));
  }
  body.set("assistant", Value(options.assistant));
  body.set("session", Value(options.session));
  body.set("request_id", Value(request_id));
  if (out.writing) {
    std::int64_t base = 0;
    if (command != "init") {
      if (options.base) {
        base = *options.base;
      } else {
        auto cached = state::snapshot(cfg);
        if (!cached) {
          refresh(cfg);
          cached = state::snapshot(cfg);
        }
        if (!cached) throw state::MissingField("revision");
        base = cached->revision;
      }
    }
    body.set("base_revision", Value(base));
    auto journalled = state::prepare(cfg, body);
    body = std::move(journalled.body);
    out.result = std::move(journalled.result);
  }
  return out;
}

// Once the first project's init has a stored answer `stored` that says its maps are made, the
// profile stops naming it; after any other answer the next init or connect sends it again.
// (`first` holds the id as the profile names it now, which may be a renewed one.)
void settle_first_init(const std::string& profile, const Object& raw, const Target& target, const Request& request,
                       const Value& stored) {
  if (!request.writing || !says_maps_made(stored)) return;
  const std::string request_id = base::json::string_or_empty(request.body, "request_id");
  const std::string named = target.first ? target.first->request_id : base::json::string_or_empty(raw, INIT_ID);
  if (!named.empty() && named == request_id) forget_init_id(profile, request_id);
}

// Sends the request unless the journal holds its result, and journals the answer of a write.
// A write the server refused (a status below 500) is finished with that refusal, so that it
// is not sent again; an init refused because the maps exist says so. Gives the answer, which
// must be an object (else BadAnswer).
Object answer_of(const Options& options, const Object& raw, const Target& target, Request& request) {
  const Object& cfg = target.cfg;
  const Object& body = request.body;
  const bool is_init = base::json::string_or_empty(body, "op") == "init";
  bool is_fresh = false;
  if (!request.result) {
    if (is_init) platform::faults::point("init.sending");
    try {
      request.result = Value(rpc(cfg, body));
      is_fresh = true;
    } catch (const state::ApiError& e) {
      if (request.writing && e.status() < 500) {
        Object refusal;
        refusal.set("code", Value(2));
        refusal.set("stdout", Value(""));
        refusal.set("stderr", Value(std::string(e.what())));
        refusal.set("http_status", Value(e.status()));
        refusal.set("error", e.value());
        state::finish(cfg, body, Value(refusal));
        settle_first_init(options.profile, raw, target, request, Value(refusal));
      }
      const auto* error = e.value().is_object() ? e.value().as_object().find("error") : nullptr;
      if (base::json::string_or_empty(body, "op") == "init" && error && error->is_string() &&
          error->as_string() == "already-initialized") {
        std::string title = base::json::string_or_empty(cfg, "project_name");
        const std::string project_alias = state::alias(cfg);
        if (title.empty()) title = project_alias;
        print_err(one(base::percent_format(ALREADY, {title, project_alias, title, project_alias})) + "\n");
      }
      throw;
    }
  }
  if (is_fresh && is_init) platform::faults::point("init.answered");
  if (is_fresh && request.writing) state::finish(cfg, body, *request.result);
  settle_first_init(options.profile, raw, target, request, *request.result);
  if (!request.result->is_object()) throw BadAnswer();
  return request.result->as_object();
}

// After a write the server took, the cache is refreshed so that what is read next shows it. A
// refresh that fails leaves the write standing: it is told, and marked in the answer.
Object with_cache_refreshed(const Object& cfg, const Object& answer) {
  try {
    const std::int64_t revision = refresh(cfg);
    return with_members(answer, {{"cache_revision", Value(revision)}, {"cache_updated", Value(true)}});
  } catch (...) {
    if (!is_handled(std::current_exception())) throw;
    Object marked = with_members(answer, {{"cache_updated", Value(false)}});
    print_err(std::string(REFRESH_FAILED) + "\n");
    return marked;
  }
}

// Tells the answer (the whole object with --json, else the server's stdout and stderr, and
// the line of a project this run made) and, when an init settled the first project's init in
// place of making its own, that line; gives the exit code of the server's code.
int tell(const Options& options, const Target& target, Object answer) {
  if (target.made && is_code_zero(answer)) answer = with_members(answer, {{"project", Value(*target.made)}});
  if (options.is_json) {
    base::json::DumpOptions dump;
    dump.ensure_ascii = false;
    print_out(base::terminal_json(base::json::dump(Value(answer), dump)) + "\n");
  } else {
    print_out(base::terminal_text(base::json::string_or_empty(answer, "stdout")));
    print_err(base::terminal_text(base::json::string_or_empty(answer, "stderr")));
    if (target.made && is_code_zero(answer)) {
      const std::string name = base::json::string_or_empty(*target.made, "name"),
                        folder = base::json::string_or_empty(*target.made, "folder"),
                        made_alias = base::json::string_or_empty(*target.made, "alias");
      print_out(one(base::percent_format(MADE, {name, folder, made_alias, name, folder, made_alias})) + "\n");
    }
  }
  if (target.is_first_instead && is_code_zero(answer))
    print_err(std::string(said(core::config::spoken(), "first-settled")) + "\n");
  return exit_code_of(answer);
}

// One map command, stage by stage: the helps and the answers from the profile first, then the
// project the request is for, the request itself, its answer and what is told of it. A write's
// request id is left in `pending` before it is sent, so a failure can name its --retry.
int run(const Options& options, std::optional<std::string>& pending) {
  const std::vector<std::string>& args = options.args;
  const std::string command = args.empty() ? std::string() : args[0];
  if (command == "init" && args.size() > 1 && is_help_word(args[1])) return init_help();
  Object raw = connected_profile(options.profile);
  const Asked asked = asked_of(command, args, raw);
  if (command == "init" && !asked.words.empty() && is_help_word(asked.words[0])) return init_help();
  if (command == "projects") return projects_command(options.profile, raw, asked.words, asked.here, asked.named);
  refuse_unsendable_request(options, asked);

  Target target = target_of(options, asked, raw);
  if (command == "sync" && asked.words.empty()) return sync_command(target.cfg);
  Request request = is_retry(options) ? retried(options, target.cfg)
                    : target.first    ? first_init_request(options, asked, raw, target)
                                      : command_request(options, asked, target.cfg);
  if (request.writing) pending = base::json::string_or_empty(request.body, "request_id");
  Object answer = answer_of(options, raw, target, request);
  if (request.writing && is_code_zero(answer)) answer = with_cache_refreshed(target.cfg, answer);
  return tell(options, target, std::move(answer));
}
}  // namespace

std::string one(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const std::size_t half = lines.size() / 2;
  const bool is_russian = core::config::spoken() == "ru";
  std::string out;
  for (std::size_t i = is_russian ? 0 : half; i < (is_russian ? half : lines.size()); ++i) {
    if (!out.empty() || i != (is_russian ? 0 : half)) out += '\n';
    out += lines[i];
  }
  return out;
}

std::optional<Object> make_project(const std::string& profile, Object& raw, const Object& cfg, const std::string& here,
                                   const std::string& title) {
  const std::string folder = real_folder(here);
  std::string request_id;
  bool is_first = false;
  const bool is_first_asked = base::json::string_or_empty(raw, "project").empty();
  bool is_first_meanwhile = false;
  platform::faults::point("init.making");
  // The request id is on disk before the request goes out, so a creation asked again after a
  // lost answer names the same project.
  raw = change_profile(profile, [&](Object& p) {
    is_first = base::json::string_or_empty(p, "project").empty();
    // A first project asked for on a profile that has one by now is no further project: that
    // one would be made for this folder past the caller's checks (the home folder, say).
    is_first_meanwhile = is_first_asked && !is_first;
    if (is_first_meanwhile) return false;
    if (is_first) {
      request_id = base::json::string_or_empty(p, "project_request_id");
      if (request_id.empty()) {
        request_id = new_request_id();
        p.set("project_request_id", Value(request_id));
      }
    } else {
      Object pending_ids;
      if (const auto* kept = p.find("project_pending"); kept && kept->is_object()) pending_ids = kept->as_object();
      request_id = base::json::string_or_empty(pending_ids, folder);
      if (request_id.empty()) {
        request_id = new_request_id();
        pending_ids.set(folder, Value(request_id));
      }
      p.set("project_pending", Value(std::move(pending_ids)));
    }
    return true;
  });
  if (is_first_meanwhile) throw FirstProjectMeanwhile();
  platform::faults::point("init.asking");
  Object request;
  request.set("request_id", Value(request_id));
  const auto reply = account::connection::pro::api(base::json::string_or_empty(cfg, "url"), "POST", "/v1/projects",
                                                   request, base::json::string_or_empty(cfg, "token"));
  if (reply.status != 200 && reply.status != 201) throw state::ApiError(reply.status, reply.answer);
  const Value* project_id = usable_project_id(reply.answer);
  std::optional<Object> made;
  raw = change_profile(profile, [&](Object& p) {
    if (is_first) {
      // Another init that sent the same creation recorded it first: its init id stays, so
      // both send the one init.
      if (!base::json::string_or_empty(p, "project").empty()) return false;
      p.set("project", *project_id);
      p.set(std::string(INIT_ID), Value(new_request_id()));
      return true;
    }
    const std::string last = std::filesystem::path(folder).filename().string();
    Object e;
    e.set("id", *project_id);
    e.set("alias", Value(state::new_alias(p, last)));
    e.set("name", Value(title.empty() ? last : title));
    e.set("folder", Value(folder));
    base::json::Array list;
    if (const auto* more = p.find("projects"); more && more->is_array()) list = more->as_array();
    list.emplace_back(e);
    p.set("projects", Value(std::move(list)));
    if (const auto* kept = p.find("project_pending"); kept && kept->is_object()) {
      Object left = kept->as_object();
      left.erase(folder);
      if (left.empty()) {
        p.erase("project_pending");
      } else {
        p.set("project_pending", Value(std::move(left)));
      }
    }
    made = std::move(e);
    return true;
  });
  return made;
}

bool has_unsettled_first_init(const std::string& profile, const Object& raw) {
  return unsettled_init(profile, raw).has_value();
}

int main(const std::vector<std::string>& words) {
  const Options options = parse_options(words);
  sweep_key_temporaries(options.profile);
  std::optional<std::string> pending;
  try {
    return run(options, pending);
  } catch (...) {
    const auto error = std::current_exception();
    if (!is_handled(error)) throw;
    std::string told = base::terminal_text(text_of(error));
    if (pending) told += "\nRequest " + *pending + "; recover with --retry " + *pending;
    throw base::FinishedError(told, 2);
  }
}

}  // namespace vuziru::mapclient::map_commands
