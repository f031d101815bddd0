/*
 * Prepares a loaded BPE model for fast encoding and turns ids back into text. The preparation
 * derives everything from the loaded fields, and its order matters: the unit mode must be known
 * before the raw prepend rule and the cut tables, which both depend on it. Copying a model without
 * its added tokens runs the preparation again, because dropping tokens can change the matcher and
 * the raw rule. Decoding reads only loaded fields, not the derived tables.
 */
#include "sentencepiece/model.h"

#include <algorithm>

#include "core/utf8.h"
#include "sentencepiece/text_chars.h"

namespace quorvel {
namespace {

// The candidates for cutting a unit before them, in slot order.
constexpr std::array<std::uint8_t, 8> kSplitCandidates = {'.', ',', '"', ')', ';', ':', '!', '?'};

std::optional<TokenId> piece_id(const PieceIds& ids, std::string_view bytes) {
  const auto it = ids.find(bytes);
  if (it == ids.end()) return std::nullopt;
  return it->second;
}

// A piece that holds "▁" right after another character can join text across a marker, so
// units must not be cut at markers.
bool has_marker_after_other_char(std::string_view piece) {
  if (!is_valid_utf8(piece)) return false;
  // The search starts at 1 because a marker at 0 has nothing before it. In "▁▁a" the marker found
  // at 3 follows another marker and is accepted; in "a▁" it is found at 1, too early for a whole
  // marker before it, so the piece joins across. Testing `found` first also keeps the subtraction
  // from wrapping.
  for (std::size_t found = piece.find(kMarker, 1); found != std::string_view::npos;
       found = piece.find(kMarker, found + 1)) {
    if (found < kMarker.size() || piece.substr(found - kMarker.size(), kMarker.size()) != kMarker) {
      return true;
    }
  }
  return false;
}

// A splitting metaspace settles the mode without a look at the vocabulary; otherwise a single
// joining piece forces whole sections.
UnitMode choose_unit_mode(const SentencePieceBPE& model) {
  if (model.metaspace && model.metaspace->split) return UnitMode::kEachMarker;
  for (const std::string& piece : model.vocab) {
    if (has_marker_after_other_char(piece)) return UnitMode::kWhole;
  }
  return UnitMode::kMarkerRuns;
}

}  // namespace

void SentencePieceBPE::finalize_speed_paths() {
  space_symbols.clear();
  if (const std::optional<TokenId> marker = piece_id(piece_ids, kMarker)) {
    space_symbols.push_back(*marker);
  } else {
    // Bytes without a fallback are left out, so the list may hold fewer than three ids, or none.
    for (const char byte : kMarker) {
      const TokenId id = byte_fallback[static_cast<unsigned char>(byte)];
      if (id != kNoToken) space_symbols.push_back(id);
    }
  }

  for (unsigned c = 0; c < 128; ++c) {
    const char ch = static_cast<char>(c);
    const std::optional<TokenId> piece = piece_id(piece_ids, std::string_view(&ch, 1));
    ascii_symbols[c] = piece ? *piece : byte_fallback[c];
  }

  added_matcher.reset();
  if (!raw_added_tokens.empty()) {
    std::vector<std::string_view> contents;
    contents.reserve(raw_added_tokens.size());
    for (const AddedTokenSpec& token : raw_added_tokens) contents.push_back(token.content);
    added_matcher.emplace(contents);
  }

  unit_mode = choose_unit_mode(*this);
  // Normalized added tokens are matched on normalized text, which the raw path does not produce,
  // so having one rules that path out.
  raw_prepend = !normalized_added_tokens.empty() || unit_mode == UnitMode::kWhole
                    ? RawPrepend::kNormalize
                    : compute_raw_prepend(norm_ops, metaspace, prepend_scheme);

  // Cleared before the early return, so that a repeated call leaves no cuts from an earlier state
  // when the mode is kWhole.
  split_bytes.fill(0);
  is_split.fill(false);
  for (auto& row : split_table) row.fill(0);
  if (unit_mode == UnitMode::kWhole) return;
  // joined[b][a]: some piece holds byte a directly followed by byte b.
  std::array<std::array<bool, 256>, 256> joined{};
  for (const std::string& piece : vocab) {
    for (std::size_t i = 1; i < piece.size(); ++i) {
      joined[static_cast<unsigned char>(piece[i])][static_cast<unsigned char>(piece[i - 1])] = true;
    }
  }
  // A cut before e is allowed after byte j only if no piece holds j directly followed by e. With a
  // piece "b." the bit for 'b' (98: word 1, bit 34) stays clear in the row of '.', so "b." is kept
  // together.
  for (std::size_t slot = 0; slot < kSplitCandidates.size(); ++slot) {
    const std::uint8_t e = kSplitCandidates[slot];
    std::array<std::uint64_t, 4> row{};
    bool any = false;
    for (unsigned j = 0; j < 256; ++j) {
      if (joined[e][j]) continue;
      row[j >> 6] |= std::uint64_t{1} << (j & 63);
      any = true;
    }
    // If pieces join e to all 256 bytes, no cut is possible and the slot stays 0.
    if (!any) continue;
    split_bytes[slot] = e;
    is_split[e] = true;
    split_table[e] = row;
  }
}

SentencePieceBPE SentencePieceBPE::without_added_tokens() const {
  SentencePieceBPE copy = *this;
  copy.raw_added_tokens.clear();
  copy.normalized_added_tokens.clear();
  copy.finalize_speed_paths();
  return copy;
}

std::vector<std::pair<std::uint64_t, RankedMerge>> SentencePieceBPE::merge_entries() const {
  // The hash table iterates in no fixed order, so the list has to be sorted by rank.
  std::vector<std::pair<std::uint64_t, RankedMerge>> entries(ranked_merges.begin(),
                                                               ranked_merges.end());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.second.rank < b.second.rank; });
  return entries;
}

