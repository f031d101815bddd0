// Fuzzes the precompiled character map: parsing arbitrary bytes, and normalizing texts with
// whatever parses. A malformed trie must yield no match, never a read outside the map.
//
// The first input byte chooses the form of the map: the raw input (layout errors), or a
// well-formed map built from (key, replacement) pairs in the input whose trie units are
// then overwritten by input bytes (deep walks through broken tries).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "sentencepiece/precompiled_charsmap.h"
#include "sentencepiece/testing/charsmap_builder.h"

namespace {

using quorvel::PrecompiledCharsmap;

const char* const kTexts[] = {
    "plain ASCII text that is long enough for the vector loop",
    "a\r\nb\rc\n\t\x01\x7f",
    "caf\xC3\xA9 e\xCC\x81 \xEF\xAC\x81 \xEF\xBC\xA1 \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80",
    "\xE2\x96\x81x \xD9\x84\xD8\xA7 \xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7 \xE1\x84\x80\xE1\x85\xA1",
};

void exercise(const PrecompiledCharsmap& map, std::string_view extra_text) {
  std::string out;
  for (const char* text : kTexts) {
    map.apply(text, out);
    out.clear();
    map.normalize(text, out);
  }
  map.apply(extra_text, out);
  out.clear();
  map.normalize(extra_text, out);
  map.lookup(extra_text);
}

// Pairs separated by 0x00: key, replacement, key, replacement, ... (keys must be non-empty).
std::vector<std::pair<std::string, std::string>> entries_of(std::string_view data) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= data.size(); ++i) {
    if (i == data.size() || data[i] == '\0') {
      parts.emplace_back(data.substr(start, i - start));
      start = i + 1;
    }
  }
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::size_t i = 0; i + 1 < parts.size() && entries.size() < 64; i += 2) {
    if (parts[i].empty() || !quorvel::is_valid_utf8(parts[i + 1])) continue;
    entries.emplace_back(parts[i], parts[i + 1]);
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view text = input.substr(0, quorvel::valid_utf8_end(input, 0));
  if ((data[0] & 1) == 0) {
    quorvel::Result<PrecompiledCharsmap> map = PrecompiledCharsmap::parse(input);
    if (map) exercise(*map, text);
    return 0;
  }
  // Builder mode: the first half gives the entries, the second half overwrites units.
  const std::string_view spec = input.substr(0, input.size() / 2);
  const std::string_view noise = input.substr(input.size() / 2);
  quorvel::testing_support::CharsmapParts parts =
      quorvel::testing_support::build_charsmap_parts(entries_of(spec));
  for (std::size_t i = 0; i + 5 <= noise.size() && !parts.units.empty(); i += 5) {
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) value = value << 8 | static_cast<std::uint8_t>(noise[i + 1 + k]);
    parts.units[static_cast<std::uint8_t>(noise[i]) % parts.units.size()] = value;
  }
  exercise(PrecompiledCharsmap(std::move(parts.units), std::move(parts.replacements)), text);
  return 0;
}
