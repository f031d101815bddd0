// The olmo3 scheme, as one instance of the cl100k family scanner (cl100k_family.h).
//
// Reproduces the expression
//   (?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}|
//    ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+
// (one expression, wrapped here): the cl100k rules without the end-of-text whitespace rule,
// so a trailing whitespace run splits at its last line break like any other.
#pragma once

#include "pretokenize/fast/cl100k_family.h"

namespace quorvel {

using FastOlmo3Pretokenizer = FastCl100kFamilyPretokenizer<kOlmo3Settings>;

}  // namespace quorvel
