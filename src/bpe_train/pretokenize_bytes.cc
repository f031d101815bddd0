/*
 * Counts pretokens in parallel, either over one buffer cut at separators or over a list of
 * documents. Both ways split the input into ranges, let each task fill a map of its own so that no
 * locking is needed, and then merge the maps pairwise.
 */
#include "bpe_train/pretokenize_bytes.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "bpe_train/console.h"
#include "input/byte_search.h"
#include "input/document_iter.h"
#include "parallel/pool.h"

namespace quorvel {

std::vector<std::size_t> separator_cuts(std::string_view bytes, std::string_view separator,
                                        std::size_t parts) {
  std::vector<std::size_t> cuts{0};
  const std::size_t n = bytes.size();
  if (!separator.empty() && n > 0 && parts > 1) {
    const std::size_t step = n / parts;
    std::size_t synced = 0;
    for (std::size_t i = 1; i < parts; ++i) {
      const std::size_t from = i * step;
      if (n - from < separator.size()) break;
      // Only occurrences a pass from the start matches, so that a separator overlapping
      // itself splits documents as one pass over the whole buffer does.
      const std::size_t found = find_separator(bytes, separator, synced, from);
      if (found == std::string_view::npos) break;
      // The cut falls behind the separator, leaving it whole in the earlier range. One long
      // document can span several targets: with 12 bytes, 3 parts and a one-byte separator at 9,
      // the targets 4 and 8 both give cut 10, which is kept once, and the result is 0, 10, 12.
      const std::size_t cut = found + separator.size();
      if (cut != cuts.back()) cuts.push_back(cut);
    }
  }
  if (n != cuts.back()) cuts.push_back(n);
  return cuts;
}

PretokenCounts pretokenize_par_bytes(std::string_view bytes, std::string_view separator) {
  const auto start = std::chrono::steady_clock::now();
  const int threads = pool_size();
  print_stderr_line("Using " + std::to_string(threads) + " threads for pretokenization");

  const std::vector<std::size_t> cuts =
      separator_cuts(bytes, separator, static_cast<std::size_t>(threads));
  // The cuts hold at least the leading 0, so this cannot wrap; an empty buffer gives no ranges and
  // an empty result.
  std::vector<PretokenCounts> maps(cuts.size() - 1);
  parallel_for(maps.size(), [&](std::size_t i) {
    DocumentIter documents(bytes.substr(cuts[i], cuts[i + 1] - cuts[i]), separator);
    while (std::optional<std::string_view> document = documents.next()) {
      count_pretokens(*document, maps[i]);
    }
  });
  PretokenCounts counts = merge_counts_pairwise(maps);

  print_stderr_line("Pretokenization took " +
                    format_duration(std::chrono::steady_clock::now() - start));
  return counts;
}

PretokenCounts pretokenize_par_documents(std::span<const std::string_view> documents) {
  // A few ranges per thread, so that a range of long documents does not hold up the rest.
  const std::size_t ranges =
      std::min(documents.size(), static_cast<std::size_t>(pool_size()) * 4);
  std::vector<PretokenCounts> maps(ranges);
  parallel_for(ranges, [&](std::size_t i) {
    // Scaling the index spreads the remainder: 10 documents in 4 ranges split at 0, 2, 5, 7, 10.
    // There are never more ranges than documents, so none is empty.
    const std::size_t begin = documents.size() * i / ranges;
    const std::size_t end = documents.size() * (i + 1) / ranges;
    for (std::size_t d = begin; d < end; ++d) count_pretokens(documents[d], maps[i]);
  });
  return merge_counts_pairwise(maps);
}

}  // namespace quorvel
