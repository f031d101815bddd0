// The DeepSeek-V3 splitting scheme without a regular-expression engine.
//
// The scheme is three successive splits, each keeping its matches and the gaps between
// them as pieces, every split applied to each piece of the one before:
//   1. \p{N}{1,3}
//   2. [一-龥぀-ゟ゠-ヿ]+   (U+4E00-U+9FA5, U+3040-U+309F, U+30A0-U+30FF by code point)
//   3. [!"#$%&'()*+,\-./:;<=>?@\[\\\]^_`{|}~][A-Za-z]+|[^\r\n\p{L}\p{P}\p{S}]?[\p{L}\p{M}]+|
//       ?[\p{P}\p{S}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+
//      (one expression, wrapped here).
// One left-to-right pass yields the final pieces: a number group or a run of the CJK
// ranges is a segment of its own, and no pretoken crosses a segment boundary, so the
// third expression's look-ahead stops at the next number or CJK character.
// Letters, marks, punctuation and symbols come from DS_CLASS_TABLE (built on first use).
//
// Blocks are judged 64 bytes at a time with AVX-512 or AVX2 where the processor offers them
// (block_pipeline.h); every position a block cannot judge goes to deepseek_v3_scalar_end.
//
// Iterator contract, as for every pretokenizer: over one valid UTF-8 text, `next` yields
// consecutive non-empty slices that cover the text and never split a character; nothing is
// copied or allocated. Valid UTF-8 is a precondition; on invalid text the pieces are
// unspecified but nothing is read outside the text or the class table.
//
//   FastDeepSeekV3Pretokenizer it(text);
//   std::string_view piece;
//   while (it.next(piece)) use(piece);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pretokenize/fast/block_kernels.h"
#include "pretokenize/fast/block_pipeline.h"
#include "pretokenize/fast/char_scan.h"
#include "pretokenize/unicode.h"

namespace quorvel {

// The code points of the second split's character class.
constexpr bool in_cjk_ranges(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FA5) || (c >= 0x3040 && c <= 0x30FF);
}

// A character as the block kernel reads it (simd/deepseek_v3_bounds.h); the codes of its
// class lookups are made from these too (vector_class_bits.cc).
enum class DeepSeekKind : std::uint8_t {
  kAsciiLetter, kLetter, kDigit, kWhitespace, kLineBreak, kSpace, kAsciiPunct, kPunct,
  kControl, kCjk, kUnknown,
};

constexpr DeepSeekKind ascii_deepseek_kind(std::uint8_t b) {
  if (is_ascii_letter(b)) return DeepSeekKind::kAsciiLetter;
  if (b >= '0' && b <= '9') return DeepSeekKind::kDigit;
  if (b == ' ') return DeepSeekKind::kSpace;
  if (is_line_break(b)) return DeepSeekKind::kLineBreak;
  if (b >= 0x09 && b <= 0x0D) return DeepSeekKind::kWhitespace;
  if (b < 0x20 || b == 0x7F) return DeepSeekKind::kControl;
  return DeepSeekKind::kAsciiPunct;
}

// The kind of the non-ASCII character `c` (decoded without validation).
inline DeepSeekKind non_ascii_deepseek_kind(const std::uint8_t* ds_table, char32_t c) {
  const DsClass ds = ds_class_of(ds_table, c);
  const bool letter_or_mark = ds == DsClass::kLetter || ds == DsClass::kMark;
  if (in_cjk_ranges(c)) return letter_or_mark ? DeepSeekKind::kCjk : DeepSeekKind::kUnknown;
  if (letter_or_mark) return DeepSeekKind::kLetter;
  return ds == DsClass::kPunctSymbol ? DeepSeekKind::kPunct : DeepSeekKind::kUnknown;
}

// Byte offset where the pretoken starting at `pos` ends, given `ds_table` =
// ds_class_table(). Requires pos < text.size() and `pos` at a character start of valid
// UTF-8. On invalid UTF-8 the pieces are unspecified, but it reads only inside `text` and
// the table and returns an end in (pos, text.size()].
std::size_t deepseek_v3_scalar_end(const std::uint8_t* ds_table, std::string_view text,
                                   std::size_t pos);

// The DeepSeek-V3 rules for the block pipeline.
struct DeepSeekV3BlockScheme {
  static const std::uint8_t* class_table() { return ds_class_table(); }
  static std::size_t scalar_end(const std::uint8_t* table, std::string_view text,
                                std::size_t pos) {
    return deepseek_v3_scalar_end(table, text, pos);
  }
  static BlockMasks block_masks(const BlockKernels& kernels, std::string_view text,
                                std::size_t offset) {
    return kernels.deepseek_v3(text, offset);
  }
};

class FastDeepSeekV3Pretokenizer : public BlockPipeline<DeepSeekV3BlockScheme> {
 public:
  using BlockPipeline::BlockPipeline;
};

}  // namespace quorvel
