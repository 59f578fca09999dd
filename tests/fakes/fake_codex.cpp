// A stand-in for the Codex client's application server (`codex app-server --stdio`), for the
// tests of the Codex check and for end-to-end tests that put a `codex` on PATH (copy or link
// this executable under that name).
//
// It reads JSON lines from stdin and answers each request by its "id" and "method"; what it
// answers comes from a scenario, a JSON object read from the file that FAKE_CODEX_SCENARIO
// names, else from "fake_codex.json" beside argv[0]; no file means the defaults. Members, all
// optional:
//   "record": path      after every line received, rewrites this file with
//                       {"argv": [...], "cwd": "...", "env": {name: value or null},
//                        "lines": [each line received, without its line feed],
//                        "pid": our pid, "grandchild": pid or null}
//                       "env" holds CODEX_HOME, TALVONIX_CHAT, CODEX_THREAD_ID,
//                       CLAUDE_CODE_SESSION_ID and PATH.
//   "hooks": [...]      the hook records of the one hook-list entry (default [])
//   "errors": value     that entry's "errors" (default [])
//   "config": {...}     config/read's "config" (default {"hooks": null}: the real client's
//                       answer while config.toml has no [hooks] table)
//   "requirements": value  configRequirements/read's "requirements" (default null: no
//                       requirements.toml, no managed policy)
//   "results": {method: value}   the whole "result" for a method, replacing the above
//                       (any JSON value; "initialize" defaults to {"userAgent": "fake"})
//   "omit_result": [method, ...] answer these with {"id": n, "error": {...}} instead
//   "before": {method: [text, ...]}  raw lines written just before that method's answer:
//                       notifications, stray answers to earlier requests, garbage
//   "delay_ms": {method: n}          sleep this long before answering that method
//   "mode": "answer" (default) | "silent" (read and record, never answer) |
//           "exit" (exit at once, before reading anything)
//   "flood_bytes": n    write n bytes of notification lines before the first answer
//   "grandchild": true  at start, fork a process that calls setsid and sleeps for a minute,
//                       out of our process group; its pid goes into the record
//   "write_file": [path, text]  write this file just before answering config/read (another
//                       program changing Codex's settings while we ask)
//   "hooks_from_file": true   the hook records are made from $CODEX_HOME/hooks.json as it is
//                       when asked, one per handler of SessionStart and UserPromptSubmit, keyed
//                       "<path>:<event word>:<group>:<handler>", currentHash "sha256:" and the
//                       digest of the handler's JSON; trustStatus "trusted" when
//                       config.hooks.state holds that hash under the key, "modified" when it
//                       holds another, "untrusted" when it holds nothing there;
//                       enabled as saved there (true when not saved); as the real client, a
//                       file with a top-level key other than "hooks" and "description" gives
//                       no records and one warning, "failed to parse hooks config <path>:
//                       unknown field `<key>`, expected `description` or `hooks`"
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "base/digest.hpp"
#include "base/json.hpp"

namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

Value g_record;

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Value load_scenario(const char* argv0) {
  const char* named = std::getenv("FAKE_CODEX_SCENARIO");
  const std::string path =
      named != nullptr ? named : (std::filesystem::path(argv0).parent_path() / "fake_codex.json").string();
  if (!std::filesystem::exists(path)) return Value::object();
  return base::json::parse(read_whole(path));
}

void save_record(const Value& scenario) {
  const std::string* path = scenario.string_at("record");
  if (path == nullptr) return;
  const std::string temp = *path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << base::json::dump(g_record);
  }
  std::filesystem::rename(temp, *path);
}

void put(const std::string& text) {
  std::string_view rest(text);
  while (!rest.empty()) {
    const ssize_t done = ::write(1, rest.data(), rest.size());
    if (done <= 0) std::_Exit(3);  // our reader has gone
    rest.remove_prefix(static_cast<std::size_t>(done));
  }
}

std::string hooks_path() {
  const char* home = std::getenv("CODEX_HOME");
  return std::filesystem::absolute(std::string(home ? home : ".") + "/hooks.json").lexically_normal();
}

