// The cl100k family of splitting schemes without a regular-expression engine: one scanner
// over three settings, with one instance per scheme (cl100k.h, qwen2.h, qwen3_5.h, olmo3.h).
//
// The scanner reproduces, under leftmost-first alternation,
//   '(?i:[sdmt]|ll|ve|re)|[^\r\n\p{L}\p{N}]?+\p{L}++|\p{N}{1,3}+|
//    ?[^\s\p{L}\p{N}]++[\r\n]*+|\s++$|\s*[\r\n]|\s+(?!\S)|\s+
// (one expression, wrapped here) and its relatives, which differ from it in:
//   - the digits a pretoken takes: \p{N}{1,3} or \p{N};
//   - the class function: \p{L} alone (`class_of`), or [\p{L}\p{M}] for letters and
//     [^\s\p{L}\p{M}\p{N}] for other runs (`class_of_marks_join`);
//   - whether the \s++$ alternative exists: a whitespace run reaching the end of the text
//     is then one pretoken, where otherwise its line breaks split it like anywhere else.
// Possessive and greedy quantifiers pick the same pieces in these expressions, as do
// \s*[\r\n] and \s*[\r\n]+, so one scanner serves every spelling of them.
//
// Iterator contract, as for every pretokenizer: over one valid UTF-8 text, `next` yields
// consecutive non-empty slices that cover the text and never split a character; nothing is
// copied or allocated. Valid UTF-8 is a precondition; on invalid text the pieces are
// unspecified but nothing is read outside the text or the class tables. Where the processor
// offers AVX-512 or AVX2, pretokens come from the masks of 64-byte blocks
// (block_pipeline.h, simd/); cl100k_family_scalar_end is the reference they agree with.
//
//   FastCl100kPretokenizer it(text);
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

// Where a scheme reads letters, numbers and whitespace from.
enum class FamilyClasses : std::uint8_t {
  kLetters,          // `class_of`: \p{L} letters, marks are other characters
  kMarksAreLetters,  // `class_of_marks_join`: [\p{L}\p{M}] letters
};

// What tells the family's schemes apart. A structural type: it is the scanner's template
// argument, so each scheme gets its own monomorphic scanner.
struct FamilySettings {
  std::size_t max_digits;  // number characters per pretoken: 3 or 1
  FamilyClasses classes;
  bool whole_whitespace_at_end;  // the \s++$ alternative
};

// The class table `kSettings` reads: CLASS_TABLE or DS_CLASS_TABLE (built on first use).
template <FamilySettings kSettings>
const std::uint8_t* family_class_table() {
  return kSettings.classes == FamilyClasses::kMarksAreLetters ? ds_class_table() : class_table();
}

// Byte offset where the pretoken starting at `pos` ends, given `table` =
// family_class_table<kSettings>(). Requires pos < text.size() and `pos` at a character
// start of valid UTF-8. This is the reference scanner of the scheme. On invalid UTF-8 the
// pieces are unspecified, but it reads only inside `text` and the table and returns an end
// in (pos, text.size()]. Instantiated for the four schemes only.
template <FamilySettings kSettings>
std::size_t cl100k_family_scalar_end(const std::uint8_t* table, std::string_view text,
                                     std::size_t pos);

// The settings of the four schemes; cl100k.h, qwen2.h, qwen3_5.h and olmo3.h name the
// expression each one reproduces.
inline constexpr FamilySettings kCl100kSettings{
    .max_digits = 3, .classes = FamilyClasses::kLetters, .whole_whitespace_at_end = true};
inline constexpr FamilySettings kQwen2Settings{
    .max_digits = 1, .classes = FamilyClasses::kLetters, .whole_whitespace_at_end = false};
inline constexpr FamilySettings kQwen3_5Settings{
    .max_digits = 1, .classes = FamilyClasses::kMarksAreLetters, .whole_whitespace_at_end = false};
inline constexpr FamilySettings kOlmo3Settings{
    .max_digits = 3, .classes = FamilyClasses::kLetters, .whole_whitespace_at_end = false};

extern template std::size_t cl100k_family_scalar_end<kCl100kSettings>(
    const std::uint8_t*, std::string_view, std::size_t);
extern template std::size_t cl100k_family_scalar_end<kQwen2Settings>(
    const std::uint8_t*, std::string_view, std::size_t);
extern template std::size_t cl100k_family_scalar_end<kQwen3_5Settings>(
    const std::uint8_t*, std::string_view, std::size_t);
extern template std::size_t cl100k_family_scalar_end<kOlmo3Settings>(
    const std::uint8_t*, std::string_view, std::size_t);

// The rules of one scheme of the family for the block pipeline.
template <FamilySettings kSettings>
struct FamilyBlockScheme {
  static const std::uint8_t* class_table() { return family_class_table<kSettings>(); }
  static std::size_t scalar_end(const std::uint8_t* table, std::string_view text,
                                std::size_t pos) {
    return cl100k_family_scalar_end<kSettings>(table, text, pos);
  }
  static BlockMasks block_masks(const BlockKernels& kernels, std::string_view text,
                                std::size_t offset) {
    constexpr bool kDigitsInThrees = kSettings.max_digits == 3;
    return kSettings.classes == FamilyClasses::kMarksAreLetters
               ? kernels.cl100k_family_marks_join(text, offset, kDigitsInThrees)
               : kernels.cl100k_family_letters(text, offset, kDigitsInThrees);
  }
};

// Scans 64-byte blocks with AVX-512 or AVX2 where the processor offers them (block_pipeline.h)
// and hands every position a block cannot judge to cl100k_family_scalar_end.
template <FamilySettings kSettings>
class FastCl100kFamilyPretokenizer : public BlockPipeline<FamilyBlockScheme<kSettings>> {
 public:
  using BlockPipeline<FamilyBlockScheme<kSettings>>::BlockPipeline;
};

}  // namespace quorvel
