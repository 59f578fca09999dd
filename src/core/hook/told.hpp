// core/hook/told.hpp
//
// What the hint already told in one chat, by word combination: the memory the hint keeps in
// its state file (core/hint/hint_state.hpp) and hands to the map component through the map
// door (core/hook/hint_features.hpp), so both read it from here. Reading and writing the file
// are the hint's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::hook {

// Word-set key -> the scopes under which that combination was told, each once, in the order
// first told. Entries stand in the order of their last telling, the most recent last, which is
// what the writer's cut keeps.
class Told {
 public:
  using Entry = std::pair<std::string, std::vector<std::string>>;

  // The scopes of `key`, nullptr when it was never told.
  const std::vector<std::string>* find(std::string_view key) const;
  // Takes `key` out where it stands and puts it last with `scopes`.
  void put(std::string key, std::vector<std::string> scopes);

  const std::vector<Entry>& items() const { return m_items; }
  std::size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }

 private:
  std::vector<Entry> m_items;
};

}  // namespace core::hook
