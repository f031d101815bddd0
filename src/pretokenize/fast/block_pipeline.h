// The block pipeline shared by the r50k, cl100k-family, DeepSeek-V3 and o200k pretokenizers:
// pretokens come from the boundary masks of 64-byte blocks where a block scanner can judge
// them, and from the scheme's scalar scanner everywhere else.
//
// `Scheme` supplies the rules:
//   static const std::uint8_t* class_table();               // the table its scanner reads
//   static std::size_t scalar_end(const std::uint8_t* table, std::string_view text,
//                                 std::size_t pos);          // the reference scanner
//   static BlockMasks block_masks(const BlockKernels& kernels, std::string_view text,
//                                 std::size_t offset);       // one block's masks
// The kernels are those of the block_scan_path() of the pipeline's construction
// (block_kernels.h); without any, every position goes to the scalar scanner.
//
// Blocks lie at multiples of 64 from the start of the text. The masks of a block promise
// exact boundaries at every offset after a pretoken start inside the block that is not
// `unresolved`, and exact ones from offset 0 when the block before it left nothing
// unresolved after its last boundary. So the pipeline takes boundaries from a block only
// from a known start (`pos`, always a boundary) up to the first unresolved offset, lets the
// scalar scanner run from `pos` over the unresolved offsets up to the next boundary the
// block knows (`scalar_until`), and resumes the block there. The scalar scanner follows the
// same rules, so the pretokens are exactly the scalar scanner's.
//
// Iterator contract, as for every pretokenizer: over one valid UTF-8 text, `next` yields
// consecutive non-empty slices that cover the text and never split a character. Nothing is
// copied or allocated. On invalid UTF-8 the pieces are unspecified, but they still cover
// the text and nothing is read outside it or the class tables.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "pretokenize/fast/block_kernels.h"
#include "pretokenize/fast/mask.h"

namespace quorvel {

template <class Scheme>
class BlockPipeline {
 public:
  // A pretokenizer over `text`, which it borrows; scans blocks with the block_scan_path()
  // of this moment. Allocates nothing (the class table is built once per process on first
  // use); cannot fail.
  explicit BlockPipeline(std::string_view text)
      : text_(text),
        table_(Scheme::class_table()),
        path_(block_scan_path()),
        kernels_(block_kernels(path_)) {
    if (kernels_ != nullptr) scalar_until_ = 0;
  }

  // Stores the next pretoken in `out` and returns true, or returns false at the end
  // (and keeps returning false).
  bool next(std::string_view& out) {
    if (pending_ != 0) {
      emit_pending(out);
      return true;
    }
    return next_outside_pending(out);
  }

  // Calls f(piece) for every pretoken from here to the end, in order: the same pieces as
  // calling `next` until it returns false, with the boundaries of each block emitted from
  // registers. Leaves the pretokenizer at the end.
  // Performance note: a loop over `next` kept the pipeline's fields in memory, one
  // store-to-load round trip per pretoken; emitting from locals measured 10-30% faster on
  // man_en and code_python (r50k and cl100k, AVX-512).
  template <class F>
  void for_each(F& f) {
    std::string_view piece;
    for (;;) {
      if (pending_ != 0) {
        const char* const block = text_.data() + block_start_;
        const char* start = text_.data() + pos_;
        std::uint64_t pending = pending_;
        do {
          const char* const end = block + std::countr_zero(pending);
          pending &= pending - 1;
          f(std::string_view(start, static_cast<std::size_t>(end - start)));
          start = end;
        } while (pending != 0);
        pending_ = 0;
        pos_ = static_cast<std::size_t>(start - text_.data());
      }
      if (!next_outside_pending(piece)) return;
      f(piece);
    }
  }

  // The block scanner this pretokenizer runs (kScalar: none, the scalar scanner does all).
  BlockScanPath scan_path() const { return path_; }

  // How many blocks have had their masks computed so far.
  std::size_t blocks_scanned() const { return blocks_scanned_; }

 private:
  static constexpr std::size_t kNoBlock = std::numeric_limits<std::size_t>::max();

