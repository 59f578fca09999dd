// The state of one of this computer's loopback TCP sockets as the kernel's table shows it, for
// tests that wait for a closed socket to become the kernel's stub, or to go.
#pragma once
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace support {

// The state column, in the table's two hex digits ("01" ESTABLISHED, "04" FIN_WAIT1, "05"
// FIN_WAIT2, "06" TIME_WAIT), of the line of /proc/net/tcp whose local end is 127.0.0.1:`port`
// and whose far end is 127.0.0.1:`far_port`; "" when there is none. Both ends, because the
// kernel gives one local port to connections towards different listeners: a busy machine's
// table holds stubs of other connections on the same local port, from this run or another.
inline std::string tcp_state_of(int port, int far_port) {
  char own_end[16];
  char far_end[16];
  std::snprintf(own_end, sizeof own_end, "0100007F:%04X", static_cast<unsigned>(port));
  std::snprintf(far_end, sizeof far_end, "0100007F:%04X", static_cast<unsigned>(far_port));
  std::ifstream table("/proc/net/tcp");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, own, far, state;
    fields >> slot >> own >> far >> state;
    if (own == own_end && far == far_end) return state;
  }
  return "";
}

// Polls tcp_state_of(`port`, `far_port`) until `is_done` holds for it or `seconds` have gone
// by: loopback hands the closing segments over in the kernel's own time, and acknowledges the
// end of a stream late. Whether `is_done` held.
template <typename Done>
bool wait_for_tcp_state(int port, int far_port, Done is_done, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!is_done(tcp_state_of(port, far_port))) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace support
