// Fuzzes the SentencePiece tokenizer.json builder end to end: parse, build (every error is a
// value), then encode texts through the built model on every path and decode the ids.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "load_tokenizer/hf/sentencepiece.h"
#include "load_tokenizer/hf/tokenizer_json.h"
#include "sentencepiece/encoder.h"

namespace {

const char* const kTexts[] = {
    "Hello  world, it's <s> a test.\r\n\tx",
    "  \xE2\x96\x81lead \xE2\x96\x81\xE2\x96\x81 runs !?.,;:\")",
    "caf\xC3\xA9 e\xCC\x81 \xEF\xAC\x81 \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80 \xFF\xC3",
    "",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  quorvel::Result<quorvel::TokenizerJson> json = quorvel::parse_tokenizer_json(contents);
  if (!json) return 0;
  quorvel::Result<quorvel::SentencePieceBPE> model = quorvel::build_sentencepiece(*json);
  if (!model) return 0;
  quorvel::Encoder encoder;
  std::vector<quorvel::TokenId> ids;
  for (const char* text : kTexts) {
    quorvel::encode_raw_with(*model, encoder, text, ids);
    quorvel::encode_normalized_with(*model, encoder, text, ids);
  }
  ids.push_back(0xFFFFFFFFu);
  model->decode(ids);
  return 0;
}
