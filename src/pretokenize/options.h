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
// (Each row expands to ", type"; the first comma is dropped.)
#define QUORVEL_KIND_ALTERNATIVE(kind, number, name, type, block) , type
#define QUORVEL_DROP_FIRST_(first, ...) __VA_ARGS__
#define QUORVEL_DROP_FIRST(...) QUORVEL_DROP_FIRST_(__VA_ARGS__)
using AnyFastPretokenizer =
    std::variant<QUORVEL_DROP_FIRST(QUORVEL_PRETOKENIZER_KINDS(QUORVEL_KIND_ALTERNATIVE))>;
#undef QUORVEL_DROP_FIRST
#undef QUORVEL_DROP_FIRST_
#undef QUORVEL_KIND_ALTERNATIVE

// The pretokenizer type of `kKind`.
template <PretokenizerKind kKind>
using FastPretokenizerOf =
    std::variant_alternative_t<static_cast<std::size_t>(kKind), AnyFastPretokenizer>;

namespace options_internal {

template <class Scheme>
constexpr bool is_block_pipeline(const BlockPipeline<Scheme>*) {
  return true;
}
constexpr bool is_block_pipeline(const void*) { return false; }

template <class T, class Variant>
struct AlternativeCount;
template <class T, class... Ts>
struct AlternativeCount<T, std::variant<Ts...>>
    : std::integral_constant<std::size_t, (std::size_t{std::is_same_v<T, Ts>} + ...)> {};

}  // namespace options_internal

// For every kind: its number selects its own pretokenizer type, which no other kind has,
// and its registry row says truly whether that type has a block pipeline.
#define QUORVEL_KIND_CHECK(kind, number, name, type, block)                                 \
  static_assert(std::is_same_v<FastPretokenizerOf<PretokenizerKind::kind>, type>,          \
                #kind ": the variant's alternative at the kind's number is its pretokenizer"); \
  static_assert(options_internal::AlternativeCount<type, AnyFastPretokenizer>::value == 1,  \
                #kind ": no other kind has its pretokenizer");                              \
  static_assert(options_internal::is_block_pipeline(static_cast<const type*>(nullptr)) ==  \
                    (block),                                                               \
                #kind ": the registry's block pipeline column matches its pretokenizer");
QUORVEL_PRETOKENIZER_KINDS(QUORVEL_KIND_CHECK)
#undef QUORVEL_KIND_CHECK
static_assert(std::variant_size_v<AnyFastPretokenizer> == kPretokenizerKindCount,
              "one alternative per kind");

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
#define QUORVEL_KIND_CASE(kind, number, name, type, block) \
  case PretokenizerKind::kind: return make<PretokenizerKind::kind>(text);
      QUORVEL_PRETOKENIZER_KINDS(QUORVEL_KIND_CASE)
#undef QUORVEL_KIND_CASE
    }
    return make<PretokenizerKind::kR50k>(text);  // not reached: the switch covers every kind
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
#define QUORVEL_KIND_CASE(kind, number, name, type, block) \
  case PretokenizerKind::kind: return for_each_pretoken_of<PretokenizerKind::kind>(text, f);
    QUORVEL_PRETOKENIZER_KINDS(QUORVEL_KIND_CASE)
#undef QUORVEL_KIND_CASE
  }
}

}  // namespace quorvel
