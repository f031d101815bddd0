#include "bpe/nfc.h"

#include <array>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "absl/container/flat_hash_map.h"
#include "bpe/nfc_data.h"
#include "core/utf8.h"

namespace quorvel {
namespace {

constexpr char32_t kCodePoints = 0x110000;

// Hangul syllables decompose and compose by arithmetic: a lead consonant L and a vowel V
// make an LV syllable, which with a trailing consonant T makes an LVT syllable.
constexpr char32_t kSyllableBase = 0xAC00, kLeadBase = 0x1100, kVowelBase = 0x1161,
                   kTrailBase = 0x11A7;
constexpr char32_t kLeads = 19, kVowels = 21, kTrails = 28, kSyllables = kLeads * kVowels * kTrails;

bool is_syllable(char32_t c) { return c - kSyllableBase < kSyllables; }

// The normalization data (nfc_data.h) in hash maps.
class NfcData {
 public:
  NfcData() {
    for (const CombiningClass& entry : nfc_combining_classes())
      classes_.emplace(entry.code_point, entry.combining_class);
    for (const CanonicalDecomposition& entry : nfc_decompositions()) {
      decompositions_.emplace(entry.code_point, entry);
      if (entry.composes) compositions_.emplace(pair_key(entry.first, entry.second), entry.code_point);
    }
  }

  std::uint8_t combining_class(char32_t c) const {
    const auto found = classes_.find(c);
    return found == classes_.end() ? 0 : found->second;
  }

  // Appends the full canonical decomposition of `c` (c itself when it has none).
  void decompose(char32_t c, std::vector<char32_t>& out) const {
    if (is_syllable(c)) {
      const char32_t index = c - kSyllableBase;
      out.push_back(kLeadBase + index / (kVowels * kTrails));
      out.push_back(kVowelBase + index % (kVowels * kTrails) / kTrails);
      if (index % kTrails != 0) out.push_back(kTrailBase + index % kTrails);
      return;
    }
    const auto found = decompositions_.find(c);
    if (found == decompositions_.end()) {
      out.push_back(c);
      return;
    }
    decompose(found->second.first, out);
    if (found->second.second != 0) decompose(found->second.second, out);
  }

  // The primary composite of `first` and `second`, or 0 when they do not compose.
  char32_t compose(char32_t first, char32_t second) const {
    if (first - kLeadBase < kLeads && second - kVowelBase < kVowels) {
      return kSyllableBase + ((first - kLeadBase) * kVowels + (second - kVowelBase)) * kTrails;
    }
    if (is_syllable(first) && (first - kSyllableBase) % kTrails == 0 &&
        second - kTrailBase - 1 < kTrails - 1) {
      return first + (second - kTrailBase);
    }
    const auto found = compositions_.find(pair_key(first, second));
    return found == compositions_.end() ? 0 : found->second;
  }

  const absl::flat_hash_map<char32_t, CanonicalDecomposition>& decompositions() const {
    return decompositions_;
  }

 private:
  static std::uint64_t pair_key(char32_t first, char32_t second) {
    return std::uint64_t{first} << 32 | second;
  }

  absl::flat_hash_map<char32_t, std::uint8_t> classes_;
  absl::flat_hash_map<char32_t, CanonicalDecomposition> decompositions_;
  absl::flat_hash_map<std::uint64_t, char32_t> compositions_;
};

// One bit per code point: set when nfc_may_change holds.
class MayChangeTable {
 public:
  explicit MayChangeTable(const NfcData& data) {
    for (const CombiningClass& entry : nfc_combining_classes()) mark(entry.code_point);
    for (const auto& [c, decomposition] : data.decompositions()) {
      // NFC replaces a character that is no primary composite; the second character of a
      // decomposition (a superset of the second characters of compositions) may compose
      // with what precedes it.
      if (!decomposition.composes) mark(c);
      if (decomposition.second != 0) mark(decomposition.second);
    }
    for (char32_t c = kVowelBase; c < kVowelBase + kVowels; ++c) mark(c);
    for (char32_t c = kTrailBase + 1; c < kTrailBase + kTrails; ++c) mark(c);
  }

