#include "core/net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "platform/shared_library.hpp"

namespace core::net::http_client {

namespace {

// libcurl is loaded by the first request, not linked: linked, it and the thirty-odd libraries
// it needs were mapped by every process, each hook among them, that never opens a connection.
// Only its header is used at build time, for the types and constants.
constexpr const char* CURL_LIBRARY = "libcurl.so.4";

struct CurlCalls {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

struct LoadedCurl {
  std::optional<CurlCalls> calls;  // no value when libcurl could not be loaded or started
  std::string why;                 // then the reason
};

template <typename Function>
bool bind(const platform::SharedLibrary& library, const char* name, Function& slot, std::string& why) {
  slot = reinterpret_cast<Function>(library.find(name, why));
  return slot != nullptr;
}

LoadedCurl load_curl() {
  LoadedCurl loaded;
  std::string why;
  const auto library = platform::SharedLibrary::load(CURL_LIBRARY, why);
  if (!library) {
    loaded.why = "the HTTP client could not start: " + why;
    return loaded;
  }
  CurlCalls c;
  const bool is_whole = bind(*library, "curl_global_init", c.global_init, why) &&
                        bind(*library, "curl_easy_init", c.easy_init, why) &&
                        bind(*library, "curl_easy_cleanup", c.easy_cleanup, why) &&
                        bind(*library, "curl_easy_setopt", c.easy_setopt, why) &&
                        bind(*library, "curl_easy_getinfo", c.easy_getinfo, why) &&
                        bind(*library, "curl_multi_init", c.multi_init, why) &&
                        bind(*library, "curl_multi_add_handle", c.multi_add_handle, why) &&
                        bind(*library, "curl_multi_remove_handle", c.multi_remove_handle, why) &&
                        bind(*library, "curl_multi_perform", c.multi_perform, why) &&
                        bind(*library, "curl_multi_poll", c.multi_poll, why) &&
                        bind(*library, "curl_multi_info_read", c.multi_info_read, why) &&
                        bind(*library, "curl_multi_cleanup", c.multi_cleanup, why) &&
                        bind(*library, "curl_easy_strerror", c.easy_strerror, why) &&
                        bind(*library, "curl_slist_append", c.slist_append, why) &&
                        bind(*library, "curl_slist_free_all", c.slist_free_all, why);
  if (!is_whole) {
    loaded.why = "the HTTP client could not start: " + why;
    return loaded;
  }
  // curl_global_init is not thread-safe in older libcurl; once per process, before any handle.
  if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    loaded.why = "the HTTP client could not start";
    return loaded;
  }
  loaded.calls = c;
  return loaded;
}

// libcurl's functions, loaded and started once per process. Throws HttpError (transport)
// naming the reason when the library cannot be loaded or started.
const CurlCalls& libcurl() {
  static const LoadedCurl loaded = load_curl();
  if (!loaded.calls) throw HttpError(HttpError::Kind::transport, loaded.why);
  return *loaded.calls;
}

struct EasyFree {
  void operator()(CURL* c) const noexcept { libcurl().easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const noexcept { libcurl().slist_free_all(l); }
};
struct MultiFree {
  void operator()(CURLM* m) const noexcept { libcurl().multi_cleanup(m); }
};

// How often a transfer that waits looks at its clocks. libcurl's own loop wakes once a second
// when nothing comes, which made a limit of 5 s one of up to 6 s.
constexpr int WAKE_MS = 50;

// Runs the transfer of `c` to its end and gives its result, as curl_easy_perform does, but
// waking every WAKE_MS so that the silence limit ends it on time.
CURLcode perform(CURL* c) {
  const CurlCalls& curl = libcurl();
  const std::unique_ptr<CURLM, MultiFree> multi(curl.multi_init());
  if (!multi) throw std::bad_alloc();
  if (curl.multi_add_handle(multi.get(), c) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode done = CURLE_FAILED_INIT;
  for (bool is_done = false; !is_done;) {
    int running = 0;
    if (curl.multi_perform(multi.get(), &running) != CURLM_OK) break;
    int left = 0;
    while (const CURLMsg* message = curl.multi_info_read(multi.get(), &left)) {
      if (message->msg == CURLMSG_DONE) {
        done = message->data.result;
        is_done = true;
      }
    }
    if (is_done || running == 0) break;
    if (curl.multi_poll(multi.get(), nullptr, 0, WAKE_MS, nullptr) != CURLM_OK) break;
  }
  (void)curl.multi_remove_handle(multi.get(), c);
  return done;
}

std::mutex refusal_mutex;
std::optional<std::string> refusal;  // the reason, once connections are refused

void check_allowed() {
  const std::lock_guard lock(refusal_mutex);
  if (refusal) throw ConnectionsRefused(*refusal);
}

void init_once() { (void)libcurl(); }

struct Transfer {
  CURL* curl = nullptr;
  const BodySink* sink = nullptr;
  bool is_stopped = false;        // the sink asked to stop
  bool is_unwanted = false;       // a status whose body nobody reads
  std::exception_ptr sink_error;  // what the sink threw, handed on after libcurl returns
};

long status_of(CURL* curl) {
  long status = 0;
  (void)libcurl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// A C callback: no exception may cross libcurl's frames, so a throw is kept
// and the transfer ended by answering fewer bytes than were given.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  const long status = status_of(t->curl);
  if (status < 200 || status > 299) {
    t->is_unwanted = true;
    return 0;
  }
  try {
    if (!(*t->sink)(std::string_view(data, bytes))) {
      t->is_stopped = true;
      return 0;
    }
  } catch (...) {
    t->sink_error = std::current_exception();
    return 0;
  }
  return bytes;
}

void set(CURL* curl, CURLoption option, long value) {
  if (libcurl().easy_setopt(curl, option, value) != CURLE_OK) {
    throw HttpError(HttpError::Kind::transport, "the HTTP client refused a setting");
  }
}
void set(CURL* curl, CURLoption option, const char* value) {
  if (libcurl().easy_setopt(curl, option, value) != CURLE_OK) {
    throw HttpError(HttpError::Kind::transport, "the HTTP client refused a setting");
  }
}

// The silence limit, kept by the transfer's own clock: the longest time in which no byte went
// either way once the connection stood. libcurl's low-speed rule, its stand-in, averages the
// rate over its last seconds, so the bytes of a request body kept a silent server waited for
// twice as long as a GET.
struct SilenceWatch {
  CURL* curl = nullptr;
  std::int64_t limit_ms = 0;
  curl_off_t moved = -1;  // the bytes that had gone either way at the last check
  std::chrono::steady_clock::time_point since;
  bool is_over = false;
};

int watch_silence(void* user, curl_off_t, curl_off_t got, curl_off_t, curl_off_t sent) {
  auto* watch = static_cast<SilenceWatch*>(user);
  const auto now = std::chrono::steady_clock::now();
  // Until the connection stands (and its handshake is done), only the connect limit counts.
  curl_off_t ready_us = 0;
  if (libcurl().easy_getinfo(watch->curl, CURLINFO_PRETRANSFER_TIME_T, &ready_us) != CURLE_OK || ready_us <= 0) {
    return 0;
  }
  if (got + sent != watch->moved) {
    watch->moved = got + sent;
    watch->since = now;
    return 0;
  }
  if (now - watch->since < std::chrono::milliseconds(watch->limit_ms)) return 0;
  watch->is_over = true;
  return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

// The settings every request shares. `headers` keeps the header list alive for the transfer,
// `watch` the silence limit's clock.
void prepare(CURL* c, const Request& request, bool is_plain, std::unique_ptr<curl_slist, ListFree>& headers,
             SilenceWatch& watch) {
  set(c, CURLOPT_URL, request.url.c_str());
  // Only these two schemes, also for anything libcurl might be pointed at later.
  set(c, CURLOPT_PROTOCOLS_STR, "http,https");
  set(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(c, CURLOPT_FOLLOWLOCATION, 0L);
  set(c, CURLOPT_SSL_VERIFYPEER, 1L);
  set(c, CURLOPT_SSL_VERIFYHOST, 2L);
  set(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  // libcurl takes proxies from the environment unless told otherwise; plain http goes only to
  // this computer, where a proxy would only be a stranger in the middle.
  if (is_plain) set(c, CURLOPT_PROXY, "");
  set(c, CURLOPT_NOSIGNAL, 1L);
  set(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit_ms));
  set(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit_ms));
  watch.curl = c;
  watch.limit_ms = request.silence_limit_ms;
  if (libcurl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, watch_silence) != CURLE_OK ||
      libcurl().easy_setopt(c, CURLOPT_XFERINFODATA, &watch) != CURLE_OK) {
    throw HttpError(HttpError::Kind::transport, "the HTTP client refused a setting");
  }
  set(c, CURLOPT_NOPROGRESS, 0L);
  set(c, CURLOPT_USERAGENT, "Talvonix");
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* grown = libcurl().slist_append(headers.get(), line.c_str());
    if (grown == nullptr) throw std::bad_alloc();
    (void)headers.release();
    headers.reset(grown);
  }
}

void use_headers(CURL* c, const std::unique_ptr<curl_slist, ListFree>& headers) {
  if (headers && libcurl().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK) {
    throw HttpError(HttpError::Kind::transport, "the HTTP client refused a setting");
  }
}

// The scheme of `url` in lower case, or "" when it has none. The address rule takes a scheme
// in any letter case ("HTTPS://..."), so the client must not tell "HTTP" from "http" either:
// a case-sensitive test refused such an address as of no known kind, and the person was told
// the server could not be reached.
std::string scheme_of(const std::string& url) {
  const auto end = url.find("://");
  if (end == std::string::npos) return "";
  std::string scheme = url.substr(0, end);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}
bool is_plain_http(const std::string& url) { return scheme_of(url) == "http"; }
bool is_known_scheme(const std::string& url) { return is_plain_http(url) || scheme_of(url) == "https"; }

struct Collected {
  std::string body;
  std::size_t max_bytes = 0;
  bool is_too_large = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Collected*>(user);
  const size_t bytes = size * count;
  if (c->body.size() + bytes > c->max_bytes) {
    c->is_too_large = true;
    return 0;
  }
  c->body.append(data, bytes);
  return bytes;
}

// The head of an answer as it arrives, line by line. libcurl sets no bound on the number of
// header lines and refuses an over-long head only at 300 KiB, as a receive error that reads
// like a reset; so the head is bounded here, by lines and bytes, and a head beyond the bounds
// is a broken answer, not a lost connection.
constexpr std::size_t HEAD_LIMIT_LINES = 101;  // the status line and 100 header lines
constexpr std::size_t HEAD_LIMIT_BYTES = 64u << 10;

struct Head {
  CURL* curl = nullptr;
  std::size_t lines = 0;
  std::size_t bytes = 0;
  bool is_complete = false;  // the final (not 1xx) head ended with its blank line
  bool is_too_large = false;
  bool is_enough = false;  // the caller wants the status only: the transfer ends with the head
};

size_t note_head_line(char* data, size_t size, size_t count, void* user) {
  auto* head = static_cast<Head*>(user);
  const size_t bytes = size * count;
  if (head->is_complete) return bytes;  // trailers after a chunked body: libcurl bounds those
  ++head->lines;
  head->bytes += bytes;
  if (head->lines > HEAD_LIMIT_LINES || head->bytes > HEAD_LIMIT_BYTES) {
    head->is_too_large = true;
    return 0;
  }
  const std::string_view line(data, bytes);
  if (line == "\r\n" || line == "\n") {
    if (status_of(head->curl) >= 200) {
      head->is_complete = true;
      if (head->is_enough) return 0;  // ends the transfer before a byte of the body is read
    } else {                          // an interim 1xx head: the real one follows
      head->lines = 0;
      head->bytes = 0;
    }
  }
  return bytes;
}

// A transfer that the silence limit ended timed out, as one that the total limit ended.
CURLcode silence_as_timeout(CURLcode done, const SilenceWatch& watch) {
  return done == CURLE_ABORTED_BY_CALLBACK && watch.is_over ? CURLE_OPERATION_TIMEDOUT : done;
}

ExchangeError::Kind failure_kind(CURLcode done, bool is_request_sent) {
  using Kind = ExchangeError::Kind;
  switch (done) {
    case CURLE_OPERATION_TIMEDOUT: return is_request_sent ? Kind::cut_off : Kind::connect_timeout;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR: return Kind::cut_off;
    case CURLE_SEND_ERROR: return is_request_sent ? Kind::cut_off : Kind::unreachable;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // an answer without a status line (HTTP/0.9)
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_FILESIZE_EXCEEDED: return is_request_sent ? Kind::bad_http : Kind::unreachable;
    default: return is_request_sent ? Kind::cut_off : Kind::unreachable;
  }
}

}  // namespace

std::string HttpError::python_name() const {
  switch (m_kind) {
    case Kind::status: return "HTTPError";
    case Kind::timeout: return "TimeoutError";
    case Kind::transport: break;
  }
  return "URLError";
}

std::string ExchangeError::python_name() const {
  switch (m_kind) {
    case Kind::connect_timeout: return "TimeoutError";
    case Kind::unreachable: return "URLError";
    case Kind::cut_off: return "RemoteDisconnected";
    case Kind::bad_http: break;
  }
  return "BadStatusLine";
}

void refuse_connections(const std::string& reason) {
  const std::lock_guard lock(refusal_mutex);
  if (!refusal) refusal = reason;
}

namespace {

Answer exchange_with(const Request& request, std::size_t max_body_bytes, bool is_head_enough) {
  using Kind = ExchangeError::Kind;
  check_allowed();
  if (!is_known_scheme(request.url)) throw ExchangeError(Kind::unreachable, "unknown url type: " + request.url);
  try {
    init_once();
  } catch (const HttpError& e) {
    throw ExchangeError(Kind::unreachable, e.what());
  }
  const std::unique_ptr<CURL, EasyFree> curl(libcurl().easy_init());
  if (!curl) throw std::bad_alloc();
  CURL* c = curl.get();
  std::unique_ptr<curl_slist, ListFree> headers;
  Collected collected;
  collected.max_bytes = max_body_bytes;
  Head head;
  head.curl = c;
  head.is_enough = is_head_enough;
  SilenceWatch watch;
  char reason[CURL_ERROR_SIZE] = {};
  try {
    Request shaped = request;
    // libcurl would add a form Content-Type to a POST of its own accord, and an Expect header
    // that makes it wait for the server before a larger body.
    const bool has_type = std::any_of(shaped.headers.begin(), shaped.headers.end(),
                                      [](const auto& h) { return h.first == "Content-Type"; });
    if (!has_type) shaped.headers.emplace_back("Content-Type", "");
    shaped.headers.emplace_back("Expect", "");
    prepare(c, shaped, is_plain_http(request.url), headers, watch);
    use_headers(c, headers);
    if (request.method == "POST") {
      set(c, CURLOPT_POST, 1L);
      const std::string& body = request.body ? *request.body : std::string();
      if (libcurl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) != CURLE_OK ||
          libcurl().easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str()) != CURLE_OK) {
        throw HttpError(HttpError::Kind::transport, "the HTTP client refused a setting");
      }
    } else if (request.method != "GET") {
      set(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (libcurl().easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body) != CURLE_OK ||
        libcurl().easy_setopt(c, CURLOPT_WRITEDATA, &collected) != CURLE_OK ||
        libcurl().easy_setopt(c, CURLOPT_HEADERFUNCTION, note_head_line) != CURLE_OK ||
        libcurl().easy_setopt(c, CURLOPT_HEADERDATA, &head) != CURLE_OK ||
        libcurl().easy_setopt(c, CURLOPT_ERRORBUFFER, reason) != CURLE_OK) {
      throw HttpError(HttpError::Kind::transport, "the HTTP client refused a setting");
    }
  } catch (const HttpError& e) {
    throw ExchangeError(Kind::unreachable, e.what());
  }
  const CURLcode done = silence_as_timeout(perform(c), watch);
  if (collected.is_too_large) throw ExchangeError(Kind::bad_http, "the answer is larger than allowed");
  if (head.is_too_large) throw ExchangeError(Kind::bad_http, "the answer's head is larger than allowed");
  if (done == CURLE_OK) return Answer{static_cast<int>(status_of(c)), std::move(collected.body), true};
  if (done == CURLE_WRITE_ERROR && head.is_enough && head.is_complete) {
    return Answer{static_cast<int>(status_of(c)), "", true};
  }
  const long status = status_of(c);
  // An error status whose whole head came is an answer even when its body breaks off: the
  // caller reads the status (401: sign in again) and does without the body.
  if (head.is_complete && (status < 200 || status > 299)) return Answer{static_cast<int>(status), "", false};
  long request_bytes = 0;
  (void)libcurl().easy_getinfo(c, CURLINFO_REQUEST_SIZE, &request_bytes);
  const bool is_request_sent = request_bytes > 0;
  // libcurl 7.88 names its refusal of a header line longer than its 100 KiB buffer "Out of
  // memory", and a chunk size that is no number a receive error like a reset; only its own
  // text tells the broken chunk apart.
  const bool is_bad_head = done == CURLE_OUT_OF_MEMORY && !head.is_complete;
  const bool is_bad_chunk =
      done == CURLE_RECV_ERROR && std::string_view(reason).find("chunk") != std::string_view::npos;
  if (is_request_sent && (is_bad_head || is_bad_chunk)) throw ExchangeError(Kind::bad_http, reason);
  throw ExchangeError(failure_kind(done, is_request_sent), libcurl().easy_strerror(done));
}

}  // namespace

Answer exchange(const Request& request, std::size_t max_body_bytes) {
  return exchange_with(request, max_body_bytes, false);
}

Answer exchange_status(const Request& request) { return exchange_with(request, 0, true); }

Response get(const Request& request, const BodySink& sink) {
  check_allowed();
  init_once();
  const bool is_plain = is_plain_http(request.url);
  if (!is_known_scheme(request.url)) {
    throw HttpError(HttpError::Kind::transport, "unknown url type: " + request.url);
  }
  const std::unique_ptr<CURL, EasyFree> curl(libcurl().easy_init());
  if (!curl) throw std::bad_alloc();
  CURL* c = curl.get();
  Transfer transfer;
  transfer.curl = c;
  transfer.sink = &sink;

  std::unique_ptr<curl_slist, ListFree> headers;
  SilenceWatch watch;
  prepare(c, request, is_plain, headers, watch);
  use_headers(c, headers);
  if (libcurl().easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body) != CURLE_OK ||
      libcurl().easy_setopt(c, CURLOPT_WRITEDATA, &transfer) != CURLE_OK) {
    throw HttpError(HttpError::Kind::transport, "the HTTP client refused a setting");
  }

  const CURLcode done = silence_as_timeout(perform(c), watch);
  if (transfer.sink_error) std::rethrow_exception(transfer.sink_error);
  const long status = status_of(c);
  const bool is_ours = done == CURLE_WRITE_ERROR && (transfer.is_stopped || transfer.is_unwanted);
  if (done != CURLE_OK && !is_ours) {
    const HttpError::Kind kind =
        done == CURLE_OPERATION_TIMEDOUT ? HttpError::Kind::timeout : HttpError::Kind::transport;
    throw HttpError(kind, std::string("<urlopen error ") + libcurl().easy_strerror(done) + ">");
  }
  Response response;
  response.status = static_cast<int>(status);
  if (status >= 300 && status <= 399) {
    char* location = nullptr;
    if (libcurl().easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
      response.location = location;
    }
    return response;
  }
  if (status < 200 || status > 299) {
    throw HttpError(HttpError::Kind::status, "HTTP Error " + std::to_string(status), static_cast<int>(status));
  }
  return response;
}

}  // namespace core::net::http_client
