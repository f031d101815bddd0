// NfcNormalizer: brings UTF-8 text to Unicode Normalization Form C.
//
// Keeps one buffer that grows to the longest text seen, so normalizing text after text
// allocates only while that length grows. One instance per tokenizer; not thread-safe.
#pragma once

#include <string_view>
#include <vector>

#include <utf8proc.h>

namespace quorvel {

class NfcNormalizer {
 public:
  // The NFC form of `text`, which must be valid UTF-8. The result views this
  // normalizer's buffer and stays valid until the next call. If the Unicode library
  // refuses the text, the result is `text` itself.
  std::string_view normalize(std::string_view text);

 private:
  std::vector<utf8proc_int32_t> buffer_;
};

}  // namespace quorvel