  bool test(char32_t c) const { return (bits_[c >> 6] >> (c & 63)) & 1; }

 private:
  void mark(char32_t c) { bits_[c >> 6] |= std::uint64_t{1} << (c & 63); }

  std::array<std::uint64_t, kCodePoints / 64> bits_{};
};

// The code point of the three-byte UTF-8 character at `p`.
char32_t decode_three_bytes(const unsigned char* p) {
  return (char32_t{p[0]} & 0x0F) << 12 | (char32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
}

// The code point that starts at `p` in valid UTF-8, and its length.
char32_t decode_valid(const unsigned char* p, std::size_t& length) {
  const unsigned char lead = p[0];
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  if (lead < 0xE0) {
    length = 2;
    return (char32_t{lead} & 0x1F) << 6 | (p[1] & 0x3F);
  }
  if (lead < 0xF0) {
    length = 3;
    return decode_three_bytes(p);
  }
  length = 4;
  return (char32_t{lead} & 0x07) << 18 | (char32_t{p[1]} & 0x3F) << 12 |
         (char32_t{p[2]} & 0x3F) << 6 | (p[3] & 0x3F);
}

// Finds the characters that may change in text nearly all of which cannot, without
// decoding most of it: a character is looked up only when its first two bytes (all of it,
// for a two-byte character) also start one that may change, and with AVX2, 32 bytes at a
// time are passed when none of their lead bytes starts such a character at all (Cyrillic,
// CJK ideographs, Hangul syllables and most Latin letters never do). Kana share their lead
// byte with such characters, so the vector step tests those characters whole, by their
// second and third bytes.
// (Decoding and looking up every character, NFC took a third of encoding Russian, Korean
// and Japanese with qwen3.json: 189-200 MB/s on man_ru and man_uk against 334-346 for the
// same tokenizer without it; now 314-340. The check alone on man_ja: 0.70 ns a byte with
// kana looked up one by one, 0.18 tested whole; qwen3 against cl100k there 0.85 -> 0.94.)
class ChangeScreen {
 public:
  explicit ChangeScreen(const MayChangeTable& table) : may_change_(table) {
    for (char32_t c = 0x80; c < kCodePoints; ++c) {
      if (!table.test(c)) continue;
      char utf8[4];
      encode_utf8(c, utf8);
      const unsigned lead = static_cast<unsigned char>(utf8[0]);
      const unsigned prefix = lead << 8 | static_cast<unsigned char>(utf8[1]);
      prefixes_[prefix >> 6] |= std::uint64_t{1} << (prefix & 63);
      leads_[lead] = true;
    }
    const bool kana_screened = screen_kana();
    // Lead bytes are 0xC0-0xFF: bit (high nibble - 0xC) of the entry for the low nibble.
    for (unsigned lead = 0xC0; lead < 0x100; ++lead) {
      if (leads_[lead] && !(kana_screened && lead == kKanaLead))
        leads_by_low_nibble_[lead & 15] |= 1 << ((lead >> 4) - 0xC);
    }
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) next_ = &ChangeScreen::next_avx2;
#endif
  }

  // The first character at or after `pos` in `text` (valid UTF-8) that may change, or
  // text.size().
  std::size_t next(std::string_view text, std::size_t pos) const {
    return (this->*next_)(text, pos);
  }

 private:
  // The lead byte of kana and CJK punctuation, three quarters of the characters of
  // Japanese, and shared with the characters that may change among them (the voiced sound
  // marks U+3099, U+309A and the marks U+302A-302F).
  static constexpr unsigned kKanaLead = 0xE3;

  // Per continuation byte 0x80-0xBF, by its high nibble (8 to B) and then its low nibble:
  // a set of up to eight classes as bits.
  using ContinuationClasses = std::array<std::array<std::uint8_t, 16>, 4>;

  // Gives each second byte s of kKanaLead under which a character may change a class of its
  // own, and each third byte t the classes of the s for which kKanaLead s t may change, so
  // that the vector step finds those characters exactly. False (kKanaLead left to the
  // lead screen) when more than eight second bytes hold one.
  bool screen_kana() {
    unsigned classes = 0;
    for (unsigned second = 0x80; second < 0xC0; ++second) {
      std::uint8_t bit = 0;
      for (unsigned third = 0x80; third < 0xC0; ++third) {
        const unsigned char character[3] = {kKanaLead, static_cast<unsigned char>(second),
                                            static_cast<unsigned char>(third)};
        if (!may_change_.test(decode_three_bytes(character))) continue;
        if (bit == 0) {
          if (classes == 8) return false;
          bit = static_cast<std::uint8_t>(1 << classes++);
          kana_seconds_[(second >> 4) - 8][second & 15] = bit;
        }
        kana_thirds_[(third >> 4) - 8][third & 15] |= bit;
      }
    }
    return true;
  }

  // Whether a character that may change starts with the two bytes at `p` (a lead byte).
  bool prefix_may_change(const unsigned char* p) const {
    const unsigned prefix = unsigned{p[0]} << 8 | p[1];
    return (prefixes_[prefix >> 6] >> (prefix & 63)) & 1;
  }

  // Whether the character at `at` (at its first byte; ASCII never does) may change.
  bool may_change_at(std::string_view text, std::size_t at) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + at;
    // A three-byte character is looked up whole: as cheap as testing its prefix first.
    if ((bytes[0] & 0xF0) == 0xE0) return may_change_.test(decode_three_bytes(bytes));
    std::size_t length;
    return leads_[bytes[0]] && prefix_may_change(bytes) &&
           may_change_.test(decode_valid(bytes, length));
  }

