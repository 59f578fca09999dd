// account/connection/pro_browser.cpp
#include "account/connection/pro_browser.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "account/cipher/keyring.hpp"
#include "account/cipher/project.hpp"
#include "account/connection/pro_errors.hpp"
#include "account/connection/pro_files.hpp"
#include "account/connection/pro_revocation.hpp"
#include "account/connection/pro_session.hpp"
#include "account/connection/update_line.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/hook/failure_names.hpp"
#include "platform/browser.hpp"
#include "platform/clock.hpp"

namespace account::connection::pro {

namespace {

using base::json::Object;
using base::json::Value;

// Built on first use, so code that runs while other statics are still being set up can already
// lock it.
std::mutex& units_lock() {
  static std::mutex lock;
  return lock;
}

// Hands out the shared slot without locking; set_link_units() and units() both hold units_lock()
// around their use of it.
std::optional<LinkUnits>& installed_units() {
  static std::optional<LinkUnits> units;
  return units;
}

// The units, or UnitMissing when they are not all there.
LinkUnits units() {
  const std::lock_guard hold(units_lock());
  const auto& units = installed_units();
  // open_browser is not asked for here, because browser() falls back to the platform's opener when
  // it is empty.
  if (!units || !units->transport || !units->paired || !units->share || !units->link || !units->open_store) {
    throw UnitMissing("the cloud binding of the browser is not installed");
  }
  // A copy, so that the lock is not held while a unit runs, and a caller finishes with the set it
  // began with even when set_link_units() replaces or removes it meanwhile.
  return *units;
}

// None for an answer that is no object, such as the null of an empty body, and for an error that
// is not a text.
std::optional<std::string> error_word(const Value& answer) {
  const Value* error = answer.is_object() ? answer.find("error") : nullptr;
  if (error && error->is_string()) return error->as_string();
  return std::nullopt;
}

// The pointer leads into `object` and is good only while that object lives unchanged; null when
// the member is missing or no text.
const std::string* text_member(const Object& object, std::string_view name) {
  const Value* value = object.find(name);
  return value && value->is_string() ? &value->as_string() : nullptr;
}

// The first GIVE_ERROR_LIMIT characters of the error's text, or the name of its kind when the
// text is empty.
Value sharing_error(const std::exception& e) {
  // Call this only from inside a catch handler: the name for an empty text comes from
  // std::current_exception(), which is null elsewhere.
  const std::string text = e.what();
  if (text.empty()) {
    // The name Python gives the kind; a kind the table does not know is a RuntimeError of ours.
    const std::string name = core::hook::failure_name(std::current_exception()).python;
    if (!name.empty()) return Value(name);
    return Value(dynamic_cast<const std::runtime_error*>(&e) ? "RuntimeError" : "Exception");
  }
  // Cut by code points, not bytes, so that a character of several bytes is never split.
  return Value(std::string(base::text::first_code_points(text, GIVE_ERROR_LIMIT)));
}

}  // namespace

void set_link_units(std::optional<LinkUnits> units) {
  const std::lock_guard hold(units_lock());
  installed_units() = std::move(units);
}

// The configuration is held by reference and must outlive the transport; the session is a copy of
// its own and the base transport is owned.
Desktop::Desktop(const core::config::Config& cfg, Object session, std::unique_ptr<Transport> base)
    : m_cfg(cfg), m_session(std::move(session)), m_base(std::move(base)) {}

ApiAnswer Desktop::call(const std::string& method, const std::string& path, const std::optional<Value>& body,
                        bool raw) {
  auto reply = m_base->call(method, path, body, raw);
  // Checked before the reply is handed back, so browser_link() and the units that get this
  // transport need no revocation check of their own.
  if (observe_revocation(m_cfg, Value(m_session), reply.status, reply.answer)) {
    const Value* by = reply.answer.find("replaced_by");
    const auto name = _named(by ? *by : Value());
    Object extra;
    // The member is set even without a usable name, then as null, so a reader of the failure finds
    // it in either case.
    extra.set("replaced_by", name ? Value(*name) : Value());
    throw Failed("device_revoked", std::move(extra));
  }
  return reply;
}

ApiAnswer Desktop::browser_link() { return call("POST", "/v1/devices/current/browser-link", std::nullopt, false); }

std::unique_ptr<Desktop> desktop_transport(const core::config::Config& cfg, const std::string& server,
                                           const Object& session, const std::optional<std::string>& project_id) {
  const LinkUnits found = units();
  // A session without a text token still gives a transport, with an empty token.
  const std::string* token = text_member(session, "token");
  return std::make_unique<Desktop>(cfg, session,
                                   found.transport(server, token ? *token : std::string(), project_id, TIMEOUT));
}

Object _give_trusted(const core::config::Config& cfg, const std::string& server, const Object& session) {
  const LinkUnits found = units();
  Object given;
  for (const auto& project : cfg.projects) {
    try {
      const Value link = found.link(project.maps_dir);
      if (!link.is_object()) continue;  // not linked to the cloud: no member
      const Value* id = link.find("project");
      // The id becomes a member name of the answer, so one that is no text is written as JSON: the
      // number 42 becomes "42", a missing id "null".
      const std::string project_id = id && id->is_string() ? id->as_string() : base::json::dump(id ? *id : Value());
      const Value store = found.open_store(project.maps_dir, link, cfg);
      // One transport for each project, since the project id is fixed when the transport is made.
      const auto transport = desktop_transport(cfg, server, session, project_id);
      given.set(project_id, found.share(store, *transport));
    } catch (const Failed&) {
      throw;
    } catch (const UnitMissing&) {
      throw;
    } catch (const std::exception& e) {
      // An Offline thrown by a unit ends here too: it is noted for this project and the loop goes
      // on with the next.
      Object failed;
      failed.set("given", Value::array());
      failed.set("error", sharing_error(e));
      // The configured id, because the failure may have come before the link's id was known.
      given.set(project.id, Value(std::move(failed)));
    }
  }
  return given;
}

Object browser(const core::config::Config& cfg, const platform::Environment& env,
               const std::vector<std::string>& argv) {
  // Taken before the settings and the session are read, so missing units are reported ahead of any
  // other failure.
  const LinkUnits found = units();
  const std::string server = server_url(env, &cfg);
  const auto kept = pro_session(cfg);
  if (!kept || kept->empty()) throw Failed("login_required");
  const Object& session = *kept;
  const std::string* kept_server = text_member(session, "server");
  // The kept token belongs to the server it was kept with; when the address has changed since, it
  // is not sent to the new one.
  if (!kept_server || *kept_server != server) throw Failed("login_required");

  const auto transport = desktop_transport(cfg, server, session, std::nullopt);
  ApiAnswer link;
  try {
    link = transport->browser_link();
  } catch (const Offline&) {
    throw Failed("server_unreachable");
  }
  const auto refusal = error_word(link.answer);
  // Looked at before the status, so an update word counts whatever status came with it.
  if (refusal && std::find(update::WORDS.begin(), update::WORDS.end(), *refusal) != update::WORDS.end()) {
    Object extra;
    const auto command = update::command(server, update::THIS_SYSTEM);
    // Null when there is no command for this system; message() then builds its line without one.
    extra.set("update", command ? Value(*command) : Value());
    throw Failed("update_required", std::move(extra));
  }
  const Value* code = link.answer.is_object() ? link.answer.find("code") : nullptr;
  // Only a 201 with a text code goes on. A 409 with the error "busy" fails as "busy", a 409 with
  // an empty body as "refused".
  if (link.status != 201 || code == nullptr || !code->is_string()) throw Failed(refusal ? *refusal : "refused");

  std::string device_id;
  if (const std::string* own = text_member(session, "device_id"); own && !own->empty()) {
    device_id = *own;
  } else {
    // The keyring is opened only when the session names no device; if it has no id either, the id
    // stays empty.
    account::cipher::Keyring keys(std::nullopt, account::cipher::project::device_keys(cfg));
    device_id = keys.device_id().value_or(std::string());
  }

  note(say(cfg, "browser_opening"));
  // The code stands after "#", the part of an address that a browser leaves out of its HTTP
  // request.
  const std::string page = server + "/enter#" + code->as_string();
  const bool is_opened = found.open_browser ? found.open_browser(page) : platform::open_in_browser(page);
  if (!is_opened) throw Failed("browser_not_opened");

  const bool is_no_wait = std::find(argv.begin(), argv.end(), "--no-wait") != argv.end();
  // With --no-wait the setting is not read at all, so a malformed TALVONIX_BIND_WAIT goes
  // unnoticed; the poll setting below is still read.
  const double wait = is_no_wait ? 0 : seconds_setting(env, "TALVONIX_BIND_WAIT", BIND_WAIT);
  if (wait > 0) note(say(cfg, "browser_wait"));
  const double poll = seconds_setting(env, "TALVONIX_PRO_POLL", BROWSER_POLL);
  // Monotonic time, so setting the system clock during the wait neither shortens nor lengthens it.
  const auto now = [] { return static_cast<double>(platform::monotonic_ns()) / 1e9; };
  const double deadline = now() + wait;
  Value trusted;
  // The pairing is checked at least once, even with a wait of 0. With 120 and 2 seconds, a check
  // at 118 still sleeps (118 + 2 is not above 120), while one just after 119 ends the loop.
  for (;;) {
    trusted = found.paired(*transport, device_id).first;
    // No check after the deadline: the next one would come too late.
    if (base::json::truthy(trusted) || now() + poll > deadline) break;
    // Held at zero or above, so a negative poll setting cannot become a negative sleep.
    platform::sleep_ms(static_cast<std::int64_t>(std::llround(std::max(poll, 0.0) * 1000)));
  }
  const bool is_bound = base::json::truthy(trusted);
  Object out;
  out.set("browser", Value(is_bound ? "bound" : "waiting"));
  out.set("trusted", trusted);
  // Sharing starts only once the browser is paired. A wait that ran out is no failure: the answer
  // then says "waiting" and `given` is an empty object.
  out.set("given", Value(is_bound ? _give_trusted(cfg, server, session) : Object()));
  out.set("message", Value(say(cfg, is_bound ? "browser_bound" : "browser_waiting")));
  return out;
}

}  // namespace account::connection::pro
