// Extended grapheme clusters (Unicode text segmentation), as the charsmap normalization
// looks up whole clusters before single characters.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel {

// The end of the extended grapheme cluster that starts at `pos` (pos < text.size()). A
// malformed byte is a cluster of its own. Allocates nothing.
std::size_t grapheme_end(std::string_view text, std::size_t pos);

}  // namespace quorvel
