// Count maps: distinct pretoken bytes -> number of occurrences in a corpus.
//
// Counting a buffer keys its map by `Pretoken` views into that buffer (nothing is copied;
// the buffer must outlive the map). Counting files keys it by owned strings, because their
// documents come from decompressed streams, unescaped JSON values or mappings released
// file by file. Training accepts either.
//
//   PretokenCounts counts;
//   count_pretokens(document, counts);   // every r50k pretoken of `document`, +1 each
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "bpe/hash_mix.h"
#include "core/utf8.h"
#include "parallel/interruption.h"
#include "parallel/pool.h"
#include "pretokenize/fast/r50k.h"
#include "pretokenize/pretoken.h"

namespace quorvel {

// Hashes and compares pretoken bytes however they are held, so an owned-key map is
// probed with a view and a key is copied only when it is new. The engine's byte hash is
// several times faster on short keys than the standard library's, which Abseil would
// otherwise fall back to for std::string_view.
struct PretokenHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view bytes) const { return hash_bytes(bytes); }
};
struct PretokenEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

using PretokenCounts = absl::flat_hash_map<Pretoken, std::uint64_t, PretokenHash, PretokenEq>;
using OwnedPretokenCounts =
    absl::flat_hash_map<std::string, std::uint64_t, PretokenHash, PretokenEq>;

// Adds 1 to the count of every r50k pretoken of `document`, cut as encoding cuts it: the
// well-formed UTF-8 runs are pretokenized alone and each run of malformed bytes between
// them is one pretoken. With a view-keyed map the keys point into `document`. A document
// may be a whole corpus (a buffer without separators), so the count stops at an
// interruption point every few thousand pretokens (a few milliseconds).
template <class Counts>
void count_pretokens(std::string_view document, Counts& counts) {
  constexpr unsigned kPretokensBetweenChecks = 1 << 14;
  unsigned until_check = kPretokensBetweenChecks;
  const auto count_run = [&](std::string_view run) {
    FastR50kPretokenizer pretokens(run);
    std::string_view piece;
    while (pretokens.next(piece)) {
      ++counts[piece];
      if (--until_check == 0) {
        until_check = kPretokensBetweenChecks;
        interruption_point();
      }
    }
  };
  for_each_utf8_run(document, count_run, [&counts](std::string_view run) { ++counts[run]; });
}

// Adds every count of `from` into `into`, converting keys as needed (views become owned
// strings, never the reverse).
template <class Into, class From>
void add_counts(Into& into, const From& from) {
  for (const auto& [key, count] : from) into[std::string_view(key)] += count;
}

// The same for a map of the same kind that is no longer needed: the larger map absorbs
// the smaller one (a map merged into an empty one is simply taken over).
template <class Counts>
void add_counts(Counts& into, Counts&& from) {
  if (into.size() < from.size()) std::swap(into, from);
  for (const auto& [key, count] : from) into[key] += count;
}

// Merges the maps pairwise, in rounds of parallel merges on the pool, into one.
// The result equals adding them all up in any order; `maps` is left in a moved-from state.
template <class Counts>
Counts merge_counts_pairwise(std::vector<Counts>& maps) {
  if (maps.empty()) return Counts();
  for (std::size_t stride = 1; stride < maps.size(); stride *= 2) {
    const std::size_t pairs = (maps.size() + 2 * stride - 1) / (2 * stride);
    parallel_for(pairs, [&](std::size_t p) {
      const std::size_t left = 2 * stride * p;
      if (left + stride < maps.size()) add_counts(maps[left], std::move(maps[left + stride]));
    });
  }
  return std::move(maps.front());
}

}  // namespace quorvel
