#include "sentencepiece/encoder.h"

#if defined(__SSE2__)
#include <emmintrin.h>  // SSE2 is part of the x86-64 baseline
#endif
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "bpe/cache_memory.h"
#include "bpe/merge.h"
#include "sentencepiece/text_chars.h"

namespace quorvel {
namespace {

// Fresh anonymous pages are zero and cost nothing until written. (calloc would do the same
// only while the allocator maps blocks this large; after a few have been freed it serves
// them from the heap and writes 24 MiB of zeros per encoder.)
template <class T>
std::unique_ptr<T[], Encoder::PagesDeleter> zero_pages(std::size_t count) {
  const std::size_t bytes = count * sizeof(T);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  // Probes land anywhere in the array: large pages spare a page walk for most of them.
  madvise(memory, bytes, MADV_HUGEPAGE);
  return std::unique_ptr<T[], Encoder::PagesDeleter>(static_cast<T*>(memory),
                                                      Encoder::PagesDeleter{bytes});
}

ShortKey pack_key_bytewise(std::string_view unit, bool prepend);

std::uint64_t load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The low `n` bytes (n < 8) of `v`.
std::uint64_t low_bytes(std::uint64_t v, std::size_t n) { return v & ((std::uint64_t{1} << (8 * n)) - 1); }

// The key of a unit of at most 15 bytes with its prepend flag. `readable_end` bounds the
// buffer around the unit: when 16 bytes can be read from its start, two word loads replace
// the byte-wise copy (whose narrow stores would stall the wide loads that follow them).
ShortKey pack_key(std::string_view unit, bool prepend, const char* readable_end) {
  const std::size_t length = unit.size() + (prepend ? 1 : 0);
  if (readable_end - unit.data() >= 16) {
    std::uint64_t lo = load64(unit.data());
    std::uint64_t hi = load64(unit.data() + 8);
    if (unit.size() < 8) {
      lo = low_bytes(lo, unit.size());
      hi = 0;
    } else {
      hi = low_bytes(hi, unit.size() - 8);
    }
    if (prepend) {
      hi = hi << 8 | lo >> 56;
      lo = lo << 8 | ' ';
    }
    return ShortKey{lo, hi | static_cast<std::uint64_t>(length) << 56};
  }
  return pack_key_bytewise(unit, prepend);
}

ShortKey pack_key_bytewise(std::string_view unit, bool prepend) {
  unsigned char bytes[16] = {};
  std::size_t length = 0;
  if (prepend) bytes[length++] = ' ';
  std::memcpy(bytes + length, unit.data(), unit.size());
  length += unit.size();
  bytes[15] = static_cast<unsigned char>(length);
  ShortKey key;
  std::memcpy(&key.lo, bytes, 8);
  std::memcpy(&key.hi, bytes + 8, 8);
  return key;
}

// Encodes one text for one model with one encoder's caches and buffers.
class TextEncoder {
 public:
  TextEncoder(const SentencePieceBPE& model, Encoder& encoder, std::vector<TokenId>& out)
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
    out_.insert(out_.end(), symbols.begin(), symbols.end());
  }

  // Cuts `text` into units: before a marker that does not continue the current unit's
  // leading run (every marker, in each-marker mode), and before a split byte whose
  // preceding byte no piece joins to it. Only the prepend flag's first unit gets it.
  void split_units(std::string_view text, bool prepend, bool space_mode) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const bool each_marker = model_.unit_mode == UnitMode::kEachMarker;
    readable_end_ = text.data() + n;
    std::size_t pos = 0;
    std::size_t marker_end = std::string_view::npos;
    bool pending_prepend = prepend;
    auto emit = [&](std::size_t end) {
      encode_unit(text.substr(pos, end - pos), pending_prepend, space_mode);
      pending_prepend = false;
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
  }