  std::size_t next_portable(std::string_view text, std::size_t pos) const {
    for (pos = first_non_ascii(text, pos); pos < text.size();
         pos = first_non_ascii(text, pos + 1)) {
      if (may_change_at(text, pos)) return pos;
    }
    return text.size();
  }

#if defined(__x86_64__)
  // A ContinuationClasses table as four rows of lookups, one per high nibble.
  struct ClassRows {
    __m256i rows[4];
  };
  [[gnu::target("avx2")]] static ClassRows rows_of(const ContinuationClasses& table) {
    ClassRows rows;
    for (int row = 0; row < 4; ++row) {
      rows.rows[row] = _mm256_broadcastsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(table[row].data())));
    }
    return rows;
  }

  // The classes of each byte of `v` (none for a byte that is no continuation byte).
  [[gnu::target("avx2")]] static __m256i classes_of(__m256i v, const ClassRows& table) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low = _mm256_and_si256(v, nibble);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    __m256i classes = _mm256_setzero_si256();
    for (int row = 0; row < 4; ++row) {
      const __m256i in_row = _mm256_cmpeq_epi8(high, _mm256_set1_epi8(static_cast<char>(8 + row)));
      const __m256i entries = _mm256_shuffle_epi8(table.rows[row], low);
      classes = _mm256_or_si256(classes, _mm256_and_si256(in_row, entries));
    }
    return classes;
  }

  [[gnu::target("avx2")]] std::size_t next_avx2(std::string_view text, std::size_t pos) const {
    const __m256i low_table = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(leads_by_low_nibble_.data())));
    const __m256i high_table = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8,
                                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i kana_lead = _mm256_set1_epi8(static_cast<char>(kKanaLead));
    const ClassRows kana_seconds = rows_of(kana_seconds_);
    const ClassRows kana_thirds = rows_of(kana_thirds_);
    const std::size_t n = text.size();
    const char* const bytes = text.data();
    // The two bytes after the block are read as the second and third bytes of its last
    // characters.
    for (; pos + 34 <= n; pos += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + pos));
      const __m256i low = _mm256_shuffle_epi8(low_table, _mm256_and_si256(v, nibble));
      const __m256i high =
          _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
      __m256i hit = _mm256_and_si256(low, high);
      const __m256i kana_leads = _mm256_cmpeq_epi8(v, kana_lead);
      if (!_mm256_testz_si256(kana_leads, kana_leads)) {
        const __m256i second =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + pos + 1));
        const __m256i third =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + pos + 2));
        hit = _mm256_or_si256(
            hit, _mm256_and_si256(kana_leads, _mm256_and_si256(classes_of(second, kana_seconds),
                                                                classes_of(third, kana_thirds))));
      }
      const __m256i none = _mm256_cmpeq_epi8(hit, _mm256_setzero_si256());
      const auto leads = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(none));
      if (leads == 0) continue;
      for (std::uint32_t rest = leads; rest != 0; rest &= rest - 1) {
        const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(rest));
        if (may_change_at(text, at)) return at;
      }
    }
    return next_portable(text, pos);
  }
