// Encoding text with a SentencePieceBPE model.
//
// The model is immutable; everything that changes while encoding lives in an Encoder: the
// cache of merged units and the work buffers. Each thread (or Python object) owns its own.
// A text is encoded in four levels: raw added tokens cut it into sections; each section is
// normalized and cut again at normalized added tokens (or, on the raw path, read as it is
// with spaces standing for "▁"); each piece is cut into units at markers and safe
// punctuation; each unit is looked up in the cache or built from initial symbols and merged
// by rank. A whole text that came before may be answered at once (document_cache.h).
//
//   Encoder encoder;                       // its caches start empty
//   std::vector<TokenId> ids;
//   encode_raw_with(model, encoder, "Hello world", ids);
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "bpe/pretoken_cache.h"
#include "core/cache_budget.h"
#include "core/token.h"
#include "core/token_buffer.h"
#include "sentencepiece/document_cache.h"
#include "sentencepiece/model.h"
#include "sentencepiece/norm_ops.h"

namespace quorvel {

// The mutable state of encoding: the cache of merged units (a PretokenCache keyed by the
// unit's bytes, a prepended "▁" as a leading space), the cache of whole texts that came
// again, and reusable buffers. Not thread-safe; one per thread or per Python object.
class Encoder {
 public:
  // Number of distinct units and of whole texts cached (for tests).
  std::size_t cached_units() const { return cache.size(); }
  std::size_t cached_documents() const { return documents.size(); }

  // The memory both caches hold; together they stop growing at their budget.
  std::size_t cache_memory_bytes() const {
    return cache.memory_bytes() + documents.memory_bytes();
  }

  // Empties the caches and caps them at `bytes` from now on.
  void set_cache_budget(std::size_t bytes) {
    cache = make_cache(unit_budget(bytes));
    documents = DocumentCache(document_budget(bytes));
  }

  // Units without a space run long in Chinese and Japanese (a third of the units of
  // man_zh, half its bytes, are over 15 bytes, about 13,500 of them distinct), so the
  // first level of units of 32 bytes or more is larger than the byte-level tokenizer's:
  // 2^15 slots, 1 MiB (those of 16 to 31 bytes have the cache's own table).
  // (Moving to this cache with 2^15 long slots took man_zh, llama2, per document from 89-95
  // to 105-111 MB/s, man_ru from 88-105 to 104-113; a busy 2-core machine, CPU time.)
  static constexpr unsigned kLongUnitHotBits = 15;

  static PretokenCache make_cache(std::size_t budget_bytes) {
    return PretokenCache(budget_bytes, PretokenCache::kAddressableTokens, kLongUnitHotBits);
  }

  // Whole texts get a quarter of the budget, the units the rest. Texts are stored only when
  // they come again, so text read once leaves that quarter empty.
  static std::size_t document_budget(std::size_t bytes) { return bytes / 4; }
  static std::size_t unit_budget(std::size_t bytes) { return bytes - document_budget(bytes); }

  PretokenCache cache = make_cache(unit_budget(cache_budget_bytes()));
  DocumentCache documents{document_budget(cache_budget_bytes())};
  std::vector<TokenId> symbols;
  std::string key_buffer;
  NormBuffers norm_buffers;
  std::string metaspace_buffer;
};

// The state a Python object keeps for its single-document calls.
using EncodeState = Encoder;

// Encodes `text` (UTF-8) with added tokens, normalization and metaspace, appending the ids
// to `out` (from the encoder's cache of whole texts when `text` came before). Never fails;
// a character with no symbol at all contributes nothing. Bytes that are not UTF-8 are read
// as one-byte characters (never outside `text`).
void encode_raw_with(const SentencePieceBPE& model, Encoder& encoder, std::string_view text,
                     std::vector<TokenId>& out);
void encode_raw_with(const SentencePieceBPE& model, Encoder& encoder, std::string_view text,
                     TokenBuffer& out);

// Encodes `text` taken as already normalized: no added tokens, no normalization, no
// metaspace; appends the ids to `out`.
void encode_normalized_with(const SentencePieceBPE& model, Encoder& encoder,
                            std::string_view text, std::vector<TokenId>& out);
void encode_normalized_with(const SentencePieceBPE& model, Encoder& encoder,
                            std::string_view text, TokenBuffer& out);

}  // namespace quorvel
