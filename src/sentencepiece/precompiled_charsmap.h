// PrecompiledCharsmap: SentencePiece's precompiled character map, the normalization table
// that a tokenizer.json carries (base64) in a "Precompiled" normalizer.
//
// The map is a double-array trie over UTF-8 keys whose values point into a block of
// NUL-terminated replacement strings. Normalizing a text replaces each extended grapheme
// cluster (of at most 5 bytes) by the replacement of its shortest key prefix, or else each
// of its characters by theirs. Most maps leave printable ASCII alone (`ascii_fast`); then
// runs of it are copied unchanged and only windows around other bytes are looked up.
//
// Every read of the trie and of the block is bounds-checked: a malformed map is refused by
// `parse`, or yields no match where it is malformed; it never reads outside its data.
//
//   Result<PrecompiledCharsmap> map = PrecompiledCharsmap::parse(decoded_bytes);
//   std::string out;
//   if (map->apply(text, out)) text = out;   // false: the text is unchanged
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quorvel {

class PrecompiledCharsmap {
 public:
  // Reads SentencePiece's layout: a little-endian uint32 trie size T, T / 4 little-endian
  // uint32 trie units, then the replacement block, which must be valid UTF-8. Fails with
  // "Cannot parse precompiled_charsmap" when the data is shorter than that or the block is
  // not UTF-8.
  static Result<PrecompiledCharsmap> parse(std::string_view bytes);

  // Builds the map and its derived ASCII tables from trie units and a replacement block
  // (valid UTF-8). Makes 128 + 1 lookups.
  PrecompiledCharsmap(std::vector<std::uint32_t> units, std::string replacements);

  // The replacement of the shortest key that is a prefix of `key` (the walk stops at a NUL
  // byte of `key`), or nullopt. The view points into the map. Allocates nothing.
  std::optional<std::string_view> lookup(std::string_view key) const;

  // Appends the charsmap normalization of `text` to `out`: cluster by cluster, the lookup
  // of a cluster of at most 5 bytes, else of each character, else the character itself.
  void normalize(std::string_view text, std::string& out) const;

  // The "Precompiled" operation. Writes the normalized text to `out` (cleared first) and
  // returns true, or returns false without touching `out` when the text is unchanged
  // because it holds nothing but printable ASCII and the map leaves that alone.
  bool apply(std::string_view text, std::string& out) const;

  // True when no printable ASCII character (0x20..0x7E) has a replacement of its own.
  bool ascii_fast() const { return ascii_fast_; }

 private:
  std::optional<std::string_view> replacement_at(std::uint32_t offset) const;
  void apply_ascii_fast(std::string_view text, std::size_t first, std::string& out) const;

  std::vector<std::uint32_t> units_;
  std::string replacements_;
  // The replacement of each ASCII character, where it exists and differs from the character.
  std::array<std::optional<std::string>, 128> ascii_replacements_;
  std::optional<std::string> crlf_replacement_;  // the lookup of "\r\n"
  bool ascii_fast_ = true;
};

}  // namespace quorvel
