// What both tokenizer.json builders (byte-level and SentencePiece-style BPE) check in the
// vocabulary, merges and added tokens before building: a file that HuggingFace `tokenizers`
// refuses, or turns into a tokenizer whose ids decode to other text, is refused too, naming
// the entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "load_tokenizer/hf/tokenizer_json.h"

namespace quorvel {

// Checks the file and returns its added tokens with the ids HuggingFace gives them: an added
// token that is also a vocabulary entry takes that entry's id, whatever id the file states.
// `token_bytes` reads a vocabulary entry as its builder does. Refuses, in this order:
//   - a merge whose parts or result are no vocabulary entry, as HuggingFace does:
//     'merge N ("left" "right"): "token" is not in the vocabulary';
//   - two vocabulary entries with other bytes on one id:
//     'vocabulary entries "a" and "b" share id N';
//   - an added token (not in the vocabulary) on the id of a vocabulary entry or earlier added
//     token with other bytes: 'added token "<x>" has id N, the id of vocabulary entry "a"'
//     (or 'of added token "<y>"').
// HuggingFace loads the last two, but its ids decode to other text (entries sharing an id) or
// it numbers the added token anew, differently from one release to the next, so no ids could
// be the same as its.
Result<std::vector<AddedToken>> check_vocabulary(const TokenizerJson& json,
                                                 std::string (*token_bytes)(std::string_view));

}  // namespace quorvel