// The first top-level key of $CODEX_HOME/hooks.json that the real client does not know.
std::optional<std::string> unknown_key(const std::string& path) {
  if (!std::filesystem::exists(path)) return std::nullopt;
  const Value document = base::json::parse(read_whole(path));
  if (!document.is_object()) return std::nullopt;
  for (const base::json::Member& member : document.as_object()) {
    if (member.key != "hooks" && member.key != "description") return member.key;
  }
  return std::nullopt;
}

// The hook records of $CODEX_HOME/hooks.json, trusted as config.hooks.state of `scenario` says.
Value hooks_of_file(const Value& scenario) {
  const std::string path = hooks_path();
  const Value document = std::filesystem::exists(path) ? base::json::parse(read_whole(path)) : Value::object();
  const Value* config = scenario.find("config");
  const Value* hooks = config != nullptr ? config->find("hooks") : nullptr;
  const Value* saved = hooks != nullptr ? hooks->find("state") : nullptr;
  struct Event {
    const char* file_name;
    const char* codex_name;
    const char* word;
  };
  Array records;
  for (const Event event : {Event{"SessionStart", "sessionStart", "session_start"},
                            Event{"UserPromptSubmit", "userPromptSubmit", "user_prompt_submit"}}) {
    const Value* all = document.find("hooks");
    const Array* groups = all != nullptr ? all->array_at(event.file_name) : nullptr;
    for (std::size_t g = 0; groups != nullptr && g < groups->size(); ++g) {
      const Array* handlers = (*groups)[g].array_at("hooks");
      for (std::size_t h = 0; handlers != nullptr && h < handlers->size(); ++h) {
        const Value& handler = (*handlers)[h];
        const std::string key = path + ":" + event.word + ":" + std::to_string(g) + ":" + std::to_string(h);
        const std::string hash =
            "sha256:" + base::digest::hex_digest(base::digest::Algorithm::sha256, base::json::dump(handler));
        const Value* state = saved != nullptr ? saved->find(key) : nullptr;
        const std::string* trusted = state != nullptr ? state->string_at("trusted_hash") : nullptr;
        const Value* enabled = state != nullptr ? state->find("enabled") : nullptr;
        Object record;
        record.set("eventName", event.codex_name);
        record.set("source", "user");
        record.set("sourcePath", path);
        record.set("handlerType", handler.string_at("type") ? *handler.string_at("type") : "");
        record.set("command", handler.string_at("command") ? *handler.string_at("command") : "");
        record.set("key", key);
        record.set("currentHash", hash);
        // As the real client: "untrusted" when nothing is saved under the key.
        record.set("trustStatus", trusted == nullptr ? "untrusted" : *trusted == hash ? "trusted" : "modified");
        record.set("enabled", enabled != nullptr ? *enabled : Value(true));
        record.set("isManaged", false);
        records.emplace_back(std::move(record));
      }
    }
  }
  return Value(std::move(records));
}

Value default_result(const Value& scenario, const std::string& method, const Value& params) {
  if (method == "hooks/list") {
    Object entry;
    const Array* cwds = params.array_at("cwds");
    entry.set("cwd", cwds != nullptr && !cwds->empty() ? (*cwds)[0] : Value());
    const Value* hooks = scenario.find("hooks");
    const Value* derive = scenario.find("hooks_from_file");
    Array warnings;
    if (derive != nullptr && derive->is_bool() && derive->as_bool()) {
      const std::string path = hooks_path();
      const std::optional<std::string> odd = unknown_key(path);
      if (odd) {
        warnings.emplace_back("failed to parse hooks config " + path + ": unknown field `" + *odd +
                              "`, expected `description` or `hooks`");
      }
      entry.set("hooks", odd ? Value::array() : hooks_of_file(scenario));
    } else {
      entry.set("hooks", hooks != nullptr ? *hooks : Value::array());
    }
    entry.set("warnings", Value(std::move(warnings)));
    const Value* errors = scenario.find("errors");
    entry.set("errors", errors != nullptr ? *errors : Value::array());
    Object result;
    result.set("data", Value(Array{Value(std::move(entry))}));
    return Value(std::move(result));
  }
  if (method == "config/read") {
    Object result;
    const Value* config = scenario.find("config");
    Object fresh;
    fresh.set("hooks", Value());
    result.set("config", config != nullptr ? *config : Value(std::move(fresh)));
    return Value(std::move(result));
  }
  if (method == "configRequirements/read") {
    Object result;
    const Value* requirements = scenario.find("requirements");
    result.set("supportsIndependentSpeedModes", true);
    result.set("requirements", requirements != nullptr ? *requirements : Value());
    return Value(std::move(result));
  }
  Object result;
  result.set("userAgent", "fake");
  return Value(std::move(result));
}

