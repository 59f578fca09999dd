// platform/loopback_listener.hpp
//
// A TCP endpoint on 127.0.0.1, at a port the system picks, for a browser's return to this
// program. It takes the request head of each connection within a time limit of its own,
// answers it with the bytes the caller gives and closes it; it holds several connections at
// once on one thread, so a connection that is slow or silent delays no other, and it stops at
// once when asked, whatever a connection is doing. What a head means (HTTP) is the caller's.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/fd.hpp"

namespace platform {

class LoopbackListener {
 public:
  // Gives the bytes to send back for one request head (the bytes up to and including its
  // first empty line).
  using Answer = std::function<std::string(std::string_view head)>;

  // Listens on 127.0.0.1 at a free port. Throws OsError("socket", "bind", "listen",
  // "getsockname" or "pipe2").
  LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const noexcept { return m_port; }

  // Serves on the calling thread until stop(). Each accepted connection must send its whole
  // head within `request_limit_ms` of being accepted, in at most `head_limit_bytes`; else, or
  // when it ends first, it is closed without an answer. `answer` runs on this thread, one
  // head at a time. At most `connection_limit` connections stay open; a new one pushes the
  // oldest out. Throws OsError("poll") for a failure of the wait itself; a failure of one
  // connection only closes that connection.
  void serve(const Answer& answer, std::int64_t request_limit_ms, std::size_t head_limit_bytes,
             std::size_t connection_limit = 16);

  // Makes serve() return at its next wake-up, which this call causes; from any thread, also
  // before serve() has begun (it then returns at once). Never blocks.
  void stop() noexcept;

 private:
  UniqueFd m_listen;
  UniqueFd m_wake_read;
  UniqueFd m_wake_write;
  int m_port = 0;
  std::atomic<bool> m_is_stopped{false};
};

}  // namespace platform
