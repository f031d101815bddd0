/*
 * Pins the exact text of durations, sizes and the progress bar. The two formatters run through
 * tables of inputs chosen around unit limits and rounding, and a failing row reports its input
 * number.
 */
#include "bpe_train/console.h"

#include <gtest/gtest.h>

#include "bpe_train/progress_bar.h"

namespace quorvel {
namespace {

using std::chrono::nanoseconds;

TEST(FormatDuration, UsesTheLargestUnitAndDropsTrailingZeros) {
  const struct {
    long long ns;
    const char* text;
  } cases[] = {
      {0, "0ns"},
      {999, "999ns"},
      {1'500, "1.5\xC2\xB5s"},
      {250'000'000, "250ms"},
      {1'234'567, "1.234567ms"},
      {1'500'000'000, "1.5s"},
      {61'000'000'001, "61.000000001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration(nanoseconds(c.ns)), c.text) << c.ns;
}

TEST(FormatSize, OneDecimalInTheLargestUnitReached) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1'000, "1.0 kB"},
      {1'549, "1.5 kB"},
      {999'949, "999.9 kB"},
      {999'950, "1.0 MB"},  // rounds into the next unit
      {12'345'678, "12.3 MB"},
      {2'000'000'000, "2.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(ProgressBar, RendersElapsedBarPositionAndEta) {
  // 3725 seconds is 1 h 2 min 5 s. With half the work done, as much time again remains, and the
  // estimate is expected to show its whole hours only. The bar is 40 cells wide: 20 filled, the
  // arrow head, 19 open.
  EXPECT_EQ(ProgressBar::render(50, 100, std::chrono::seconds(3725)),
            "[01:02:05] [####################>-------------------] 50/100 (1h)");
  EXPECT_EQ(ProgressBar::render(100, 100, std::chrono::seconds(2)),
            "[00:00:02] [########################################] 100/100 (0s)");
  // A total of zero must render as a finished bar.
  EXPECT_EQ(ProgressBar::render(0, 0, std::chrono::seconds(0)),
            "[00:00:00] [########################################] 0/0 (0s)");
}

}  // namespace
}  // namespace quorvel
