#include "batch/encode_batch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>

#include "batch/safe_split.h"
#include "parallel/interruption.h"
#include "parallel/pool.h"

namespace quorvel {

std::vector<std::string_view> guard_tokens(const Tokenizer& tokenizer) {
  std::vector<std::string_view> guards;
  for (const auto& [bytes, id] : tokenizer.added_tokens()) {
    if (bytes.find(' ') != std::string::npos) guards.push_back(bytes);
  }
  return guards;
}

namespace {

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

// A run of chunks [front, back) that its lane takes from the front and helpers from the
// back, both ends in one atomic word.
class ChunkRun {
 public:
  void reset(std::size_t front, std::size_t back) {
    bounds_.store(pack(front, back), std::memory_order_relaxed);
  }
  bool take_front(std::size_t& chunk) { return take(chunk, true); }
  bool take_back(std::size_t& chunk) { return take(chunk, false); }

 private:
  static std::uint64_t pack(std::uint64_t front, std::uint64_t back) { return front | back << 32; }

  bool take(std::size_t& chunk, bool from_front) {
    std::uint64_t bounds = bounds_.load(std::memory_order_relaxed);
    for (;;) {
      const std::uint64_t front = bounds & 0xFFFFFFFF;
      const std::uint64_t back = bounds >> 32;
      if (front >= back) return false;
      const std::uint64_t taken = from_front ? pack(front + 1, back) : pack(front, back - 1);
      if (bounds_.compare_exchange_weak(bounds, taken, std::memory_order_relaxed)) {
        chunk = static_cast<std::size_t>(from_front ? front : back - 1);
        return true;
      }
    }
  }

  std::atomic<std::uint64_t> bounds_{0};
};

template <class Ids>
void encode_document_into(Tokenizer& tokenizer, std::string_view doc, Ids& out) {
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

}  // namespace

void encode_document(Tokenizer& tokenizer, std::string_view doc, std::vector<TokenId>& out) {
  encode_document_into(tokenizer, doc, out);
}

void encode_document(Tokenizer& tokenizer, std::string_view doc, TokenBuffer& out) {
  encode_document_into(tokenizer, doc, out);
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
  // A chunk holds a document or 128 KiB at least, so no batch comes near this.
  if (count > 0xFFFFFFFF) throw std::length_error("more than 2^32 chunks");
  std::vector<ChunkTokens> results(count);
  const std::size_t lanes = std::min(count, static_cast<std::size_t>(pool_size()));
  if (lanes == 0) return results;
  // Lane k's run is [k * count / lanes, (k + 1) * count / lanes). Chunks are sized so that
  // there are about sixteen per thread, so a lane that finishes early still finds work in
  // the others' runs; it takes theirs from the back, so that the chunks a lane helps with
  // are much the same from one call to the next.
  std::vector<ChunkRun> runs(lanes);
  for (std::size_t k = 0; k < lanes; ++k) runs[k].reset(k * count / lanes, (k + 1) * count / lanes);
  std::atomic<bool> failed{false};
  parallel_for(lanes, [&](std::size_t lane) {
    const auto encode = [&](std::size_t c) {
      interruption_point();
      results[c] = encode_at(c, lane);
    };
    try {
      std::size_t c;
      while (!failed.load(std::memory_order_relaxed) && runs[lane].take_front(c)) encode(c);
      for (std::size_t step = 1; step < lanes; ++step) {
        ChunkRun& run = runs[(lane + step) % lanes];
        while (!failed.load(std::memory_order_relaxed) && run.take_back(c)) encode(c);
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
