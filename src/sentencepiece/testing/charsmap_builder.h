// For tests and fuzz seeds: builds precompiled character maps in SentencePiece's binary
// layout from a list of (key, replacement) pairs, so tests can state a map as a table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing_support {

// The trie units and replacement block of a map with these entries (keys non-empty, no NUL).
struct CharsmapParts {
  std::vector<std::uint32_t> units;
  std::string replacements;
};

inline CharsmapParts build_charsmap_parts(const std::vector<std::pair<std::string, std::string>>& entries) {
  struct Node {
    std::map<unsigned char, int> children;
    int value = -1;  // offset into the replacement block
  };
  std::vector<Node> nodes(1);
  CharsmapParts parts;
  for (const auto& [key, replacement] : entries) {
    int node = 0;
    for (const char c : key) {
      const auto byte = static_cast<unsigned char>(c);
      auto it = nodes[node].children.find(byte);
      if (it == nodes[node].children.end()) {
        nodes.emplace_back();
        it = nodes[node].children.emplace(byte, static_cast<int>(nodes.size()) - 1).first;
      }
      node = it->second;
    }
    nodes[node].value = static_cast<int>(parts.replacements.size());
    parts.replacements += replacement;
    parts.replacements += '\0';
  }

  // Node i sits at index position[i]; its children at base ^ label, its value at base.
  std::vector<bool> used;
  auto free_at = [&](std::size_t index) { return index >= used.size() || !used[index]; };
  auto take = [&](std::size_t index) {
    if (index >= used.size()) {
      used.resize(index + 1, false);
      parts.units.resize(index + 1, 0);
    }
    used[index] = true;
  };
  std::vector<std::size_t> position(nodes.size(), 0);
  take(0);
  std::vector<int> queue = {0};
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const int node = queue[q];
    std::size_t base = 1;
    for (;; ++base) {
      bool fits = nodes[node].value < 0 || free_at(base);
      for (const auto& [label, child] : nodes[node].children) fits = fits && free_at(base ^ label);
      if (fits) break;
    }
    const std::uint32_t offset = static_cast<std::uint32_t>(position[node] ^ base);
    parts.units[position[node]] |= offset << 10;
    if (nodes[node].value >= 0) {
      parts.units[position[node]] |= 1u << 8;
      take(base);
      parts.units[base] = static_cast<std::uint32_t>(nodes[node].value) | 1u << 31;
    }
    for (const auto& [label, child] : nodes[node].children) {
      take(base ^ label);
      position[child] = base ^ label;
      parts.units[base ^ label] = label;
      queue.push_back(child);
    }
  }
  return parts;
}

// The whole binary map: trie size, units (little-endian), replacement block.
inline std::string build_charsmap(const std::vector<std::pair<std::string, std::string>>& entries) {
  const CharsmapParts parts = build_charsmap_parts(entries);
  std::string bytes;
  auto put = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i) & 0xFF);
  };
  put(static_cast<std::uint32_t>(parts.units.size() * 4));
  for (const std::uint32_t unit : parts.units) put(unit);
  return bytes + parts.replacements;
}

}  // namespace quorvel::testing_support
