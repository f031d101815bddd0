#include "bpe/tokenizer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <tuple>

#include "bpe/byte_remapping.h"
#include "bpe/multi_pattern.h"
#include "core/inline.h"
#include "core/utf8.h"
#include "pretokenize/options.h"

namespace quorvel {

// Forks share one Model: copying the merge table and vocabulary per worker would cost
// time and memory for nothing, since nothing changes them once encoding starts.
struct Tokenizer::Model {
  std::vector<std::string> decoder;
  PairMergeTable merges;
  // Empty, or the same merges with priorities of their own (then these are used).
  RankedMergeTable merge_ranks;
  // Empty, or the vocabulary by bytes: a pretoken found here is not merged.
  TokenIdsByBytes whole_pretokens;
  std::optional<ByteRemapping> byte_remapping;
  std::vector<std::pair<std::string, TokenId>> added_tokens;
  std::shared_ptr<const MultiPatternMatcher> added_matcher;  // null without added tokens
  PretokenizerKind pretokenizer = PretokenizerKind::kR50k;
  bool nfc = false;
};

namespace {

std::string hex_byte(unsigned char byte) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", byte);
  return hex;
}

// The merge table implied by a rank list: each token of two or more bytes is the merge
// of the two tokens its bytes reduce to under all merges of lower ids.
Result<PairMergeTable> merges_from_ranks(const std::vector<std::string>& ranks) {
  // Where a byte has several single-byte tokens the later id is used, as a bytes-to-id
  // map built in id order would hold it.
  std::array<TokenId, 256> byte_token;
  byte_token.fill(kNoToken);
  for (std::size_t id = 0; id < ranks.size(); ++id) {
    if (ranks[id].size() == 1)
      byte_token[static_cast<unsigned char>(ranks[id][0])] = static_cast<TokenId>(id);
  }

  PairMergeTable merges;
  merges.reserve(ranks.size());
  std::vector<TokenId> symbols;
  MergeScratch scratch;
  for (std::size_t id = 0; id < ranks.size(); ++id) {
    const std::string& token = ranks[id];
    if (token.size() < 2) continue;
    symbols.clear();
    for (unsigned char byte : token) {
      if (byte_token[byte] == kNoToken) {
        return Error::report("Invalid rank list: token " + std::to_string(id) + " holds byte " +
                             hex_byte(byte) + ", which has no single-byte token");
      }
      symbols.push_back(byte_token[byte]);
    }
    bpe_merge_symbols_with_scratch(merges, symbols, scratch);
    if (symbols.size() != 2) {
      return Error::report("Invalid rank list: token " + std::to_string(id) + " reduces to " +
                           std::to_string(symbols.size()) +
                           " tokens under the merges of lower ranks instead of 2");
    }
    merges.insert_or_assign(TokenPair{symbols[0], symbols[1]}, static_cast<TokenId>(id));
  }
  return merges;
}

}  // namespace

