#include "core/connect/connections_retention.hpp"

#include "core/connect/connections_record.hpp"
#include "core/connect/install_texts.hpp"
#include "platform/files.hpp"

namespace core::connect::connections {
namespace {

using base::json::Object;
using base::json::Value;

// The value of the key as a number, none when absent.
std::optional<double> days_in(const Value& data) {
  const Value* days = data.find(RETENTION);
  if (days == nullptr) return std::nullopt;
  return days->is_number() ? std::optional<double>(days->as_number()) : std::nullopt;
}

bool same_days(const Value& before, const Value& after) {
  const Value* a = before.find(RETENTION);
  const Value* b = after.find(RETENTION);
  if (a == nullptr || b == nullptr) return a == b;
  if (a->is_number() && b->is_number()) return a->as_number() == b->as_number();
  return *a == *b;
}

std::string resolved(const std::string& path) { return platform::resolve_path(path).string(); }

// The receipt of the record, none when there is none.
std::optional<Value> receipt(const std::string& home) {
  const connect::ReadFile file = read(home);
  const Value* retention = file.document.find("retention");
  if (retention == nullptr || retention->is_null()) return std::nullopt;
  return *retention;
}

}  // namespace

Value extend(const Value& data, std::string_view assistant, const std::string& path) {
  if (assistant != "claude") return data;
  if (const Value* days = data.find(RETENTION); days != nullptr && !valid_days(*days)) {
    throw connect::InstallError("shape", {path, std::string(RETENTION), "a whole number of days, at least 1"});
  }
  if (days_in(data).value_or(ASSUMED_DAYS) >= DAYS) return data;
  Value raised = data;
  raised.as_object().set(std::string(RETENTION), DAYS);
  return raised;
}

void remember(const std::string& home, const std::string& path, const Value& before, const Value& after) {
  if (same_days(before, after)) return;
  const connect::ReadFile file = read(home);
  // Every caller connects an installation whose record it has just read or written; a record
  // that is gone was removed by an uninstall meanwhile. A record holding only the receipt
  // would make the next install and uninstall refuse it as malformed.
  if (!file.raw) throw connect::InstallError("changed", {state_path(home)});
  Value record = file.document;
  Object receipt;
  receipt.set("path", resolved(path));
  const Value* old = before.find(RETENTION);
  receipt.set("present", old != nullptr);
  receipt.set("value", old != nullptr ? *old : Value());
  record.as_object().set("retention", Value(std::move(receipt)));
  write(home, file.raw, record);
}

Value restore(const std::string& home, const std::string& path, const Value& data) {
  const std::optional<Value> kept = receipt(home);
  if (!kept) return data;
  const std::string* kept_path = kept->string_at("path");
  if (kept_path == nullptr || *kept_path != resolved(path)) return data;
  if (days_in(data) != std::optional<double>(DAYS)) return data;
  Value restored = data;
  if (const Value* present = kept->find("present"); present != nullptr && present->is_bool() && present->as_bool()) {
    restored.as_object().set(std::string(RETENTION), *kept->find("value"));
  } else {
    restored.as_object().erase(RETENTION);
  }
  return restored;
}

std::optional<std::string> receipt_elsewhere(const std::string& home, const std::string& path) {
  const std::optional<Value> kept = receipt(home);
  if (!kept) return std::nullopt;
  const std::string* kept_path = kept->string_at("path");
  if (kept_path == nullptr || *kept_path == resolved(path)) return std::nullopt;
  return *kept_path;
}

}  // namespace core::connect::connections
