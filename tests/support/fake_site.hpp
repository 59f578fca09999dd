// support/fake_site.hpp
//
// A stand-in for the account site: an HTTP server on 127.0.0.1 (an ephemeral port) inside the
// test process, answering each path from a table the test fills: a body, a status, a redirect,
// or a body cut off before its announced length. Every request it gets is noted with its
// Authorization header, so a test can see what was asked and what was sent.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.hpp"

namespace support {

class FakeSite {
 public:
  struct Route {
    int status = 200;
    std::string body;
    std::string location;  // for a redirect
    bool is_cut = false;   // announce the body's length, send half of it, hang up
  };
  struct Seen {
    std::string target;         // path and query as sent
    std::string authorization;  // "" when none
  };

  FakeSite() {
    m_server.Get(".*",
                 [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("the fake site could not bind to 127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // No wait_until_ready() in this version of the library.
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FakeSite() {
    m_server.stop();
    m_thread.join();
  }
  FakeSite(const FakeSite&) = delete;
  FakeSite& operator=(const FakeSite&) = delete;

  // "http://127.0.0.1:PORT", as the update channel stores it.
  std::string address() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  // Serves `route` at `path` (the query is not looked at); a path not set answers 404.
  void set(const std::string& path, Route route) {
    std::lock_guard lock(m_mutex);
    m_routes[path] = std::move(route);
  }
  void set(const std::string& path, std::string body) { set(path, Route{200, std::move(body), "", false}); }

  // Offers `package` as release `release` of `edition`: the answer of /updates/latest with
  // its size and digest, and the package bytes at /download/<name>.
  void offer(const std::string& package, const std::string& release, const std::string& edition = "free",
             const std::string& name = "talvonix.tar.gz", const std::string& platform = "linux-x86_64") {
    set("/updates/latest", latest(package, release, edition, "/download/" + name, platform));
    set("/download/" + name, package);
  }

  // The JSON answer on the latest release for `package`.
  static std::string latest(const std::string& package, const std::string& release, const std::string& edition,
                            const std::string& path, const std::string& platform = "linux-x86_64") {
    return R"({"edition": ")" + edition + R"(", "platform": ")" + platform + R"(", "release": ")" + release +
           R"(", "size": )" + std::to_string(package.size()) + R"(, "sha256": ")" +
           base::digest::hex_digest(base::digest::Algorithm::sha256, package) + R"(", "path": ")" + path + "\"}";
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }

 private:
  void serve(const httplib::Request& request, httplib::Response& response) {
    Route route;
    {
      std::lock_guard lock(m_mutex);
      m_seen.push_back({request.target, request.get_header_value("Authorization")});
      const auto found = m_routes.find(request.path);
      if (found == m_routes.end()) {
        response.status = 404;
        return;
      }
      route = found->second;
    }
    response.status = route.status;
    if (!route.location.empty()) response.set_header("Location", route.location);
    if (route.is_cut) {
      const std::string body = route.body;
      response.set_content_provider(body.size(), "application/octet-stream",
                                    [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset >= body.size() / 2) return false;  // hang up
                                      sink.write(body.data(), body.size() / 2);
                                      return true;
                                    });
      return;
    }
    response.set_content(route.body, "application/octet-stream");
  }

  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::map<std::string, Route> m_routes;
  std::vector<Seen> m_seen;
};

}  // namespace support
