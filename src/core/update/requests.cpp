#include "core/update/requests.hpp"

#include <algorithm>
#include <optional>

#include "base/digest.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/update/updates.hpp"
#include "platform/member_write.hpp"

namespace core::update {

namespace {

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_download_path(std::string_view path) {
  constexpr std::string_view HEAD = "/download/";
  if (path.size() <= HEAD.size() || path.substr(0, HEAD.size()) != HEAD) return false;
  return std::all_of(path.begin() + HEAD.size(), path.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
  });
}

// The declared size when it is a JSON integer (never true or a fraction) in 1..LIMIT.
std::optional<std::int64_t> declared_size(const base::json::Value& info) {
  const base::json::Value* size = info.find("size");
  if (size == nullptr || !size->is_int() || !size->fits_int64()) return std::nullopt;
  const std::int64_t bytes = size->as_int64();
  if (bytes <= 0 || bytes > LIMIT) return std::nullopt;
  return bytes;
}

std::string digits_value(const std::u32string& digits) {
  std::string out;
  for (const char32_t c : digits) {
    const int value = base::text::decimal_value(c);
    if (value < 0) throw ValueError("Invalid release version.");
    if (out.empty() && value == 0) continue;
    out.push_back(static_cast<char>('0' + value));
  }
  return out.empty() ? std::string("0") : out;
}

}  // namespace

std::string_view target() { return "linux-x86_64"; }

std::strong_ordering Version::operator<=>(const Version& other) const {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& a = parts[i];
    const std::string& b = other.parts[i];
    if (a.size() != b.size()) return a.size() <=> b.size();
    if (const auto order = a.compare(b); order != 0) return order <=> 0;
  }
  return std::strong_ordering::equal;
}

Version version(const base::json::Value& value) {
  if (!value.is_string()) throw ValueError("Invalid release version.");
  std::u32string text;
  try {
    text = base::text::decode_code_points(value.as_string(), base::text::Errors::strict);
  } catch (const base::text::DecodeError&) {
    throw ValueError("Invalid release version.");
  }
  Version read;
  std::size_t part = 0;
  std::u32string digits;
  for (const char32_t c : text) {
    if (c == U'.') {
      if (digits.empty() || part == 2) throw ValueError("Invalid release version.");
      read.parts[part++] = digits_value(digits);
      digits.clear();
      continue;
    }
    if (!base::text::is_decimal(c)) throw ValueError("Invalid release version.");
    digits.push_back(c);
  }
  if (digits.empty() || part != 2) throw ValueError("Invalid release version.");
  read.parts[2] = digits_value(digits);
  return read;
}

void request(const base::json::Value& channel, std::string_view path, const net::http_client::BodySink& sink,
             std::int64_t total_ms) {
  if (path.empty() || path[0] != '/' || path.substr(0, 2) == "//" || path.find('\\') != std::string_view::npos) {
    throw ValueError("Invalid update path.");
  }
  const base::json::Value* server = channel.find("server");
  if (server == nullptr) throw KeyError("server");
  if (!server->is_string()) throw ValueError("the server must use https:// (http:// only for loopback)");
  const std::string site = address(server->as_string());

  net::http_client::Request request;
  request.url = site + std::string(path);
  request.connect_limit_ms = SOCKET_LIMIT_MS;
  request.silence_limit_ms = SOCKET_LIMIT_MS;
  request.total_limit_ms = total_ms;
  const base::json::Value* token = channel.find("token");
  const bool has_token = token != nullptr && base::json::truthy(*token);
  const std::optional<bool> is_free = channel.bool_at("free");
  if (!(is_free.value_or(false) && !has_token)) {
    if (!has_token || !token->is_string() || !is_token(token->as_string())) {
      throw ValueError("Sign in on the site to reconnect updates.");
    }
    request.headers.emplace_back("Authorization", "Bearer " + token->as_string());
  }
  const net::http_client::Response answer = net::http_client::get(request, sink);
  if (answer.status >= 300) throw ValueError("Update redirects are refused.");
}

void download(const base::json::Value& channel, const base::json::Value& info, const std::string& dest) {
  const std::optional<std::int64_t> size = declared_size(info);
  if (!size) throw ValueError("Invalid package size.");
  const std::string* sha256 = info.string_at("sha256");
  if (sha256 == nullptr || sha256->size() != 64 || !is_lower_hex(*sha256)) throw ValueError("Invalid package digest.");
  const std::string* path = info.string_at("path");
  if (!is_download_path(path == nullptr ? std::string_view() : std::string_view(*path))) {
    throw ValueError("Invalid package address.");
  }

  base::digest::Hasher hasher(base::digest::Algorithm::sha256);
  std::int64_t count = 0;
  std::optional<platform::NewFile> file;
  request(
      channel, *path,
      [&](std::string_view block) {
        // The file is made only once the site answers, so a refused request leaves none.
        if (!file) file.emplace(dest);
        while (!block.empty()) {
          // Never more than one byte past the declared size is taken in.
          const std::size_t room = static_cast<std::size_t>(std::min<std::int64_t>(DOWNLOAD_BLOCK, *size - count + 1));
          const std::string_view piece = block.substr(0, std::min(room, block.size()));
          block.remove_prefix(piece.size());
          count += static_cast<std::int64_t>(piece.size());
          if (count > *size) throw ValueError("Package exceeds its declared size.");
          hasher.update(piece);
          file->write(piece);
        }
        return true;
      },
      DOWNLOAD_TOTAL_MS);
  if (!file) file.emplace(dest);
  file->close();
  if (count != *size || hasher.hex_digest() != *sha256) {
    throw ValueError("Incomplete or damaged download; nothing installed.");
  }
}

}  // namespace core::update
