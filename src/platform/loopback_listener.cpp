// platform/loopback_listener.cpp
#include "platform/loopback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

#include "platform/clock.hpp"
#include "platform/os_error.hpp"
#include "platform/sys.hpp"

namespace platform {

namespace {

struct Connection {
  UniqueFd fd;
  std::int64_t deadline_ns = 0;
  std::string head;
};

bool has_whole_head(const std::string& head) {
  return head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos;
}

// The answers are a few hundred bytes, which a fresh socket's buffer takes at once; a peer
// that does not read gets what fits, never a wait. The write side is shut before the close,
// so the peer reads the answer before it sees the end.
void answer_and_close(Connection& c, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t put = sys::send(c.fd.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    sent += static_cast<std::size_t>(put);
  }
  (void)sys::shutdown(c.fd.get(), SHUT_WR);  // best effort: the connection ends either way
  c.fd.reset();
}

// Reads what the connection has; gives false when it is to be closed (ended, failed, too
// large) and leaves a whole head in c.head.
bool read_more(Connection& c, std::size_t head_limit_bytes) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = sys::read(c.fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (got == 0) return false;
    c.head.append(buffer, static_cast<std::size_t>(got));
    if (has_whole_head(c.head)) return true;
    if (c.head.size() > head_limit_bytes) return false;
  }
}

}  // namespace

LoopbackListener::LoopbackListener() {
  m_listen.reset(sys::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!m_listen.is_open()) throw OsError("socket", errno);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = 0;  // the system picks a free port; no SO_REUSEPORT, so no one shares it
  socklen_t size = sizeof at;
  if (sys::bind(m_listen.get(), reinterpret_cast<const sockaddr*>(&at), size) != 0) throw OsError("bind", errno);
  if (sys::listen(m_listen.get(), 16) != 0) throw OsError("listen", errno);
  if (sys::getsockname(m_listen.get(), reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    throw OsError("getsockname", errno);
  }
  m_port = ntohs(at.sin_port);
  int wake[2];
  if (sys::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw OsError("pipe2", errno);
  m_wake_read.reset(wake[0]);
  m_wake_write.reset(wake[1]);
}

void LoopbackListener::stop() noexcept {
  m_is_stopped = true;
  const char byte = 1;
  (void)sys::write(m_wake_write.get(), &byte, 1);  // a full pipe already wakes the loop
}

void LoopbackListener::serve(const Answer& answer, std::int64_t request_limit_ms, std::size_t head_limit_bytes,
                             std::size_t connection_limit) {
  std::deque<Connection> open;
  std::vector<pollfd> waits;
  while (!m_is_stopped) {
    const std::int64_t now = monotonic_ns();
    // A connection past its time is closed: a peer that trickles its head a byte at a time
    // holds nothing for longer than its limit.
    std::erase_if(open, [&](const Connection& c) { return c.deadline_ns <= now; });
    std::int64_t wait_ms = -1;
    for (const auto& c : open) {
      const std::int64_t left_ms = (c.deadline_ns - now + 999'999) / 1'000'000;
      wait_ms = wait_ms < 0 ? left_ms : std::min(wait_ms, left_ms);
    }
    waits.clear();
    waits.push_back({m_wake_read.get(), POLLIN, 0});
    waits.push_back({m_listen.get(), POLLIN, 0});
    for (const auto& c : open) waits.push_back({c.fd.get(), POLLIN, 0});
    const int ready = sys::poll(waits.data(), waits.size(), static_cast<int>(std::min<std::int64_t>(wait_ms, 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw OsError("poll", errno);
    }
    if (waits[0].revents != 0 || m_is_stopped) break;
    std::size_t at = 2;
    for (auto& c : open) {
      const short events = waits[at++].revents;
      if (events == 0) continue;
      if (!read_more(c, head_limit_bytes)) {
        c.fd.reset();
      } else if (has_whole_head(c.head)) {
        answer_and_close(c, answer(c.head));
        if (m_is_stopped) break;
      }
    }
    std::erase_if(open, [](const Connection& c) { return !c.fd.is_open(); });
    if (waits[1].revents != 0) {
      for (;;) {
        const int fd = sys::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;  // none waiting (EAGAIN), or one that vanished: nothing to serve
        if (open.size() >= connection_limit) open.pop_front();
        open.push_back(Connection{UniqueFd(fd), monotonic_ns() + request_limit_ms * 1'000'000, {}});
      }
    }
  }
}

}  // namespace platform
