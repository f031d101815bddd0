// The qwen2 scheme, as one instance of the cl100k family scanner (cl100k_family.h).
//
// Reproduces the expression
//   (?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}|
//    ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+
// (one expression, wrapped here): single digits, and no end-of-text whitespace rule.
#pragma once

#include "pretokenize/fast/cl100k_family.h"

namespace quorvel {

using FastQwen2Pretokenizer = FastCl100kFamilyPretokenizer<kQwen2Settings>;

}  // namespace quorvel
