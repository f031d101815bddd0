// Choosing a pretokenizer by kind at run time.
//
// `FastPretokenizerDispatch` is the one pretokenizer type a byte-level tokenizer holds per
// piece of text: a tagged union whose tag is the `PretokenizerKind`, with the chosen
// pretokenizer's state held inline (no allocation). Its `next` switches on the kind at
// every call; code that iterates a whole text should prefer `for_each_pretoken`, which
// switches once per text and then runs the chosen pretokenizer's loop directly.
//
//   for_each_pretoken(kind, text, [&](std::string_view piece) { count(piece); });
//
// Every kind follows the iterator contract: over one valid UTF-8 text, consecutive
// non-empty slices that cover the text and never split a character.
//
// Pretoken-safe cut points: where the byte at p is a space, the byte before it an ASCII
// letter or digit and the byte after it an ASCII letter, every kind starts a pretoken at p
// and no rule looks back across p, so pretokenizing text[0, p) and text[p, end) separately
// gives the pretokens of the whole text.
#pragma once

#include <string_view>
#include <type_traits>
#include <variant>

#include "pretokenize/fast/cl100k.h"
#include "pretokenize/fast/deepseek_v3.h"
#include "pretokenize/fast/o200k.h"
#include "pretokenize/fast/olmo3.h"
#include "pretokenize/fast/qwen2.h"
#include "pretokenize/fast/qwen3_5.h"
#include "pretokenize/fast/r50k.h"
#include "pretokenize/kind.h"

namespace quorvel {

// Every fast pretokenizer, each at the position of its kind's number.
using AnyFastPretokenizer =
    std::variant<FastR50kPretokenizer, FastCl100kPretokenizer, FastQwen2Pretokenizer,
                 FastQwen3_5Pretokenizer, FastOlmo3Pretokenizer, FastDeepSeekV3Pretokenizer,
                 FastO200kPretokenizer>;

// The pretokenizer type of `kKind`.
template <PretokenizerKind kKind>
using FastPretokenizerOf =
    std::variant_alternative_t<static_cast<std::size_t>(kKind), AnyFastPretokenizer>;

static_assert(std::is_same_v<FastPretokenizerOf<PretokenizerKind::kO200k>,
                             FastO200kPretokenizer>,
              "one alternative per kind, in the kinds' order");

class FastPretokenizerDispatch {
 public:
  // A pretokenizer of `kind` over `text`, which it borrows. Allocates nothing (the class
  // tables are built once per process on first use); cannot fail.
  FastPretokenizerDispatch(PretokenizerKind kind, std::string_view text)
      : state_(make_state(kind, text)) {}

  PretokenizerKind kind() const { return static_cast<PretokenizerKind>(state_.index()); }

  // Stores the next pretoken in `out` and returns true, or returns false at the end
  // (and keeps returning false).
  bool next(std::string_view& out) {
    return std::visit([&](auto& pretokenizer) { return pretokenizer.next(out); }, state_);
  }

 private:
  template <PretokenizerKind kKind>
  static AnyFastPretokenizer make(std::string_view text) {
    return AnyFastPretokenizer(std::in_place_index<static_cast<std::size_t>(kKind)>, text);
  }

  static AnyFastPretokenizer make_state(PretokenizerKind kind, std::string_view text) {
    switch (kind) {
      case PretokenizerKind::kR50k: return make<PretokenizerKind::kR50k>(text);
      case PretokenizerKind::kCl100k: return make<PretokenizerKind::kCl100k>(text);
      case PretokenizerKind::kQwen2: return make<PretokenizerKind::kQwen2>(text);
      case PretokenizerKind::kQwen3_5: return make<PretokenizerKind::kQwen3_5>(text);
      case PretokenizerKind::kOlmo3: return make<PretokenizerKind::kOlmo3>(text);
      case PretokenizerKind::kDeepseekV3: return make<PretokenizerKind::kDeepseekV3>(text);
      case PretokenizerKind::kO200k: break;
    }
    return make<PretokenizerKind::kO200k>(text);
  }

  // The tag is the kind: the alternative's index.
  AnyFastPretokenizer state_;
};

static_assert(std::is_trivially_copyable_v<FastPretokenizerDispatch> &&
              std::is_trivially_destructible_v<FastPretokenizerDispatch>);

namespace options_internal {

template <PretokenizerKind kKind, class F>
void for_each_pretoken_of(std::string_view text, F& f) {
  FastPretokenizerOf<kKind> pretokenizer(text);
  if constexpr (requires { pretokenizer.for_each(f); }) {
    pretokenizer.for_each(f);  // the block pipelines' own loop
  } else {
    std::string_view piece;
    while (pretokenizer.next(piece)) f(piece);
  }
}

}  // namespace options_internal

// Calls f(piece) for every pretoken of `text` under the rules of `kind`, in order, with
// `piece` a slice of `text`. Switches on the kind once, then loops over one concrete
// pretokenizer, so the per-pretoken work has no dispatch. Allocates nothing itself.
template <class F>
void for_each_pretoken(PretokenizerKind kind, std::string_view text, F&& f) {
  using options_internal::for_each_pretoken_of;
  switch (kind) {
    case PretokenizerKind::kR50k: return for_each_pretoken_of<PretokenizerKind::kR50k>(text, f);
    case PretokenizerKind::kCl100k:
      return for_each_pretoken_of<PretokenizerKind::kCl100k>(text, f);
    case PretokenizerKind::kQwen2: return for_each_pretoken_of<PretokenizerKind::kQwen2>(text, f);
    case PretokenizerKind::kQwen3_5:
      return for_each_pretoken_of<PretokenizerKind::kQwen3_5>(text, f);
    case PretokenizerKind::kOlmo3: return for_each_pretoken_of<PretokenizerKind::kOlmo3>(text, f);
    case PretokenizerKind::kDeepseekV3:
      return for_each_pretoken_of<PretokenizerKind::kDeepseekV3>(text, f);
    case PretokenizerKind::kO200k: return for_each_pretoken_of<PretokenizerKind::kO200k>(text, f);
  }
}

}  // namespace quorvel
