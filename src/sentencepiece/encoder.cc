#include "sentencepiece/encoder.h"

#if defined(__SSE2__)
#include <emmintrin.h>  // SSE2 is part of the x86-64 baseline
#endif

#include <algorithm>
#include <array>

#include "bpe/hash_mix.h"
#include "bpe/merge.h"
#include "core/inline.h"
#include "parallel/interruption.h"
#include "sentencepiece/text_chars.h"

namespace quorvel {
namespace {

// Encodes one text for one model with one encoder's caches and buffers, appending to `out`
// (std::vector<TokenId> or TokenBuffer).
template <class Ids>
class TextEncoder {
 public:
  TextEncoder(const SentencePieceBPE& model, Encoder& encoder, Ids& out)
      : model_(model), encoder_(encoder), out_(out) {}

  void encode_raw(std::string_view text) {
    if (!model_.added_matcher) {
      encode_section(text, true);
      return;
    }
    std::size_t pos = 0;
    bool first = true;
    MatchIterator matches(*model_.added_matcher, text);
    MultiPatternMatcher::Match match;
    while (matches.next(match)) {
      if (match.start < pos) continue;  // inside white space that an rstrip already skipped
      const AddedTokenSpec& token = model_.raw_added_tokens[match.pattern];
      std::string_view before = text.substr(pos, match.start - pos);
      if (token.lstrip) before = trim_white_space_end(before);
      if (!before.empty()) encode_section(before, first);
      out_.push_back(token.id);
      first = false;
      pos = token.rstrip ? skip_white_space(text, match.end) : match.end;
    }
    if (pos < text.size()) encode_section(text.substr(pos), first);
  }

  void encode_normalized(std::string_view text) {
    if (model_.unit_mode == UnitMode::kWhole) {
      merge_whole(text);
    } else {
      split_units(text, false, false);
    }
  }

 private:
  void encode_section(std::string_view section, bool first) {
    if (model_.raw_prepend != RawPrepend::kNormalize) {
      encode_raw_section(section, first);
      return;
    }
    const std::string_view normalized =
        apply_norm_ops(model_.norm_ops, section, encoder_.norm_buffers);
    if (model_.normalized_added_tokens.empty()) {
      encode_piece(normalized, first);
    } else {
      encode_with_normalized_added_tokens(normalized, first);
    }
  }

  // Spaces stand for "▁" and the prepended "▁" is a flag of the first unit, so the
  // section is never copied.
  void encode_raw_section(std::string_view section, bool first) {
    if (section.empty()) return;
    bool prepend = false;
    switch (model_.raw_prepend) {
      case RawPrepend::kAlways:
        prepend = true;
        break;
      case RawPrepend::kUnlessStarted:
        prepend = !starts_with_marker_or_space(section);
        break;
      case RawPrepend::kUnlessStartedFirstOnly:
        prepend = first && !starts_with_marker_or_space(section);
        break;
      case RawPrepend::kNever:
      case RawPrepend::kNormalize:
        break;
    }
    split_units(section, prepend, true);
  }

  // The earliest occurrence wins; on equal starts the longer content, then the earlier
  // token. Each token's next occurrence is remembered and searched again only once the
  // text before it has been consumed.
  void encode_with_normalized_added_tokens(std::string_view text, bool first) {
    const std::vector<AddedTokenSpec>& tokens = model_.normalized_added_tokens;
    std::vector<std::size_t> next(tokens.size(), 0);
    std::vector<bool> searched(tokens.size(), false);
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t best = tokens.size();
      std::size_t best_start = std::string_view::npos;
      for (std::size_t t = 0; t < tokens.size(); ++t) {
        if (tokens[t].content.empty()) continue;
        if (!searched[t] || (next[t] != std::string_view::npos && next[t] < pos)) {
          next[t] = text.find(tokens[t].content, pos);
          searched[t] = true;
        }
        if (next[t] == std::string_view::npos) continue;
        if (next[t] < best_start ||
            (next[t] == best_start && tokens[t].content.size() > tokens[best].content.size())) {
          best = t;
          best_start = next[t];
        }
      }
      if (best == tokens.size()) {
        encode_piece(text.substr(pos), first);
        return;
      }
      const AddedTokenSpec& token = tokens[best];
      std::string_view before = text.substr(pos, best_start - pos);
      if (token.lstrip) before = trim_white_space_end(before);
      if (!before.empty()) encode_piece(before, first);
      out_.push_back(token.id);
      first = false;
      pos = best_start + token.content.size();
      if (token.rstrip) pos = skip_white_space(text, pos);
    }
  }

  void encode_piece(std::string_view piece, bool first) {
    const std::string_view text = apply_metaspace(model_.metaspace, model_.prepend_scheme, piece,
                                                  first, encoder_.metaspace_buffer);
    if (model_.unit_mode == UnitMode::kWhole) {
      merge_whole(text);
    } else {
      split_units(text, false, false);
    }
  }

