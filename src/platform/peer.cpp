// platform/peer.cpp
#include "platform/peer.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/sys.hpp"

namespace platform {
namespace {

// An address as the kernel keeps it: four 32-bit words in network order (IPv4 in the first).
struct RawAddress {
  int family = AF_INET;
  std::uint32_t words[4] = {0, 0, 0, 0};
};

std::optional<RawAddress> parse(const std::string& text, int family) {
  RawAddress out;
  out.family = family;
  if (family == AF_INET) {
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) != 1) return std::nullopt;
    out.words[0] = v4.s_addr;
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(out.words, &v6, sizeof out.words);
    return out;
  }
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) != 1) return std::nullopt;
  // ::ffff:a.b.c.d, the form an IPv6 socket gives an IPv4 peer.
  out.words[2] = htonl(0x0000ffffu);
  out.words[3] = v4.s_addr;
  return out;
}

// The exact-socket query of sock_diag: one answer for the socket with this four-part address,
// or an error message (ENOENT) when there is none.
std::optional<std::uint32_t> ask_sock_diag(const RawAddress& own, int own_port, const RawAddress& far, int far_port,
                                           bool& is_unavailable) {
  is_unavailable = true;
  UniqueFd fd(sys::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd.is_open()) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<std::uint8_t>(own.family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  // The exact-socket query finds a socket in any state, a closed one's stub included, whatever
  // this mask says: the state of the answer is checked below.
  message.request.idiag_states = 1u << TCP_ESTABLISHED;
  message.request.id.idiag_sport = htons(static_cast<std::uint16_t>(own_port));
  message.request.id.idiag_dport = htons(static_cast<std::uint16_t>(far_port));
  std::memcpy(message.request.id.idiag_src, own.words, sizeof own.words);
  std::memcpy(message.request.id.idiag_dst, far.words, sizeof far.words);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // An unconnected netlink socket sends to the kernel, which answers before send returns.
  ssize_t sent = 0;
  do sent = sys::send(fd.get(), &message, sizeof message, 0);
  while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof message)) return std::nullopt;
  alignas(nlmsghdr) char answer[8192];
  ssize_t got = 0;
  do got = sys::recv(fd.get(), answer, sizeof answer, MSG_DONTWAIT);
  while (got < 0 && errno == EINTR);
  if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return std::nullopt;
  auto remaining = static_cast<int>(got);
  for (auto* header = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(header, remaining);
       header = NLMSG_NEXT(header, remaining)) {
    if (header->nlmsg_type == NLMSG_ERROR) {
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
      // No such socket is an answer; any other error leaves the question to the table.
      if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT) is_unavailable = false;
      return std::nullopt;
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      continue;
    }
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    if (ntohs(found->id.idiag_sport) != own_port || ntohs(found->id.idiag_dport) != far_port ||
        std::memcmp(found->id.idiag_src, own.words, sizeof own.words) != 0 ||
        std::memcmp(found->id.idiag_dst, far.words, sizeof far.words) != 0) {
      continue;
    }
    is_unavailable = false;
    // A FIN_WAIT2 or TIME_WAIT stub answers with uid 0 whoever had held the socket.
    if (found->idiag_state != TCP_ESTABLISHED) return std::nullopt;
    return found->idiag_uid;
  }
  return std::nullopt;
}

// An address and port as /proc/net/tcp{,6} writes them: each 32-bit word as it lies in memory,
// printed as eight hex digits, then the port in four.
std::string table_form(const RawAddress& address, int port) {
  char text[48];
  if (address.family == AF_INET) {
    std::snprintf(text, sizeof text, "%08X:%04X", address.words[0], static_cast<unsigned>(port));
  } else {
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", address.words[0], address.words[1], address.words[2],
                  address.words[3], static_cast<unsigned>(port));
  }
  return text;
}

std::string_view next_field(std::string_view& line) {
  const auto start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto end = std::min(line.find(' '), line.size());
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

// The table's columns: sl, local_address, rem_address, st, tx_queue:rx_queue, tr:tm->when,
// retrnsmt, uid, ...
std::optional<std::uint32_t> find_in_table(std::string_view table, const RawAddress& own, int own_port,
                                           const RawAddress& far, int far_port) {
  // The state column in hex, as the kernel writes it: TCP_ESTABLISHED is 1.
  constexpr std::string_view ESTABLISHED = "01";
  const std::string want_own = table_form(own, own_port), want_far = table_form(far, far_port);
  std::string_view rest = table;
  while (!rest.empty()) {
    const auto end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    (void)next_field(line);
    if (next_field(line) != want_own || next_field(line) != want_far) continue;
    if (next_field(line) != ESTABLISHED) continue;
    for (int skip = 0; skip < 3; ++skip) (void)next_field(line);
    const std::string_view uid = next_field(line);
    if (uid.empty() || uid.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : uid) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0xffffffffu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> ask_table(const RawAddress& own, int own_port, const RawAddress& far, int far_port) {
  const char* path = own.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6";
  std::string table;
  try {
    table = read_regular(path);
  } catch (...) {
    return std::nullopt;
  }
  return find_in_table(table, own, own_port, far, far_port);
}

std::optional<std::uint32_t> ask(int family, const TcpEnd& here, const TcpEnd& peer) {
  const auto own = parse(peer.address, family);
  const auto far = parse(here.address, family);
  if (!own || !far) return std::nullopt;
  bool is_unavailable = true;
  if (const auto uid = ask_sock_diag(*own, peer.port, *far, here.port, is_unavailable)) return uid;
  if (!is_unavailable) return std::nullopt;
  return ask_table(*own, peer.port, *far, here.port);
}

bool is_port(int port) { return port > 0 && port <= 65535; }

}  // namespace

std::optional<std::uint32_t> tcp_peer_uid(const TcpEnd& here, const TcpEnd& peer) noexcept {
  if (!is_port(here.port) || !is_port(peer.port)) return std::nullopt;
  try {
    in_addr v4{};
    if (inet_pton(AF_INET, peer.address.c_str(), &v4) == 1) {
      if (const auto uid = ask(AF_INET, here, peer)) return uid;
    }
    return ask(AF_INET6, here, peer);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::uint32_t> socket_table_uid(std::string_view table, SocketTable kind, const TcpEnd& here,
                                              const TcpEnd& peer) noexcept {
  if (!is_port(here.port) || !is_port(peer.port)) return std::nullopt;
  try {
    const int family = kind == SocketTable::ipv4 ? AF_INET : AF_INET6;
    const auto own = parse(peer.address, family);
    const auto far = parse(here.address, family);
    if (!own || !far) return std::nullopt;
    return find_in_table(table, *own, peer.port, *far, here.port);
  } catch (...) {
    return std::nullopt;
  }
}

void reuse_address_only(int fd) noexcept {
  const int yes = 1;
  (void)sys::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);  // best effort: only a restart's wait
}

}  // namespace platform
