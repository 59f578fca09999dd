// core/net/http_client.hpp
//
// One GET to a server, for the callers that talk to the account site: the update check and
// its download now, the account connection later. The client is strict on its own: only
// http and https, certificates checked, a redirect never followed but handed back, no
// cookies, no ~/.netrc, no proxy for plain http, a connect time limit, a limit on silence
// while reading, and a limit on the whole transfer. Which addresses may be asked at all is
// core/net/network_policy.hpp's rule, applied by the callers before they come here.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::http_client {

// A request that did not end in an answer the caller can use. Its kind is named as Python's
// urllib names it, for outputs that tell only the kind of a failure.
class HttpError : public std::runtime_error {
 public:
  enum class Kind {
    status,     // the server answered with a status outside 200..399: "HTTPError"
    timeout,    // a time limit passed: "TimeoutError"
    transport,  // no answer: refused, unreachable, a bad certificate, cut off: "URLError"
  };
  HttpError(Kind kind, const std::string& message, int status = 0)
      : std::runtime_error(message), m_kind(kind), m_status(status) {}

  Kind kind() const noexcept { return m_kind; }
  int status() const noexcept { return m_status; }
  // "HTTPError", "TimeoutError" or "URLError".
  std::string_view kind_name() const noexcept;

 private:
  Kind m_kind;
  int m_status;
};

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::int64_t connect_limit_ms = 30'000;
  std::int64_t silence_limit_ms = 30'000;  // the longest wait for the next bytes
  std::int64_t total_limit_ms = 120'000;   // the whole transfer
};

struct Response {
  int status = 0;                        // 200..299, or a redirect's 300..399
  std::optional<std::string> location;   // a redirect's Location, as the server sent it
};

// Receives the body of a 2xx answer in blocks as they arrive; gives false to stop reading
// (the transfer then ends at once, and that is no error).
using BodySink = std::function<bool(std::string_view block)>;

// Sends a GET for `request` and feeds the body of a 2xx answer to `sink`. A redirect
// (300..399) is answered with its status and location, its body unread; nothing is
// followed. Throws HttpError: `status` for any other status ("HTTP Error 404"), `timeout`,
// `transport` for every failure on the way, also a scheme other than http or https. An
// exception thrown by `sink` ends the transfer and passes to the caller.
Response get(const Request& request, const BodySink& sink);

}  // namespace core::http_client
