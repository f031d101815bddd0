/*
 * Checks the metaspace rewrite on short strings and the choice of raw prepend rule on a table of
 * configurations. The rewrite cases go through a helper that always supplies a metaspace, so the
 * case without one calls the function directly. The table mixes chains that qualify with near
 * misses that must fall back to normalizing.
 */
#include "sentencepiece/metaspace.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace quorvel {
namespace {

using namespace norm_op;

// Returns a copy because the view from apply_metaspace may point into the local buffer, which dies
// on return.
std::string metaspace(PrependScheme scheme, std::string_view text, bool first) {
  std::string buffer;
  return std::string(apply_metaspace(Metaspace{}, scheme, text, first, buffer));
}

TEST(ApplyMetaspace, ReplacesSpacesAndPrependsByScheme) {
  EXPECT_EQ(metaspace(PrependScheme::kFirst, "a b", true), "\u2581a\u2581b");
  EXPECT_EQ(metaspace(PrependScheme::kFirst, "a b", false), "a\u2581b");
  // The space itself turns into the marker, so the scheme adds no second one.
  EXPECT_EQ(metaspace(PrependScheme::kAlways, " a", false), "\u2581a");
  EXPECT_EQ(metaspace(PrependScheme::kAlways, "\u2581a", true), "\u2581a");
  EXPECT_EQ(metaspace(PrependScheme::kNever, "a b", true), "a\u2581b");
  for (PrependScheme scheme : {PrependScheme::kNever, PrependScheme::kAlways, PrependScheme::kFirst}) {
    EXPECT_EQ(metaspace(scheme, "", true), "");
  }
  // Without a metaspace even kAlways changes nothing: the space stays and no marker is added.
  std::string buffer;
  EXPECT_EQ(apply_metaspace(std::nullopt, PrependScheme::kAlways, "a b", true, buffer), "a b");
}

TEST(ComputeRawPrepend, OnlyTheListedConfigurationsSkipNormalization) {
  const NormOp to_marker = Replace{" ", "\u2581"};
  const NormOp prepend = Prepend{"\u2581"};
  const Metaspace split{true};
  const Metaspace joined{false};
  struct Case {
    std::vector<NormOp> ops;
    std::optional<Metaspace> metaspace;
    PrependScheme scheme;
    RawPrepend expected;
  };
  // The two kAlways results come from kFirst and kNever, which shows that the scheme has no say
  // there. The near misses each differ from a qualifying chain in one respect, such as swapped
  // operations, "x" as the prepended text, "_" as the replacement, or split turned on.
  const Case cases[] = {
      {{}, split, PrependScheme::kNever, RawPrepend::kNever},
      {{}, split, PrependScheme::kAlways, RawPrepend::kUnlessStarted},
      {{}, joined, PrependScheme::kFirst, RawPrepend::kUnlessStartedFirstOnly},
      {{to_marker}, split, PrependScheme::kAlways, RawPrepend::kUnlessStarted},
      {{to_marker}, std::nullopt, PrependScheme::kAlways, RawPrepend::kNever},
      {{prepend, to_marker}, std::nullopt, PrependScheme::kFirst, RawPrepend::kAlways},
      {{prepend, to_marker}, joined, PrependScheme::kNever, RawPrepend::kAlways},
      {{prepend, to_marker}, split, PrependScheme::kAlways, RawPrepend::kNormalize},
      {{}, std::nullopt, PrependScheme::kAlways, RawPrepend::kNormalize},
      {{to_marker, prepend}, std::nullopt, PrependScheme::kAlways, RawPrepend::kNormalize},
      {{Prepend{"x"}, to_marker}, std::nullopt, PrependScheme::kAlways, RawPrepend::kNormalize},
      {{Replace{" ", "_"}}, split, PrependScheme::kAlways, RawPrepend::kNormalize},
      {{Strip{true, true}}, split, PrependScheme::kAlways, RawPrepend::kNormalize},
      {{ReplaceSpaceRuns{" "}, to_marker}, split, PrependScheme::kAlways, RawPrepend::kNormalize},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(compute_raw_prepend(c.ops, c.metaspace, c.scheme), c.expected) << "case " << i;
  }
}

}  // namespace
}  // namespace quorvel
