// account/connection/update_line.cpp
#include "account/connection/update_line.hpp"

#include <stdexcept>

#include "account/connection/pro_texts.hpp"
#include "base/errors.hpp"
#include "core/net/network_policy.hpp"

namespace account::connection::update {

namespace {

// If curl fails, printf supplies `exit 1` as the script, so the command ends with a failure; an
// empty script would end with success. The leading newline parts it from whatever curl had already
// written. The last word becomes the script's $0.
constexpr std::string_view MAC_TEMPLATE = "sh -c \"$(curl -fsSL %s || printf '\\nexit 1')\" talvonix";
constexpr std::string_view WINDOWS_TEMPLATE =
    "powershell -NoProfile -Command \"[Net.ServicePointManager]::SecurityProtocol="
    "[Net.ServicePointManager]::SecurityProtocol -bor 3072; & ([scriptblock]::Create((irm %s)))\"";

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// https?://[A-Za-z0-9._~:/\[\]-]+ over the whole text.
bool matches_pattern(std::string_view server) {
  std::string_view rest;
  if (server.starts_with("https://")) {
    rest = server.substr(8);
  } else if (server.starts_with("http://")) {
    rest = server.substr(7);
  } else {
    return false;
  }
  // A scheme with nothing after it is refused here, since the loop below would accept an empty
  // rest.
  if (rest.empty()) return false;
  for (char c : rest) {
    if (!is_ascii_alnum(c) && std::string_view("._~:/[]-").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Narrower than matches_pattern(): `~`, `[` and `]` pass there but make this false, as a shell may
// expand them.
bool needs_no_shell_quotes(std::string_view word) {
  for (char c : word) {
    if (!is_ascii_alnum(c) && std::string_view("_@%+=:,./-").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// `text` must contain "%s". Only the first one is replaced, and `value` is not searched for more.
std::string filled(std::string_view text, std::string_view value) {
  const auto at = text.find("%s");
  std::string out(text.substr(0, at));
  out += value;
  out += text.substr(at + 2);
  return out;
}

}  // namespace

std::optional<std::string> command(std::string_view server, std::string_view system) {
  if (!matches_pattern(server)) return std::nullopt;
  try {
    const auto address = core::net::network_policy::server_address(server);
    // The pattern admits no '@', but a refusal of user information stays explicit here.
    if (address.username || address.password) return std::nullopt;
  } catch (const base::ValueError&) {
    return std::nullopt;
  }
  std::string_view base = server;
  while (base.ends_with('/')) base.remove_suffix(1);
  if (system == "mac") {
    std::string script = std::string(base) + "/install.sh";
    if (!needs_no_shell_quotes(script)) script = "'" + script + "'";
    return filled(MAC_TEMPLATE, script);
  }
  if (system == "windows") {
    std::string script = std::string(base) + "/install.ps1";
    if (script.find('[') != std::string::npos) script = "'" + script + "'";
    return filled(WINDOWS_TEMPLATE, script);
  }
  return std::nullopt;
}

std::string line(std::string_view language, const std::optional<std::string>& command) {
  // An empty command counts as none, so the line never ends in a blank where a command should
  // stand.
  if (command && !command->empty()) return filled(pro::line_text(language, "update-with"), *command);
  return std::string(pro::line_text(language, "update-without"));
}

}  // namespace account::connection::update
