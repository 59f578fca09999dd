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

namespace platform {

// One end of a TCP connection: a numeric IPv4 ("127.0.0.1") or IPv6 ("::1") address and a port.
struct TcpEnd {
  std::string address;
  int port = 0;
};

// The user id that owns the socket whose own end is `peer` and whose far end is `here`: the
// other side of a connection that this process holds as `here` -> `peer`. An IPv4 peer is
// also looked for among IPv6 sockets under its mapped address (::ffff:a.b.c.d), as a
// dual-stack client holds it. Nothing when no such socket is found (the peer has gone, or it
// lives in another network namespace), an address is not numeric, or neither table can be
// read: the caller must then treat the peer as unknown. Never throws.
std::optional<std::uint32_t> tcp_peer_uid(const TcpEnd& here, const TcpEnd& peer) noexcept;

// Sets SO_REUSEADDR on the listening socket `fd` before it is bound, so that a restart binds
// at once over connections of the last run still in TIME_WAIT, and nothing else: without
// SO_REUSEPORT a second listener on the same address and port fails to bind (on Linux
// SO_REUSEADDR never lets two sockets listen on one port). Best effort; never throws.
void reuse_address_only(int fd) noexcept;

}  // namespace platform
