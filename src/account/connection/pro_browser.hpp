// account/connection/pro_browser.hpp
//
// The account command `pro browser`: a one-time link code from the server opens the maps page of
// the account site in this computer's browser, this computer waits until that browser has paired
// with it and then gives it the keys of the cloud-linked projects. The pairing, the sharing, the
// transport's base, the projects' cloud links and stores come from units this program does not
// carry (LinkUnits); while they are missing, browser() fails at its first step with UnitMissing.
// Here also the desktop transport, whose every answer passes the revocation check first.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "account/connection/pro_api.hpp"
#include "account/connection/pro_wait.hpp"
#include "base/json.hpp"
#include "core/config/config.hpp"
#include "platform/environment.hpp"

namespace account::connection::pro {

inline constexpr double BIND_WAIT = 120;              // seconds, TALVONIX_BIND_WAIT
inline constexpr double BROWSER_POLL = 2;             // seconds between two pairing checks, TALVONIX_PRO_POLL
inline constexpr std::size_t GIVE_ERROR_LIMIT = 200;  // characters of a project's sharing error kept

// The units of the browser link are not installed. Not a Failed: the runner passes it on.
class UnitMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The sync client reports the server out of reach.
class Offline : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The sync client's transport: one call with the session's token; throws Offline when the
// server cannot be reached.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual ApiAnswer call(const std::string& method, const std::string& path,
                         const std::optional<base::json::Value>& body, bool raw) = 0;
};

// The outside units, each an operation the link calls.
struct LinkUnits {
  // The sync client: a transport for (server, token, project id or none, time-out in seconds).
  std::function<std::unique_ptr<Transport>(const std::string& server, const std::string& token,
                                           const std::optional<std::string>& project_id, double timeout_seconds)>
      transport;
  // The binding unit: whether a browser is paired with `device_id` as a trusted device (the
  // first of its two values), and the sharing of a project's store with it.
  std::function<std::pair<base::json::Value, base::json::Value>(Transport& transport, const std::string& device_id)>
      paired;
  std::function<base::json::Value(const base::json::Value& store, Transport& transport)> share;
  // The cloud project operations: the link record of a maps folder (null when not linked; its
  // `project` the server's id) and the project's store for sharing.
  std::function<base::json::Value(const std::string& maps_dir)> link;
  std::function<base::json::Value(const std::string& maps_dir, const base::json::Value& link,
                                  const core::config::Config& cfg)>
      open_store;
  // Opens an address in the system's browser; false when it could not (the platform's own
  // opener when not given).
  std::function<bool(const std::string& url)> open_browser;
};

// Installs the outside units (none: removed).
// Nothing in either build installs them; only tests do.
void set_link_units(std::optional<LinkUnits> units);

// The transport whose answers pass observe_revocation(): a revoked device throws
// Failed("device_revoked") with the cleaned `replaced_by`.
class Desktop : public Transport {
 public:
  Desktop(const core::config::Config& cfg, base::json::Object session, std::unique_ptr<Transport> base);
  ApiAnswer call(const std::string& method, const std::string& path, const std::optional<base::json::Value>& body,
                 bool raw) override;
  // POST /v1/devices/current/browser-link through call().
  ApiAnswer browser_link();

 private:
  const core::config::Config& m_cfg;
  base::json::Object m_session;
  std::unique_ptr<Transport> m_base;
};

// A desktop transport for `server` with the session's token, for `project_id` (none: the whole
// account), with the time-out TIMEOUT. Throws UnitMissing without the sync client.
std::unique_ptr<Desktop> desktop_transport(const core::config::Config& cfg, const std::string& server,
                                           const base::json::Object& session,
                                           const std::optional<std::string>& project_id);

// Gives each cloud-linked project of the configuration to the paired browser: the share's answer
// under the link's project id, or {"given": [], "error": ...} under the configured id for a
// project whose sharing failed otherwise than with a Failed. Throws the Failed of any step and
// UnitMissing.
base::json::Object _give_trusted(const core::config::Config& cfg, const std::string& server,
                                 const base::json::Object& session);

// The answer of `pro browser` ({browser, trusted, given, message}). `argv`: the words after
// "browser"; only --no-wait is read. Throws UnitMissing first, then Failed: no-server,
// unsafe-server, login_required, server_unreachable, update_required (with `update`), the link
// refusal's word (else "refused"), browser_not_opened, device_revoked; BadSetting for a wait
// setting that is no number.
base::json::Object browser(const core::config::Config& cfg, const platform::Environment& env,
                           const std::vector<std::string>& argv);

}  // namespace account::connection::pro
