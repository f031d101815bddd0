// The qwen3_5 scheme, as one instance of the cl100k family scanner (cl100k_family.h).
//
// Reproduces the expression
//   (?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?[\p{L}\p{M}]+|\p{N}|
//    ?[^\s\p{L}\p{M}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+
// (one expression, wrapped here): the qwen2 rules with combining marks counted as letters.
// Reads DS_CLASS_TABLE, which it builds on first use.
#pragma once

#include "pretokenize/fast/cl100k_family.h"

namespace quorvel {

using FastQwen3_5Pretokenizer = FastCl100kFamilyPretokenizer<kQwen3_5Settings>;

}  // namespace quorvel
