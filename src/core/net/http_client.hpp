// core/net/http_client.hpp
//
// One request to a server, for the callers that talk to the account site: the update check
// and its download (get), the account connection's calls (exchange). The client is strict on its own: only
// http and https, certificates checked, a redirect never followed but handed back, no
// cookies, no ~/.netrc, no proxy for plain http, a connect time limit, a limit on silence
// while reading, and a limit on the whole transfer. A process that must stay off the network
// can refuse every connection here, the one place the program opens one. Which addresses may
// be asked at all is core/net/network_policy.hpp's rule, applied by the callers before they
// come here.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/kind_name.hpp"

namespace core::net::http_client {

// A request that did not end in an answer the caller can use. Its kind is named as Python's
// urllib names it, for outputs that tell only the kind of a failure.
class HttpError : public std::runtime_error, public base::KindName {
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
  std::string python_name() const override;

 private:
  Kind m_kind;
  int m_status;
};

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::string method = "GET";                                // "GET" or "POST" (exchange only)
  std::optional<std::string> body;                           // sent as it is (exchange only)
  std::int64_t connect_limit_ms = 30'000;
  std::int64_t silence_limit_ms = 30'000;  // the longest wait for the next bytes
  std::int64_t total_limit_ms = 120'000;   // the whole transfer
};

struct Response {
  int status = 0;                       // 200..299, or a redirect's 300..399
  std::optional<std::string> location;  // a redirect's Location, as the server sent it
};

// Receives the body of a 2xx answer in blocks as they arrive; gives false to stop reading
// (the transfer then ends at once, and that is no error).
using BodySink = std::function<bool(std::string_view block)>;

// Why an exchange() ended without an answer, in the terms its caller sorts by: whether the
// request had gone out, and whether time ran out before it did.
class ExchangeError : public std::runtime_error, public base::KindName {
 public:
  enum class Kind {
    connect_timeout,  // time ran out before the request was written (lookup, connect, TLS)
    unreachable,      // the request could not be written: lookup, refusal, a bad certificate
    cut_off,          // after the request: no answer, a reset, a broken-off body, a time-out
    bad_http,         // the answer broke the HTTP protocol, or its body passed the size cap
  };
  ExchangeError(Kind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}
  Kind kind() const noexcept { return m_kind; }
  // As Python's HTTP client names the kind: "TimeoutError", "URLError", "RemoteDisconnected"
  // or "BadStatusLine".
  std::string python_name() const override;

 private:
  Kind m_kind;
};

struct Answer {
  int status = 0;        // whatever the server answered, redirects and errors included
  std::string body;      // the whole body; empty when it is not whole
  bool is_whole = true;  // false: an error status whose body broke off or broke the protocol
};

// What exchange() and get() throw once the process has refused its connections: nothing was
// looked up, opened or sent. It is neither an ExchangeError nor an HttpError, so no caller
// takes it for a failed transfer, tries again or words it as one.
class ConnectionsRefused : public std::runtime_error {
 public:
  explicit ConnectionsRefused(const std::string& reason) : std::runtime_error(reason) {}
};

// From now to the end of the process, every exchange() and get() (of any thread) throws
// ConnectionsRefused with `reason` before it touches the network. A later call keeps the first
// reason. Nothing undoes it.
void refuse_connections(const std::string& reason);

// Sends `request` (its method, headers and body; a POST without a body sends an empty one
// with no Content-Type) and gives the status and whole body of whatever answer came, a
// redirect included: nothing is followed. An answer outside 200..299 whose head came whole
// is given even when its body then fails (is_whole false). A body longer than
// `max_body_bytes`, or a head beyond 100 header lines or 64 KiB, ends the exchange as
// bad_http. Throws ExchangeError for every failure on the way, also a scheme other than http
// or https (unreachable), and ConnectionsRefused.
Answer exchange(const Request& request, std::size_t max_body_bytes);

// As exchange(), for a caller that reads only the status: the exchange ends as soon as the
// answer's head has come, and its body, however long or slow, is not read (body "").
Answer exchange_status(const Request& request);

// Sends a GET for `request` and feeds the body of a 2xx answer to `sink`. A redirect
// (300..399) is answered with its status and location, its body unread; nothing is
// followed. Throws HttpError: `status` for any other status ("HTTP Error 404"), `timeout`,
// `transport` for every failure on the way, also a scheme other than http or https; and
// ConnectionsRefused. An exception thrown by `sink` ends the transfer and passes to the caller.
Response get(const Request& request, const BodySink& sink);

}  // namespace core::net::http_client