  void emit(std::size_t end, std::string_view& out) {
    out = std::string_view(text_.data() + pos_, end - pos_);
    pos_ = end;
  }

  void emit_pending(std::string_view& out) {
    const std::size_t end = block_start_ + std::countr_zero(pending_);
    pending_ &= pending_ - 1;
    emit(end, out);
  }

  bool next_outside_pending(std::string_view& out) {
    for (;;) {
      if (pos_ >= text_.size()) return false;
      if (pos_ < scalar_until_) {
        emit(Scheme::scalar_end(table_, text_, pos_), out);
        return true;
      }
      if (block_unresolved_ != 0 && pos_ >= block_start_ && pos_ - block_start_ < kBlockBytes) {
        take_boundaries_after_pos();
      } else {
        load_block();
      }
      if (pending_ != 0) {
        emit_pending(out);
        return true;
      }
    }
  }

  // Makes the block that holds `pos` (or the first one after the current block) current.
  void load_block() {
    const std::size_t pos_block = pos_ - pos_ % kBlockBytes;
    if (pos_block > next_block_) next_block_ = pos_block;
    if (text_.size() - next_block_ < kBlockBytes) {  // the rest of the text is scalar
      scalar_until_ = std::numeric_limits<std::size_t>::max();
      pending_ = 0;
      return;
    }
    const BlockMasks masks = ahead_start_ == next_block_ ? ahead_ : masks_at(next_block_);
    block_start_ = next_block_;
    block_bounds_ = masks.bounds;
    block_unresolved_ = masks.unresolved;
    next_block_ += kBlockBytes;
    // The next block's masks do not depend on this one's: computing them now lets the
    // processor overlap that work with the emission of this block's pretokens.
    if (text_.size() - block_start_ >= 2 * kBlockBytes) {
      ahead_ = masks_at(next_block_);
      ahead_start_ = next_block_;
    } else {
      ahead_start_ = kNoBlock;
    }
    take_boundaries_after_pos();
  }

  BlockMasks masks_at(std::size_t offset) {
    ++blocks_scanned_;
    return Scheme::block_masks(*kernels_, text_, offset);
  }

  // The current block's boundaries after `pos` (all of them when the block begins after
  // `pos`) up to its first unresolved offset at or after `pos`; from there the scalar
  // scanner runs until the block's next boundary.
  void take_boundaries_after_pos() {
    std::uint64_t after_pos = ~std::uint64_t{0};
    std::uint64_t from_pos = ~std::uint64_t{0};
    if (pos_ >= block_start_) {
      from_pos <<= pos_ - block_start_;
      after_pos = from_pos << 1;
    }
    pending_ = block_bounds_ & after_pos;
    const std::uint64_t unresolved = block_unresolved_ & from_pos;
    if (unresolved == 0) {
      block_unresolved_ = 0;
      return;
    }
    const std::uint64_t before_unresolved = (unresolved & -unresolved) - 1;
    pending_ &= before_unresolved;
    const std::uint64_t resume = block_bounds_ & ~before_unresolved;
    scalar_until_ = block_start_ + (resume != 0 ? std::countr_zero(resume) : kBlockBytes);
  }

  std::string_view text_;
  const std::uint8_t* table_;
  BlockScanPath path_;
  const BlockKernels* kernels_;  // null: no block scanner
  std::size_t pos_ = 0;
  std::size_t next_block_ = 0;
  std::size_t block_start_ = 0;
  std::uint64_t pending_ = 0;
  std::uint64_t block_bounds_ = 0;
  std::uint64_t block_unresolved_ = 0;
  // Positions below this go to the scalar scanner: everything when the processor has no
  // block scanner, otherwise the stretch over a block's unresolved offsets.
  std::size_t scalar_until_ = std::numeric_limits<std::size_t>::max();
  std::size_t ahead_start_ = kNoBlock;
  BlockMasks ahead_{};
  std::size_t blocks_scanned_ = 0;
};

}  // namespace quorvel
