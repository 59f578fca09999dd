/*
 * Decides whether a server address may be used, by taking the text apart and testing the parts.
 * server_address is the way in: it refuses ?query and #fragment, lets split cut the text into an
 * address, then tests scheme, host and port in that order. split hands the port back as raw text,
 * so read_port judges it only once scheme and host have passed. Plain http also needs
 * is_loopback_host, which reads the host with the same IPv4 and IPv6 parsers that check a host in
 * square brackets. Nothing is looked up and no state is kept; a refusal is a thrown
 * base::ValueError.
 */
#include "core/net/network_policy.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "base/errors.hpp"

namespace core::net::network_policy {
namespace {

constexpr std::string_view QUERY_OR_FRAGMENT = "the server is the plain address of a site, without ?query or #fragment";
constexpr std::string_view NEEDS_HTTPS = "the server must use https:// (http:// only for loopback)";
// Separate from NEEDS_HTTPS: this one is for a well-formed http address whose host is not
// loopback, the other for a wrong scheme or a missing host.
constexpr std::string_view REMOTE_NEEDS_HTTPS =
    "the remote server requires https://; http:// is only for localhost or a loopback IP address";

// These tests compare plain ranges instead of using <cctype>, so the locale has no say and a
// negative char is simply outside every range.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Bytes outside A to Z pass unchanged, so non-ASCII text in a host keeps its bytes.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Double quotes are chosen only for a text with a single quote and no double one, so it's appears
// as "it's". A text with both kinds gets single quotes, with the inner single ones escaped by a
// backslash.
std::string quoted(std::string_view s) {
  // The splitter's messages quote the offending text the way Python shows a str.
  const bool use_double = s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos;
  const char q = use_double ? '"' : '\'';
  std::string out(1, q);
  for (char c : s) {
    if (c == '\\' || c == q) out += '\\';
    out += c;
  }
  out += q;
  return out;
}

// Keeps empty parts: n separators give n + 1 parts, and an empty text gives one empty part. Both
// address parsers need this, since "1..2.3" must show its gap and "::1" must split into "", "" and
// "1". The parts are views into `s` and must not outlive it.
std::vector<std::string_view> split_at(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Four decimal octets of one to three digits, no leading zero, each at most 255.
std::optional<uint32_t> parse_ipv4(std::string_view s) {
  const auto parts = split_at(s, '.');
  if (parts.size() != 4) return std::nullopt;
  uint32_t value = 0;
  for (auto part : parts) {
    // The limit of three digits also keeps octet at 999 or less, so the sum below cannot overflow.
    if (part.empty() || part.size() > 3) return std::nullopt;
    for (char c : part) {
      if (!is_ascii_digit(c)) return std::nullopt;
    }
    // A lone "0" is fine but "01" is not, because some readers take a leading zero as octal and
    // would see another address.
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    unsigned octet = 0;
    for (char c : part) octet = octet * 10 + static_cast<unsigned>(c - '0');
    if (octet > 255) return std::nullopt;
    value = (value << 8) | octet;
  }
  return value;
}

// The text forms of an IPv6 address, with an optional zone after '%'; the same forms that
// Python's ipaddress accepts.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view s) {
  // The zone is checked for form only and then dropped, so the groups returned say nothing of it.
  const size_t percent = s.find('%');
  if (percent != std::string_view::npos) {
    const auto zone = s.substr(percent + 1);
    if (zone.empty() || zone.find('%') != std::string_view::npos) return std::nullopt;
    s = s.substr(0, percent);
  }
  auto parts = split_at(s, ':');
  // The shortest address, "::", already splits into three empty parts.
  if (parts.size() < 3) return std::nullopt;
  // Copies are needed because a dotted IPv4 tail is replaced below by two newly built texts, which
  // are not part of `s`.
  std::vector<std::string> owned(parts.begin(), parts.end());
  if (owned.back().find('.') != std::string::npos) {
    const auto v4 = parse_ipv4(owned.back());
    if (!v4) return std::nullopt;
    owned.pop_back();
    const char* hex = "0123456789abcdef";
    // Writes 16 bits as hex without leading zeros. The test for shift == 0 makes zero come out as
    // "0"; an empty text would be taken for part of a "::".
    auto hextet = [&](uint32_t v) {
      std::string out;
      bool started = false;
      for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned d = (v >> shift) & 0xF;
        if (d != 0 || started || shift == 0) {
          out += hex[d];
          started = true;
        }
      }
      return out;
    };
    owned.push_back(hextet((*v4 >> 16) & 0xFFFF));
    owned.push_back(hextet(*v4 & 0xFFFF));
  }
  // Nine parts is the most a valid address can have: seven groups and a "::" at one end, as in
  // "1:2:3:4:5:6:7::".
  if (owned.size() > 9) return std::nullopt;
  std::optional<size_t> skip_index;
  // The first and last parts are left out of the search, since a "::" at either end leaves an
  // extra empty part there that is judged further down.
  for (size_t i = 1; i + 1 < owned.size(); ++i) {
    if (owned[i].empty()) {
      if (skip_index) return std::nullopt;  // at most one "::"
      skip_index = i;
    }
  }
  size_t parts_hi = 0;
  size_t parts_lo = 0;
  size_t parts_skipped = 0;
  if (skip_index) {
    parts_hi = *skip_index;
    parts_lo = owned.size() - *skip_index - 1;
    // An empty first part is allowed only as the left half of a leading "::". For "::1" parts_hi
    // is 1 and drops to 0, while ":1::2" has parts_hi 2 and is refused.
    if (owned.front().empty()) {
      if (parts_hi != 1) return std::nullopt;
      parts_hi = 0;
    }
    if (owned.back().empty()) {
      if (parts_lo != 1) return std::nullopt;
      parts_lo = 0;
    }
    // A "::" has to stand for at least one group, so eight written groups beside it are too many.
    if (parts_hi + parts_lo >= 8) return std::nullopt;
    parts_skipped = 8 - (parts_hi + parts_lo);
  } else {
    if (owned.size() != 8 || owned.front().empty() || owned.back().empty()) return std::nullopt;
    parts_hi = 8;
  }
  std::array<uint16_t, 8> out{};
  auto parse_hextet = [](const std::string& h) -> std::optional<uint16_t> {
    if (h.empty() || h.size() > 4) return std::nullopt;
    unsigned v = 0;
    for (char c : h) {
      if (!is_hex_digit(c)) return std::nullopt;
      // Setting bit 0x20 turns a capital letter into its small form, so 'F' and 'f' both give 15.
      v = v * 16 + static_cast<unsigned>(is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return static_cast<uint16_t>(v);
  };
  size_t at = 0;
  for (size_t i = 0; i < parts_hi; ++i) {
    const auto h = parse_hextet(owned[i]);
    if (!h) return std::nullopt;
    out[at++] = *h;
  }
  // The skipped groups keep the zeros that `out` was created with. For "::1" nothing is written
  // before, `at` moves to 7, and the 1 lands in the last group.
  at += parts_skipped;
  for (size_t i = owned.size() - parts_lo; i < owned.size(); ++i) {
    const auto h = parse_hextet(owned[i]);
    if (!h) return std::nullopt;
    out[at++] = *h;
  }
  return out;
}

enum class IpKind { none, v4, v6 };

// The order does not affect the result: an IPv6 text has at least two colons, which parse_ipv4
// refuses.
IpKind ip_kind(std::string_view s) {
  if (parse_ipv4(s)) return IpKind::v4;
  if (parse_ipv6(s)) return IpKind::v6;
  return IpKind::none;
}

bool looks_like_ipvfuture(std::string_view h) {
  // v, one or more hex digits, a dot, then at least one character (not a line feed).
  if (h.size() < 4 || h[0] != 'v') return false;
  // `i` still at 1 after the scan means there was no hex digit after the v. The shortest text that
  // passes is "v1.a".
  size_t i = 1;
  while (i < h.size() && is_hex_digit(h[i])) ++i;
  if (i == 1 || i >= h.size() || h[i] != '.') return false;
  const auto rest = h.substr(i + 1);
  return !rest.empty() && rest.find('\n') == std::string_view::npos;
}

// Returns quietly for an IPv6 or a well-formed IPvFuture host and throws for all else, an empty
// "[]" included.
void check_bracketed_host(std::string_view host) {
  if (!host.empty() && host[0] == 'v') {
    if (!looks_like_ipvfuture(host)) throw base::ValueError("IPvFuture address is invalid");
    return;
  }
  switch (ip_kind(host)) {
    case IpKind::none: throw base::ValueError(quoted(host) + " does not appear to be an IPv4 or IPv6 address");
    case IpKind::v4: throw base::ValueError("An IPv4 address cannot be in brackets");
    case IpKind::v6: return;
  }
}

// Python's urlsplit, as far as the rule needs it: leading C0 controls and blanks dropped,
// tabs and line breaks removed anywhere, the scheme lower-cased when it is well formed.
ServerAddress split(std::string_view url_in, std::string& port_text) {
  size_t lead = 0;
  while (lead < url_in.size() && static_cast<unsigned char>(url_in[lead]) <= 0x20) ++lead;
  std::string url;
  for (char c : url_in.substr(lead)) {
    if (c != '\t' && c != '\r' && c != '\n') url += c;
  }
  ServerAddress out;
  const size_t colon = url.find(':');
  // Anything before the first colon that has the form of a scheme counts as one, so
  // "localhost:8000" gets the scheme "localhost" and no host, and server_address refuses it.
  if (colon != std::string::npos && colon > 0 && is_ascii_alpha(url[0])) {
    bool ok = true;
    for (size_t i = 0; i < colon; ++i) {
      const char c = url[i];
      if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) ok = false;
    }
    if (ok) {
      out.scheme = ascii_lower(std::string_view(url).substr(0, colon));
      url.erase(0, colon + 1);
    }
  }
  if (url.rfind("//", 0) == 0) {
    size_t end = url.size();
    // The host part ends at whichever of the three comes first, or at the end of the text.
    for (char stop : {'/', '?', '#'}) {
      const size_t at = url.find(stop, 2);
      if (at != std::string::npos && at < end) end = at;
    }
    out.netloc = url.substr(2, end - 2);
    url.erase(0, end);
    const bool has_open = out.netloc.find('[') != std::string::npos;
    const bool has_close = out.netloc.find(']') != std::string::npos;
    if (has_open != has_close) throw base::ValueError("Invalid IPv6 URL");
    if (has_open) {
      const auto after_open = std::string_view(out.netloc).substr(out.netloc.find('[') + 1);
      check_bracketed_host(after_open.substr(0, after_open.find(']')));
    }
  }
  if (const size_t hash = url.find('#'); hash != std::string::npos) {
    out.fragment = url.substr(hash + 1);
    url.erase(hash);
  }
  if (const size_t q = url.find('?'); q != std::string::npos) {
    out.query = url.substr(q + 1);
    url.erase(q);
  }
  out.path = url;

  std::string_view netloc = out.netloc;
  std::string_view hostinfo = netloc;
  // The last '@' divides user information from host, so "a@b@host" has the host "host" and the
  // user "a@b". The first colon before it starts the password, which may therefore hold more
  // colons.
  if (const size_t at = netloc.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = netloc.substr(0, at);
    hostinfo = netloc.substr(at + 1);
    const size_t c = userinfo.find(':');
    out.username = std::string(userinfo.substr(0, c));
    if (c != std::string_view::npos) out.password = std::string(userinfo.substr(c + 1));
  }
  std::string_view hostname;
  std::string_view port;
  if (const size_t open = hostinfo.find('['); open != std::string_view::npos) {
    const auto bracketed = hostinfo.substr(open + 1);
    const size_t close = bracketed.find(']');
    hostname = bracketed.substr(0, close);
    if (close != std::string_view::npos) {
      const auto after = bracketed.substr(close + 1);
      const size_t c = after.find(':');
      if (c != std::string_view::npos) port = after.substr(c + 1);
    }
  } else {
    const size_t c = hostinfo.find(':');
    hostname = hostinfo.substr(0, c);
    if (c != std::string_view::npos) port = hostinfo.substr(c + 1);
  }
  if (!hostname.empty()) {
    const size_t percent = hostname.find('%');
    std::string host = ascii_lower(hostname.substr(0, percent));
    if (percent != std::string_view::npos) host += hostname.substr(percent);
    out.hostname = host;
  }
  // A bare colon, as in "host:", leaves port_text untouched and so counts as no port given.
  if (!port.empty()) port_text = std::string(port);
  return out;
}

// Python's port property: ASCII digits only, 0 to 65535.
int read_port(std::string_view port) {
  bool digits = true;
  for (char c : port) digits = digits && is_ascii_digit(c);
  if (!digits) throw base::ValueError("Port could not be cast to integer value as " + quoted(port));
  // Leading zeros are dropped before the length test, so "00080" is 80 and "000" is 0. With five
  // digits at most, the sum cannot overflow.
  const size_t first = port.find_first_not_of('0');
  const auto significant = first == std::string_view::npos ? std::string_view("0") : port.substr(first);
  if (significant.size() > 5) throw base::ValueError("Port out of range 0-65535");
  long value = 0;
  for (char c : significant) value = value * 10 + (c - '0');
  if (value > 65535) throw base::ValueError("Port out of range 0-65535");
  return static_cast<int>(value);
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (const auto v4 = parse_ipv4(host)) return (*v4 >> 24) == 127;
  if (const auto v6 = parse_ipv6(host)) {
    const auto& w = *v6;
    const bool high_zero = w[0] == 0 && w[1] == 0 && w[2] == 0 && w[3] == 0 && w[4] == 0;
    if (high_zero && w[5] == 0 && w[6] == 0 && w[7] == 1) return true;
    if (high_zero && w[5] == 0xFFFF) return (w[6] >> 8) == 127;
    return false;
  }
  return host == "localhost";
}

ServerAddress server_address(std::string_view url) {
  // Testing the raw text first also catches a bare trailing "?" or "#", which after the split
  // would look just like an empty query or fragment.
  if (url.find_first_of("?#") != std::string_view::npos) throw base::ValueError(std::string(QUERY_OR_FRAGMENT));
  std::string port_text;
  ServerAddress address = split(url, port_text);
  if ((address.scheme != "http" && address.scheme != "https") || !address.hostname) {
    throw base::ValueError(std::string(NEEDS_HTTPS));
  }
  if (!port_text.empty()) address.port = read_port(port_text);
  // The hostname can be read without a test here, because the check above has thrown when it is
  // unset.
  if (address.scheme == "http" && !is_loopback_host(*address.hostname)) {
    throw base::ValueError(std::string(REMOTE_NEEDS_HTTPS));
  }
  return address;
}

}  // namespace core::net::network_policy
