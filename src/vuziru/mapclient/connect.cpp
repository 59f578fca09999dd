// vuziru/mapclient/connect.cpp
#include "vuziru/mapclient/connect.hpp"

#include <filesystem>

#include "account/cipher/keyring.hpp"
#include "account/connection/pro_api.hpp"
#include "account/connection/pro_device.hpp"
#include "account/connection/pro_errors.hpp"
#include "account/connection/pro_files.hpp"
#include "account/connection/pro_revocation.hpp"
#include "account/connection/pro_session.hpp"
#include "account/connection/pro_sign_in.hpp"
#include "base/errors.hpp"
#include "base/options.hpp"
#include "base/percent_format.hpp"
#include "base/terminal_text.hpp"
#include "base/text.hpp"
#include "core/config/config.hpp"
#include "core/config/output.hpp"
#include "core/update/updates.hpp"
#include "platform/environment.hpp"
#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "vuziru/mapclient/connect_texts.hpp"
#include "vuziru/mapclient/map_commands.hpp"
#include "vuziru/mapclient/profile_rpc.hpp"

#ifndef TALVONIX_ACCOUNT_HOST
#error "TALVONIX_ACCOUNT_HOST must be defined by the build"
#endif

namespace vuziru::mapclient::connect {

namespace {

namespace pro = account::connection::pro;
using base::json::Object;
using base::json::Value;

// The same 900 stands in the help text of --wait, so the two change together. The wait goes whole
// to each sign-in and each letter wait, not shared out between them, so one run can last several
// times as long.
constexpr std::int64_t DEFAULT_WAIT_SECONDS = 900;

// One of connect's own refusals, told as it stands on standard error; the run ends with 1.
class Refusal : public base::FinishedError {
 public:
  explicit Refusal(std::string text) : base::FinishedError(std::move(text), 1) {}
};

base::options::Parser parser() {
  using base::options::Option;
  using base::options::Shown;
  using base::options::Takes;
  base::options::Parser p;
  p.prog = "talvonix connect";
  p.description =
      "Connects this computer to your account on the site: the browser opens, you sign in and press Connect.";
  p.options = {
      Option{"--profile", "", Takes::one_value, {}, "", "", Shown::hidden},
      Option{"--data-dir", "", Takes::one_value, {}, "", "", Shown::hidden},
      Option{"--server", "", Takes::one_value, {}, "", "", Shown::hidden},
      Option{"--code",
             "",
             Takes::one_value,
             {},
             "the one-time code of the install command: a sign-in without the browser"},
      Option{"--project", "", Takes::one_value, {}, "link an existing project of the maps by its id"},
      Option{"--no-init", "", Takes::nothing, {}, "do not create a project when the profile has none"},
      Option{"--no-browser",
             "",
             Takes::nothing,
             {},
             "do not open the browser here: prints an address and a short code to enter on another device"},
      Option{"--wait",
             "",
             Takes::one_value,
             {},
             "how long to wait for the sign-in, in seconds (900 unless given)",
             "SECONDS",
             Shown::listed,
             base::options::Type::whole_number},
  };
  return p;
}

// A session with the server's state for it. A sign-in replaces both together, since the letter
// loop decides by the state and then acts with the session.
struct Signed {
  Object session;
  Value state;
};

// Writes the session this run signed in with and the keyring's device id as one step, under
// the keyring's lock. Two connects at once in one home sign in each as a device of its own;
// written apart, the session of one could stay beside the keyring id of the other, and every
// write would then be refused. Now the one that comes last leaves both of its own.
void keep_signed_in(const core::config::Config& cfg, account::cipher::Keyring& keys, const Object& session) {
  const auto held = keys.trust(account::cipher::Blocking::yes);
  // A reused session is normally stored already and is not written again; it is written when
  // another connect has put its own there since.
  if (const auto kept = pro::pro_session(cfg); !kept || *kept != session) {
    pro::_write(cfg, "session.json", Value(session));
  }
  keys.remember_device_id(base::json::string_or_empty(session, "device_id"));
  keys.remember_enrolled();
}

// The order of the steps decides what a stopped run leaves. The profile's server and session are
// set after the site has taken the keys, so a refused enrolment leaves them as they were; the
// first project is made last, when the profile already names both. A pro::Failed from a step goes
// up to main, which words it.
int connect(const std::vector<std::string>& words) {
  const auto reading = base::options::parse(parser(), words);
  if (core::config::output::told_help(reading)) return 0;
  const auto& values = reading.values;
  const auto option = [&](std::string_view name) -> std::string {
    const auto* value = values.value(name);
    return value ? *value : std::string();
  };

  const std::string profile =
      profile_rpc::profile_path(values.value("--profile") ? std::optional(option("--profile")) : std::nullopt);
  profile_rpc::sweep_key_temporaries(profile);
  const std::filesystem::path profile_folder = std::filesystem::path(profile).parent_path();
  if (!profile_folder.empty()) platform::make_folders(profile_folder, platform::Access::owner_only);
  Object working = profile_rpc::load_profile(profile);

  const std::string data_dir_given =
      option("--data-dir").empty() ? (profile_folder / "account").string() : option("--data-dir");
  // The session and key paths under this folder are recorded in the profile below, so it is made
  // absolute first: they must hold from whatever folder a later command runs in. With the profile
  // at /home/u/v/profile.json and no links on the way, the default gives /home/u/v/account, and
  // the session path is pro/session.json in it.
  const std::string data_dir = platform::resolve_path(platform::absolute_path(data_dir_given)).string();

  // The first source that is not empty wins: --server, the environment, the profile's url, then
  // known_server(). An option or variable set to nothing counts as unset.
  std::string server = option("--server");
  if (server.empty()) server = platform::get_env(std::string(pro::SERVER_ENV)).value_or("");
  if (server.empty()) server = base::json::string_or_empty(working, "url");
  if (server.empty()) server = known_server();
  (void)pro::_check_server(server);
  working.set("url", Value(server));

  core::config::Config cfg;
  cfg.path = (std::filesystem::path(data_dir_given) / "config.json").string();
  cfg.language = core::config::spoken();
  cfg.data_dir = data_dir;

  const double wait = static_cast<double>(values.whole_number("--wait", DEFAULT_WAIT_SECONDS));
  const platform::Environment env = platform::env_snapshot();
  const bool is_without_browser = values.has("--no-browser");
  const auto sign_in = [&](const std::optional<std::string>& code) {
    std::vector<std::string> argv;
    if (is_without_browser) argv.emplace_back("--no-browser");
    Signed out;
    out.session = pro::sign_in(cfg, env, argv, server, wait, code);
    out.state = pro::server_state(server, out.session, cfg);
    return out;
  };

  Signed current;
  auto reused = kept(cfg, server);
  platform::faults::point("connect.kept");
  // A session that can be reused wins over --code, which then stays unspent.
  if (reused) {
    current = {std::move(reused->first), std::move(reused->second)};
  } else {
    const std::string code(base::text::strip(option("--code")));
    current = sign_in(code.empty() ? std::nullopt : std::optional(code));
  }

  bool is_second_sign_in = false;
  // Goes round at most twice. A state that is neither waiting nor put out ends the loop; a letter
  // still waiting after the wait ends the run with 2; one put out brings a second sign-in, whose
  // own letter gets the same wait, and if that is put out too the run stops with "stale".
  while (pro::letter_waits(current.state) || pro::letter_put_out(current.state)) {
    if (pro::letter_waits(current.state)) {
      const auto* device = current.state.object_at("device");
      const auto* replaces = device ? device->find("replaces") : nullptr;
      tell("letter", replaces ? pro::_named(*replaces) : std::nullopt);
      current.state = pro::wait_for_letter(cfg, env, server, current.session, wait);
      if (pro::letter_waits(current.state))
        throw base::FinishedError(std::string(said(core::config::spoken(), "not-yet")), 2);
    }
    // Asked anew instead of as an else, because the wait above may itself have returned a letter
    // that was put out.
    if (pro::letter_put_out(current.state)) {
      if (is_second_sign_in) throw base::FinishedError(std::string(said(core::config::spoken(), "stale")), 2);
      is_second_sign_in = true;
      tell("stale-again");
      // No code is passed: the one from the command line is one-time and may have been spent on
      // the first sign-in.
      current = sign_in(std::nullopt);
    }
  }

  platform::faults::point("connect.signed_in");
  // Enrolment: the server learns this device's public keys; its signing key is what every
  // write of the map client is checked against.
  const auto keys = pro::_device_keys(cfg);
  const auto public_keys = keys->public_keys();
  Object body;
  body.set("box_key", Value(public_keys.box_key));
  body.set("sign_key", Value(public_keys.sign_key));
  const auto reply =
      pro::api(server, "POST", "/v1/devices/current/keys", body, base::json::string_or_empty(current.session, "token"));
  if (reply.status != 200) {
    std::string word;
    // The site's error may be text or any other JSON; it goes to a terminal, hence printable
    // characters only. A 409 with {"error": "busy"} reads "(409: busy)", an answer without the
    // member just "(409)".
    if (const auto* error = reply.answer.is_object() ? reply.answer.as_object().find("error") : nullptr) {
      word = ": " + base::printable_only(error->is_string() ? error->as_string() : base::json::dump(*error));
    }
    throw Refusal("The site refused the keys of this computer (" + std::to_string(reply.status) + word +
                  "). The sign-in is kept; repeat: talvonix connect");
  }
  // Comes after the status check because it marks the keyring as enrolled, which holds true once
  // the server has answered 200.
  keep_signed_in(cfg, *keys, current.session);

  const std::string project = option("--project");
  const std::string pro_folder = (std::filesystem::path(data_dir) / "pro").string();
  working = profile_rpc::change_profile(profile, [&](Object& p) {
    // Members another writer added since the read above stay; ours are set over them.
    p.set("url", Value(server));
    p.set("session_file", Value((std::filesystem::path(pro_folder) / "session.json").string()));
    p.set("device_keys_file", Value((std::filesystem::path(pro_folder) / "device.keys").string()));
    if (!project.empty() && project != base::json::string_or_empty(p, "project")) {
      p.set("project", Value(project));
      p.erase(map_commands::INIT_ID);  // the init it names was another project's
    }
    return true;
  });

  // A first project whose init did not go through (a server error, a killed run) gets it now.
  if (!values.has("--no-init") && (base::json::string_or_empty(working, "project").empty() ||
                                   map_commands::has_unsettled_first_init(profile, working))) {
    bool is_made = false;
    try {
      // Runs inside this process with the same --profile, else init would choose a profile by its
      // own rules. A nonzero result and a FinishedError both end in the refusal below with 1,
      // although init's own failures carry 2; a pro::Failed passes on to main.
      is_made = map_commands::main({"--profile", profile, "init"}) == 0;
    } catch (const base::FinishedError& e) {
      // The init's own refusal comes first, then what it leaves to do.
      core::config::output::print_error(e.shown());
    }
    if (!is_made) throw Refusal("Connected, but the project of the maps was not made; run: talvonix init");
    // The init recorded the new project in the file, not in `working`; without this read a project
    // just made would be told as null below.
    working = profile_rpc::load_profile(profile);
  }

  Object line;
  line.set("connected", Value(true));
  line.set("connection", Value("connected"));
  line.set("device_id", current.session.find("device_id") ? *current.session.find("device_id") : Value());
  const auto* made = working.find("project");
  line.set("project", made && base::json::truthy(*made) ? *made : Value());
  platform::write_stdout(base::json::dump(Value(line)) + "\n");
  return 0;
}

}  // namespace

// Only "letter" is formatted here, with or without a name, so its "%s" does not show; a text with
// another placeholder, such as "waited", must be formatted by its caller.
void tell(std::string_view key, const std::optional<std::string>& name) {
  const std::string language = core::config::spoken();
  std::string text(said(language, key));
  if (key == "letter") {
    text = base::percent_format(text, {name ? base::percent_format(said(language, "named"), {*name}) : std::string()});
  }
  platform::write_stderr(text + "\n");
}

std::optional<std::pair<Object, Value>> kept(const core::config::Config& cfg, const std::string& server) {
  const auto kept_session = pro::_read(cfg, "session.json");
  if (!kept_session || !kept_session->is_object() || kept_session->as_object().empty()) return std::nullopt;
  const auto* kept_server = kept_session->find("server");
  // The addresses are compared as plain text: one that differs by a trailing "/" counts as another
  // server and leads to a new sign-in.
  if (!kept_server || !kept_server->is_string() || kept_server->as_string() != server) return std::nullopt;
  const Object& session = kept_session->as_object();
  Value state;
  try {
    state = pro::server_state(server, session, cfg);
  } catch (const pro::Failed& e) {
    // An unusable session gives none and so a new sign-in; another failure, such as being offline,
    // is thrown on, so that a lost connection does not cost the person a session that still holds.
    if (pro::is_unusable(e)) return std::nullopt;
    throw;
  }
  const auto* device = state.object_at("device");
  const bool is_writer = device && device->bool_at("is_writer").value_or(false);
  // A session that neither writes nor waits, one with its letter put out included, is passed over
  // here, so its replacement counts as the run's first sign-in and may still be followed by a
  // second.
  if (!is_writer && !pro::letter_waits(state)) return std::nullopt;
  return std::pair{session, std::move(state)};
}

std::string known_server() {
  try {
    const auto settings = core::update::read(core::config::load(), core::update::ACCOUNT);
    if (const auto* server = settings.string_at("server"); server && !server->empty()) return *server;
  } catch (...) {
    // Unreadable settings: the built-in address.
  }
  // Adjacent literals are joined by the compiler, so the macro must be a quoted string holding the
  // host without a scheme.
  return "https://" TALVONIX_ACCOUNT_HOST;
}

// Turns account failures into one line and exit code 1; a UsageError or FinishedError from connect
// is not caught and keeps its own text and code.
int main(const std::vector<std::string>& words) {
  try {
    return connect(words);
  } catch (const pro::Failed& e) {
    // An expired sign-in is told with its duration if the failure carries a nonzero number, cut to
    // whole seconds for "%d", so 900.4 is told as 900. Otherwise it gets the general line.
    const auto* waited = e.word() == "login-expired" ? e.extra().find("waited") : nullptr;
    if (waited && waited->is_number() && waited->as_number() != 0) {
      const auto seconds = static_cast<std::int64_t>(waited->as_number());
      throw Refusal(base::percent_format(said(core::config::spoken(), "waited"), {seconds}));
    }
    if (e.word() == "offline") throw Refusal(std::string(said(core::config::spoken(), "slow")));
    throw Refusal("Connection failed: " + pro::told(e) + ". Repeat: talvonix connect");
  }
}

}  // namespace vuziru::mapclient::connect
