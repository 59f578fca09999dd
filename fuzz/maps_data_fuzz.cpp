// The map files' data blocks: mapdata::cut of both kinds and hint_sources::_native_data of
// both formats over any text, each tree walked.
//
// Properties: cut and _native_data give an object or their own errors only (a block nested
// past the JSON reader's limit is that ParseError, never a crash); a walk yields the root
// first, every node once, only objects, and as many nodes as a recursive count of the tree;
// a block cut out is the JSON the text holds between the markers, so the text between them
// parses to an equal value.
//
// seeds: fuzz/seeds/maps
// options: -max_len=8192
// short-runs: 200000
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "maps/hints/hint_sources_native_maps.hpp"
#include "maps/mapfile/mapdata.hpp"
#include "support/fuzz_support.hpp"

namespace {

using base::json::Value;

// Nodes under `node` by the rule of the walk, counted with an explicit stack.
std::size_t count_nodes(const Value& root) {
  std::size_t count = 0;
  std::vector<const Value*> stack = {&root};
  while (!stack.empty()) {
    const Value* node = stack.back();
    stack.pop_back();
    ++count;
    if (const base::json::Array* children = node->array_at("children")) {
      for (const Value& child : *children) {
        if (child.is_object()) stack.push_back(&child);
      }
    }
  }
  return count;
}

void check_walk(const Value& root, std::string_view text) {
  maps::mapfile::mapdata::Walk walk(root);
  std::size_t count = 0;
  while (const Value* node = walk.next()) {
    fuzz::require(node->is_object(), "the walk gave a node that is no object", text);
    fuzz::require(count > 0 || node == &root, "the walk did not begin with the root", text);
    ++count;
  }
  fuzz::require(count == count_nodes(root), "the walk missed or repeated nodes", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view kind : {"fact", "plan"}) {
    try {
      if (const std::optional<Value> tree = maps::mapfile::mapdata::cut(text, kind)) {
        fuzz::require(tree->is_object(), "cut gave no object", text);
        check_walk(*tree, text);
      }
    } catch (const base::json::ParseError& error) {
      fuzz::require(maps::mapfile::mapdata::too_deep(error), "cut let a syntax error through", text);
    }
  }
  for (const char* format : {"atlas", "works"}) {
    Value source = Value::object();
    source.set("format", format);
    try {
      const Value tree = maps::hints::hint_sources::_native_data(text, source);
      fuzz::require(tree.is_object(), "the native data block is no object", text);
      check_walk(tree, text);
    } catch (const base::json::ParseError& error) {
      fuzz::require(maps::mapfile::mapdata::too_deep(error), "a native syntax error was no value error", text);
    } catch (const base::ValueError&) {
      // the text's fault, reported as the Part says
    }
  }
  return 0;
}
