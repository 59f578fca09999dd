// core/start/answer.cpp
#include "core/start/answer.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

#include "core/hook/bad_call.hpp"
#include "core/hook/failure_names.hpp"
#include "core/index/start_index.hpp"
#include "core/start/assembly.hpp"
#include "core/start/start_texts.hpp"

namespace core::start {

namespace {

using base::json::Value;

// Every member gets a value before the work begins, so a row copied on an early exit or after a
// failure still has all of them. Members not yet in the row are added in this order.
void set_defaults(hook::LogRow& row, const std::optional<std::string>& assistant) {
  row.set("assistant", assistant ? Value(*assistant) : Value());
  row.set("session", "");
  row.set("source", Value());
  row.set("result", "silent");
  row.set("reason", Value());
  row.set("of", Value());
  row.set("chat", Value());
  row.set("looked", 0);
  row.set("said", 0);
  row.set("files", 0);
  row.set("reply", false);
  row.set("indexing", Value());
  row.set("stage", "look");
}

}  // namespace

hint::Answer answer(const Value& event, const StartCall& call) {
  const platform::Environment env = call.env ? *call.env : platform::env_snapshot();
  const hook::Clock clock = call.clock ? call.clock : hook::Clock(hook::monotonic_seconds);
  const double started = call.started ? *call.started : clock();
  const double deadline = started + call.budget.value_or(LOOK);
  hook::LogRow own_row;
  // Filling the caller's row in place lets the caller see "stage" and the other members while the
  // work is still running.
  hook::LogRow& row = call.row ? *call.row : own_row;

  set_defaults(row, call.assistant);
  std::vector<std::string> lines;
  // Kept outside the try so that a failure in _answer still leaves a configuration to index with;
  // it stays empty only when loading it throws.
  std::optional<config::Config> cfg = call.cfg;
  try {
    if (!cfg) cfg = config::load(std::nullopt, env);
    lines = _answer(event, call.assistant, *cfg, env, clock, deadline, row, call.say, call.secrets);
  } catch (const hook::OutOfTime&) {
    // Handlers are tried in order, so the two named kinds must stand before the catch-all.
    lines.clear();
    row.set("reason", "out-of-time");
  } catch (const hook::BadCall& e) {
    lines.clear();
    row.set("reason", "error");
    row.set("error", e.what());
  } catch (...) {
    lines.clear();
    row.set("reason", "error");
    row.set("error", hook::failure_name(std::current_exception()).hint_log);
  }
  row.set("result", lines.empty() ? "silent" : "spoke");

  // A thread that ran out of time or failed still starts indexing, and the deadline is not checked
  // here.
  if (cfg && row.text("reason") != "off") {
    row.set("stage", "indexing");
    try {
      const std::optional<std::string> started_as =
          call.spawn ? call.spawn(*cfg) : std::optional<std::string>(index::start_index(*cfg));
      if (started_as) row.set("indexing", *started_as);
    } catch (...) {
      // A starter that fails leaves "indexing" null.
    }
  }
  row.erase("stage");
  // The clock is read after the starter, so its time counts too. The fraction is dropped: 0.0129
  // seconds gives 12.
  row.set("ms", static_cast<std::int64_t>(std::floor((clock() - started) * 1000)));
  return hint::Answer{std::move(lines), row.copy()};
}

std::optional<std::string> _offer(const hint::TextTable& text, const config::Config& cfg,
                                  const platform::Environment& env, const std::string& folder,
                                  const config::Project* project, const std::string& source, const hook::LogRow& row) {
  // The facade gets a copy, so whatever is put into it is dropped on return and `row` stays as it
  // was.
  Value asked_row = row.copy();
  return hook::hint_features::_offer(texts_json(text), cfg, env, folder, project, source, asked_row);
}

}  // namespace core::start
