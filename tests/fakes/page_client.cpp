// A browser's request to the map editor bridge on 127.0.0.1:18887, for end-to-end tests that
// must send it as another local user (run through runuser). Arguments: the method (GET or
// POST), the target, then "Name: value" headers; a POST's body comes from standard input.
// Prints the answer's status on one line and then its body; exit code 1 when no answer came,
// 2 for wrong arguments.
//
// The method SEND-AND-CLOSE makes the bridge read a request after its socket has closed, as a
// busy bridge does: it holds the bridge's request threads with idle connections, sends a GET
// of the target and closes that socket, waits (up to 5 s) until the kernel has made the
// socket a closed one's stub (FIN_WAIT2), and only then lets the idle connections go. Prints
// the closed socket's own port.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "support/tcp_state.hpp"

namespace {

// More than the request threads of the bridge's HTTP server.
constexpr int IDLE_CONNECTIONS = 64;

int connect_to_bridge() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(18887);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int send_and_close(const std::string& target) {
  std::vector<int> idle;
  for (int i = 0; i < IDLE_CONNECTIONS; ++i) {
    idle.push_back(connect_to_bridge());
    if (idle.back() < 0) return 1;
  }
  const int fd = connect_to_bridge();
  if (fd < 0) return 1;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:18887\r\n\r\n";
  if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) return 1;
  sockaddr_in at{};
  socklen_t size = sizeof at;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) return 1;
  const int port = ntohs(at.sin_port);
  ::close(fd);
  // The bridge acknowledges the end of the stream late (a delayed ACK): until then the socket
  // is still whole.
  (void)support::wait_for_tcp_state(
      port, 18887, [](const std::string& state) { return state == "05"; }, 5);
  for (const int other : idle) ::close(other);
  std::cout << port << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string method = argv[1];
  if (method == "SEND-AND-CLOSE") return send_and_close(argv[2]);
  httplib::Headers headers;
  for (int i = 3; i < argc; ++i) {
    const std::string header = argv[i];
    const auto colon = header.find(": ");
    if (colon == std::string::npos) return 2;
    headers.emplace(header.substr(0, colon), header.substr(colon + 2));
  }
  httplib::Client client("127.0.0.1", 18887);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(15, 0);
  if (method != "GET" && method != "POST") return 2;
  const std::string body = method == "POST" ? std::string(std::istreambuf_iterator<char>(std::cin), {}) : "";
  const auto result =
      method == "GET" ? client.Get(argv[2], headers) : client.Post(argv[2], headers, body, "application/json");
  if (!result) return 1;
  std::cout << result->status << '\n' << result->body;
  return 0;
}
