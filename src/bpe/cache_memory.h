// The memory of the containers behind the engine's caches, so that a cache can refuse an
// entry that would take it past its cap (core/cache_budget.h) before it allocates.
//
//   if (hash_map_bytes(map) + hash_map_growth_bytes(map) > budget) return;  // full
#pragma once

#include <cstddef>

namespace quorvel {

// The bytes of an absl flat hash map's table of `capacity` slots: each slot and its
// control byte.
template <class Map>
std::size_t hash_map_bytes(std::size_t capacity) {
  return capacity * (sizeof(typename Map::value_type) + 1);
}

template <class Map>
std::size_t hash_map_bytes(const Map& map) {
  return hash_map_bytes<Map>(map.capacity());
}

// The bytes `map` adds when one more entry goes in: none below a load of 7/8 of its
// capacity, else those of the table of twice the capacity it moves to.
template <class Map>
std::size_t hash_map_growth_bytes(const Map& map) {
  const std::size_t capacity = map.capacity();
  if (map.size() + 1 <= capacity - capacity / 8) return 0;
  return hash_map_bytes<Map>(2 * capacity + 1) - hash_map_bytes<Map>(capacity);
}

}  // namespace quorvel
