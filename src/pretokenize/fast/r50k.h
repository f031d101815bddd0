// The r50k (GPT-2) splitting scheme without a regular-expression engine.
//
// Reproduces, under leftmost-first alternation,
//   '(?:[sdmt]|ll|ve|re)| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
// with \p{L}, \p{N} and \s read from CLASS_TABLE (pretokenize/unicode.h).
// Iterator contract (shared by every pretokenizer): over one valid UTF-8 text, `next`
// yields consecutive non-empty slices that cover the text and never split a character.
// Nothing is copied or allocated. Valid UTF-8 is a precondition: callers validate.
// Where the processor offers AVX-512 or AVX2, pretokens come from the masks of 64-byte
// blocks (block_pipeline.h, simd/); r50k_scalar_end is the reference they agree with.
//
//   FastR50kPretokenizer it(text);
//   std::string_view piece;
//   while (it.next(piece)) use(piece);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pretokenize/fast/block_kernels.h"
#include "pretokenize/fast/block_pipeline.h"
#include "pretokenize/unicode.h"

namespace quorvel {

// Byte offset where the r50k pretoken starting at `pos` ends. Requires pos < text.size()
// and `pos` at a character start of valid UTF-8. This is the reference scanner.
// On invalid UTF-8 the pieces are unspecified, but the scanner still reads only inside
// `text` and the table and returns an end in (pos, text.size()].
std::size_t r50k_scalar_end(std::string_view text, std::size_t pos);

// The same with CLASS_TABLE passed in (`class_table()`), for loops that would otherwise
// pay the table's first-use check on every pretoken.
std::size_t r50k_scalar_end(const std::uint8_t* class_table, std::string_view text,
                            std::size_t pos);

// The r50k rules for the block pipeline.
struct R50kBlockScheme {
  static const std::uint8_t* class_table() { return quorvel::class_table(); }
  static std::size_t scalar_end(const std::uint8_t* table, std::string_view text,
                                std::size_t pos) {
    return r50k_scalar_end(table, text, pos);
  }
  static BlockMasks block_masks(const BlockKernels& kernels, std::string_view text,
                                std::size_t offset) {
    return kernels.r50k(text, offset);
  }
};

// Scans 64-byte blocks with AVX-512 or AVX2 where the processor offers them (block_pipeline.h)
// and hands every position a block cannot judge to r50k_scalar_end.
class FastR50kPretokenizer : public BlockPipeline<R50kBlockScheme> {
 public:
  using BlockPipeline::BlockPipeline;
};

// Byte offset where the r50k pretoken starting at `pos` ends, found with a block scanner
// where one is available and with r50k_scalar_end otherwise; always the same end as
// r50k_scalar_end. Requires pos < text.size() and `pos` at a pretoken boundary of valid
// UTF-8 (0, or an end returned before). For one-at-a-time iteration, such as a Python
// iterator that keeps only the position; iterating a whole text is faster with
// FastR50kPretokenizer.
std::size_t r50k_pretoken_end(std::string_view text, std::size_t pos);

}  // namespace quorvel