#endif

  const MayChangeTable& may_change_;
  std::array<std::uint64_t, (1 << 16) / 64> prefixes_{};  // one bit per two-byte prefix
  std::array<bool, 256> leads_{};
  std::array<std::uint8_t, 16> leads_by_low_nibble_{};
  ContinuationClasses kana_seconds_{};
  ContinuationClasses kana_thirds_{};
  std::size_t (ChangeScreen::*next_)(std::string_view, std::size_t) const =
      &ChangeScreen::next_portable;
};

struct NfcTables {
  NfcData data;
  MayChangeTable may_change{data};
  ChangeScreen changes{may_change};
};

const NfcTables& nfc_tables() {
  static const auto* tables = new NfcTables();  // built once, kept for the process
  return *tables;
}

}  // namespace

bool nfc_may_change(char32_t c) { return c < kCodePoints && nfc_tables().may_change.test(c); }

std::string_view NfcNormalizer::normalize(std::string_view text) {
  const NfcTables& tables = nfc_tables();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t copied = 0;  // text before this is in normalized_ (when anything changed)
  bool changed = false;
  for (std::size_t pos = tables.changes.next(text, 0); pos < n;
       pos = tables.changes.next(text, pos)) {
    // The span to normalize on its own: from the character before, which cannot change
    // but may compose with this one (no normalization crosses it), to the next character
    // that cannot change. Every character between `copied` and here was passed, so the
    // one before lies at or after `copied`.
    std::size_t start = pos;
    if (start > copied) {
      do --start;
      while ((bytes[start] & 0xC0) == 0x80);
    }
    std::size_t length;
    std::size_t end = pos;
    while (end < n && tables.may_change.test(decode_valid(bytes + end, length))) end += length;
    if (!changed) {
      normalized_.clear();
      changed = true;
    }
    normalized_.append(text, copied, start - copied);
    append_normalized(text.substr(start, end - start));
    copied = end;
    pos = end;
  }
  if (!changed) return text;
  normalized_.append(text, copied);
  return normalized_;
}

void NfcNormalizer::append_normalized(std::string_view span) {
  const NfcData& data = nfc_tables().data;
  std::vector<char32_t>& chars = code_points_;
  chars.clear();
  const auto* bytes = reinterpret_cast<const unsigned char*>(span.data());
  for (std::size_t pos = 0, length = 0; pos < span.size(); pos += length)
    data.decompose(decode_valid(bytes + pos, length), chars);

  // Canonical order: the characters of each run of nonzero combining classes sorted
  // stably by class (insertion sort: such runs are short).
  for (std::size_t i = 1; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    const std::uint8_t cls = data.combining_class(c);
    if (cls == 0) continue;
    std::size_t j = i;
    for (; j > 0 && data.combining_class(chars[j - 1]) > cls; --j) chars[j] = chars[j - 1];
    chars[j] = c;
  }

  // Canonical composition: each character joins the last starter when nothing between
  // them blocks it (a character of class zero, or one of a class at least its own).
  std::size_t kept = 0;
  std::size_t starter = 0;
  int last_class = -1;  // of the last character kept (0: the starter); -1: no starter yet
  for (const char32_t c : chars) {
    const std::uint8_t cls = data.combining_class(c);
    if (last_class == 0 || (last_class > 0 && last_class < cls)) {
      if (const char32_t composite = data.compose(chars[starter], c)) {
        chars[starter] = composite;
        continue;
      }
    }
    if (cls == 0) {
      starter = kept;
      last_class = 0;
    } else if (last_class >= 0) {
      last_class = cls;
    }
    chars[kept++] = c;
  }
  chars.resize(kept);

  char utf8[4];
  for (const char32_t c : chars) normalized_.append(utf8, encode_utf8(c, utf8));
}

}  // namespace quorvel
