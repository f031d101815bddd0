#include "bpe/nfc.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "core/utf8.h"

namespace quorvel {
namespace {

constexpr utf8proc_option_t kNfcOptions =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
constexpr char32_t kCodePoints = 0x110000;

// One bit per code point: set when nfc_may_change holds.
class MayChangeTable {
 public:
  MayChangeTable() {
    std::array<utf8proc_int32_t, 8> parts;
    for (char32_t c = 0; c < kCodePoints; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;  // no character: never in valid UTF-8
      const auto cp = static_cast<utf8proc_int32_t>(c);
      const utf8proc_property_t* property = utf8proc_get_property(cp);
      if (property->category == UTF8PROC_CATEGORY_CN) continue;
      if (property->combining_class != 0) mark(c);
      int boundclass = UTF8PROC_BOUNDCLASS_START;
      const utf8proc_ssize_t count =
          utf8proc_decompose_char(cp, parts.data(), parts.size(), UTF8PROC_DECOMPOSE, &boundclass);
      if (count == 1 && parts[0] == cp) continue;  // no canonical decomposition
      // Every character after the first of a canonical decomposition may compose with
      // what precedes it (a superset of the second characters of compositions).
      for (utf8proc_ssize_t i = 1; i < count && i < static_cast<utf8proc_ssize_t>(parts.size()); ++i)
        mark(static_cast<char32_t>(parts[i]));
      if (!composes_back(cp)) mark(c);
    }
  }

  bool test(char32_t c) const { return (bits_[c >> 6] >> (c & 63)) & 1; }

 private:
  void mark(char32_t c) { bits_[c >> 6] |= std::uint64_t{1} << (c & 63); }

  // Whether NFC keeps `cp` as it is (a primary composite) rather than replacing it.
  static bool composes_back(utf8proc_int32_t cp) {
    utf8proc_uint8_t encoded[4];
    const utf8proc_ssize_t length = utf8proc_encode_char(cp, encoded);
    utf8proc_uint8_t* normalized = nullptr;
    const utf8proc_ssize_t written = utf8proc_map(encoded, length, &normalized, kNfcOptions);
    const bool same = written == length && std::equal(encoded, encoded + length, normalized);
    std::free(normalized);
    return same;
  }

  std::array<std::uint64_t, kCodePoints / 64> bits_{};
};

const MayChangeTable& may_change_table() {
  static const auto* table = new MayChangeTable();  // built once, kept for the process
  return *table;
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
    return (char32_t{lead} & 0x0F) << 12 | (char32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
  }
  length = 4;
  return (char32_t{lead} & 0x07) << 18 | (char32_t{p[1]} & 0x3F) << 12 |
         (char32_t{p[2]} & 0x3F) << 6 | (p[3] & 0x3F);
}

}  // namespace

bool nfc_may_change(char32_t c) { return c < kCodePoints && may_change_table().test(c); }

std::string_view NfcNormalizer::normalize(std::string_view text) {
  const MayChangeTable& table = may_change_table();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t copied = 0;    // text before this is in normalized_ (when anything changed)
  std::size_t boundary = 0;  // the start of the last character that NFC never crosses
  bool changed = false;
  std::size_t pos = 0;
  while (pos < n) {
    // ASCII never changes and never composes with what precedes it.
    const std::size_t next = first_non_ascii(text, pos);
    if (next != pos) {
      boundary = next - 1;
      pos = next;
      if (pos == n) break;
    }
    std::size_t length;
    if (!table.test(decode_valid(bytes + pos, length))) {
      boundary = pos;
      pos += length;
      continue;
    }
    // The span from the last boundary to the next one is normalized on its own.
    std::size_t end = pos + length;
    while (end < n && table.test(decode_valid(bytes + end, length))) end += length;
    if (!changed) {
      normalized_.clear();
      changed = true;
    }
    normalized_.append(text, copied, boundary - copied);
    append_normalized(text.substr(boundary, end - boundary));
    copied = end;
    boundary = end;
    pos = end;
  }
  if (!changed) return text;
  normalized_.append(text, copied);
  return normalized_;
}

void NfcNormalizer::append_normalized(std::string_view span) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(span.data());
  const auto length = static_cast<utf8proc_ssize_t>(span.size());
  // Decomposition reports the code point count it needs when the buffer is too small.
  // Re-encoding appends a terminating zero byte, hence one spare entry.
  if (code_points_.size() < 64) code_points_.resize(64);
  auto capacity = static_cast<utf8proc_ssize_t>(code_points_.size()) - 1;
  utf8proc_ssize_t count = utf8proc_decompose(bytes, length, code_points_.data(), capacity, kNfcOptions);
  if (count > capacity) {
    code_points_.resize(static_cast<std::size_t>(count) + 1);
    count = utf8proc_decompose(bytes, length, code_points_.data(), count, kNfcOptions);
  }
  // Composes and writes the UTF-8 bytes over the code points, which is safe because no
  // code point takes more than four bytes.
  const utf8proc_ssize_t written =
      count < 0 ? count : utf8proc_reencode(code_points_.data(), count, kNfcOptions);
  if (written < 0) {
    normalized_.append(span);
    return;
  }
  normalized_.append(reinterpret_cast<const char*>(code_points_.data()),
                     static_cast<std::size_t>(written));
}

}  // namespace quorvel