  void merge_whole(std::string_view text) {
    std::vector<TokenId>& symbols = encoder_.symbols;
    symbols.clear();
    append_initial_symbols(text, false, symbols);
    bpe_merge_symbols_ranked(model_.ranked_merges, symbols);
    const std::size_t start = out_.size();
    resize_ids(out_, start + symbols.size());
    std::copy(symbols.begin(), symbols.end(), out_.data() + start);
  }

  // Cuts `text` into units: before a marker that does not continue the current unit's
  // leading run (every marker, in each-marker mode), and before a split byte whose
  // preceding byte no piece joins to it. Only the prepend flag's first unit gets it.
  //
  // A unit's cache lookup finishes a few units after it started (its first-level slot
  // prefetched), so that the slot's load overlaps the cutting of the units after it: the
  // probe's memory latency was most of the time on Chinese and Russian text. `emit` and
  // `finish` are forced inline (as calls they cost man_en 8%, man_ru about 5%). Sixteen
  // units ahead against eight: llama2 per document +2-4% (man_ru, man_en, man_zh).
  void split_units(std::string_view text, bool prepend, bool space_mode) {
    constexpr std::size_t kLookahead = 16;
    // A Ctrl-C check every 4096 units: a fraction of a millisecond of work between checks;
    // the check costs 0.37% of the instructions of a process encoding man_en and man_ru
    // (llama2, one thread, callgrind: 1,690,645,994 with it, 1,684,330,788 without).
    constexpr std::size_t kUnitsBetweenChecks = 4096;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const bool each_marker = model_.unit_mode == UnitMode::kEachMarker;
    const char* const text_end = text.data() + n;
    // Each byte gives at most one id, except a space in space mode and the prepended
    // marker, which give the marker's symbols.
    const std::size_t per_byte = space_mode ? std::max<std::size_t>(1, model_.space_symbols.size()) : 1;
    const std::size_t room = (n + 1) * per_byte + PretokenCache::kWriteSlack;
    PretokenCache& cache = encoder_.cache;
    const std::size_t start = out_.size();
    resize_ids(out_, start + room);
    TokenId* ids = out_.data() + start;
    // On the raw path of this model a space in a key stands for the marker, so a unit
    // with a literal space (read as already normalized) must not share the cache.
    const bool literal_spaces_uncached = !space_mode && model_.raw_prepend != RawPrepend::kNormalize;
    std::array<PretokenCache::Lookup, kLookahead> pending;
    std::array<bool, kLookahead> uncached{};
    std::size_t count = 0;
    const auto finish = [&](std::size_t i) QUORVEL_INLINE_LAMBDA {
      const PretokenCache::Lookup& lookup = pending[i];
      if (uncached[i]) {
        ids = merge_unit(lookup.pretoken, space_mode, false, ids);
        return;
      }
      TokenId* const end = cache.finish_lookup(lookup, ids);
      ids = end != nullptr ? end : merge_unit(lookup.pretoken, space_mode, true, ids);
    };
    std::size_t pos = 0;
    std::size_t marker_end = std::string_view::npos;
    bool pending_prepend = prepend;
    auto emit = [&](std::size_t end) QUORVEL_INLINE_LAMBDA {
      // One text may be a whole corpus: it stops at an interruption point every few
      // thousand units (a fraction of a millisecond), where no lookup has changed the
      // cache yet and the ids written so far are simply dropped.
      if (count % kUnitsBetweenChecks == kUnitsBetweenChecks - 1) interruption_point();
      const std::size_t i = count++ % kLookahead;
      PretokenCache::Lookup& lookup = pending[i];
      if (count > kLookahead) finish(i);
      const std::string_view unit = text.substr(pos, end - pos);
      uncached[i] = literal_spaces_uncached && unit.find(' ') != std::string_view::npos;
      if (pending_prepend) {
        // In space mode a leading space stands for the marker, so this key also merges
        // as the unit with the marker prepended.
        encoder_.key_buffer.assign(1, ' ').append(unit);
        const std::string& key = encoder_.key_buffer;
        lookup = cache.start_lookup(key, key.data() + key.size());
        pending_prepend = false;
      } else {
        lookup = cache.start_lookup(unit, text_end);
      }
      pos = end;
    };
    for (std::size_t c = next_candidate(text, 0); c < n; c = next_candidate(text, c)) {
      const unsigned char x = bytes[c];
      std::size_t marker_length = 0;
      if (x == 0xE2) {
        if (c + 2 < n && bytes[c + 1] == 0x96 && bytes[c + 2] == 0x81) marker_length = 3;
      } else if (x == ' ' && space_mode) {
        marker_length = 1;
      } else if (x < 0x80 && c > pos && model_.is_split_byte(x)) {
        // In space mode a space stands for "▁", whose last byte is 0x81.
        const unsigned char before = space_mode && bytes[c - 1] == ' ' ? 0x81 : bytes[c - 1];
        if (model_.may_cut(before, x)) emit(c);
      }
      if (marker_length == 0) {
        ++c;
        continue;
      }
      const bool continues = c == pos || (!each_marker && c == marker_end);
      if (!continues) emit(c);
      marker_end = c + marker_length;
      c = marker_end;
    }
    if (pos < n) emit(n);
    for (std::size_t i = count > kLookahead ? count - kLookahead : 0; i < count; ++i)
      finish(i % kLookahead);
    resize_ids(out_, static_cast<std::size_t>(ids - out_.data()));
  }

