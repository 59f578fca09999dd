// vuziru/state/client_errors.hpp
//
// The errors of the connected map client besides base::ValueError (a value of the wrong kind or
// range): a required member that is absent, a map request that the server answered with a
// status other than 200, and a new write held back by an earlier one still open. The map
// commands print the text of each and end with 2.
#pragma once
#include <stdexcept>
#include <string>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/kind_name.hpp"

namespace vuziru::state {

// A required member is absent; the text names it in quotes, as a missing key is shown.
class MissingField : public std::runtime_error {
 public:
  explicit MissingField(const std::string& name) : std::runtime_error("'" + name + "'"), m_name(name) {}
  const std::string& name() const noexcept { return m_name; }

 private:
  std::string m_name;
};

// A map request answered with `status` other than 200; `value` is the decoded answer (null
// when the body was empty or no JSON). Text: "HTTP <status>: <error>", "unknown" standing in
// for an answer without a text `error`.
class ApiError : public std::runtime_error, public base::KindName {
 public:
  ApiError(int status, base::json::Value value);
  std::string python_name() const override { return "ApiError"; }
  int status() const noexcept { return m_status; }
  const base::json::Value& value() const noexcept { return m_value; }

 private:
  int m_status;
  base::json::Value m_value;
};

// A write was not journalled because an earlier request of the same change is still open in
// the journal and can no longer stand for it: a later write has been journalled since, or the
// maps moved past the revision it was made against. Sending it would bring back the server's
// stored answer of that earlier request, a result that may no longer hold. Text: "request <id> is
// still open: settle it with --retry <id>".
class StillOpen : public base::ValueError {
 public:
  explicit StillOpen(const std::string& request_id)
      : base::ValueError("request " + request_id + " is still open: settle it with --retry " + request_id),
        m_request_id(request_id) {}
  const std::string& request_id() const noexcept { return m_request_id; }

 private:
  std::string m_request_id;
};

}  // namespace vuziru::state
