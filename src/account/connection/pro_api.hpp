// account/connection/pro_api.hpp
//
// Every request of the account connection to the account server: the protocol header, the
// bearer token, a form or JSON body, https (plain http only to a loopback server), no
// redirect followed, a new attempt only when connecting timed out; and the small checks
// callers apply to the answers. What a status means for an endpoint is its caller's.
// The transfer itself is core/net/http_client.hpp's.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "account/connection/pro_errors.hpp"
#include "base/json.hpp"

namespace account::connection::pro {

inline constexpr std::string_view PROTOCOL = "1";  // the header Talvonix-Protocol
inline constexpr double TIMEOUT = 5.0;             // seconds: connecting, and each wait for data
inline constexpr int ATTEMPTS = 3;
// The whole of one attempt: a server that trickles bytes must not hold a command for ever.
inline constexpr std::int64_t ATTEMPT_LIMIT_MS = 30'000;
// The account server's answers are small JSON objects; anything larger is not one of them.
inline constexpr std::size_t ANSWER_LIMIT_BYTES = 4u << 20;
// The values of device.replacement that state_ok() admits besides absent and null.
inline constexpr std::array<std::string_view, 2> REPLACEMENTS = {"letter-sent", "letter-stale"};

enum class BodyForm { json, form };

struct ApiAnswer {
  int status = 0;
  base::json::Value answer;  // null for an empty body, or an error status's unreadable one
};

// Sends `method` ("GET" or "POST") to `server` (no trailing "/") followed by `path`, with `body`
// as JSON or as a form, and `token` as the bearer token when it is not empty. Gives the status
// and JSON of any answer, redirects and error statuses included. Throws Failed: unsafe-server
// (nothing sent), offline, server_error with problem "bad-http" (status null) or "not-json"
// (a 2xx answer's status).
ApiAnswer api(std::string_view server, std::string_view method, std::string_view path,
              const std::optional<base::json::Object>& body = std::nullopt,
              const std::optional<std::string>& token = std::nullopt, BodyForm form = BodyForm::json);

// The body of a form: name=value pairs in order, joined by "&", URL-encoded as a form.
std::string form_encoded(const base::json::Object& fields);

// A server_error with `status` and problem "bad-answer", for an answer of the wrong shape.
Failed bad_answer(int status = 200);

// True for a text of at least one character.
bool _text(const base::json::Value* value);

// True when `answer` is an object whose access_token, account_id and device_id are all texts.
bool token_ok(const base::json::Value& answer);

// True when the server state `st` carries its device part in the shape the state reader takes.
bool state_ok(const base::json::Value& st);

}  // namespace account::connection::pro
