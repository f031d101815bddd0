// The o200k splitting scheme without a regular-expression engine.
//
// Reproduces, under leftmost-first alternation, the expression
//   [^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?|
//   [^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?|
//   \p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+
// (one expression, wrapped here) with the classes of CASE_CLASS_TABLE (pretokenize/unicode.h).
// Letter runs split where lowercase turns to uppercase (camelCase gives camel | Case, ALL
// CAPS stays whole, Title Case keeps its capital), a contraction joins the word before it
// in any case, and a punctuation run keeps the line breaks and slashes after it.
//
// Iterator contract, as for every pretokenizer: over one valid UTF-8 text, `next` yields
// consecutive non-empty slices that cover the text and never split a character; nothing is
// copied or allocated. Valid UTF-8 is a precondition; on invalid text the pieces are
// unspecified but nothing is read outside the text or the class table. Where the processor
// offers AVX-512 or AVX2, pretokens come from the masks of 64-byte blocks
// (block_pipeline.h, simd/); o200k_scalar_end is the reference they agree with.
//
//   FastO200kPretokenizer it(text);
//   std::string_view piece;
//   while (it.next(piece)) use(piece);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pretokenize/fast/block_pipeline.h"
#include "pretokenize/fast/block_kernels.h"
#include "pretokenize/unicode.h"

namespace quorvel {

// Byte offset where the o200k pretoken starting at `pos` ends, given `table` =
// case_class_table(). Requires pos < text.size() and `pos` at a character start of valid
// UTF-8. This is the reference scanner. On invalid UTF-8 the pieces are unspecified, but it
// reads only inside `text` and the table and returns an end in (pos, text.size()].
std::size_t o200k_scalar_end(const std::uint8_t* table, std::string_view text, std::size_t pos);

// The o200k rules for the block pipeline.
struct O200kBlockScheme {
  static const std::uint8_t* class_table() { return case_class_table(); }
  static std::size_t scalar_end(const std::uint8_t* table, std::string_view text,
                                std::size_t pos) {
    return o200k_scalar_end(table, text, pos);
  }
  static BlockMasks block_masks(const BlockKernels& kernels, std::string_view text,
                                std::size_t offset) {
    return kernels.o200k(text, offset);
  }
};

// Scans 64-byte blocks with AVX-512 or AVX2 where the processor offers them (block_pipeline.h)
// and hands every position a block cannot judge to o200k_scalar_end.
class FastO200kPretokenizer : public BlockPipeline<O200kBlockScheme> {
 public:
  using BlockPipeline::BlockPipeline;
};

}  // namespace quorvel
