#include "bpe/merge.h"

#include <algorithm>
#include <functional>

namespace quorvel {
namespace {

// Up to this many symbols the merge runs on stack arrays with 8-bit links. Measured with
// every pretoken merged: `QUORVEL_CACHE_MB=0 encode_bench --repeat 3 --tokenizer gpt2
// man_zh man_ja code_python man_en man_ru` (bench/), built with 16, 32 and 64, 3 rounds
// that take turns, machine load 4-5 on its 2 cores; best MB/s: at 16 28.6 / 21.9 / 36.4 /
// 39.6 / 28.3, at 32 24.2 / 21.2 / 32.8 / 32.8 / 31.0, at 64 25.8 / 19.6 / 31.5 / 30.6 /
// 30.7, within the spread of the rounds (about 20%): the bound matters little, since most
// pretokens have far fewer symbols; past it the quadratic rescan would outgrow the heap.
constexpr std::size_t kShortMergeMax = 32;
constexpr std::uint8_t kNoLink8 = 0xFF;
constexpr std::uint32_t kNoLink = 0xFFFFFFFFu;

// What a table says about one adjacent pair: its priority (kNoToken when the pair has no
// entry) and the id it merges into.
struct PairMerge {
  std::uint32_t priority;
  TokenId merged;
};

struct PairTableLookup {
  // The merged id is the priority, so the short strategy need not store it separately.
  static constexpr bool kMergedIsPriority = true;
  const PairMergeTable& table;

  PairMerge operator()(TokenId left, TokenId right) const {
    const auto it = table.find(TokenPair{left, right});
    if (it == table.end()) return {kNoToken, kNoToken};
    return {it->second, it->second};
  }
};

struct RankedTableLookup {
  static constexpr bool kMergedIsPriority = false;
  const RankedMergeTable& table;

  PairMerge operator()(TokenId left, TokenId right) const {
    const auto it = table.find(ranked_merge_key(left, right));
    if (it == table.end()) return {kNoToken, kNoToken};
    return {it->second.rank, it->second.merged};
  }
};

// Rescans all pair priorities for every merge: at 32 symbols a linear scan of a stack
// array beats maintaining a queue, and nothing is allocated.
template <class Lookup>
void merge_short(const Lookup& lookup, std::vector<TokenId>& symbols) {
  const std::uint32_t n = static_cast<std::uint32_t>(symbols.size());
  TokenId* s = symbols.data();
  std::uint32_t priority[kShortMergeMax];
  [[maybe_unused]] TokenId merged[kShortMergeMax];
  std::uint8_t next[kShortMergeMax];
  std::uint8_t prev[kShortMergeMax];

  auto look_up_pair = [&](std::uint32_t left, std::uint32_t right) {
    const PairMerge found = lookup(s[left], s[right]);
    priority[left] = found.priority;
    if constexpr (!Lookup::kMergedIsPriority) merged[left] = found.merged;
  };

  for (std::uint32_t i = 0; i < n; ++i) {
    next[i] = static_cast<std::uint8_t>(i + 1);
    prev[i] = i == 0 ? kNoLink8 : static_cast<std::uint8_t>(i - 1);
  }
  for (std::uint32_t i = 0; i + 1 < n; ++i) look_up_pair(i, i + 1);
  priority[n - 1] = kNoToken;

  for (;;) {
    std::uint32_t best = kNoToken;
    std::uint32_t e = 0;
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
      if (priority[i] < best) {
        best = priority[i];
        e = i;
      }
    }
    if (best == kNoToken) break;

    const std::uint32_t f = next[e];
    if constexpr (Lookup::kMergedIsPriority) {
      s[e] = best;
    } else {
      s[e] = merged[e];
    }
    priority[f] = kNoToken;
    next[e] = next[f];
    if (next[e] < n) {
      prev[next[e]] = static_cast<std::uint8_t>(e);
      look_up_pair(e, next[e]);
    } else {
      priority[e] = kNoToken;
    }
    if (prev[e] != kNoLink8) look_up_pair(prev[e], e);
  }