void append_utf8_lossy(std::string_view bytes, std::string& out) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t valid_end = valid_utf8_end(bytes, pos);
    out.append(bytes.substr(pos, valid_end - pos));
    if (valid_end == bytes.size()) return;
    const std::size_t bad = invalid_sequence_length(bytes, valid_end);
    out.append(kReplacement);
    if (bad == 0) return;  // cut off at the end: one replacement for the rest
    pos = valid_end + bad;
  }
}

// Bytes are joined across all ids before UTF-8 is checked, so a character spread over byte pieces,
// such as E4 BD A0, comes out whole instead of as replacement characters.
std::string SentencePieceBPE::decode(std::span<const TokenId> ids) const {
  std::string bytes;
  for (const TokenId id : ids) {
    if (id < vocab.size()) bytes.append(vocab[id]);
  }
  std::string text;
  text.reserve(bytes.size());
  append_utf8_lossy(bytes, text);

  std::string spaced;
  spaced.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t found = text.find(kMarker, pos);
    if (found == std::string::npos) {
      spaced.append(text, pos);
      break;
    }
    spaced.append(text, pos, found - pos).push_back(' ');
    pos = found + kMarker.size();
  }

  const bool prepends =
      (metaspace && prepend_scheme != PrependScheme::kNever) ||
      std::any_of(norm_ops.begin(), norm_ops.end(),
                  [](const NormOp& op) { return std::holds_alternative<norm_op::Prepend>(op); });
  // Just one space goes: "▁▁a" decodes to " a", which keeps a space that was in the input.
  if (prepends && spaced.starts_with(' ')) spaced.erase(0, 1);
  return spaced;
}

std::string SentencePieceBPE::debug_string() const {
  return "SentencePieceBPE { vocab_size: " + std::to_string(vocab.size()) +
         ", merges_count: " + std::to_string(ranked_merges.size()) + " }";
}

}  // namespace quorvel
