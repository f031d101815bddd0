#include "load_tokenizer/hf/normalizer_detection.h"

namespace quorvel {
namespace {

Result<bool> is_nfc(const NormalizerJson& node) {
  if (node.type == "NFC") return true;
  if (node.type != "Sequence") return Error::report("Unsupported normalizer type: " + node.type);
  // Every child is checked, so an unsupported node fails even after an NFC one.
  bool nfc = false;
  for (const NormalizerJson& child : node.normalizers) {
    Result<bool> child_nfc = is_nfc(child);
    if (!child_nfc) return child_nfc;
    nfc = nfc || *child_nfc;
  }
  return nfc;
}

}  // namespace

Result<bool> detect_nfc_normalizer(const std::optional<NormalizerJson>& normalizer) {
  if (!normalizer) return false;
  return is_nfc(*normalizer);
}

}  // namespace quorvel
