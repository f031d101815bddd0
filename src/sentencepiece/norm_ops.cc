/*
 * Runs a text through a list of normalization operations, picking the matching apply_op overload
 * for each by std::visit. An overload that reports a change has written the whole new text to the
 * spare buffer, which then becomes the input of the next operation. One that reports none leaves
 * both the input and the spare buffer in place.
 */
#include "sentencepiece/norm_ops.h"

#include <algorithm>
#include <cstring>

#include "sentencepiece/text_chars.h"

namespace quorvel {
namespace {

// Each operation writes its result to `out` and returns true, or returns false when the
// text is unchanged (leaving `out` as it was).

bool apply_op(const norm_op::Prepend& op, std::string_view text, std::string& out) {
  if (text.empty() || op.content.empty()) return false;
  out.assign(op.content).append(text);
  return true;
}

bool apply_op(const norm_op::Replace& op, std::string_view text, std::string& out) {
  // An empty pattern is found at every position without moving `pos` forward, so the loop below
  // would not end.
  if (op.pattern.empty()) return false;
  std::size_t found = text.find(op.pattern);
  if (found == std::string_view::npos) return false;
  if (op.pattern.size() == 1 && op.content.size() == 1) {
    out.assign(text);
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(found), out.end(), op.pattern[0],
                 op.content[0]);
    return true;
  }
  out.clear();
  std::size_t pos = 0;
  while (found != std::string_view::npos) {
    out.append(text.substr(pos, found - pos)).append(op.content);
    pos = found + op.pattern.size();
    found = text.find(op.pattern, pos);
  }
  out.append(text.substr(pos));
  return true;
}

bool apply_op(const norm_op::ReplaceSpaceRuns& op, std::string_view text, std::string& out) {
  std::size_t run = text.find("  ");
  if (run == std::string_view::npos) return false;
  out.clear();
  std::size_t pos = 0;
  while (run != std::string_view::npos) {
    out.append(text.substr(pos, run - pos)).append(op.content);
    // Skips the whole run, however long: in "a   b c" the run starts at 1 and `pos` becomes 4, the
    // 'b'.
    pos = text.find_first_not_of(' ', run);
    // A run at the end of the text leaves nothing to copy; substr(npos) below would throw.
    if (pos == std::string_view::npos) pos = text.size();
    run = text.find("  ", pos);
  }
  out.append(text.substr(pos));
  return true;
}

bool apply_op(const norm_op::Strip& op, std::string_view text, std::string& out) {
  std::string_view kept = text;
  if (op.left) kept.remove_prefix(skip_white_space(kept, 0));
  if (op.right) kept = trim_white_space_end(kept);
  if (kept.size() == text.size()) return false;
  out.assign(kept);
  return true;
}

bool apply_op(const norm_op::Precompiled& op, std::string_view text, std::string& out) {
  return op.charsmap->apply(text, out);
}

}  // namespace

std::string_view apply_norm_ops(const std::vector<NormOp>& ops, std::string_view text,
                                NormBuffers& buffers) {
  std::string_view current = text;
  // The next result goes to the buffer that `current` does not point into.
  std::string* next = &buffers.a;
  for (const NormOp& op : ops) {
    const bool changed =
        std::visit([&](const auto& variant) { return apply_op(variant, current, *next); }, op);
    if (!changed) continue;
    current = *next;
    // Switches only after a change, since the next operation reads `current` while writing its
    // result. For the same reason `text` must not point into `buffers`.
    next = next == &buffers.a ? &buffers.b : &buffers.a;
  }
  return current;
}

std::string apply_norm_ops(const std::vector<NormOp>& ops, std::string_view text) {
  NormBuffers buffers;
  // The copy is made before `buffers` goes out of scope, as the view may point into it.
  return std::string(apply_norm_ops(ops, text, buffers));
}

}  // namespace quorvel
