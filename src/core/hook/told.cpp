/*
 * Looks keys up by a linear scan of one vector; a pointer from find() must not be used after a
 * put(), which may shift or reallocate the entries.
 */
#include "core/hook/told.hpp"

#include <algorithm>

namespace core::hook {

const std::vector<std::string>* Told::find(std::string_view key) const {
  for (const auto& [told_key, scopes] : m_items) {
    if (told_key == key) return &scopes;
  }
  return nullptr;
}

void Told::put(std::string key, std::vector<std::string> scopes) {
  const auto it = std::find_if(m_items.begin(), m_items.end(), [&](const Entry& e) { return e.first == key; });
  // Keeps keys unique: a, b, c becomes b, c, a when a is put again.
  if (it != m_items.end()) m_items.erase(it);
  m_items.emplace_back(std::move(key), std::move(scopes));
}

}  // namespace core::hook
