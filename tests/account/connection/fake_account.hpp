// A stand-in for the account server on 127.0.0.1 (an ephemeral port) inside the test process:
// the test sets its handlers with get() and post() and calls start(). Every request is noted with its
// method, path, headers and body, so a test can see what was sent. Beside it a raw TCP server
// for answers no HTTP library would give: broken status lines, silence, hang-ups.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace account_test {

class FakeAccount {
 public:
  struct Seen {
    std::string method, path, query, body;
    httplib::Headers headers;
    std::string header(const std::string& name) const {
      const auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  };

  FakeAccount() = default;
  ~FakeAccount() { stop(); }
  // Closes the listening socket: from now on a connection is refused, as by a site that is
  // down. Idempotent.
  void stop() {
    if (m_thread.joinable()) {
      m_server.stop();
      m_thread.join();
    }
  }
  FakeAccount(const FakeAccount&) = delete;
  FakeAccount& operator=(const FakeAccount&) = delete;

  httplib::Server& server() { return m_server; }

  // Serves `handler` for GET (POST) requests whose path matches `pattern`, noting each request
  // before it is answered.
  void get(const std::string& pattern, httplib::Server::Handler handler) {
    m_server.Get(pattern, noted(std::move(handler)));
  }
  void post(const std::string& pattern, httplib::Server::Handler handler) {
    m_server.Post(pattern, noted(std::move(handler)));
  }

  void start() {
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("the fake account server could not bind to 127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // No wait_until_ready() in this version of the library.
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  std::string address() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  int port() const { return m_port; }

  std::vector<Seen> seen() const {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }

  // A handler that answers `body` as JSON with `status`.
  static httplib::Server::Handler json(std::string body, int status = 200) {
    return [body = std::move(body), status](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, "application/json");
    };
  }

 private:
  httplib::Server::Handler noted(httplib::Server::Handler handler) {
    return [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(m_mutex);
        std::string query;
        for (const auto& [name, value] : request.params) query += (query.empty() ? "" : "&") + name + "=" + value;
        m_seen.push_back(Seen{request.method, request.path, query, request.body, request.headers});
      }
      handler(request, response);
    };
  }

  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<Seen> m_seen;
};

// A TCP server on 127.0.0.1 that, for each connection, reads the request head and then does
// what `reply` says: the bytes it gives are written and the connection closed; nullopt keeps the
// connection open and silent until the server ends. `accepted()` counts connections.
class RawServer {
 public:
  using Reply = std::function<std::optional<std::string>()>;

  explicit RawServer(Reply reply) : m_reply(std::move(reply)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(m_listen, 16) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      throw std::runtime_error("the raw server could not listen on 127.0.0.1");
    }
    m_port = ntohs(at.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~RawServer() {
    m_is_stopping = true;
    ::shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    ::close(m_listen);
    for (int fd : m_kept) ::close(fd);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string address() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  std::string https_address() const { return "https://127.0.0.1:" + std::to_string(m_port); }
  int accepted() const { return m_accepted; }

 private:
  void serve() {
    while (!m_is_stopping) {
      const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      ++m_accepted;
      const auto reply = m_reply();
      if (!reply) {
        m_kept.push_back(fd);  // silent: never read from, never answered
        continue;
      }
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      std::size_t sent = 0;
      while (sent < reply->size()) {
        const ssize_t put = ::send(fd, reply->data() + sent, reply->size() - sent, MSG_NOSIGNAL);
        if (put <= 0) break;
        sent += static_cast<std::size_t>(put);
      }
      ::close(fd);
    }
  }

  Reply m_reply;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_is_stopping{false};
  std::atomic<int> m_accepted{0};
  std::vector<int> m_kept;
  std::thread m_thread;
};

}  // namespace account_test
