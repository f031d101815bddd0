// The index (.idx) of a megatron indexed dataset holding one sequence per document:
// little-endian throughout,
//   "MMIDIDX\0\0", version (u64 1), dtype code (u8), sequence count n (u64),
//   document-index count n + 1 (u64), n sequence lengths (int32), n byte offsets of the
//   sequences into the .bin file (int64), the document index 0, 1, ..., n (int64).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/error.h"
#include "token_files/output_file.h"

namespace quorvel {

// The codes megatron gives the id types this writer produces.
inline constexpr std::uint8_t kMegatronUint16 = 8;
inline constexpr std::uint8_t kMegatronInt32 = 4;

// Appends the index of `documents` documents to `index`, built from their offsets: the
// n + 1 int64 entries (0, where each later document starts in ids, the end) stored in
// `offsets` from byte `offsets_start` on, read back in bounded pieces. Each id is
// `id_width` bytes in the .bin file. Fails (kInvalidInput) for a document longer than an
// int32 length holds.
Status write_megatron_index(OutputFile& offsets, std::uint64_t offsets_start,
                            std::uint64_t documents, std::uint8_t dtype_code,
                            std::size_t id_width, OutputFile& index);

}  // namespace quorvel
