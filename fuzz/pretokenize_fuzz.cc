// libFuzzer target: every scheme with a block pipeline must yield the same pretokens on the
// scalar, AVX2 and AVX-512 paths, and the AVX2 and AVX-512 block functions the same masks.
// Any disagreement traps, so that libFuzzer keeps the input; such inputs become cases of
// src/pretokenize/fast/block_scan_test.cc.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQUORVEL_BUILD_FUZZ=ON \
//         -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_PYTHON=OFF
//   ninja -C build-fuzz pretokenize_fuzz
//   build-fuzz/pretokenize_fuzz -max_len=600 -max_total_time=600 corpus_dir/
//
// The input is made valid UTF-8 (the pretokenizers' precondition) by keeping its valid
// sequences and turning each byte that is not part of one into a character whose
// boundaries are hard to judge from a block (multi-byte whitespace, non-ASCII digits, long s,
// marks, letters and symbols of every length). The raw input also runs through every path,
// where only the iterator contract is checked: the pieces of invalid text are unspecified.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "pretokenize/fast/block_mask_functions.h"
#include "pretokenize/fast/block_scan_override.h"
#include "pretokenize/options.h"

namespace quorvel {
namespace {

constexpr BlockScanPath kPaths[] = {BlockScanPath::kScalar, BlockScanPath::kAvx2,
                                    BlockScanPath::kAvx512};

constexpr std::string_view kHardCharacters[] = {
    "\xE3\x80\x80", "\xC2\xA0", "\xE2\x80\xA8", "\xC2\x85", "\xE1\x9A\x80", "\xE2\x80\xAF",
    "\xD9\xA3",     "\xC2\xB2", "\xE2\x85\xAB", "\xC5\xBF", "\xCC\x81",     "\xC3\xA9",
    "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xE2\x80\x99", "\xE2\x80\xA2",
    "\xC7\x85",     "\xCE\x91", "\xCA\xB0", "/",        "'T",         "A",
};

std::string as_valid_utf8(std::string_view input) {
  std::string text;
  while (!input.empty()) {
    const std::size_t length = utf8_char_length(input, 0);
    if (length == 0) {
      text += kHardCharacters[static_cast<std::uint8_t>(input[0]) % std::size(kHardCharacters)];
      input.remove_prefix(1);
    } else {
      text += input.substr(0, length);
      input.remove_prefix(length);
    }
  }
  return text;
}

// The pieces of `text`, after checking the iterator contract.
std::vector<std::string_view> pieces(BlockScanPath path, PretokenizerKind kind,
                                     std::string_view text) {
  ScopedBlockScanPath forced(path);
  std::vector<std::string_view> out;
  FastPretokenizerDispatch it(kind, text);
  std::string_view piece;
  std::size_t pos = 0;
  while (it.next(piece)) {
    if (piece.empty() || piece.data() != text.data() + pos || piece.size() > text.size() - pos) {
      __builtin_trap();
    }
    pos += piece.size();
    out.push_back(piece);
  }
  if (pos != text.size() || it.next(piece)) __builtin_trap();
  return out;
}

void check_valid_text(std::string_view text) {
  for (const PretokenizerKind kind : kBlockPipelineKinds) {
    const std::vector<std::string_view> scalar = pieces(BlockScanPath::kScalar, kind, text);
    for (const BlockScanPath path : kPaths) {
      if (block_scan_path_available(path) && pieces(path, kind, text) != scalar) {
        __builtin_trap();
      }
    }
  }
  for (const BlockScanPath path : kPaths) {
    ScopedBlockScanPath forced(path);
    if (!forced.ok()) continue;
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t end = r50k_pretoken_end(text, pos);
      if (end != r50k_scalar_end(text, pos)) __builtin_trap();
      pos = end;
    }
  }
  if (!avx2_scanner_available() || !avx512_scanner_available()) return;
  for (std::size_t offset = 0; offset + kBlockReadBytes <= text.size(); ++offset) {
    for (const BlockMaskFunction& f : kBlockMaskFunctions) {
      if (f.masks(kAvx2Kernels, text, offset) != f.masks(kAvx512Kernels, text, offset)) {
        __builtin_trap();
      }
    }
  }
}

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  // The raw bytes exactly, at the end of their own allocation, so that the sanitizers see
  // any read past them.
  const std::vector<char> raw(data, data + size);
  const std::string_view raw_text(raw.data(), raw.size());
  for (const PretokenizerKind kind : kBlockPipelineKinds) {
    for (const BlockScanPath path : kPaths) {
      if (block_scan_path_available(path)) pieces(path, kind, raw_text);
    }
  }
  check_valid_text(as_valid_utf8(raw_text));
  return 0;
}