bool listed(const Value& scenario, std::string_view member, const std::string& method) {
  const Array* names = scenario.array_at(member);
  if (names == nullptr) return false;
  for (const Value& name : *names) {
    if (name.is_string() && name.as_string() == method) return true;
  }
  return false;
}

void answer(const Value& scenario, const Value& message) {
  const Value* id = message.find("id");
  const std::string* method = message.string_at("method");
  if (id == nullptr || method == nullptr) return;  // a notification
  if (const Value* delays = scenario.object_at("delay_ms")) {
    if (const auto ms = delays->int_at(*method)) std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
  }
  if (const Array* file = scenario.array_at("write_file"); file != nullptr && *method == "config/read") {
    std::ofstream out((*file).at(0).as_string(), std::ios::binary | std::ios::trunc);
    out << (*file).at(1).as_string();
  }
  if (const Value* before = scenario.object_at("before")) {
    if (const Array* extra = before->array_at(*method)) {
      for (const Value& text : *extra) {
        if (text.is_string()) put(text.as_string() + "\n");
      }
    }
  }
  Object reply;
  reply.set("id", *id);
  if (listed(scenario, "omit_result", *method)) {
    Object error;
    error.set("code", -32601);
    error.set("message", "not here");
    reply.set("error", Value(std::move(error)));
  } else {
    const Value* results = scenario.object_at("results");
    const Value* given = results != nullptr ? results->find(*method) : nullptr;
    const Value* params = message.find("params");
    reply.set("result", given != nullptr ? *given : default_result(scenario, *method, params ? *params : Value()));
  }
  put(base::json::dump(Value(std::move(reply)), {.ensure_ascii = false}) + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  const Value scenario = load_scenario(argv[0]);
  const std::string* mode = scenario.string_at("mode");
  if (mode != nullptr && *mode == "exit") return 0;

  Object record;
  Array args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  record.set("argv", Value(std::move(args)));
  record.set("cwd", std::filesystem::current_path().string());
  Object env;
  for (const char* name : {"CODEX_HOME", "TALVONIX_CHAT", "CODEX_THREAD_ID", "CLAUDE_CODE_SESSION_ID", "PATH"}) {
    const char* value = std::getenv(name);
    env.set(name, value != nullptr ? Value(value) : Value());
  }
  record.set("env", Value(std::move(env)));
  record.set("lines", Value::array());
  record.set("pid", static_cast<std::int64_t>(::getpid()));
  record.set("grandchild", Value());
  if (const Value* wanted = scenario.find("grandchild"); wanted != nullptr && wanted->is_bool() && wanted->as_bool()) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      for (int i = 0; i < 60; ++i) ::sleep(1);
      ::_exit(0);
    }
    record.set("grandchild", static_cast<std::int64_t>(pid));
  }
  g_record = Value(std::move(record));
  save_record(scenario);

  std::int64_t flood = scenario.int_at("flood_bytes").value_or(0);
  const bool is_silent = mode != nullptr && *mode == "silent";
  std::string line;
  while (std::getline(std::cin, line)) {
    g_record.find("lines")->push_back(line);
    save_record(scenario);
    if (is_silent) continue;
    while (flood > 0) {
      const std::string chunk = "{\"method\": \"noise\", \"params\": \"" + std::string(4000, 'x') + "\"}\n";
      put(chunk);
      flood -= static_cast<std::int64_t>(chunk.size());
    }
    answer(scenario, base::json::parse(line));
  }
  if (is_silent) {
    for (;;) ::pause();
  }
  return 0;
}
