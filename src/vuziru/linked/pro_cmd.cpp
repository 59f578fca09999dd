/*
 * Answers two words with one JSON object each, built from the profile, the kept session and the
 * server's replies. main turns other words away first, then requires a session that belongs to the
 * profile's server. Past that gate status or browser either returns the object to print or throws
 * pro::Failed, which main turns into a compact error object and exit code 1. Other exceptions pass
 * through to the caller.
 */
#include "vuziru/linked/pro_cmd.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include "account/connection/pro_api.hpp"
#include "account/connection/pro_errors.hpp"
#include "account/connection/pro_files.hpp"
#include "account/connection/pro_session.hpp"
#include "base/errors.hpp"
#include "base/terminal_text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/config.hpp"
#include "core/config/output.hpp"
#include "platform/browser.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "vuziru/linked/pro_cmd_texts.hpp"
#include "vuziru/mapclient/profile_rpc.hpp"
#include "vuziru/mapclient/site_offline.hpp"
#include "vuziru/state/state_projects.hpp"

namespace vuziru::linked::pro_cmd {
namespace profile_rpc = mapclient::profile_rpc;
namespace {

using base::json::Object;
using base::json::Value;
namespace pro = account::connection::pro;

constexpr std::string_view NOT_CONNECTED = "This computer is not connected: run talvonix connect";

bool is_help_word(std::string_view word) { return word == "-h" || word == "--help" || word == "help"; }

// The first word alone decides: `help status` prints the text and gives 0, while `stat` throws the
// same text as an error.
int usage(const std::vector<std::string>& words) {
  const std::string text(said(core::config::spoken(), "use"));
  if (!words.empty() && !is_help_word(words[0])) throw base::UsageError(text);
  core::config::output::print(text);
  return words.empty() ? 2 : 0;
}

// The account operations' configuration: the folder `account` beside the profile, in English,
// with no archives and no projects; built here, never read or written.
core::config::Config account_config(const std::string& profile) {
  // A profile path without a folder has an empty parent, which leaves the bare relative name
  // "account"; absolute_path then settles it to a full path. A profile at /p/profile.json gives
  // /p/account.
  const std::filesystem::path folder =
      platform::absolute_path(std::filesystem::path(profile).parent_path() / "account");
  core::config::Config cfg;
  cfg.path = (folder / "config.json").string();
  cfg.language = "en";
  cfg.data_dir = folder.string();
  return cfg;
}

// Characters beyond ASCII stay as they are here, so a Russian project name remains readable in the
// output.
void print_indented(const Object& answer) {
  base::json::DumpOptions options;
  options.indent = 1;
  options.ensure_ascii = false;
  // The answer holds the server's texts: nothing in them may steer the terminal.
  core::config::output::print(base::terminal_json(base::json::dump(Value(answer), options)));
}

// is_ascii escapes everything beyond ASCII. main asks for it in the fixed login answer and not in
// a failure answer, whose extra members may hold other texts.
void print_compact(const Object& answer, bool is_ascii) {
  base::json::DumpOptions options;
  options.ensure_ascii = is_ascii;
  core::config::output::print(base::terminal_json(base::json::dump(Value(answer), options)));
}

// The connection record of the project that status names, with its cache folder, for the
// snapshot cache; an empty record when the session cannot be joined (it names no copy then).
Object current_project(const std::string& profile, const Object& raw) {
  try {
    // The project is selected before the credentials are joined, so the record concerns one
    // project. The join can throw, which the catch below turns into the empty record.
    Object cfg = profile_rpc::credentials(state::select(raw));
    // A record without a cache_dir text has its folder worked out from the whole profile instead
    // of from the narrowed record; a record that has one is passed on itself.
    cfg.set("cache_dir", Value(profile_rpc::cache_folder(
                             profile, base::json::string_or_empty(cfg, "cache_dir").empty() ? raw : cfg)));
    return cfg;
  } catch (const std::exception&) {
    return Object();
  }
}

// The server is asked first, so a failed request leaves before any of the answer is built and no
// half-filled status is printed. The rest comes from the profile and the assistants' settings.
Object status(const Object& raw, const std::string& server, const Object& session, const core::config::Config& cfg) {
  const Value state = pro::server_state(server, session, cfg);
  const Object chosen = state::select(raw);
  Object answer;
  answer.set("connection", Value("connected"));
  answer.set("server", Value(server));
  const Value* project = chosen.find("project");
  // A selection without a project member is reported as null, so the key is present either way.
  answer.set("project", project ? *project : Value());
  base::json::Array listed;
  for (const auto& entry : state::projects(raw)) {
    const Value* name = entry.find("name");
    // A missing, non-text or empty name falls back to the alias: an entry with name "" and alias
    // "atlas" is listed with "atlas" as both name and project.
    const bool is_named = name && name->is_string() && !name->as_string().empty();
    Object item;
    item.set("name", is_named ? *name : *entry.find("alias"));
    item.set("project", *entry.find("alias"));
    item.set("id", *entry.find("id"));
    item.set("folder", *entry.find("folder"));
    listed.emplace_back(std::move(item));
  }
  answer.set("projects", Value(std::move(listed)));
  // A state that is no object, or one without a device, gives null for the device and does not
  // fail the status.
  const Value* device = state.is_object() ? state.find("device") : nullptr;
  answer.set("device", device ? *device : Value());
  answer.set("hooks", Value(hooks_present(core::config::_home(platform::env_snapshot()))));
  return answer;
}

// Asks the server for a link code, then opens the site with it. Both failures leave as
// pro::Failed, which main prints, so an answer of "opened" means the browser call reported
// success.
Object browser(const std::string& server, const Object& session) {
  const std::string token = base::json::string_or_empty(session, "token");
  // An empty or missing token is passed as no token at all, not as an empty one.
  const auto link = pro::api(server, "POST", "/v1/devices/current/browser-link", Object(),
                             token.empty() ? std::nullopt : std::optional(token));
  const Value* code = link.answer.is_object() ? link.answer.find("code") : nullptr;
  // Success needs both status 201 and a text code. A 403 with error "expired" fails with the word
  // "expired"; a 200 with a code, or a 201 without one, fails with "refused" unless the answer
  // holds a non-empty error.
  if (link.status != 201 || code == nullptr || !code->is_string()) {
    const std::string* refusal = link.answer.is_object() ? link.answer.string_at("error") : nullptr;
    throw pro::Failed(refusal && !refusal->empty() ? *refusal : "refused");
  }
  pro::note(*pro::english_text("browser_opening"));
  // The code travels in the fragment, which a browser never sends to a server.
  if (!platform::open_in_browser(server + "/enter#" + code->as_string())) throw pro::Failed("browser_not_opened");
  Object answer;
  answer.set("browser", Value("opened"));
  answer.set("message", Value(*pro::english_text("browser_wait")));
  return answer;
}

}  // namespace

Object hooks_present(const std::string& home) {
  Object out;
  const std::pair<const char*, std::filesystem::path> files[] = {
      {"claude", std::filesystem::path(home) / ".claude" / "settings.json"},
      {"codex", std::filesystem::path(home) / ".codex" / "hooks.json"},
  };
  for (const auto& [name, path] : files) {
    // Reset for each file, so a failure with the first file neither marks nor skips the second,
    // and the answer still gets both keys.
    bool is_present = false;
    try {
      const std::string bytes = platform::read_regular(path);
      if (base::text::is_valid_utf8(bytes)) {
        const Value doc = base::json::parse(bytes);
        if (doc.is_object()) {
          const Value* hooks = doc.find("hooks");
          // The whole `hooks` value is searched as text, so the name counts at any depth, in a key
          // as well as in a command. A missing `hooks` is searched as an empty object, which gives
          // false; the name elsewhere in the file does not count.
          is_present = base::json::dump(hooks ? *hooks : Value::object()).find("talvonix") != std::string::npos;
        }
      }
    } catch (const platform::OsError&) {
    } catch (const base::json::Error&) {
      // Unreadable or no JSON: no hooks of ours there.
    }
    out.set(name, Value(is_present));
  }
  return out;
}

int main(const std::vector<std::string>& words) {
  // Settled before the profile is touched, so the help works on a computer that has none.
  if (words.empty() || (words[0] != "status" && words[0] != "browser")) return usage(words);
  const std::string profile = profile_rpc::profile_path();
  profile_rpc::sweep_key_temporaries(profile);
  const Object raw = profile_rpc::load_profile(profile);
  const core::config::Config cfg = account_config(profile);
  const std::string server = base::json::string_or_empty(raw, "url");
  const auto kept = pro::_read(cfg, "session.json");
  // Points into `kept`, which therefore has to outlive every use of session below.
  const Object* session = kept && kept->is_object() ? &kept->as_object() : nullptr;
  // A session kept for another server counts as no session: the texts must be equal, so its token
  // is not sent to the server the profile now names.
  if (server.empty() || session == nullptr || session->empty() ||
      base::json::string_or_empty(*session, "server") != server) {
    Object answer;
    answer.set("connection", Value("login_required"));
    answer.set("message", Value(NOT_CONNECTED));
    print_compact(answer, true);
    return 1;
  }
  try {
    print_indented(words[0] == "status" ? status(raw, server, *session, cfg) : browser(server, *session));
    return 0;
  } catch (const pro::Failed& e) {
    Object answer;
    answer.set("error", Value(e.word()));
    for (const auto& member : e.extra()) answer.set(member.key, member.value);
    print_compact(answer, false);
    // The answer is for programs; the person is told in their own words what it means.
    if (e.word() == "offline" && words[0] == "status") {
      // Thrown after the JSON answer is printed, so programs still get their object. An offline
      // `browser` skips this and returns 1 with the JSON alone.
      throw base::FinishedError(mapclient::site_offline::line(current_project(profile, raw), core::config::spoken()),
                                1);
    }
    return 1;
  }
}

}  // namespace vuziru::linked::pro_cmd
