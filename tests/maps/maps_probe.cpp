// maps_probe: the map component's reading side from the command line, for the end-to-end
// tests and for checks from outside, while no command of the program reaches it yet. Built
// only with the tests and never installed. Each subcommand prints one JSON object on one line
// (non-ASCII kept, a lone surrogate as \udXXX) and exits 0; a usage error exits 2.
//
//   maps_probe cards MAPS_FILE [WORD...]   the card index: {"status", "found"}
//   maps_probe stamps MAPS_FILE            every Fact Map record's review state in walk order:
//                                          {"status", "states": [{"id", "state"}, ...]}
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/config/output.hpp"
#include "maps/cards.hpp"
#include "maps/fact_review.hpp"
#include "maps/mapdata.hpp"

namespace {

using base::json::Value;
using Words = std::vector<std::string>;

void print_json(const Value& value) {
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  core::output::print(base::json::dump(value, options));
}

int usage(std::string_view text) {
  core::output::print_error(std::string("usage: maps_probe ") + std::string(text));
  return 2;
}

int cards(const Words& args) {
  if (args.empty()) return usage("cards MAPS_FILE [WORD...]");
  const maps::cards::Found found = maps::cards::of(args[0], Words(args.begin() + 1, args.end()));
  Value out = Value::object();
  out.set("status", std::string(found.status));
  out.set("found", found.found);
  print_json(out);
  return 0;
}

std::string_view state_word(maps::mapdata::FileState state) {
  switch (state) {
    case maps::mapdata::FileState::ok: return "ok";
    case maps::mapdata::FileState::big: return "big";
    case maps::mapdata::FileState::bad: return "bad";
  }
  return "bad";
}

int stamps(const Words& args) {
  if (args.size() != 1) return usage("stamps MAPS_FILE");
  Value out = Value::object();
  Value states = Value::array();
  const maps::mapdata::MapText file = maps::mapdata::read_text(args[0]);
  std::optional<Value> fact;
  if (file.state == maps::mapdata::FileState::ok) fact = maps::mapdata::cut(file.text, "fact");
  out.set("status", std::string(file.state == maps::mapdata::FileState::ok && !fact ? "bad" : state_word(file.state)));
  if (fact) {
    const maps::fact_review::Context context = maps::fact_review::context(*fact);
    maps::mapdata::Walk walk(*fact);
    while (const Value* node = walk.next()) {
      const Value* id = node->find("id");
      if (!id || !maps::fact_review::is_number(*id)) continue;
      Value row = Value::object();
      row.set("id", *id);
      row.set("state", std::string(maps::fact_review::state(*node, context)));
      states.push_back(std::move(row));
    }
  }
  out.set("states", std::move(states));
  print_json(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::pair<std::string_view, std::function<int(const Words&)>>> commands = {
      {"cards", cards},
      {"stamps", stamps},
  };
  if (argc >= 2) {
    for (const auto& [word, run] : commands) {
      if (word != argv[1]) continue;
      try {
        return run(Words(argv + 2, argv + argc));
      } catch (const std::exception& error) {
        core::output::print_error(std::string("maps_probe: ") + error.what());
        return 1;
      }
    }
  }
  return usage("cards|stamps ...");
}