  // Merges a unit the cache does not hold, caches it if `cache_it` (within the cache's
  // budget) and writes its ids at `out`; returns their end.
  TokenId* merge_unit(std::string_view unit, bool space_mode, bool cache_it, TokenId* out) {
    std::vector<TokenId>& symbols = encoder_.symbols;
    symbols.clear();
    append_initial_symbols(unit, space_mode, symbols);
    bpe_merge_symbols_ranked(model_.ranked_merges, symbols);
    if (cache_it && !symbols.empty()) encoder_.cache.insert(unit, symbols);
    return std::copy(symbols.begin(), symbols.end(), out);
  }

  // The first position at or after `from` that may start or cut a unit: 0xE2 (the lead
  // byte of "▁"), a split byte or, in space mode, a space. Sixteen bytes are screened at a
  // time for 0xE2 and 0x20..0x3F, the range that holds the space and every split byte
  // (where SSE2 is there: every x86-64; elsewhere byte by byte).
  std::size_t next_candidate(std::string_view text, std::size_t from) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    auto is_candidate = [&](unsigned char b) {
      return b == 0xE2 || b == ' ' || model_.is_split[b];
    };
    std::size_t c = from;
#if defined(__SSE2__)
    const __m128i lead = _mm_set1_epi8(static_cast<char>(0xE2));
    const __m128i below = _mm_set1_epi8(0x1F);
    const __m128i above = _mm_set1_epi8(0x40);
    for (; c + 16 <= n; c += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + c));
      const __m128i in_range = _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above));
      unsigned mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lead), in_range)));
      while (mask != 0) {
        const std::size_t at = c + static_cast<std::size_t>(__builtin_ctz(mask));
        if (is_candidate(bytes[at])) return at;
        mask &= mask - 1;
      }
    }
#endif
    for (; c < n; ++c) {
      if (is_candidate(bytes[c])) return c;
    }
    return n;
  }

  // Character by character: a space in space mode is "▁"; an ASCII character its
  // precomputed symbol; any other its piece, else the byte fallbacks of its bytes.
  void append_initial_symbols(std::string_view text, bool space_mode,
                              std::vector<TokenId>& symbols) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
      const unsigned char b = bytes[i];
      if (b < 0x80) {
        if (b == ' ' && space_mode) {
          symbols.insert(symbols.end(), model_.space_symbols.begin(), model_.space_symbols.end());
        } else if (model_.ascii_symbols[b] != kNoToken) {
          symbols.push_back(model_.ascii_symbols[b]);
        }
        ++i;
        continue;
      }
      const std::size_t length = char_length_at(text, i);
      const auto piece = model_.piece_ids.find(text.substr(i, length));
      if (piece != model_.piece_ids.end()) {
        symbols.push_back(piece->second);
      } else {
        for (std::size_t k = i; k < i + length; ++k) {
          const TokenId fallback = model_.byte_fallback[bytes[k]];
          if (fallback != kNoToken) symbols.push_back(fallback);
        }
      }
      i += length;
    }
  }

  const SentencePieceBPE& model_;
  Encoder& encoder_;
  Ids& out_;
};

// Encodes `text` whole, or copies its ids when the encoder has it from before.
template <class Ids>
void encode_raw_remembered(const SentencePieceBPE& model, Encoder& encoder,
                           std::string_view text, Ids& out) {
  DocumentCache& documents = encoder.documents;
  if (!documents.covers(text)) {
    TextEncoder(model, encoder, out).encode_raw(text);
    return;
  }
  const std::uint64_t hash = hash_bytes(text);
  const std::size_t start = out.size();
  if (const auto cached = documents.find(text, hash)) {
    resize_ids(out, start + cached->size());
    std::copy(cached->begin(), cached->end(), out.data() + start);
    return;
  }
  const bool store = documents.seen_before(hash);
  TextEncoder(model, encoder, out).encode_raw(text);
  if (store) {
    documents.insert(text, hash,
                     std::span<const TokenId>(out.data() + start, out.size() - start));
  }
}

}  // namespace

void encode_raw_with(const SentencePieceBPE& model, Encoder& encoder, std::string_view text,
                     std::vector<TokenId>& out) {
  encode_raw_remembered(model, encoder, text, out);
}

void encode_raw_with(const SentencePieceBPE& model, Encoder& encoder, std::string_view text,
                     TokenBuffer& out) {
  encode_raw_remembered(model, encoder, text, out);
}

void encode_normalized_with(const SentencePieceBPE& model, Encoder& encoder,
                            std::string_view text, std::vector<TokenId>& out) {
  TextEncoder(model, encoder, out).encode_normalized(text);
}

void encode_normalized_with(const SentencePieceBPE& model, Encoder& encoder,
                            std::string_view text, TokenBuffer& out) {
  TextEncoder(model, encoder, out).encode_normalized(text);
}

}  // namespace quorvel
