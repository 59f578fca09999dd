// Small maps files for the tests of the map readers: a page with the two data blocks around
// the JSON the test gives, and a few file helpers.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/hook/hint_features.hpp"

namespace maps_test {

// The arguments of a map lookup with storage of their own. The clock is fake: it starts at 0
// with each args() and steps by `step` seconds at every reading.
struct Harness {
  std::vector<core::config::Project> projects;
  std::vector<base::json::Value> sources;
  std::vector<std::string> terms = {"deploy"};
  std::vector<std::string> numbers;
  core::hook::Told told;
  std::string language = "en";
  double now = 0;
  double step = 0;
  double deadline = 10;
  std::function<std::string(std::string_view)> shown = [](std::string_view w) { return std::string(w); };
  std::function<bool(const base::json::Value&, const base::json::Value&)> seen;
  std::function<bool(const std::vector<std::string>&, const base::json::Value&)> echoed;

  core::hook::hint_features::LookupArgs args() {
    now = 0;
    return {.projects = projects,
            .terms = terms,
            .told = told,
            .shown = shown,
            .language = language,
            .clock = [this] { return now += step; },
            .deadline = deadline,
            .sources = sources,
            .seen = seen,
            .numbers = numbers,
            .echoed = echoed};
  }
  // What the hint does with the receipts once the lines were delivered.
  template <typename Receipts>
  void remember(const Receipts& receipts) {
    for (const auto& [key, receipt] : receipts) told.put(key, receipt);
  }
};

// An HTML page carrying `fact` and `plan` (JSON texts; empty: that block left out) between
// their markers, with page text around them as the server renders it.
inline std::string page(std::string_view fact, std::string_view plan = {}) {
  std::string out = "<!doctype html><html><head><title>maps</title></head><body>\n<script>\n";
  if (!fact.empty()) out += "const FACT = /*FACT-MAP-DATA-START*/" + std::string(fact) + "/*FACT-MAP-DATA-END*/;\n";
  if (!plan.empty()) out += "const PLAN = /*PLAN-MAP-DATA-START*/" + std::string(plan) + "/*PLAN-MAP-DATA-END*/;\n";
  out += "</script>\n</body></html>\n";
  return out;
}

// `levels` nested children under a root, each an array and an object: 1 + 2 * levels levels of
// nesting, deeper than the JSON reader's 1000 from 500 on.
inline std::string deep_tree(int levels) {
  std::string out = "{\"id\":\"F1\",\"name\":\"deep\"";
  for (int i = 0; i < levels; ++i) out += ",\"children\":[{\"id\":\"x\"";
  for (int i = 0; i < levels; ++i) out += "}]";
  out += "}";
  return out;
}

}  // namespace maps_test