  void encode_unit(std::string_view unit, bool prepend, bool space_mode) {
    const std::size_t key_length = unit.size() + (prepend ? 1 : 0);
    if (key_length <= Encoder::kMaxShortKey) {
      const ShortKey key = pack_key(unit, prepend, readable_end_);
      const std::size_t slot = Encoder::slot_of(key);
      // Keys and spans live in separate arrays: fetch both at once.
      __builtin_prefetch(&encoder_.slot_values[slot]);
      if (encoder_.slot_keys[slot] == key) {
        send(encoder_.slot_values[slot]);
        return;
      }
      if (const auto it = encoder_.short_units.find(key); it != encoder_.short_units.end()) {
        encoder_.slot_keys[slot] = key;
        encoder_.slot_values[slot] = it->second;
        send(it->second);
        return;
      }
      merge_unit(unit, prepend, space_mode);
      const std::size_t key_growth = hash_map_growth_bytes(encoder_.short_units);
      if (const std::optional<CachedSpan> span = cache_symbols(key_growth)) {
        encoder_.short_units.emplace(key, *span);
        encoder_.slot_keys[slot] = key;
        encoder_.slot_values[slot] = *span;
      }
    } else {
      std::string_view key = unit;
      if (prepend) {
        encoder_.key_buffer.assign(1, ' ').append(unit);
        key = encoder_.key_buffer;
      }
      if (const auto it = encoder_.long_units.find(key); it != encoder_.long_units.end()) {
        send(it->second);
        return;
      }
      merge_unit(unit, prepend, space_mode);
      const std::size_t key_growth = hash_map_growth_bytes(encoder_.long_units) + key.size() + 1;
      if (const std::optional<CachedSpan> span = cache_symbols(key_growth)) {
        encoder_.long_units.emplace(std::string(key), *span);
        encoder_.long_key_bytes += key.size() + 1;
      }
    }
    out_.insert(out_.end(), encoder_.symbols.begin(), encoder_.symbols.end());
  }

  void merge_unit(std::string_view unit, bool prepend, bool space_mode) {
    std::vector<TokenId>& symbols = encoder_.symbols;
    symbols.clear();
    if (prepend) symbols.assign(model_.space_symbols.begin(), model_.space_symbols.end());
    append_initial_symbols(unit, space_mode, symbols);
    bpe_merge_symbols_ranked(model_.ranked_merges, symbols);
  }

  // Appends the merged symbols to the cache, unless that and `key_growth` more bytes for
  // the key would take the cache past its cap or its 32-bit addressing (the ids are still
  // sent, just not cached).
  std::optional<CachedSpan> cache_symbols(std::size_t key_growth) {
    std::vector<TokenId>& cache = encoder_.cache_tokens;
    const std::vector<TokenId>& symbols = encoder_.symbols;
    if (cache.size() + symbols.size() > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
    std::size_t growth = key_growth;
    if (cache.size() + symbols.size() > cache.capacity()) {  // grows as insert would
      growth += std::max(cache.size(), symbols.size()) * sizeof(TokenId);
    }
    if (encoder_.cache_memory_bytes() + growth > encoder_.cache_budget) return std::nullopt;
    const CachedSpan span{static_cast<std::uint32_t>(cache.size()),
                          static_cast<std::uint32_t>(symbols.size())};
    cache.insert(cache.end(), symbols.begin(), symbols.end());
    return span;
  }

  void send(CachedSpan span) {
    const TokenId* first = encoder_.cache_tokens.data() + span.start;
    // Most units are one or two ids: a call to memmove would cost more than the copy.
    for (std::uint32_t i = 0; i < span.count; ++i) out_.push_back(first[i]);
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
  std::vector<TokenId>& out_;
  const char* readable_end_ = nullptr;  // end of the text that split_units is cutting
};

}  // namespace

void Encoder::PagesDeleter::operator()(void* p) const { munmap(p, bytes); }

std::size_t Encoder::cache_memory_bytes() const {
  return cache_tokens.capacity() * sizeof(TokenId) + hash_map_bytes(short_units) +
         hash_map_bytes(long_units) + long_key_bytes;
}

Encoder::Encoder()
    : slot_keys(zero_pages<ShortKey>(kSlotCount)), slot_values(zero_pages<CachedSpan>(kSlotCount)) {}

void encode_raw_with(const SentencePieceBPE& model, Encoder& encoder, std::string_view text,
                     std::vector<TokenId>& out) {
  TextEncoder(model, encoder, out).encode_raw(text);
}

void encode_normalized_with(const SentencePieceBPE& model, Encoder& encoder,
                            std::string_view text, std::vector<TokenId>& out) {
  TextEncoder(model, encoder, out).encode_normalized(text);
}

}  // namespace quorvel
