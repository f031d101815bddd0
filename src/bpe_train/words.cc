/*
 * Gives each distinct adjacent pair a dense id and keeps a sorted list of word indices per id. The
 * key map, the pair list and the word lists grow together, so one id indexes both vectors.
 * index_pairs fills a table in one pass over the words, while count_pairs sums occurrences without
 * touching any table.
 */
#include "bpe_train/words.h"

#include <algorithm>
#include <iterator>

namespace quorvel {

std::uint32_t PairTable::id_of(TokenPair pair) {
  const auto next_id = static_cast<std::uint32_t>(pairs_.size());
  const auto [it, added] = ids_.try_emplace(pair_key(pair), next_id);
  if (added) {
    pairs_.push_back(pair);
    words_.emplace_back();
  }
  return it->second;
}

// The pointer aims into the hash map, so an id_of call that inserts may invalidate it.
const std::uint32_t* PairTable::find(TokenPair pair) const {
  const auto it = ids_.find(pair_key(pair));
  return it == ids_.end() ? nullptr : &it->second;
}

void PairTable::add_words(std::uint32_t id, std::span<const std::uint32_t> ascending) {
  std::vector<std::uint32_t>& set = words_[id];
  // Indices that all lie past the last one are appended; otherwise a union drops repeats: {0, 2}
  // with {1, 2} gives {0, 1, 2}.
  if (set.empty() || ascending.empty() || ascending.front() > set.back()) {
    set.insert(set.end(), ascending.begin(), ascending.end());
    return;
  }
  std::vector<std::uint32_t> merged;
  merged.reserve(set.size() + ascending.size());
  std::set_union(set.begin(), set.end(), ascending.begin(), ascending.end(),
                 std::back_inserter(merged));
  set = std::move(merged);
}

PairTable index_pairs(const Words& words) {
  PairTable table;
  for (std::uint32_t w = 0; w < words.size(); ++w) {
    const std::span<const TokenId> s = words.symbols_of(w);
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
      const std::uint32_t id = table.id_of({s[i], s[i + 1]});
      // Taken after id_of, which may reallocate words_.
      const std::vector<std::uint32_t>& set = table.words(id);
      // Indices arrive in ascending order, so only the last one can repeat.
      if (set.empty() || set.back() != w) table.add_words(id, std::span(&w, 1));
    }
  }
  return table;
}

absl::flat_hash_map<PairKey, std::int64_t> count_pairs(const Words& words) {
  absl::flat_hash_map<PairKey, std::int64_t> counts;
  for (std::uint32_t w = 0; w < words.size(); ++w) {
    const std::span<const TokenId> s = words.symbols_of(w);
    const auto c = static_cast<std::int64_t>(words.count[w]);
    // A word "aaa" with count 2 adds 4 to (a, a).
    for (std::size_t i = 0; i + 1 < s.size(); ++i) counts[pair_key({s[i], s[i + 1]})] += c;
  }
  return counts;
}

}  // namespace quorvel
