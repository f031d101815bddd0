#include "bpe_train/update_words.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include <absl/hash/hash.h>

#include "parallel/mutex.h"
#include "parallel/pool.h"

namespace quorvel {
namespace {

// What the words of one task (or of the whole merge) do to the pair counts: the summed
// change per pair, and every (pair, word) where a pair gained. Gains are kept as a flat
// list rather than a set per pair, which spares one allocation per new pair.
struct Deltas {
  absl::flat_hash_map<PairKey, std::int64_t> change;
  std::vector<std::pair<PairKey, std::uint32_t>> gained;

  void record(TokenPair pair, std::int64_t delta, std::uint32_t word) {
    const PairKey key = pair_key(pair);
    change[key] += delta;
    if (delta > 0) gained.emplace_back(key, word);
  }
};

void merge_word(Words& words, std::uint32_t word, TokenPair merged, TokenId new_id,
                Deltas& deltas) {
  const std::uint32_t n = words.length[word];
  if (n < 2) return;
  TokenId* s = words.symbols.data() + words.start[word];
  const auto c = static_cast<std::int64_t>(words.count[word]);
  // Rewritten in place: `kept` symbols are final, the rest from `i` on are still original.
  std::uint32_t kept = 0;
  std::uint32_t i = 0;
  while (i < n) {
    if (i + 1 < n && s[i] == merged.left && s[i + 1] == merged.right) {
      if (kept > 0) {
        deltas.record({s[kept - 1], merged.left}, -c, word);
        deltas.record({s[kept - 1], new_id}, c, word);
      }
      if (i + 2 < n) {
        deltas.record({merged.right, s[i + 2]}, -c, word);
        deltas.record({new_id, s[i + 2]}, c, word);
      }
      s[kept++] = new_id;
      i += 2;
    } else {
      s[kept++] = s[i++];
    }
  }
  words.length[word] = kept;
}

// A concurrent map of deltas whose entries are locked per shard: tasks first sum their
// own words' changes privately, then fold them in here, taking each shard's lock once.
class ShardedDeltas {
 public:
  void add(Deltas&& local) {
    std::array<std::vector<std::pair<PairKey, std::int64_t>>, kShards> by_shard;
    for (const auto& [key, change] : local.change) {
      by_shard[shard_of(key)].emplace_back(key, change);
    }
    for (std::size_t i = 0; i < kShards; ++i) {
      if (by_shard[i].empty()) continue;
      MutexLock lock(shards_[i].mutex);
      for (const auto& [key, change] : by_shard[i]) shards_[i].change[key] += change;
    }
    MutexLock lock(gained_mutex_);
    gained_.insert(gained_.end(), local.gained.begin(), local.gained.end());
  }

  // Called once the tasks that add have ended, so it takes no lock.
  Deltas take_all() ABSL_NO_THREAD_SAFETY_ANALYSIS {
    Deltas all{std::move(shards_[0].change), std::move(gained_)};
    for (std::size_t i = 1; i < kShards; ++i) {
      all.change.insert(shards_[i].change.begin(), shards_[i].change.end());
    }
    return all;
  }

 private:
  // A fold meets a lock held by another task with a chance of about (tasks folding at once)
  // / kShards per shard it touches. Measured: train_bpe to 20,000 ids on the counts of the
  // shared corpora's .jsonl files (24 MB, concatenated; a harness timing train_bpe after
  // pretokenize_file_source), 2 threads, best of 3 passes in each of 3 rounds that take
  // turns, machine load 5-6 on its 2 cores: 0.87 s at 16 shards, 0.90 s at 64, 0.97 s at
  // 256, all within the rounds' spread (0.87-1.43 s for 64): locking costs nothing
  // measurable here, and 64 keeps the chance small up to dozens of threads.
  static constexpr std::size_t kShards = 64;
  static std::size_t shard_of(PairKey key) { return absl::Hash<PairKey>{}(key) % kShards; }

  struct Shard {
    Mutex mutex;
    absl::flat_hash_map<PairKey, std::int64_t> change ABSL_GUARDED_BY(mutex);
  };
  std::array<Shard, kShards> shards_;
  Mutex gained_mutex_;
  std::vector<std::pair<PairKey, std::uint32_t>> gained_ ABSL_GUARDED_BY(gained_mutex_);
};

// Merging a word takes a fraction of a microsecond, so a task needs this many words to
// outweigh handing it to another thread (most merges touch fewer and run on the caller).
constexpr std::size_t kMinWordsPerTask = 1024;

Deltas merge_words(Words& words, std::span<const std::uint32_t> targets, TokenPair merged,
                   TokenId new_id) {
  const auto threads = static_cast<std::size_t>(pool_size());
  const std::size_t chunk =
      std::max(kMinWordsPerTask, (targets.size() + threads - 1) / threads);
  const std::size_t tasks = (targets.size() + chunk - 1) / chunk;
  if (tasks <= 1) {
    Deltas deltas;
    for (std::uint32_t word : targets) merge_word(words, word, merged, new_id, deltas);
    return deltas;
  }
  ShardedDeltas shared;
  parallel_for(tasks, [&](std::size_t task) {
    const std::span<const std::uint32_t> mine =
        targets.subspan(task * chunk, std::min(chunk, targets.size() - task * chunk));
    Deltas local;
    for (std::uint32_t word : mine) merge_word(words, word, merged, new_id, local);
    shared.add(std::move(local));
  });
  return shared.take_all();
}

}  // namespace

std::vector<PairChange> update_words(Words& words, PairTable& pairs, TokenPair merged,
                                     TokenId new_id) {
  std::vector<PairChange> changes;
  const std::uint32_t* merged_id = pairs.find(merged);
  if (merged_id == nullptr) return changes;
  Deltas deltas = merge_words(words, pairs.words(*merged_id), merged, new_id);

  // Grouped by pair, words ascending and each once (a word may gain a pair twice).
  std::sort(deltas.gained.begin(), deltas.gained.end());
  deltas.gained.erase(std::unique(deltas.gained.begin(), deltas.gained.end()), deltas.gained.end());
  std::vector<std::uint32_t> gained_words;
  for (std::size_t begin = 0, end; begin < deltas.gained.size(); begin = end) {
    const PairKey key = deltas.gained[begin].first;
    gained_words.clear();
    for (end = begin; end < deltas.gained.size() && deltas.gained[end].first == key; ++end) {
      gained_words.push_back(deltas.gained[end].second);
    }
    pairs.add_words(pairs.id_of(pair_of(key)), gained_words);
  }

  changes.reserve(deltas.change.size());
  for (const auto& [key, change] : deltas.change) {
    changes.push_back({pairs.id_of(pair_of(key)), change});
  }
  return changes;
}

}  // namespace quorvel
