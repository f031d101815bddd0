/*
 * Rewrites a section's spaces to markers, and decides from a model's configuration whether that
 * rewrite can be left to the encoder. The rewrite copies into the caller's buffer only when
 * something changes. The decision matches the normalizer chain by its exact shape and answers
 * kNormalize for everything it does not recognise.
 */
#include "sentencepiece/metaspace.h"

#include "sentencepiece/text_chars.h"

namespace quorvel {
namespace {

bool is_space_to_marker(const NormOp& op) {
  const auto* replace = std::get_if<norm_op::Replace>(&op);
  return replace != nullptr && replace->pattern == " " && replace->content == kMarker;
}

bool is_marker_prepend(const NormOp& op) {
  const auto* prepend = std::get_if<norm_op::Prepend>(&op);
  return prepend != nullptr && prepend->content == kMarker;
}

RawPrepend from_scheme(PrependScheme scheme) {
  switch (scheme) {
    case PrependScheme::kNever:
      return RawPrepend::kNever;
    case PrependScheme::kAlways:
      return RawPrepend::kUnlessStarted;
    case PrependScheme::kFirst:
      return RawPrepend::kUnlessStartedFirstOnly;
  }
  return RawPrepend::kNormalize;
}

}  // namespace

std::string_view apply_metaspace(const std::optional<Metaspace>& metaspace, PrependScheme scheme,
                                 std::string_view text, bool is_first, std::string& buffer) {
  if (!metaspace || text.empty()) return text;
  // A leading space counts as a marker already there: under kAlways " a" becomes "▁a", not "▁▁a".
  const bool prepend = (scheme == PrependScheme::kAlways ||
                        (scheme == PrependScheme::kFirst && is_first)) &&
                       !starts_with_marker_or_space(text);
  const bool has_space = text.find(' ') != std::string_view::npos;
  if (!prepend && !has_space) return text;
  // `text` must not view `buffer`, which is emptied here before `text` is read.
  buffer.clear();
  if (prepend) buffer.append(kMarker);
  for (const char c : text) {
    if (c == ' ') {
      buffer.append(kMarker);
    } else {
      buffer.push_back(c);
    }
  }
  return buffer;
}

RawPrepend compute_raw_prepend(const std::vector<NormOp>& ops,
                               const std::optional<Metaspace>& metaspace, PrependScheme scheme) {
  if (ops.empty()) return metaspace ? from_scheme(scheme) : RawPrepend::kNormalize;
  if (ops.size() == 1 && is_space_to_marker(ops[0])) {
    return metaspace ? from_scheme(scheme) : RawPrepend::kNever;
  }
  // The scheme is not consulted: after this Prepend a section already begins with "▁", so a
  // metaspace would add none. A splitting metaspace is excluded and goes through normalization.
  if (ops.size() == 2 && is_marker_prepend(ops[0]) && is_space_to_marker(ops[1]) &&
      (!metaspace || !metaspace->split)) {
    return RawPrepend::kAlways;
  }
  return RawPrepend::kNormalize;
}

}  // namespace quorvel
