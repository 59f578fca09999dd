// vuziru/linked/editor_bridge.hpp
//
// `serve`: the map editor bridge, a small HTTP server on 127.0.0.1:18887 through which a web
// browser of this computer's own user reads and edits the linked project's maps. It serves
// the server's maps page with a fresh page key written into it and turns the page's POSTs into
// map RPCs: one read (the history of a record) and three writes, journalled before they are
// sent, signed by the map client, and followed by a refresh of the cached snapshot. Page keys
// live only in this process. The RPC, journal and cache are vuziru/mapclient/profile_rpc.hpp's and
// vuziru/state/state.hpp's; who is at the far end of a connection is platform/peer.hpp's.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace vuziru::linked::editor_bridge {

inline constexpr int PORT = 18887;
inline constexpr std::string_view ADDRESS = "http://127.0.0.1:18887";
inline constexpr std::string_view HOST = "127.0.0.1:18887";
// A POST body must be shorter than this.
inline constexpr std::size_t BODY_LIMIT_BYTES = 300000;
inline constexpr std::size_t PAGE_LIMIT = 100;
inline constexpr double PAGE_AGE_LIMIT_SECONDS = 3600.0;

// What the checks of one request look at. Headers are as sent, or none when absent.
struct Head {
  std::string target;  // the request path, query string included
  std::optional<std::string> host, origin, x_talvonix, content_length;
  bool is_same_user = false;  // the peer's socket belongs to this process's user
};

// One whole answer: status, content type and the UTF-8 body.
struct Answer {
  int status = 200;
  std::string content_type;
  std::string body;
};

// The server side of the bridge; the real one sends map RPCs (mapclient::profile_rpc::rpc) and
// refreshes the snapshot cache (mapclient::profile_rpc::refresh), tests put a stand-in here.
struct Remote {
  std::function<base::json::Object(const base::json::Object& cfg, const base::json::Object& body)> rpc;
  std::function<void(const base::json::Object& cfg)> refresh;
};
Remote account_server();

// The bridge's state and its request handling, shared by all request threads.
class Bridge {
 public:
  // `cfg`: the selected profile with its credentials and cache_dir. `now_seconds`: the
  // monotonic clock (in seconds) that page ages are measured on.
  Bridge(base::json::Object cfg, Remote remote, std::function<double()> now_seconds = {});

  // The answer to a GET, and to a POST whose body `read_body(n)` gives (at most n bytes; fewer
  // when the connection ended early). Never throw: every failure is an answer.
  Answer get(const Head& head);
  Answer post(const Head& head, const std::function<std::string(std::size_t)>& read_body);

  // One map RPC of the bridge: op, assistant, session and a new request id, then `fields`
  // (replacing any of those four). A write goes through the request journal and, when
  // accepted, refreshes the snapshot. Throws ApiError and whatever the RPC or journal throws.
  base::json::Object call(const std::string& op, const base::json::Object& fields);

  const std::string& session() const noexcept { return m_session; }

 private:
  struct Page {
    base::json::Value revision;
    std::map<std::string, base::json::Object> requests;
    double created = 0;
  };

  bool is_permitted(const Head& head) const;
  Answer page();
  Answer post_with_key(const std::string& path, const base::json::Object& body);

  base::json::Object m_cfg;
  Remote m_remote;
  std::function<double()> m_now_seconds;
  std::string m_session;
  // Oldest first; at most PAGE_LIMIT entries, so a scan costs little.
  std::vector<std::pair<std::string, Page>> m_pages;
  std::mutex m_lock;
};

// The start-up steps: the profile (EXPERIMENT_PROFILE or the default), its project for the
// working folder, the session's credentials, the cache folder. Throws the profile's and
// session's errors (platform::OsError, base::json::ParseError, base::ValueError "session belongs
// to another server").
base::json::Object start_up();

// `serve`: runs the start-up steps, prints the address line, binds 127.0.0.1:18887 and serves
// until the process is stopped. `words` change nothing. Throws the start-up's errors and
// platform::OsError("bind") when the port is taken.
int main(const std::vector<std::string>& words);

}  // namespace vuziru::linked::editor_bridge
