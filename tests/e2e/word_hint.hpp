// The word-match hint as the end-to-end tests ask it: maps_probe words hook with the event on
// standard input, given room enough that the question rather than the machine decides the
// answer.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/json_reader.hpp"
#include "support/sandbox.hpp"

namespace word_hint {

// The probe's answer {"lines", "diag"} (and "said") to `event`, the words after the probe given
// as `args` ("words", "hook", then options). The hint's own 0.12 s and its 0.02 s wait for a
// background refresh's hold on the index are made 10 s each: a sanitizer build on a loaded
// machine can miss either, and what is tested is the answer, not the machine. Options in `args`
// come after these and win (a test of the budget sets its own --deadline). A failed run is a
// test failure and gives an empty object.
inline base::json::Value ask(const support::Sandbox& box, std::vector<std::string> args, const std::string& event) {
  args.insert(args.begin() + 2, {"--budget", "10", "--index-wait", "10"});
  const auto r = box.run_program(TALVONIX_MAPS_PROBE, args, event);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  if (r.exit_code != 0) return base::json::Value::object();
  return base::json::parse(r.out);
}

}  // namespace word_hint
