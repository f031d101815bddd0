#include "batch/encode_batch.h"

#include <algorithm>
#include <atomic>

#include "batch/safe_split.h"
#include "parallel/interruption.h"
#include "parallel/pool.h"

namespace quorvel {
namespace {

// Added tokens containing a space: a cut there could split one of their occurrences.
std::vector<std::string_view> guard_tokens(const Tokenizer& tokenizer) {
  std::vector<std::string_view> guards;
  for (const auto& [bytes, id] : tokenizer.added_tokens()) {
    if (bytes.find(' ') != std::string::npos) guards.push_back(bytes);
  }
  return guards;
}

// Pieces of an interruptible encode: a few milliseconds of work each, large enough that
// cutting and the interruption points cost nothing measurable.
constexpr std::size_t kInterruptiblePieceBytes = 256 << 10;

struct ChunkEncoder {
  Tokenizer& fork;
  std::span<const std::string_view> docs;
  ChunkTokens& out;

  void operator()(const DocsChunk& chunk) {
    for (std::size_t i = chunk.first; i < chunk.end; ++i) encode_one(docs[i]);
  }
  void operator()(const FileRange& range) {
    for_each_document(range, [this](std::string_view doc) { encode_one(doc); });
  }
  void operator()(const PieceChunk& piece) {
    encode_one(piece.text);
    out.continues = !piece.first;
  }
  void encode_one(std::string_view doc) {
    const std::size_t before = out.tokens.size();
    encode_document(fork, doc, out.tokens);
    out.doc_lens.push_back(static_cast<std::int64_t>(out.tokens.size() - before));
  }
};

}  // namespace

void encode_document(Tokenizer& tokenizer, std::string_view doc, std::vector<TokenId>& out) {
  if (doc.size() <= 2 * kInterruptiblePieceBytes) {
    tokenizer.encode_with_added_tokens(doc, out);
    return;
  }
  for (const auto& [begin, end] :
       safe_split_ranges(doc, kInterruptiblePieceBytes, guard_tokens(tokenizer))) {
    interruption_point();
    tokenizer.encode_with_added_tokens(doc.substr(begin, end - begin), out);
  }
}

ChunkTokens encode_chunk(Tokenizer& fork, const EncodeChunk& chunk,
                         std::span<const std::string_view> docs) {
  ChunkTokens out;
  std::visit(ChunkEncoder{fork, docs, out}, chunk);
  return out;
}

std::vector<ChunkTokens> encode_each_chunk(
    std::size_t count,
    const std::function<ChunkTokens(std::size_t chunk, std::size_t lane)>& encode_at) {
  std::vector<ChunkTokens> results(count);
  const std::size_t lanes = std::min(count, static_cast<std::size_t>(pool_size()));
  if (lanes == 0) return results;
  // Lane k's run is [k * count / lanes, (k + 1) * count / lanes); next[k] is its first
  // chunk nobody has taken. Chunks are sized so that there are about sixteen per thread,
  // so a lane that finishes early still finds work in the others' runs.
  const auto run_end = [&](std::size_t k) { return (k + 1) * count / lanes; };
  std::vector<std::atomic<std::size_t>> next(lanes);
  for (std::size_t k = 0; k < lanes; ++k) next[k].store(k * count / lanes, std::memory_order_relaxed);
  std::atomic<bool> failed{false};
  parallel_for(lanes, [&](std::size_t lane) {
    try {
      for (std::size_t step = 0; step < lanes; ++step) {
        const std::size_t run = (lane + step) % lanes;
        for (std::size_t c = next[run].fetch_add(1, std::memory_order_relaxed); c < run_end(run);
             c = next[run].fetch_add(1, std::memory_order_relaxed)) {
          if (failed.load(std::memory_order_relaxed)) return;
          interruption_point();
          results[c] = encode_at(c, lane);
        }
      }
    } catch (...) {
      failed.store(true, std::memory_order_relaxed);  // the other lanes stop too
      throw;
    }
  });
  return results;
}

std::vector<ChunkTokens> encode_chunks_pooled(std::span<const EncodeChunk> chunks,
                                              std::span<const std::string_view> docs,
                                              const Tokenizer& main, WorkerPool& workers) {
  return encode_each_chunk(chunks.size(), [&](std::size_t c, std::size_t lane) {
    return workers.with_worker(
        main, [&](Tokenizer& fork) { return encode_chunk(fork, chunks[c], docs); }, lane);
  });
}

std::vector<ChunkTokens> encode_slices(const Tokenizer& main, WorkerPool& workers,
                                       std::span<const std::string_view> docs) {
  std::size_t total = 0;
  for (std::string_view doc : docs) total += doc.size();
  const std::size_t target = chunk_target(total, pool_size());
  const std::vector<EncodeChunk> plan = plan_chunks(docs, target, guard_tokens(main));
  return encode_chunks_pooled(plan, docs, main, workers);
}

Result<RaggedTokens> encode_slices_ragged(const Tokenizer& main, WorkerPool& workers,
                                          std::span<const std::string_view> docs) {
  return assemble_ragged(encode_slices(main, workers, docs));
}

}  // namespace quorvel
