#include "bpe/pretoken_cache.h"

namespace quorvel {

void PretokenCache::insert(std::string_view pretoken, std::span<const TokenId> ids) {
  // Past the limit the tokenizer still encodes correctly, it just merges every new
  // pretoken again.
  if (tokens_.size() + ids.size() > token_limit_) return;
  const Slice slice{static_cast<std::uint32_t>(tokens_.size()),
                    static_cast<std::uint32_t>(ids.size())};
  tokens_.insert(tokens_.end(), ids.begin(), ids.end());
  if (pretoken.size() <= ShortPretokenKey::kMaxLength) {
    short_.emplace(ShortPretokenKey::of(pretoken), slice);
  } else {
    long_.emplace(std::string(pretoken), slice);
  }
}

}  // namespace quorvel
