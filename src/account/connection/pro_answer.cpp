// account/connection/pro_answer.cpp
#include "account/connection/pro_answer.hpp"

#include "account/connection/pro_errors.hpp"
#include "account/connection/pro_files.hpp"
#include "account/connection/pro_session.hpp"
#include "platform/clock.hpp"

namespace account::connection::pro {

namespace {

// Dereferences without a check, so `st` must have passed state_ok, which proves that `device` is
// there and is an object.
const base::json::Value& device_of(const base::json::Value& st) { return *st.as_object().find("device"); }

// A missing member and a parent that is no object both give null, so callers need one test.
const base::json::Value* member(const base::json::Value& object, std::string_view name) {
  return object.is_object() ? object.as_object().find(name) : nullptr;
}

}  // namespace

std::string letter_line(const core::config::Config& cfg, const base::json::Value& device) {
  const auto* replaces = member(device, "replaces");
  const auto name = replaces ? _named(*replaces) : std::nullopt;
  if (!name) return say(cfg, "letter_sent");
  const std::string text = say(cfg, "letter_sent_named");
  // The text must hold "%s". Only its first one is replaced, by plain cutting: "For %s." with
  // "Desk" gives "For Desk.", and a percent sign inside the name stays as it is.
  const auto at = text.find("%s");
  return text.substr(0, at) + *name + text.substr(at + 2);
}

std::string connection(const base::json::Value& st) {
  const auto& device = device_of(st);
  // The writer flag wins: a replacement still named beside it is ignored.
  if (member(device, "is_writer")->as_bool()) return "connected";
  const auto* replacement = member(device, "replacement");
  if (replacement && replacement->is_string()) {
    if (replacement->as_string() == "letter-sent") return "letter_sent";
    if (replacement->as_string() == "letter-stale") return "letter_stale";
  }
  // Reached when the replacement is missing, null or another text.
  return "device_confirmation_required";
}

base::json::Object answer(const core::config::Config& cfg, std::string_view server, const base::json::Value& st,
                          const std::optional<std::string>& word, const std::optional<std::string>& handoff) {
  // An empty `word` counts as none given.
  const std::string chosen = word && !word->empty() ? *word : connection(st);
  base::json::Value message;
  if (chosen == "letter_sent") {
    message = base::json::Value(letter_line(cfg, device_of(st)));
  } else if (english_text(chosen)) {
    // A word without an English text leaves `message` at its default value, but the member is
    // still set below.
    message = base::json::Value(say(cfg, chosen));
  }
  base::json::Object device;
  // Copies just this flag, so the server's other device members do not reach the answer.
  device.set("is_writer", *member(device_of(st), "is_writer"));
  base::json::Object out;
  out.set("connection", base::json::Value(chosen));
  out.set("device", base::json::Value(std::move(device)));
  out.set("message", std::move(message));
  out.set("server", base::json::Value(std::string(server)));
  if (handoff) out.set("account_key", base::json::Value(*handoff));
  if (chosen == "connected") {
    base::json::Object actions;
    actions.set("maps", base::json::Value(std::string(server) + "/maps"));
    actions.set("manage", base::json::Value(std::string(server) + "/pro/manage"));
    out.set("actions", base::json::Value(std::move(actions)));
  }
  out.set("secret_store", base::json::Value(SECRET_STORE));
  base::json::Object kept;
  kept.set("checked_at", base::json::Value(platform::wall_seconds()));
  // Stores a copy, because `out` is still to be returned. If the write throws, the caller gets no
  // answer.
  kept.set("answer", base::json::Value(out));
  _write(cfg, "last_status.json", base::json::Value(std::move(kept)));
  return out;
}

}  // namespace account::connection::pro
