// Small maps files for the tests of the map readers: a page with the two data blocks around
// the JSON the test gives, and a few file helpers.
#pragma once

#include <string>
#include <string_view>

namespace maps_test {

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
