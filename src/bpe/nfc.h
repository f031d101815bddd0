// NfcNormalizer: brings UTF-8 text to Unicode Normalization Form C as HuggingFace's NFC
// normalizer does: with the data of Unicode 9.0 (nfc_data.h), so that the marks and
// composites assigned since are left as they are, unordered and uncomposed.
//
// Nearly all text is already NFC, so normalization first checks it: a table built once
// from that data marks the code points that may change under NFC or take part
// in a composition with the character before them (every mark with a nonzero canonical
// combining class, every character with a canonical decomposition that NFC does not keep,
// every character that is the second of a composition). Any other character is a boundary
// that no normalization crosses, so only the spans between boundaries that hold a marked
// character are normalized; the rest is copied, and text with none is returned as it is.
// The check looks up only the characters whose first two bytes also start a marked one,
// and with AVX2 passes 32 bytes at a time whose lead bytes start none (and tests kana,
// whose lead byte marked characters share, whole).
//
// Keeps its buffers across calls, so normalizing text after text allocates only while the
// lengths grow. One instance per tokenizer; not thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// True when `c` may change under NFC or compose with what comes before it: NFC never
// changes text across a character for which this is false.
bool nfc_may_change(char32_t c);

class NfcNormalizer {
 public:
  // The NFC form of `text`, which must be valid UTF-8: `text` itself when it is already
  // NFC, else a view of this normalizer's buffer, valid until the next call.
  std::string_view normalize(std::string_view text);

 private:
  // Appends the NFC form of `span` to `normalized_`.
  void append_normalized(std::string_view span);

  std::vector<char32_t> code_points_;
  std::string normalized_;
};

}  // namespace quorvel
