#include "bpe/nfc.h"

namespace quorvel {

std::string_view NfcNormalizer::normalize(std::string_view text) {
  constexpr utf8proc_option_t kOptions =
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto length = static_cast<utf8proc_ssize_t>(text.size());

  // Decomposition reports the code point count it needs when the buffer is too small.
  // Re-encoding appends a terminating zero byte, hence one spare entry.
  if (buffer_.empty()) buffer_.resize(256);
  const auto capacity = static_cast<utf8proc_ssize_t>(buffer_.size()) - 1;
  utf8proc_ssize_t count = utf8proc_decompose(bytes, length, buffer_.data(), capacity, kOptions);
  if (count > capacity) {
    buffer_.resize(static_cast<std::size_t>(count) + 1);
    count = utf8proc_decompose(bytes, length, buffer_.data(), count, kOptions);
  }
  if (count < 0) return text;
  // Composes and writes the UTF-8 bytes over the code points, which is safe because no
  // code point takes more than four bytes.
  const utf8proc_ssize_t written = utf8proc_reencode(buffer_.data(), count, kOptions);
  if (written < 0) return text;
  return {reinterpret_cast<const char*>(buffer_.data()), static_cast<std::size_t>(written)};
}

}  // namespace quorvel
