// The word-match hint as the end-to-end tests ask it: maps_probe words hook with the event on
// standard input, asked again when the machine rather than the question decided the answer.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/json_reader.hpp"
#include "support/sandbox.hpp"

namespace word_hint {

// An answer the hint gives when the machine, not the question, decided it: past its 0.12 s of
// wall time (a sanitizer build on a loaded machine can miss it), or the index held by a
// background refresh beyond the hint's 0.02 s. Such an answer keeps nothing but the view sync.
inline bool is_transient(const base::json::Value& diag) {
  const base::json::Value* state = diag.find("state");
  const base::json::Value* error = diag.find("error");
  return state != nullptr && (*state == base::json::Value("budget") ||
                              (*state == base::json::Value("error") && error != nullptr &&
                               *error == base::json::Value("OperationalError")));
}

// The probe's answer {"lines", "diag"} (and "said") to `event`, the words after the probe given
// as `args` ("words", "hook", options...). Unless `once`, a transient answer is asked again, at
// most five times. A failed run is a test failure and gives an empty object.
inline base::json::Value ask(const support::Sandbox& box, const std::vector<std::string>& args,
                             const std::string& event, bool once = false) {
  base::json::Value answer = base::json::Value::object();
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto r = box.run_program(TALVONIX_MAPS_PROBE, args, event);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (r.exit_code != 0) return base::json::Value::object();
    answer = base::json::parse(r.out);
    const base::json::Value* diag = answer.find("diag");
    if (once || diag == nullptr || !is_transient(*diag)) break;
  }
  return answer;
}

}  // namespace word_hint
