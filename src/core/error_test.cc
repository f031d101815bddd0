#include "core/error.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(ErrorTest, TextChainsCausesAfterMessage) {
  Error e = Error::report("Failed to read x").with_cause("No such file or directory");
  EXPECT_EQ(e.text(), "Failed to read x: No such file or directory");
  EXPECT_FALSE(e.is_internal());
  EXPECT_TRUE(Error::internal("bad line").is_internal());
}

TEST(ErrorTest, ResultHoldsValueOrError) {
  Result<int> good = 3;
  Result<int> bad = Error::report("no");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "no");
}

}  // namespace
}  // namespace quorvel
