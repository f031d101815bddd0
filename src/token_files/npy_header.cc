#include "token_files/npy_header.h"

#include <cstring>
#include <string>

namespace quorvel {

std::array<char, kNpyHeaderSize> npy_header(std::string_view descr, std::uint64_t length) {
  constexpr std::string_view kMagic("\x93NUMPY\x01\x00", 8);
  constexpr std::size_t kDictSize = kNpyHeaderSize - kMagic.size() - 2;

  std::string dict = "{'descr': '";
  dict += descr;
  dict += "', 'fortran_order': False, 'shape': (";
  dict += std::to_string(length);
  dict += ",), }";
  // numpy pads with spaces and ends the dict with a line feed; at most 20 digits and a
  // short descr leave room to spare.
  dict.resize(kDictSize - 1, ' ');
  dict += '\n';

  std::array<char, kNpyHeaderSize> header{};
  std::memcpy(header.data(), kMagic.data(), kMagic.size());
  header[kMagic.size()] = static_cast<char>(kDictSize & 0xFF);
  header[kMagic.size() + 1] = static_cast<char>(kDictSize >> 8);
  std::memcpy(header.data() + kMagic.size() + 2, dict.data(), kDictSize);
  return header;
}

}  // namespace quorvel
