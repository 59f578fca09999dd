/*
 * Drives a loopback listener through real TCP sockets and checks what a client gets back. A helper
 * object runs the blocking serve loop on its own thread, while the test thread connects, sends raw
 * bytes and reads until the connection closes. The handler answers with the size of the head it
 * was given, so a reply shows exactly how many bytes counted as the head. Timing checks use upper
 * bounds well below the five-second default request limit.
 */
#include "platform/loopback_listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Connects to `port`, sends `request` and gives all the other side answers until it closes.
std::string ask(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  // EXPECT rather than ASSERT, since the fatal form returns without a value and can't be used in a
  // function returning a string.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return answer;
}

class Listening {
 public:
  explicit Listening(std::int64_t request_limit_ms = 5'000) {
    m_thread = std::thread([this, request_limit_ms] {
      listener.serve([](std::string_view head) { return "seen " + std::to_string(head.size()); }, request_limit_ms, 64);
    });
  }
  // The order matters: join would wait for serve to return, and stop is what ends it. Without the
  // join, destroying a running thread would call std::terminate.
  ~Listening() {
    listener.stop();
    m_thread.join();
  }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;

  platform::LoopbackListener listener;

 private:
  std::thread m_thread;
};

TEST(LoopbackListener, AnswersAWholeHeadAndClosesTheRest) {
  Listening on;
  const int port = on.listener.port();
  struct Case {
    std::string name, request, want;
  };
  // The sizes include the blank line: 14 + 2 + 7 + 4 = 27 for the first. The last request is 105
  // bytes, over the limit of 64, and expects no answer.
  const Case cases[] = {
      {"crlf head", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "seen 27"},
      {"lf head", "GET /\n\n", "seen 7"},
      {"too large", "GET /" + std::string(100, 'a'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(port, c.request), c.want);
  }
}

TEST(LoopbackListener, AHeadThatDoesNotComeInTimeIsClosed) {
  // The request below lacks its closing blank line, so only the 300 ms limit can end the wait.
  Listening on(300);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ask(on.listener.port(), "GET / HTTP/1.1\r\n"), "");
  EXPECT_LT(seconds_since(start), 2.0);
}

TEST(LoopbackListener, StopEndsServingAtOnceAlsoBeforeItBegan) {
  platform::LoopbackListener early;
  early.stop();
  const auto start = std::chrono::steady_clock::now();
  early.serve([](std::string_view) { return std::string(); }, 5'000, 64);
  EXPECT_LT(seconds_since(start), 0.5);

  // Held by pointer so that reset runs the destructor, stop and join included, at the moment being
  // timed.
  auto on = std::make_unique<Listening>();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(static_cast<std::uint16_t>(on->listener.port()));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  (void)::send(fd, "GET", 3, MSG_NOSIGNAL);  // a connection in the middle of its request
  const auto stopping = std::chrono::steady_clock::now();
  on.reset();
  EXPECT_LT(seconds_since(stopping), 0.5);
  char byte = 0;
  EXPECT_LE(::read(fd, &byte, 1), 0);  // closed with the listener: the end, or a reset
  ::close(fd);
}

}  // namespace
