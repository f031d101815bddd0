// A pretoken: a borrowed view of one pretoken's bytes inside an input buffer.
//
// It owns nothing and must not outlive the buffer. Equality is byte equality of the viewed
// bytes and hashing (std::hash, absl::Hash) runs over the viewed bytes, which is exactly
// what std::string_view already does, so the view type itself is the pretoken: it keys the
// pretoken-count maps directly.
#pragma once

#include <string_view>

namespace quorvel {

using Pretoken = std::string_view;

}  // namespace quorvel
