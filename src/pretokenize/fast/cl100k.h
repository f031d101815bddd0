// The cl100k scheme, as one instance of the cl100k family scanner (cl100k_family.h).
//
// Reproduces the expression
//   '(?i:[sdmt]|ll|ve|re)|[^\r\n\p{L}\p{N}]?+\p{L}++|\p{N}{1,3}+|
//    ?[^\s\p{L}\p{N}]++[\r\n]*+|\s++$|\s*[\r\n]|\s+(?!\S)|\s+
// (one expression, wrapped here). The older spelling without possessive quantifiers and
// without \s++$ selects this scanner too; it differs only in a whitespace run that
// contains a line break and reaches the end of the text, which this scanner keeps whole.
#pragma once

#include "pretokenize/fast/cl100k_family.h"

namespace quorvel {

using FastCl100kPretokenizer = FastCl100kFamilyPretokenizer<kCl100kSettings>;

}  // namespace quorvel
