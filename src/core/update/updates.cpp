#include "core/update/updates.hpp"

#include "base/path_text.hpp"
#include "base/text_utf8.hpp"
#include "core/net/network_policy.hpp"
#include "platform/files.hpp"
#include "platform/replace_file.hpp"

namespace core::update {

namespace {

#ifndef TALVONIX_TOKEN_PREFIX
#define TALVONIX_TOKEN_PREFIX "TVX"
#endif
constexpr std::string_view TOKEN_PREFIX = TALVONIX_TOKEN_PREFIX;
static_assert(TOKEN_PREFIX.size() == 3, "the credential prefix is three capital letters");

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string folder(const config::Config& cfg) { return base::path_text::join(cfg.data_dir, FOLDER); }

void make_folder(const config::Config& cfg) {
  const std::string updates = folder(cfg);
  if (platform::is_folder(updates)) return;
  platform::make_folders(cfg.data_dir);
  platform::make_folders(updates, platform::Access::owner_only);
}

base::json::Value read(const config::Config& cfg, std::string_view name) {
  try {
    const std::string bytes = platform::read_regular(base::path_text::join(folder(cfg), name));
    return base::json::parse(base::text::decode_utf8(bytes, base::text::Errors::strict));
  } catch (const platform::OsError&) {
  } catch (const base::text::DecodeError&) {
  } catch (const base::json::Error&) {
  }
  return base::json::Value::object();
}

std::string dumped(const base::json::Value& value) { return base::json::dump(value); }

void write(const config::Config& cfg, std::string_view name, const base::json::Value& value) {
  // Made whole before any file exists, so a value that cannot be written leaves nothing.
  const std::string text = dumped(value);
  make_folder(cfg);
  platform::replace_file(base::path_text::join(folder(cfg), name), text, platform::Access::owner_only);
}

std::string address(std::string_view server) {
  const net::network_policy::ServerAddress split = net::network_policy::server_address(server);
  if (split.username || split.password || (!split.path.empty() && split.path != "/")) {
    throw ValueError("Use the plain HTTPS address of the Talvonix site.");
  }
  std::string stored(server);
  while (!stored.empty() && stored.back() == '/') stored.pop_back();
  return stored;
}

bool is_token(std::string_view text) {
  if (text.size() != 47 || text.substr(0, 3) != TOKEN_PREFIX || text[3] != '-') return false;
  for (const char c : text.substr(4)) {
    if (!is_token_char(c)) return false;
  }
  for (const char c : TOKEN_PREFIX) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

base::json::Value state_record(std::string_view state, std::optional<std::string_view> next) {
  base::json::Value out = base::json::Value::object();
  out.set("state", std::string(state));
  if (next) out.set("next", std::string(*next));
  return out;
}

}  // namespace core::update
