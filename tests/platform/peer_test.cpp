#include "platform/peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/sys.hpp"

namespace {

int port_of(int fd, int (*name)(int, sockaddr*, socklen_t*)) {
  sockaddr_in at{};
  socklen_t size = sizeof at;
  EXPECT_EQ(name(fd, reinterpret_cast<sockaddr*>(&at), &size), 0);
  return ntohs(at.sin_port);
}

// A loopback connection of our own: a listener, a client connected to it, the accepted end.
class Connection {
 public:
  Connection() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(::listen(m_listen, 4), 0);
    at.sin_port = htons(static_cast<std::uint16_t>(port_of(m_listen, ::getsockname)));
    m_client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(m_client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    m_accepted = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(m_accepted, 0);
  }
  ~Connection() {
    for (const int fd : {m_accepted, m_client, m_listen}) ::close(fd);
  }
  platform::TcpEnd here() const { return {"127.0.0.1", port_of(m_accepted, ::getsockname)}; }
  platform::TcpEnd peer() const { return {"127.0.0.1", port_of(m_accepted, ::getpeername)}; }

 private:
  int m_listen = -1, m_client = -1, m_accepted = -1;
};

int no_netlink(int domain, int type, int protocol) {
  if (domain == AF_NETLINK) {
    errno = EACCES;
    return -1;
  }
  return ::socket(domain, type, protocol);
}

int no_socket_table(const char* path, int flags, mode_t mode) {
  if (std::string_view(path).rfind("/proc/net/", 0) == 0) {
    errno = ENOENT;
    return -1;
  }
  return ::open(path, flags, mode);
}

TEST(TcpPeerUid, FindsTheOwnerOfOurOwnLoopbackPeerThroughNetlinkAndThroughTheTable) {
  const Connection c;
  {
    platform::sys::Override table_hidden(platform::sys::open, no_socket_table);
    EXPECT_EQ(platform::tcp_peer_uid(c.here(), c.peer()), ::getuid());
    // The accepted end is ours too, seen from the client's side.
    EXPECT_EQ(platform::tcp_peer_uid(c.peer(), c.here()), ::getuid());
  }
  {
    platform::sys::Override netlink_refused(platform::sys::socket, no_netlink);
    EXPECT_EQ(platform::tcp_peer_uid(c.here(), c.peer()), ::getuid());
    // With neither road open the peer is unknown, never taken for ours.
    platform::sys::Override table_hidden(platform::sys::open, no_socket_table);
    EXPECT_EQ(platform::tcp_peer_uid(c.here(), c.peer()), std::nullopt);
  }
}

TEST(TcpPeerUid, GivesNothingForAPeerThatIsNotThere) {
  const Connection c;
  platform::TcpEnd gone = c.peer();
  gone.port = gone.port == 65535 ? 1 : gone.port + 1;  // no socket of that port talks to us
  const platform::TcpEnd hosts[] = {{"127.0.0.2", c.peer().port}, {"not an address", c.peer().port}, {"127.0.0.1", 0}};
  EXPECT_EQ(platform::tcp_peer_uid(c.here(), gone), std::nullopt);
  for (const auto& peer : hosts) {
    SCOPED_TRACE(peer.address + ":" + std::to_string(peer.port));
    EXPECT_EQ(platform::tcp_peer_uid(c.here(), peer), std::nullopt);
  }
  platform::sys::Override netlink_refused(platform::sys::socket, no_netlink);
  EXPECT_EQ(platform::tcp_peer_uid(c.here(), gone), std::nullopt);
}

}  // namespace
