// platform/peer.hpp
//
// Who is at the other end of a TCP connection on this computer. Linux gives no peer
// credentials for TCP (SO_PEERCRED is for local sockets), so the peer's socket is looked up
// in the kernel's socket table by its four-part address: first through sock_diag
// (NETLINK_INET_DIAG), then through /proc/net/tcp and tcp6 where netlink is not to be had.
// Also the socket options of a listening socket that must keep its port to itself. What an
// answer means to a server (refuse another user) is the caller's.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One end of a TCP connection: a numeric IPv4 ("127.0.0.1") or IPv6 ("::1") address and a port.
struct TcpEnd {
  std::string address;
  int port = 0;
};

// The user id that owns the established socket whose own end is `peer` and whose far end is
// `here`: the other side of a connection that this process holds as `here` -> `peer`. An IPv4
// peer is also looked for among IPv6 sockets under its mapped address (::ffff:a.b.c.d), as a
// dual-stack client holds it. Nothing when no such socket is found (the peer has gone, or it
// lives in another network namespace), when it is in any state but ESTABLISHED, when an
// address is not numeric, or when neither table can be read: the caller must then treat the
// peer as unknown. A socket closed by its program lives on as a kernel stub (FIN_WAIT2,
// TIME_WAIT) that both tables report with uid 0 whoever held it, so a server run by root
// would take it for its own. Never throws.
std::optional<std::uint32_t> tcp_peer_uid(const TcpEnd& here, const TcpEnd& peer) noexcept;

// The kernel's text tables of TCP sockets: /proc/net/tcp and /proc/net/tcp6.
enum class SocketTable { ipv4, ipv6 };

// tcp_peer_uid's answer from the text of one such table (its header line included), as the
// lookup reads it where sock_diag is not to be had: the uid column of the line in state
// ESTABLISHED whose local address is `peer` and whose remote address is `here`. Nothing when
// there is no such line, an address does not suit the table, or the uid is not a number.
// Never throws.
std::optional<std::uint32_t> socket_table_uid(std::string_view table, SocketTable kind, const TcpEnd& here,
                                              const TcpEnd& peer) noexcept;

// Sets SO_REUSEADDR on the listening socket `fd` before it is bound, so that a restart binds
// at once over connections of the last run still in TIME_WAIT, and nothing else: without
// SO_REUSEPORT a second listener on the same address and port fails to bind (on Linux
// SO_REUSEADDR never lets two sockets listen on one port). Best effort; never throws.
void reuse_address_only(int fd) noexcept;

}  // namespace platform
