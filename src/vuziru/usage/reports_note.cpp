#include "vuziru/usage/reports_note.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "base/raised_at.hpp"
#include "core/hook/failure_names.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "vuziru/places/program_places.hpp"
#include "vuziru/usage/reports_note_texts.hpp"
#include "vuziru/usage/reports_state.hpp"

namespace vuziru::usage::reports {
namespace {

using base::json::Value;

// The module name of a source file of ours: the path below "src/" without its extension, its
// top folder turned into the package the code belongs to. Empty for a file outside the tree.
std::string module_of(std::string_view file) {
  const std::size_t at = file.rfind("src/");
  if (at == std::string_view::npos || (at > 0 && file[at - 1] != '/')) return "";
  std::string_view rest = file.substr(at + 4);
  if (const std::size_t dot = rest.rfind('.'); dot != std::string_view::npos && rest.find('/', dot) == rest.npos) {
    rest = rest.substr(0, dot);
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t end = std::min(rest.find('/', start), rest.size());
    parts.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }
  if (parts.size() < 2) return "";
  const std::string top = parts[0];
  parts.erase(parts.begin());
  // The free features and the program's upkeep are the package talvonix (core's rooms, and
  // the base and platform layers below them); the map component is kestro, the account
  // connection its pro part; the launcher and the connected client are vuziru.
  std::string name;
  if (top == "core") {
    name = "talvonix";
  } else if (top == "base" || top == "platform") {
    name = "talvonix." + top;
  } else if (top == "maps") {
    name = "kestro";
  } else if (top == "account") {
    name = "kestro.pro";
  } else if (top == "vuziru" || top == "main") {
    name = "vuziru";
  } else {
    return "";
  }
  for (const std::string& part : parts) name += "." + part;
  return name;
}

void add_one(Value& uses, const std::string& key) {
  Value* count = uses.find(key);
  std::int64_t now = is_whole(count) ? count->as_int64() : 0;
  if (now < std::numeric_limits<std::int64_t>::max()) ++now;
  uses.set(key, now);
}

void keep_error(Value& errors, const std::string& name, const std::string& error_kind, const std::string& where) {
  for (Value& entry : errors.as_array()) {
    if (!entry.is_object()) continue;
    const std::string* command = entry.string_at("command");
    const std::string* k = entry.string_at("kind");
    const std::string* w = entry.string_at("where");
    Value* n = entry.find("n");
    if (command && k && w && *command == name && *k == error_kind && *w == where && is_whole(n)) {
      if (n->as_int64() < std::numeric_limits<std::int64_t>::max()) *n = n->as_int64() + 1;
      return;
    }
  }
  if (errors.as_array().size() >= MAX_ERRORS) return;
  Value entry = Value::object();
  entry.set("command", name);
  entry.set("kind", error_kind);
  entry.set("where", where);
  entry.set("n", 1);
  errors.push_back(std::move(entry));
}

double seconds_at(const Value& kept, std::string_view key) {
  const Value* value = kept.find(key);
  return value != nullptr && value->is_number() ? value->as_number() : 0;
}

}  // namespace

std::string told(std::string_view language, std::string_view command_word) {
  const std::string text(told_text(language));
  const std::string_view from = "talvonix report";
  const std::string to = std::string(command_word) + " report";
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start).append(to);
    start = at + from.size();
  }
  return out.append(text, start);
}

std::string kind(const std::exception_ptr& error) {
  const std::string name = core::hook::failure_name(error).own;
  return is_kind(name) ? name : "other";
}

std::string place(const std::exception_ptr& error) {
  const std::string runtime_place = std::string(RUNTIME) + ":0";
  try {
    std::rethrow_exception(error);
  } catch (const base::RaisedAt& raised) {
    const std::string module = module_of(raised.raised_at().file_name());
    if (module.empty()) return runtime_place;
    const std::string candidate = module + ":" + std::to_string(raised.raised_at().line());
    return is_place(candidate) ? candidate : runtime_place;
  } catch (...) {
    return runtime_place;
  }
}

void start_sender() {
  std::vector<std::string> argv = vuziru::places::self();
  argv.emplace_back("__report_send");
  platform::spawn_detached(argv);
}

void note(const std::vector<std::string>& args, int code, const std::exception_ptr& error) noexcept {
  try {
    const std::optional<std::string> name = word(args);
    if (!name) return;
    bool failed = error != nullptr || code != 0;
    if (args.empty() && error == nullptr && code == 2) failed = false;
    bool is_due = false;
    state(Wait::no, [&](Value* kept) {
      if (kept == nullptr || kept->bool_at("auto") != true) return;
      Value& uses = *kept->find("uses");
      add_one(uses, *name);
      if (failed) add_one(uses, *name + "-fail");
      if (error != nullptr) keep_error(*kept->find("errors"), *name, kind(error), place(error));
      const double now = platform::wall_seconds();
      const double last = std::max(seconds_at(*kept, "first"), seconds_at(*kept, "sent"));
      const double tried = seconds_at(*kept, "tried");
      const Value* told_value = kept->find("told");
      const bool is_told = told_value != nullptr && told_value->is_bool() && told_value->as_bool();
      is_due = is_told && now - tried >= AGAIN && (error != nullptr || now - last >= DAY);
      if (is_due) kept->set("tried", now);
    });
    if (is_due) start_sender();
  } catch (...) {
    // Noting never changes a command's outcome: a run that cannot be counted is not counted.
  }
}

bool first_time(const std::string& home) noexcept {
  try {
    // A state of another user's is read but never written back (state()): told there, the
    // notice would be told again at every run, so no run there is the first.
    const std::filesystem::path place = home.empty() ? folder() : home;
    if (platform::foreign_owner(place / "reports.json")) return false;
    bool is_first = false;
    state(
        Wait::yes,
        [&](Value* kept) {
          const Value* told_value = kept->find("told");
          if (told_value != nullptr && told_value->is_bool() && told_value->as_bool()) return;
          kept->set("told", true);
          is_first = true;
        },
        home);
    return is_first;
  } catch (...) {
    return false;
  }
}

}  // namespace vuziru::usage::reports
