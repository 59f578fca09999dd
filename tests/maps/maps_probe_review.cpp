// maps_probe_review.cpp
#include "maps_probe_review.hpp"

#include <string_view>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "core/cli/exit.hpp"
#include "core/config/command_text.hpp"
#include "core/config/config.hpp"
#include "core/config/output.hpp"
#include "maps/review/map_review.hpp"
#include "maps/review/map_review_commands.hpp"
#include "maps/review/map_review_protocol.hpp"
#include "platform/environment.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"

namespace maps_probe {

namespace {

using base::json::Value;

// The points a linked profile would supply, from the JSON object in the file that
// MAPS_PROBE_POINTS names: "notes" (what opened_notes answers), "reference" (the long-records
// line), "check" (the map check's answer) or "check_error" (its refusal). Without the
// variable no point is supplied.
maps::review::map_review::Points fake_points() {
  maps::review::map_review::Points points;
  const auto file = platform::get_env("MAPS_PROBE_POINTS");
  if (!file) return points;
  const Value fakes = base::json::parse(platform::read_regular(*file));
  points.opened_notes = [fakes](const std::string&) -> std::optional<Value> {
    const Value* notes = fakes.find("notes");
    return notes != nullptr && !notes->is_null() ? std::optional<Value>(*notes) : std::nullopt;
  };
  points.long_records_line = [fakes](const core::config::Config&, const std::vector<std::string>&, std::string_view) {
    const std::string* line = fakes.string_at("reference");
    return line != nullptr ? *line : std::string();
  };
  points.check_maps = [fakes](const std::string&, const Value& records, const Value& known) {
    if (const std::string* error = fakes.string_at("check_error")) throw maps::review::map_review::ReviewError(*error);
    Value answer = fakes.find("check") != nullptr ? *fakes.find("check") : Value::object();
    // What the check was handed, for the tests to see.
    answer.set("seen_records", records);
    answer.set("seen_known", known);
    return answer;
  };
  return points;
}

}  // namespace

int observe(const std::vector<std::string>& words) {
  core::config::started();  // the lines carry the probe's own command
  std::string client;
  std::string phase;
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
    if (words[i] == "--client") client = words[i + 1];
    if (words[i] == "--phase") phase = words[i + 1];
  }
  if ((client != "claude" && client != "codex") || (phase != "start" && phase != "recall") || words.size() != 4) {
    core::config::output::print_error("usage: maps_probe observe --client claude|codex --phase start|recall");
    return 2;
  }
  const Value event = base::json::parse(platform::read_to_end(0, "<stdin>"));
  const core::config::Config cfg = core::config::load();
  const auto lines = maps::review::map_review::observe(
      cfg, event, client,
      phase == "start" ? maps::review::map_review::Phase::start : maps::review::map_review::Phase::recall,
      fake_points());
  Value out = Value::array();
  for (const std::string& line : lines) out.push_back(line);
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  core::config::output::print(base::json::dump(out, options));
  return 0;
}

int review(const std::vector<std::string>& words) {
  core::config::started();
  // Its refusals end as the program's entry ends them; any other failure is the probe's.
  return core::cli::exit_code_of([&] {
    try {
      return maps::review::map_review::run(words, fake_points());
    } catch (const base::FinishedError&) {
      throw;
    } catch (const std::exception& error) {
      core::config::output::print_error(std::string("maps_probe: ") + error.what());
      return 1;
    }
  });
}

}  // namespace maps_probe
