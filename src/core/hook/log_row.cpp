/*
 * Each method locks for one operation alone, so another thread can change the row between a has()
 * and a set(); edit() covers such a sequence, but its callback must not call these methods, since
 * the mutex is not recursive.
 */
#include "core/hook/log_row.hpp"

#include <utility>

namespace core::hook {

void LogRow::set(std::string key, base::json::Value value) {
  std::lock_guard lock(m_mutex);
  m_row.set(std::move(key), std::move(value));
}

bool LogRow::erase(std::string_view key) {
  std::lock_guard lock(m_mutex);
  return m_row.as_object().erase(key);
}

base::json::Value LogRow::get(std::string_view key) const {
  std::lock_guard lock(m_mutex);
  const base::json::Value* value = m_row.find(key);
  // Copied while the lock is held, since `value` points into the row.
  return value ? *value : base::json::Value();
}

bool LogRow::has(std::string_view key) const {
  std::lock_guard lock(m_mutex);
  return m_row.find(key) != nullptr;
}

std::string LogRow::text(std::string_view key) const {
  std::lock_guard lock(m_mutex);
  return base::json::string_or_empty(m_row, key);
}

base::json::Value LogRow::copy() const {
  std::lock_guard lock(m_mutex);
  return m_row;
}

}  // namespace core::hook