  // A merge always removes the right member, so position 0 survives.
  std::uint32_t out = 0;
  for (std::uint32_t i = 0; i < n; i = next[i]) s[out++] = s[i];
  symbols.resize(out);
}

// Heap entries are merged-priority << 32 | position, so integer order is priority order
// with the leftmost position first on ties. Entries go stale when a neighbour merges;
// they are dropped when popped instead of being searched for and removed.
template <class Lookup>
void merge_long(const Lookup& lookup, std::vector<TokenId>& symbols, MergeScratch& scratch) {
  const std::uint32_t n = static_cast<std::uint32_t>(symbols.size());
  TokenId* s = symbols.data();
  std::vector<std::uint32_t>& next = scratch.next;
  std::vector<std::uint32_t>& prev = scratch.prev;
  std::vector<std::uint64_t>& heap = scratch.heap;
  next.resize(n);
  prev.resize(n);
  heap.clear();

  auto push_if_mergeable = [&](std::uint32_t left, std::uint32_t right) {
    const PairMerge found = lookup(s[left], s[right]);
    if (found.priority == kNoToken) return false;
    heap.push_back(static_cast<std::uint64_t>(found.priority) << 32 | left);
    return true;
  };

  for (std::uint32_t i = 0; i < n; ++i) {
    next[i] = i + 1 < n ? i + 1 : kNoLink;
    prev[i] = i == 0 ? kNoLink : i - 1;
  }
  for (std::uint32_t i = 0; i + 1 < n; ++i) push_if_mergeable(i, i + 1);
  std::make_heap(heap.begin(), heap.end(), std::greater<>());

  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<>());
    const std::uint64_t entry = heap.back();
    heap.pop_back();
    const std::uint32_t i = static_cast<std::uint32_t>(entry);
    const std::uint32_t j = next[i];
    if (j == kNoLink) continue;
    const PairMerge found = lookup(s[i], s[j]);
    if (found.priority != static_cast<std::uint32_t>(entry >> 32)) continue;

    s[i] = found.merged;
    next[i] = next[j];
    if (next[i] != kNoLink) prev[next[i]] = i;
    next[j] = kNoLink;
    prev[j] = kNoLink;

    if (prev[i] != kNoLink && push_if_mergeable(prev[i], i)) {
      std::push_heap(heap.begin(), heap.end(), std::greater<>());
    }
    if (next[i] != kNoLink && push_if_mergeable(i, next[i])) {
      std::push_heap(heap.begin(), heap.end(), std::greater<>());
    }
  }

  std::uint32_t out = 0;
  for (std::uint32_t i = 0; i != kNoLink; i = next[i]) s[out++] = s[i];
  symbols.resize(out);
}

template <class Lookup>
void merge(const Lookup& lookup, std::vector<TokenId>& symbols, MergeScratch& scratch) {
  if (symbols.size() < 2 || lookup.table.empty()) return;
  if (symbols.size() <= kShortMergeMax) {
    merge_short(lookup, symbols);
  } else {
    merge_long(lookup, symbols, scratch);
  }
}

}  // namespace

void bpe_merge_symbols_with_scratch(const PairMergeTable& merges, std::vector<TokenId>& symbols,
                                    MergeScratch& scratch) {
  merge(PairTableLookup{merges}, symbols, scratch);
}

void bpe_merge_symbols_ranked(const RankedMergeTable& merges, std::vector<TokenId>& symbols) {
  // Short sequences never touch the scratch, so it costs no allocation there.
  MergeScratch scratch;
  merge(RankedTableLookup{merges}, symbols, scratch);
}

void bpe_merge_symbols_ranked(const RankedMergeTable& merges, std::vector<TokenId>& symbols,
                              MergeScratch& scratch) {
  merge(RankedTableLookup{merges}, symbols, scratch);
}

}  // namespace quorvel
