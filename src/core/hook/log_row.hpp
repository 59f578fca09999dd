// core/hook/log_row.hpp
//
// The hint log row of one call while the call fills it: a JSON object shared by the hook
// entry, the answer, the pipeline and the archive step, which the hook's late path may copy
// from its timer thread at any moment. Every change and every copy takes the row's lock, so the
// copy is always one whole state of the row. What the keys mean, and writing the row to the
// log, are the callers' and core/hook/hint_log.hpp's.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace core::hook {

class LogRow {
 public:
  LogRow() = default;
  LogRow(const LogRow&) = delete;
  LogRow& operator=(const LogRow&) = delete;

  // Stores `value` under `key`; a key already present keeps its place.
  void set(std::string key, base::json::Value value);
  // Removes `key`; gives whether it was there.
  bool erase(std::string_view key);
  // A copy of the value under `key`, null when absent.
  base::json::Value get(std::string_view key) const;
  bool has(std::string_view key) const;
  // The text under `key`, or "" when it is absent or not a text.
  std::string text(std::string_view key) const;
  // A copy of the whole row, a JSON object.
  base::json::Value copy() const;

  // Runs `change` on the row object itself under the lock, for edits inside a member.
  template <class F>
  auto edit(F&& change) {
    std::lock_guard lock(m_mutex);
    return change(m_row);
  }

 private:
  mutable std::mutex m_mutex;
  base::json::Value m_row = base::json::Value::object();
};

}  // namespace core::hook
