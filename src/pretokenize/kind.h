// Which hand-written splitting scheme a byte-level tokenizer uses: the one registry of the
// pretokenizer kinds, from which the enum, the dispatch (options.h), the tests, the fuzzer
// and the benchmark take their lists.
//
// Adding a scheme, every place in order:
//   1. its scanner under fast/ (a header naming its pretokenizer type; a scheme with a block
//      pipeline derives it from BlockPipeline, block_pipeline.h);
//   2. its row below, with the next unused number;
//   3. with a block pipeline: its rules in fast/simd/<scheme>_bounds.h, anything they use from
//      outside in fast/simd/kernel_deps.h, its member in BlockKernels (fast/block_kernels.h),
//      its entry in kBlockMaskFunctions (fast/block_mask_functions.h), and its line in
//      fast/simd/kernel_table.h;
//   4. its published Split expressions in load_tokenizer/hf/pretokenizer_detection.cc, which
//      both reading a tokenizer.json and writing one (byte_level_json.cc) use; for a
//      tiktoken encoding, its row in load_tokenizer/tiktoken_encodings.cc;
//   5. its cases in fast/<scheme>_test.cc and in the detection tests. The dispatch, the
//      contract and block-path equality tests, the fuzzer, the benchmark and the tokenizer.json
//      round trip take the new row from here by themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel {

// X(enumerator, number, name, pretokenizer type, block pipeline): one row per kind, in the
// order of their numbers. The number is stored and reported: never renumber. The
// pretokenizer type is named only where the macro is expanded with the fast/ headers
// included (options.h); `block pipeline` is true for a scanner with block kernels, false
// for one that runs the scalar scanner on every processor (options.h checks it against the
// type).
#define QUORVEL_PRETOKENIZER_KINDS(X)                                    \
  X(kR50k, 0, "r50k", FastR50kPretokenizer, true)                        \
  X(kCl100k, 1, "cl100k", FastCl100kPretokenizer, true)                  \
  X(kQwen2, 2, "qwen2", FastQwen2Pretokenizer, true)                     \
  X(kQwen3_5, 3, "qwen3_5", FastQwen3_5Pretokenizer, true)               \
  X(kOlmo3, 4, "olmo3", FastOlmo3Pretokenizer, true)                     \
  X(kDeepseekV3, 5, "deepseek_v3", FastDeepSeekV3Pretokenizer, true)     \
  X(kO200k, 6, "o200k", FastO200kPretokenizer, true)

enum class PretokenizerKind : std::uint8_t {
#define QUORVEL_KIND_ENUMERATOR(kind, number, name, type, block) kind = number,
  QUORVEL_PRETOKENIZER_KINDS(QUORVEL_KIND_ENUMERATOR)
#undef QUORVEL_KIND_ENUMERATOR
};

struct PretokenizerKindInfo {
  PretokenizerKind kind;
  std::string_view name;  // as the tests and the benchmark print it
  bool block_pipeline;
};

// Every kind, in the order of their numbers.
inline constexpr PretokenizerKindInfo kPretokenizerKinds[] = {
#define QUORVEL_KIND_INFO(kind, number, name, type, block) {PretokenizerKind::kind, name, block},
    QUORVEL_PRETOKENIZER_KINDS(QUORVEL_KIND_INFO)
#undef QUORVEL_KIND_INFO
};

inline constexpr std::size_t kPretokenizerKindCount = std::size(kPretokenizerKinds);

// Every kind, alone.
inline constexpr std::array<PretokenizerKind, kPretokenizerKindCount> kAllPretokenizerKinds =
    [] {
      std::array<PretokenizerKind, kPretokenizerKindCount> kinds{};
      for (std::size_t i = 0; i < kPretokenizerKindCount; ++i) {
        kinds[i] = kPretokenizerKinds[i].kind;
      }
      return kinds;
    }();

constexpr const PretokenizerKindInfo& pretokenizer_kind_info(PretokenizerKind kind) {
  return kPretokenizerKinds[static_cast<std::size_t>(kind)];
}

constexpr std::string_view pretokenizer_kind_name(PretokenizerKind kind) {
  return pretokenizer_kind_info(kind).name;
}

// The number of kinds with a block pipeline, and those kinds.
inline constexpr std::size_t kBlockPipelineKindCount = [] {
  std::size_t count = 0;
  for (const PretokenizerKindInfo& info : kPretokenizerKinds) count += info.block_pipeline;
  return count;
}();

inline constexpr std::array<PretokenizerKind, kBlockPipelineKindCount> kBlockPipelineKinds = [] {
  std::array<PretokenizerKind, kBlockPipelineKindCount> kinds{};
  std::size_t i = 0;
  for (const PretokenizerKindInfo& info : kPretokenizerKinds) {
    if (info.block_pipeline) kinds[i++] = info.kind;
  }
  return kinds;
}();

// The rows are in the order of their numbers, so a kind's number indexes its row.
static_assert([] {
  for (std::size_t i = 0; i < kPretokenizerKindCount; ++i) {
    if (static_cast<std::size_t>(kPretokenizerKinds[i].kind) != i) return false;
  }
  return true;
}(), "QUORVEL_PRETOKENIZER_KINDS lists the kinds by their numbers, without gaps");

}  // namespace quorvel
