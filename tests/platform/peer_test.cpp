#include "platform/peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/sys.hpp"
#include "support/tcp_state.hpp"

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
    m_here_port = port_of(m_accepted, ::getsockname);
    m_peer_port = port_of(m_accepted, ::getpeername);
  }
  ~Connection() {
    for (const int fd : {m_accepted, m_client, m_listen}) ::close(fd);
  }
  platform::TcpEnd here() const { return {"127.0.0.1", m_here_port}; }
  platform::TcpEnd peer() const { return {"127.0.0.1", m_peer_port}; }
  // The client sends a request and closes at once, before any answer.
  void client_sends_and_closes() {
    EXPECT_EQ(::send(m_client, "GET / HTTP/1.1\r\n\r\n", 18, 0), 18);
    close(m_client);
  }
  // The accepted end reads what came and closes: unread bytes would make the close a reset,
  // which leaves the client nothing to wait in.
  void close_accepted() {
    char request[64];
    EXPECT_EQ(::recv(m_accepted, request, sizeof request, 0), 18);
    close(m_accepted);
  }

 private:
  static void close(int& fd) {
    ::close(fd);
    fd = -1;
  }
  int m_listen = -1, m_client = -1, m_accepted = -1;
  int m_here_port = 0, m_peer_port = 0;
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

// A socket closed after sending lives on as a kernel stub (FIN_WAIT2, then TIME_WAIT) that the
// tables report with uid 0: a bridge run by root took another user's request, sent just before
// its close, for its own.
TEST(TcpPeerUid, TakesNoClosedSocketForTheOwnerOfThePeer) {
  const auto is = [](std::string_view want) { return [want](const std::string& state) { return state == want; }; };
  for (const bool is_netlink_refused : {false, true}) {
    SCOPED_TRACE(is_netlink_refused ? "socket table" : "netlink");
    Connection connection;
    const auto owner = [&] {
      if (!is_netlink_refused) return platform::tcp_peer_uid(connection.here(), connection.peer());
      const platform::sys::Override refused(platform::sys::socket, no_netlink);
      return platform::tcp_peer_uid(connection.here(), connection.peer());
    };
    connection.client_sends_and_closes();
    ASSERT_TRUE(support::wait_for_tcp_state(connection.peer().port, connection.here().port, is("05"), 5))
        << "no FIN_WAIT2";
    EXPECT_EQ(owner(), std::nullopt);
    connection.close_accepted();
    ASSERT_TRUE(support::wait_for_tcp_state(connection.peer().port, connection.here().port, is("06"), 5))
        << "no TIME_WAIT";
    EXPECT_EQ(owner(), std::nullopt);
  }
}

// The socket table as the lookup reads it: only the peer's established socket, matched on both
// of its ends, gives its uid. The bridge listens on 18887 (49C7); the browser's end is 40000
// (9C40); the stubs of closed sockets carry uid 0.
TEST(SocketTableUid, TakesOnlyThePeersEstablishedSocket) {
  constexpr std::string_view HEAD4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:49C7 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4101 1 0 100 0 0 10 0\n"
      "   1: 0100007F:49C7 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 4102 1 0 20 4 30 10 -1\n";
  constexpr std::string_view HEAD6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n";
  const std::string peer4 = "0100007F:9C40 0100007F:49C7 ";
  const std::string peer6 = "0000000000000000FFFF00000100007F:9C40 0000000000000000FFFF00000100007F:49C7 ";
  const std::string rest = " 00000000:00000000 00:00000000 00000000  1000        0 5101 1 0 20 4 30 10 -1\n";
  const std::string stub = " 00000000:00000000 03:00001770 00000000     0        0 0 3 0\n";
  struct Case {
    const char* what;
    platform::SocketTable kind;
    std::string table;
    std::optional<std::uint32_t> want;
    const char* peer_address = "127.0.0.1";
  };
  using platform::SocketTable;
  const Case cases[] = {
      {"established", SocketTable::ipv4, std::string(HEAD4) + "   2: " + peer4 + "01" + rest, 1000},
      {"time-wait", SocketTable::ipv4, std::string(HEAD4) + "   2: " + peer4 + "06" + stub, std::nullopt},
      {"fin-wait2 after close", SocketTable::ipv4, std::string(HEAD4) + "   2: " + peer4 + "05" + stub, std::nullopt},
      {"half-closed but still held", SocketTable::ipv4, std::string(HEAD4) + "   2: " + peer4 + "05" + rest,
       std::nullopt},
      {"stub of an earlier connection before the live one", SocketTable::ipv4,
       std::string(HEAD4) + "   2: " + peer4 + "06" + stub + "   3: " + peer4 + "01" + rest, 1000},
      {"only the bridge's own end", SocketTable::ipv4, std::string(HEAD4), std::nullopt},
      {"same ports, another address", SocketTable::ipv4,
       std::string(HEAD4) + "   2: 0200007F:9C40 0100007F:49C7 01" + rest, std::nullopt},
      {"uid not a number", SocketTable::ipv4,
       std::string(HEAD4) + "   2: " + peer4 + "01 00000000:00000000 00:00000000 00000000  10x0 0 5101\n",
       std::nullopt},
      {"dual-stack peer", SocketTable::ipv6, std::string(HEAD6) + "   0: " + peer6 + "01" + rest, 1000},
      {"dual-stack peer in time-wait", SocketTable::ipv6, std::string(HEAD6) + "   0: " + peer6 + "06" + stub,
       std::nullopt},
      {"an IPv4 table for an IPv6 peer", SocketTable::ipv4, std::string(HEAD4) + "   2: " + peer4 + "01" + rest,
       std::nullopt, "::1"},
      {"empty", SocketTable::ipv4, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::socket_table_uid(c.table, c.kind, {"127.0.0.1", 18887}, {c.peer_address, 40000}), c.want);
  }
}

}  // namespace
