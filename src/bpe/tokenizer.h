// Tokenizer: the byte-level BPE engine.
//
// Holds the vocabulary, the pair merge table (merged id = priority, unless explicit merge
// ranks are set), the optional byte remapping, the added tokens with their matcher, the
// splitting scheme, optional NFC normalization, optionally the vocabulary by bytes (a
// pretoken that is a vocabulary entry is then that entry, unmerged), and a pretoken cache
// that never evicts and stops growing at its memory cap.
//
// One instance encodes on one thread at a time (encoding mutates the cache and work
// buffers). Parallel work uses `fork()`: an independent instance that shares the
// immutable tables and starts with an empty cache under the same cap.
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

#include "absl/container/flat_hash_map.h"
#include "bpe/hash_mix.h"
#include "bpe/merge.h"
#include "bpe/nfc.h"
#include "bpe/pretoken_cache.h"
#include "core/error.h"
#include "core/token.h"
#include "core/token_buffer.h"
#include "pretokenize/kind.h"

namespace quorvel {

// Token bytes -> id, probed with views without copying.
using TokenIdsByBytes = absl::flat_hash_map<std::string, TokenId, BytesHash, BytesEq>;

struct MergeEntry {
  TokenId left;
  TokenId right;
  TokenId merged;
};

class Tokenizer {
 public:
  // Builds from token byte strings in rank order (position = id): the merge of each
  // token of two or more bytes is the pair its bytes reduce to under the merges of lower
  // ids. Fails with the byte-remapping error, or with an "Invalid rank list" report when
  // a longer token holds a byte without a single-byte token or does not reduce to
  // exactly two tokens (for example a repeated token). The result splits with r50k, has
  // NFC off and no added tokens.
  static Result<Tokenizer> from_ranks(std::vector<std::string> ranks);

  // Assembles a tokenizer from loaded parts: `decoder` is the token bytes by id (empty
  // entries are placeholders) and `merges` the pair table. Fails only with the
  // byte-remapping error. No added tokens.
  static Result<Tokenizer> from_parts(std::vector<std::string> decoder, PairMergeTable merges,
                                      PretokenizerKind kind, bool nfc);

  // Appends the ids of `text` (any bytes, UTF-8 or not) to `out`. Added tokens are cut
  // out first (unless this instance is `ordinary()`); every piece between them is
  // normalized (if enabled), pretokenized and merged, through the cache. A piece that is
  // not valid UTF-8 is split at its invalid bytes: each valid run is pretokenized alone
  // and each run of invalid bytes is merged as one pretoken. Never fails.
  void encode_with_added_tokens(std::string_view text, std::vector<TokenId>& out);
  // The same into a TokenBuffer, which leaves the room it reserves for ids unwritten.
  void encode_with_added_tokens(std::string_view text, TokenBuffer& out);

  // An independent tokenizer that encodes identically, with an empty cache. Shares the
  // immutable tables (no copy); safe to call while other forks encode.
  Tokenizer fork() const;

  // A fork that does not recognise added tokens: their text is encoded as ordinary text.
  // Its own forks keep that behaviour.
  Tokenizer ordinary() const;
  bool is_ordinary() const { return ordinary_; }

  // Every merge rule in priority order: ascending rank when ranks are set, else
  // ascending merged id.
  std::vector<MergeEntry> merge_entries() const;

  // One greater than the largest id, added tokens and placeholders included.
  std::size_t vocab_size() const;
  // The bytes of `id` (empty for a placeholder). Requires id < vocab_size().
  std::string_view token_bytes(TokenId id) const;
  // Appends the bytes of `ids` to `out`; fails (appending nothing) on an id at or
  // above vocab_size().
  Status decode(std::span<const TokenId> ids, std::string& out) const;

  // The added tokens (non-empty, longest first, equal lengths in the order given).
  const std::vector<std::pair<std::string, TokenId>>& added_tokens() const;

  // The splitting scheme and whether pieces are brought to NFC before splitting.
  PretokenizerKind pretokenizer_kind() const;
  bool nfc_enabled() const;

  // The number of distinct pretokens this instance has cached, and the memory they take.
  std::size_t cached_pretoken_count() const { return cache_.size(); }
  std::size_t cache_memory_bytes() const { return cache_.memory_bytes(); }
  // Empties the cache and caps its memory at `bytes` (by default cache_budget_bytes());
  // forks made afterwards keep the cap. Ids never depend on it.
  void set_cache_budget(std::size_t bytes) { cache_ = PretokenCache(bytes); }

  // "Tokenizer { vocab_size: N, merges_count: M, byte_remapping: true|false }"
  std::string debug_string() const;

  // Building (before the tokenizer is shared or forked).
  //
  // Gives `id` the bytes if it has none yet (growing the vocabulary with placeholders up
  // to it), then adds (bytes, id) to the added tokens.
  void add_special_token(std::string bytes, TokenId id);
  // The same for many tokens at once, in order (the matcher is built once).
  void add_special_tokens(std::vector<std::pair<std::string, TokenId>> added);
  // Replaces the added tokens (empty byte strings are dropped) and rebuilds the matcher.
  // The vocabulary is not touched.
  void set_added_tokens(std::vector<std::pair<std::string, TokenId>> tokens);
  // Chooses the splitting scheme.
  void set_pretokenizer(PretokenizerKind kind);
  // Gives the merges explicit priorities instead of their merged ids. `ranks` holds one
  // entry per pair of the merge table, with the same merged id (tokenizer.json files
  // whose merge list is not in merged-id order).
  void set_merge_ranks(RankedMergeTable ranks);
  // Makes every pretoken whose bytes are a key of `vocab` encode as that key's id,
  // without merging; other pretokens merge as usual. An empty map switches this off.
  void set_whole_pretoken_vocab(TokenIdsByBytes vocab);
  bool ignores_merges() const;

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

 private:
  struct Model;  // everything immutable once shared; see tokenizer.cc

  explicit Tokenizer(std::shared_ptr<Model> model);

  // The model for a builder to change, copied first if another instance shares it.
  Model& own_model();

  // Ids: std::vector<TokenId> or TokenBuffer.
  template <class Ids>
  void encode_text(std::string_view text, Ids& out);
  template <class Ids>
  void encode_segment(std::string_view piece, Ids& out);
  template <class Ids>
  void encode_valid_utf8(std::string_view text, Ids& out);
  // Write the ids of `pretoken` at `out` (room for one per byte); return their end.
  TokenId* encode_pretoken(std::string_view pretoken, TokenId* out);
  // encode_pretoken on a cache miss: merges and caches.
  TokenId* merge_pretoken(std::string_view pretoken, TokenId* out);

  std::shared_ptr<Model> model_;  // shared with forks; only changed while unshared
  bool ordinary_ = false;         // added tokens are not recognised
  PretokenCache cache_;
  std::vector<TokenId> symbols_;
  MergeScratch scratch_;
  NfcNormalizer nfc_;
};

}  // namespace quorvel