Tokenizer::Tokenizer(std::shared_ptr<Model> model) : model_(std::move(model)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Result<Tokenizer> Tokenizer::from_ranks(std::vector<std::string> ranks) {
  // The remapping check comes first so that a missing single-byte token is reported as
  // such even when longer tokens contain that byte.
  Result<std::optional<ByteRemapping>> remapping = ByteRemapping::from_byte_vocab(ranks);
  if (!remapping) return std::move(remapping).error();
  Result<PairMergeTable> merges = merges_from_ranks(ranks);
  if (!merges) return std::move(merges).error();

  auto model = std::make_shared<Model>();
  model->decoder = std::move(ranks);
  model->merges = std::move(merges).value();
  model->byte_remapping = *remapping;
  return Tokenizer(std::move(model));
}

Result<Tokenizer> Tokenizer::from_parts(std::vector<std::string> decoder, PairMergeTable merges,
                                        PretokenizerKind kind, bool nfc) {
  Result<std::optional<ByteRemapping>> remapping = ByteRemapping::from_byte_vocab(decoder);
  if (!remapping) return std::move(remapping).error();

  auto model = std::make_shared<Model>();
  model->decoder = std::move(decoder);
  model->merges = std::move(merges);
  model->byte_remapping = *remapping;
  model->pretokenizer = kind;
  model->nfc = nfc;
  return Tokenizer(std::move(model));
}

Tokenizer Tokenizer::fork() const {
  Tokenizer forked(model_);
  forked.ordinary_ = ordinary_;
  forked.set_cache_budget(cache_.budget_bytes());
  return forked;
}

Tokenizer Tokenizer::ordinary() const {
  Tokenizer forked = fork();
  forked.ordinary_ = true;
  return forked;
}

Tokenizer::Model& Tokenizer::own_model() {
  if (model_.use_count() != 1) model_ = std::make_shared<Model>(*model_);
  return *model_;
}

// ---- Encoding ----

void Tokenizer::encode_with_added_tokens(std::string_view text, std::vector<TokenId>& out) {
  encode_text(text, out);
}

void Tokenizer::encode_with_added_tokens(std::string_view text, TokenBuffer& out) {
  encode_text(text, out);
}

template <class Ids>
void Tokenizer::encode_text(std::string_view text, Ids& out) {
  const Model& model = *model_;
  // Every id stands for at least one byte, so this one reservation keeps the appends below
  // from reallocating (unless NFC lengthens the text, when they still grow it as needed).
  if (out.capacity() - out.size() < text.size())
    out.reserve(std::max(out.size() + text.size(), 2 * out.capacity()));
  if (!model.added_matcher || ordinary_) {
    encode_segment(text, out);
    return;
  }
  MatchIterator matches(*model.added_matcher, text);
  MultiPatternMatcher::Match match;
  std::size_t pos = 0;
  while (matches.next(match)) {
    encode_segment(text.substr(pos, match.start - pos), out);
    out.push_back(model.added_tokens[match.pattern].second);
    pos = match.end;
  }
  encode_segment(text.substr(pos), out);
}

namespace {

// Appends the ids that `write` (TokenId* -> end of what it wrote) writes, given room for
// `max_ids`: the ids go straight into `out`, with no capacity check per id.
template <class Ids, typename Write>
void append_ids(Ids& out, std::size_t max_ids, Write write) {
  const std::size_t start = out.size();
  resize_ids(out, start + max_ids);
  const TokenId* end = write(out.data() + start);
  resize_ids(out, static_cast<std::size_t>(end - out.data()));
}

}  // namespace

template <class Ids>
void Tokenizer::encode_segment(std::string_view piece, Ids& out) {
  const std::size_t non_ascii = first_non_ascii(piece);
  if (non_ascii == piece.size()) {
    encode_valid_utf8(piece, out);
    return;
  }
  // The vector validator: a byte-wise scan (valid_utf8_end) cost a fifth of encoding
  // Russian.
  if (is_valid_utf8(piece.substr(non_ascii))) {
    encode_valid_utf8(model_->nfc ? nfc_.normalize(piece) : piece, out);
    return;
  }
  // The pretokenizers only take valid UTF-8: each run of invalid bytes is one pretoken.
  for_each_utf8_run(
      piece, [&](std::string_view run) { encode_valid_utf8(run, out); },
      [&](std::string_view run) {
        append_ids(out, run.size() + PretokenCache::kWriteSlack,
                   [&](TokenId* ids) { return encode_pretoken(run, ids); });
      });
}

// Performance notes (gpt2.json, one document at a time, warm cache, engine alone:
// bench/encode_bench.cc on a 2-core machine): man_en 190-200 MB/s, man_ru 130-145. Most of
// the time is the cache's first-level probe (its slot's memory latency, hence the
// prefetch 32 pretokens ahead and the ids inline in the slot), then the scan. Checking
// UTF-8 with the vector validator instead of a byte-wise scan gave man_ru 35%.
TokenId* Tokenizer::encode_pretoken(std::string_view pretoken, TokenId* out) {
  if (TokenId* end = cache_.write_cached(pretoken, out)) return end;
  return merge_pretoken(pretoken, out);
}

TokenId* Tokenizer::merge_pretoken(std::string_view pretoken, TokenId* out) {
  const Model& model = *model_;
  symbols_.clear();
  if (!model.whole_pretokens.empty()) {
    const auto whole = model.whole_pretokens.find(pretoken);
    if (whole != model.whole_pretokens.end()) symbols_.push_back(whole->second);
  }
  if (symbols_.empty()) {
    if (model.byte_remapping) {
      for (unsigned char byte : pretoken) symbols_.push_back((*model.byte_remapping)[byte]);
    } else {
      for (unsigned char byte : pretoken) symbols_.push_back(byte);
    }
    if (model.merge_ranks.empty()) {
      bpe_merge_symbols_with_scratch(model.merges, symbols_, scratch_);
    } else {
      bpe_merge_symbols_ranked(model.merge_ranks, symbols_, scratch_);
    }
  }
  cache_.insert(pretoken, symbols_);
  return std::copy(symbols_.begin(), symbols_.end(), out);
}

template <class Ids>
void Tokenizer::encode_valid_utf8(std::string_view text, Ids& out) {
  // Each id stands for at least one byte of its pretoken, so the text's length bounds the
  // ids. Each pretoken's lookup finishes a few places after it started (its cache slot
  // prefetched), so that loading the slot overlaps the scanning of the pretokens after it.
  // Both lambdas are forced inline: left to itself GCC called them once per pretoken, and
  // inlining them into the pretokenizer's loop measured 20-30% faster on man_en and
  // code_python, 5-12% on man_ru and man_zh (cl100k, o200k, DeepSeek-V3; engine alone).
  // With a first level of several MiB its slots often come from memory: sixteen pretokens
  // ahead against eight measured cl100k man_en +6%, man_ru +3%, gpt2 man_en +7% (engine,
  // median of 7 alternating runs), and 32 against 16 another 2-8% through Python (cl100k,
  // gpt2, llama3, o200k; 15 alternating passes, which evict each other's tables as a
  // caller's own work does); 64 against 32 gave nothing.
  constexpr std::size_t kLookahead = 32;
  append_ids(out, text.size() + PretokenCache::kWriteSlack, [&](TokenId* ids) {
    const char* const text_end = text.data() + text.size();
    std::array<PretokenCache::Lookup, kLookahead> pending;
    std::size_t count = 0;
    const auto finish = [&](const PretokenCache::Lookup& lookup) QUORVEL_INLINE_LAMBDA {
      TokenId* const end = cache_.finish_lookup(lookup, ids);
      ids = end != nullptr ? end : merge_pretoken(lookup.pretoken, ids);
    };
    for_each_pretoken(model_->pretokenizer, text,
                      [&](std::string_view pretoken) QUORVEL_INLINE_LAMBDA {
                        PretokenCache::Lookup& lookup = pending[count++ % kLookahead];
                        if (count > kLookahead) finish(lookup);
                        lookup = cache_.start_lookup(pretoken, text_end);
                      });
    for (std::size_t i = count > kLookahead ? count - kLookahead : 0; i < count; ++i)
      finish(pending[i % kLookahead]);
    return ids;
  });
}

// ---- Vocabulary ----

std::vector<MergeEntry> Tokenizer::merge_entries() const {
  std::vector<MergeEntry> entries;
  if (!model_->merge_ranks.empty()) {
    std::vector<std::pair<std::uint32_t, MergeEntry>> ranked;
    ranked.reserve(model_->merge_ranks.size());
    for (const auto& [key, merge] : model_->merge_ranks) {
      ranked.push_back({merge.rank, MergeEntry{static_cast<TokenId>(key >> 32),
                                               static_cast<TokenId>(key), merge.merged}});
    }
    std::sort(ranked.begin(), ranked.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    entries.reserve(ranked.size());
    for (const auto& [rank, entry] : ranked) entries.push_back(entry);
    return entries;
  }
  entries.reserve(model_->merges.size());
  for (const auto& [pair, merged] : model_->merges)
    entries.push_back({pair.left, pair.right, merged});
  // Pairs that make the same token (redundant merges in some tokenizer.json files) are
  // ordered by their parts, so that the list never depends on hash order.
  std::sort(entries.begin(), entries.end(), [](const MergeEntry& a, const MergeEntry& b) {
    return std::tie(a.merged, a.left, a.right) < std::tie(b.merged, b.left, b.right);
  });
  return entries;
}

std::size_t Tokenizer::vocab_size() const { return model_->decoder.size(); }

std::string_view Tokenizer::token_bytes(TokenId id) const { return model_->decoder[id]; }

Status Tokenizer::decode(std::span<const TokenId> ids, std::string& out) const {
  const std::vector<std::string>& decoder = model_->decoder;
  std::size_t length = 0;
  for (TokenId id : ids) {
    if (id >= decoder.size()) {
      return Error::invalid_input("Invalid token id " + std::to_string(id) +
                                  " for a vocabulary of size " + std::to_string(decoder.size()));
    }
    length += decoder[id].size();
  }
  out.reserve(out.size() + length);
  for (TokenId id : ids) out += decoder[id];
  return Ok{};
}

const std::vector<std::pair<std::string, TokenId>>& Tokenizer::added_tokens() const {
  return model_->added_tokens;
}

PretokenizerKind Tokenizer::pretokenizer_kind() const { return model_->pretokenizer; }

bool Tokenizer::nfc_enabled() const { return model_->nfc; }

bool Tokenizer::ignores_merges() const { return !model_->whole_pretokens.empty(); }

std::string Tokenizer::debug_string() const {
  return "Tokenizer { vocab_size: " + std::to_string(model_->decoder.size()) +
         ", merges_count: " + std::to_string(model_->merges.size()) +
         ", byte_remapping: " + (model_->byte_remapping ? "true" : "false") + " }";
}

// ---- Building ----

void Tokenizer::add_special_token(std::string bytes, TokenId id) {
  add_special_tokens({{std::move(bytes), id}});
}

void Tokenizer::add_special_tokens(std::vector<std::pair<std::string, TokenId>> added) {
  std::vector<std::pair<std::string, TokenId>> tokens = model_->added_tokens;
  Model& model = own_model();
  for (auto& [bytes, id] : added) {
    if (id >= model.decoder.size()) model.decoder.resize(std::size_t{id} + 1);
    if (model.decoder[id].empty()) model.decoder[id] = bytes;
    tokens.emplace_back(std::move(bytes), id);
  }
  set_added_tokens(std::move(tokens));
}

void Tokenizer::set_added_tokens(std::vector<std::pair<std::string, TokenId>> tokens) {
  std::erase_if(tokens, [](const auto& token) { return token.first.empty(); });
  std::stable_sort(tokens.begin(), tokens.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  // Built before anything changes, so a failure leaves the list and matcher in step.
  std::shared_ptr<const MultiPatternMatcher> matcher;
  if (!tokens.empty()) {
    std::vector<std::string_view> patterns;
    patterns.reserve(tokens.size());
    for (const auto& token : tokens) patterns.push_back(token.first);
    matcher = std::make_shared<const MultiPatternMatcher>(patterns);
  }
  Model& model = own_model();
  model.added_tokens = std::move(tokens);
  model.added_matcher = std::move(matcher);
}

void Tokenizer::set_pretokenizer(PretokenizerKind kind) { own_model().pretokenizer = kind; }

void Tokenizer::set_merge_ranks(RankedMergeTable ranks) {
  own_model().merge_ranks = std::move(ranks);
}

void Tokenizer::set_whole_pretoken_vocab(TokenIdsByBytes vocab) {
  own_model().whole_pretokens = std::move(vocab);
}

}  // namespace quorvel
