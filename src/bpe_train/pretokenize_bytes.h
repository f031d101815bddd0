// Counting the r50k pretokens of one byte buffer on every thread of the pool.
//
// The buffer holds documents separated by `separator` (the separator belongs to no
// document, empty pieces are no documents; an empty separator makes the buffer one
// document). Pretokens never span two documents. The result equals one sequential pass.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "bpe_train/pretoken_counts.h"

namespace quorvel {

// Counts every pretoken of every document of `bytes`. Keys point into `bytes`, which must
// outlive the result. Prints "Using {T} threads for pretokenization" before and
// "Pretokenization took {duration}" after, on standard error. Allocates the map; fails only
// by being interrupted (Interrupted, from the counting of each document).
PretokenCounts pretokenize_par_bytes(std::string_view bytes, std::string_view separator);

// Counts every pretoken of each of `documents` (already separate: no separator), spread
// over the pool. Keys point into the documents, which must outlive the result. Prints
// nothing, as it serves one batch of a longer read as well as a whole corpus.
PretokenCounts pretokenize_par_documents(std::span<const std::string_view> documents);

// Where the buffer is cut into at most `parts` work ranges: ascending offsets from 0 to
// bytes.size(), every inner cut just after the first separator occurrence at or after
// i * (size / parts) among those one pass from the start matches, so no document is split
// and the documents are those of the whole buffer. A single range [0, size) when the separator
// is empty, the buffer is empty or `parts` is 1.
std::vector<std::size_t> separator_cuts(std::string_view bytes, std::string_view separator,
                                        std::size_t parts);

}  // namespace quorvel
