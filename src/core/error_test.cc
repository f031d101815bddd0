/*
 * Pins down the exact text an error yields as causes, place and context are added, and how Result
 * tells a value from an error.
 */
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

TEST(ErrorTest, TextPutsTheFileAndLineBeforeTheReason) {
  // Each builder call returns a reference to the same temporary, which is moved into `line` before
  // the statement ends.
  const Error line = Error::invalid_input("no field").with_cause("x").in_file("a.jsonl").at_line(3);
  EXPECT_EQ(line.text(), "a.jsonl: line 3: no field: x");
  EXPECT_EQ(line.reason(), "no field: x");
  EXPECT_EQ(line.kind(), Error::Kind::kInvalidInput);
  EXPECT_EQ(Error::input_invariant("bad").at_line(2).text(), "line 2: bad");
  const Error io = Error::io("b.txt", 2, "No such file or directory");
  EXPECT_EQ(io.text(), "b.txt: No such file or directory");
  EXPECT_EQ(io.reason(), "No such file or directory");
  EXPECT_EQ(io.path(), "b.txt");
  EXPECT_EQ(io.error_number(), 2);
  // in_context moves "gone" ahead of "why" in the causes and leaves path and errno as they were.
  const Error opened = Error::io("b.txt", 2, "gone").with_cause("why").in_context("Failed to open");
  EXPECT_EQ(opened.text(), "b.txt: Failed to open: gone: why");
  EXPECT_EQ(opened.error_number(), 2);
}

TEST(ErrorTest, ResultHoldsValueOrError) {
  Result<int> good = 3;
  Result<int> bad = Error::report("no");
  // The ASSERTs stop the test before an access to the wrong alternative, where std::get would
  // throw.
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "no");
}

}  // namespace
}  // namespace quorvel
