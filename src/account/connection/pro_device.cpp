// account/connection/pro_device.cpp
#include "account/connection/pro_device.hpp"

#include <exception>

#include "account/cipher/cipher.hpp"
#include "account/cipher/project.hpp"
#include "account/connection/pro_errors.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/text_utf8.hpp"
#include "core/config/config.hpp"
#include "platform/environment.hpp"
#include "platform/os_error.hpp"

namespace account::connection::pro {

namespace cipher = account::cipher;

// The bytes FB FF are "+/8=" in plain Base64 and come out as "-_8".
std::string _b64url(std::string_view raw) {
  std::string text = cipher::_b64(raw);
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string device_name_of(std::string_view host) {
  if (host.empty()) host = "computer";
  // Without a dot the whole name stays. A name that starts with one, such as ".local", is empty
  // after this cut, which is why emptiness is tested again at the end.
  host = host.substr(0, host.find('.'));
  // The limit counts characters; byte_offset() turns it into a byte position so that the cut does
  // not fall inside a UTF-8 sequence.
  host = host.substr(0, base::text::byte_offset(host, 60));
  return host.empty() ? std::string("computer") : std::string(host);
}

std::string device_name() {
  std::string host;
  try {
    host = platform::host_name();
  } catch (const platform::OsError&) {
    // A system that cannot tell its name is a computer without one.
  }
  return device_name_of(host);
}

std::unique_ptr<cipher::Keyring> _device_keys(const core::config::Config& cfg) {
  // The folder is made before the keyring is handed out, so its first write finds a place for the
  // file.
  const auto path = account::cipher::project::device_keys(cfg);
  // The same private-folder rule as every other command: the data folder and `pro` owner-only.
  core::config::private_folder(path.parent_path().string());
  return std::make_unique<cipher::Keyring>(std::nullopt, path);
}

std::pair<std::unique_ptr<cipher::Keyring>, cipher::PublicKeys> checked_device_keys(const core::config::Config& cfg) {
  try {
    auto keys = _device_keys(cfg);
    // This call does the actual file work, so it has to stay inside the try; making the keyring
    // alone would reveal no unreadable file.
    auto public_keys = keys->public_keys();
    // The keyring goes out together with its keys, so a caller that needs both does not open it
    // twice.
    return {std::move(keys), std::move(public_keys)};
  } catch (const platform::OsError&) {
    // The original exception stays nested in the Failed, so the cause can still be reached. A type
    // not listed here passes through unchanged.
    std::throw_with_nested(Failed("device_keys_unreadable"));
  } catch (const base::ValueError&) {
    std::throw_with_nested(Failed("device_keys_unreadable"));
  } catch (const base::json::Error&) {
    std::throw_with_nested(Failed("device_keys_unreadable"));
  } catch (const cipher::Unreadable&) {
    std::throw_with_nested(Failed("device_keys_unreadable"));
  } catch (const cipher::MissingEntry&) {
    std::throw_with_nested(Failed("device_keys_unreadable"));
  } catch (const std::invalid_argument&) {  // a key of the wrong length
    std::throw_with_nested(Failed("device_keys_unreadable"));
  }
}

// The keyring is dropped when this returns; the text handed back does not depend on it.
std::string box_key(const core::config::Config& cfg) { return checked_device_keys(cfg).second.box_key; }

}  // namespace account::connection::pro
