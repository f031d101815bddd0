// Tokenizer: the byte-level BPE engine.
//
// Holds the vocabulary in both directions, the pair merge table (merged id = priority),
// the optional byte remapping, the added tokens with their matcher, the splitting scheme,
// optional NFC normalization, and a pretoken cache that never evicts.
//
// One instance encodes on one thread at a time (encoding mutates the cache and work
// buffers). Parallel work uses `fork()`: an independent instance that shares the
// immutable tables and starts with an empty cache.
//
//   Result<Tokenizer> t = Tokenizer::from_ranks(std::move(token_bytes));
//   t->add_special_token("<|endoftext|>", n);
//   std::vector<TokenId> ids;
//   t->encode_with_added_tokens(text, ids);   // appends ids
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/token.h"
#include "pretokenize/kind.h"

namespace quorvel {

struct MergeEntry {
  TokenId left;
  TokenId right;
  TokenId merged;
};

class Tokenizer {
 public:
  // Builds from token byte strings in rank order (position = id). Fails only with the
  // byte-remapping error. The result splits with r50k, has NFC off and no added tokens.
  static Result<Tokenizer> from_ranks(std::vector<std::string> ranks);

  // Appends the ids of `text` (any bytes, UTF-8 or not) to `out`. Added tokens are cut
  // out first; every piece between them is normalized (if enabled), pretokenized and
  // merged, through the cache. Never fails.
  void encode_with_added_tokens(std::string_view text, std::vector<TokenId>& out);

  // An independent tokenizer that encodes identically, with an empty cache.
  Tokenizer fork() const;

  // Every merge rule in ascending merged id.
  std::vector<MergeEntry> merge_entries() const;

  // One greater than the largest id, added tokens and placeholders included.
  std::size_t vocab_size() const;
  // The bytes of `id` (empty for a placeholder). Requires id < vocab_size().
  std::string_view token_bytes(TokenId id) const;
  // Appends the bytes of `ids` to `out`; fails (appending nothing) on an id at or
  // above vocab_size().
  Status decode(std::span<const TokenId> ids, std::string& out) const;

  // "Tokenizer { vocab_size: N, merges_count: M, byte_remapping: true|false }"
  std::string debug_string() const;

  // Building (before the tokenizer is shared or forked).
  void add_special_token(std::string bytes, TokenId id);
  void set_added_tokens(std::vector<std::pair<std::string, TokenId>> tokens);

  // ... further builder entry points for tokenizer.json loading come with that loader.

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

 private:
  // Implementation-defined; see tokenizer.cc.
};

}  // namespace quorvel
