#include "sentencepiece/precompiled_charsmap.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>  // SSE2 is part of the x86-64 baseline
#endif

#include "sentencepiece/grapheme.h"
#include "sentencepiece/text_chars.h"

namespace quorvel {
namespace {

// Longest cluster looked up whole; longer ones are looked up character by character.
constexpr std::size_t kMaxClusterLookup = 5;

// Trie unit layout: label in bits 0-7 (bit 31 must be clear for it to match), bit 8 marks
// a key ending below this node, offset = (u >> 10) << 8 when bit 9 is set, else u >> 10.
std::uint32_t label_bits(std::uint32_t unit) { return unit & 0x800000FFu; }
bool has_leaf(std::uint32_t unit) { return (unit >> 8 & 1) != 0; }
std::size_t offset_of(std::uint32_t unit) { return (unit >> 10) << ((unit & (1u << 9)) >> 6); }
std::uint32_t value_of(std::uint32_t unit) { return unit & 0x7FFFFFFFu; }

std::uint32_t read_u32_le(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

bool is_printable_ascii(unsigned char byte) { return byte >= 0x20 && byte <= 0x7E; }

// The first byte at or after `pos` outside 0x20..0x7E, or text.size(); 16 bytes at a time
// where SSE2 is there (every x86-64), else byte by byte.
std::size_t first_non_printable(std::string_view text, std::size_t pos) {
  const char* p = text.data();
  const std::size_t n = text.size();
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x1F);
  const __m128i above = _mm_set1_epi8(0x7F);
  for (; pos + 16 <= n; pos += 16) {
    // As signed bytes, everything from 0x80 up is negative, so one range test suffices.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos));
    const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above));
    const unsigned mask = ~static_cast<unsigned>(_mm_movemask_epi8(printable)) & 0xFFFFu;
    if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  for (; pos < n; ++pos) {
    if (!is_printable_ascii(static_cast<unsigned char>(p[pos]))) return pos;
  }
  return n;
}

}  // namespace

Result<PrecompiledCharsmap> PrecompiledCharsmap::parse(std::string_view bytes) {
  const Error malformed = Error::report("Cannot parse precompiled_charsmap");
  if (bytes.size() < 4) return malformed;
  const std::size_t unit_count = read_u32_le(bytes.data()) / 4;
  if ((bytes.size() - 4) / 4 < unit_count) return malformed;
  std::vector<std::uint32_t> units(unit_count);
  for (std::size_t i = 0; i < unit_count; ++i) units[i] = read_u32_le(bytes.data() + 4 + 4 * i);
  const std::string_view block = bytes.substr(4 + 4 * unit_count);
  if (!is_valid_utf8(block)) return malformed;
  return PrecompiledCharsmap(std::move(units), std::string(block));
}

PrecompiledCharsmap::PrecompiledCharsmap(std::vector<std::uint32_t> units,
                                         std::string replacements)
    : units_(std::move(units)), replacements_(std::move(replacements)) {
  for (unsigned byte = 0; byte < 128; ++byte) {
    const char c = static_cast<char>(byte);
    const std::optional<std::string_view> found = lookup(std::string_view(&c, 1));
    if (!found || *found == std::string_view(&c, 1)) continue;
    ascii_replacements_[byte] = std::string(*found);
    if (is_printable_ascii(static_cast<unsigned char>(byte))) ascii_fast_ = false;
  }
  if (const std::optional<std::string_view> crlf = lookup("\r\n")) crlf_replacement_ = std::string(*crlf);
}

std::optional<std::string_view> PrecompiledCharsmap::replacement_at(std::uint32_t offset) const {
  if (offset >= replacements_.size()) return std::nullopt;
  // The block is valid UTF-8, so a replacement starting on a character boundary is too.
  if ((static_cast<unsigned char>(replacements_[offset]) & 0xC0) == 0x80) return std::nullopt;
  const std::size_t end = replacements_.find('\0', offset);
  return std::string_view(replacements_).substr(offset, end == std::string::npos ? end : end - offset);
}

std::optional<std::string_view> PrecompiledCharsmap::lookup(std::string_view key) const {
  if (units_.empty()) return std::nullopt;
  std::size_t node = offset_of(units_[0]);
  for (const char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    node ^= c;
    if (node >= units_.size()) return std::nullopt;
    const std::uint32_t unit = units_[node];
    if (label_bits(unit) != c) return std::nullopt;
    node ^= offset_of(unit);
    if (has_leaf(unit)) {
      // The first key found is the shortest prefix: it decides.
      if (node >= units_.size()) return std::nullopt;
      return replacement_at(value_of(units_[node]));
    }
  }
  return std::nullopt;
}

void PrecompiledCharsmap::normalize(std::string_view text, std::string& out) const {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = grapheme_end(text, pos);
    const std::string_view cluster = text.substr(pos, end - pos);
    std::optional<std::string_view> whole;
    if (cluster.size() <= kMaxClusterLookup) whole = lookup(cluster);
    if (whole) {
      out.append(*whole);
    } else {
      for (std::size_t at = 0; at < cluster.size();) {
        const std::string_view one = cluster.substr(at, char_length_at(cluster, at));
        const std::optional<std::string_view> found = lookup(one);
        out.append(found ? *found : one);
        at += one.size();
      }
    }
    pos = end;
  }
}

bool PrecompiledCharsmap::apply(std::string_view text, std::string& out) const {
  if (!ascii_fast_) {
    out.clear();
    normalize(text, out);
    return true;
  }
  const std::size_t first = first_non_printable(text, 0);
  if (first == text.size()) return false;
  out.clear();
  apply_ascii_fast(text, first, out);
  return true;
}

// Printable ASCII is copied; a control character is replaced on its own (with "\r\n" as
// one unit); non-ASCII characters are normalized in windows that also take in the
// printable ASCII character before them and the one after them, because both can belong
// to the same grapheme cluster (a base letter before combining marks; a prepended mark
// before a letter).
void PrecompiledCharsmap::apply_ascii_fast(std::string_view text, std::size_t p,
                                           std::string& out) const {
  const std::size_t n = text.size();
  auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  out.reserve(n + n / 8);
  std::size_t pending = 0;
  while (p < n) {
    const unsigned char b = byte_at(p);
    if (b < 0x80) {
      out.append(text.substr(pending, p - pending));
      if (b == '\r' && p + 1 < n && text[p + 1] == '\n') {
        out.append(crlf_replacement_ ? std::string_view(*crlf_replacement_) : "\r\n");
        pending = p + 2;
      } else {
        if (ascii_replacements_[b]) {
          out.append(*ascii_replacements_[b]);
        } else {
          out.push_back(static_cast<char>(b));
        }
        pending = p + 1;
      }
    } else {
      const std::size_t start = p > pending ? p - 1 : p;
      out.append(text.substr(pending, start - pending));
      std::size_t end = p;
      while (end < n && (byte_at(end) >= 0x80 ||
                         (is_printable_ascii(byte_at(end)) && end + 1 < n && byte_at(end + 1) >= 0x80))) {
        ++end;
      }
      if (end < n && is_printable_ascii(byte_at(end))) ++end;
      normalize(text.substr(start, end - start), out);
      pending = end;
    }
    p = first_non_printable(text, pending);
  }
  out.append(text.substr(pending));
}

}  // namespace quorvel
