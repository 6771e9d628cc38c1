/*
 * Checks how ProgressScale turns 64-bit counts into percent text and into int positions for a
 * progress bar, with maximums from 0 up to 5 GiB.
 */
#include "ui/upload_progress.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(ProgressScale, PercentIsTruncatedAndNeverWraps) {
  const struct {
    // The 5 GiB rows need 64 bits: 5368709120 does not fit a 32-bit int.
    int64_t maximum, count;
    // Counts above the maximum are not capped: 150 of 100 reads 150%.
    const char* text;
  } cases[] = {
      {.maximum = 100, .count = 37, .text = "37%"},
      {.maximum = 3, .count = 1, .text = "33%"},
      {.maximum = 3, .count = 2, .text = "66%"},
      {.maximum = 30000000, .count = 29999999, .text = "99%"},
      {.maximum = 30000000, .count = 30000000, .text = "100%"},
      {.maximum = 0, .count = 0, .text = "100%"},  // an empty file, once sent
      {.maximum = int64_t{5} << 30, .count = int64_t{5} << 29, .text = "50%"},
      {.maximum = int64_t{5} << 30, .count = (int64_t{5} << 30) - 1, .text = "99%"},
      {.maximum = 100, .count = 150, .text = "150%"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressScale(c.maximum).PercentText(c.count), c.text) << c.maximum << " " << c.count;
}

TEST(ProgressScale, BarRangeFitsAnIntForAnySize) {
  const ProgressScale small(1514);
  EXPECT_EQ(small.BarMaximum(), 1514);
  EXPECT_EQ(small.BarPosition(757), 757);

  const ProgressScale empty(0);
  EXPECT_EQ(empty.BarMaximum(), 1);  // a range of 0..0 would be a busy indicator
  EXPECT_EQ(empty.BarPosition(0), 0);

  const int64_t five_gib = int64_t{5} << 30;
  const ProgressScale large(five_gib);
  // A large maximum must still use more than half the int range, so that the bar keeps fine steps.
  EXPECT_GT(large.BarMaximum(), INT_MAX / 2);
  EXPECT_LE(large.BarMaximum(), INT_MAX);
  EXPECT_EQ(large.BarPosition(five_gib), large.BarMaximum());
  EXPECT_EQ(large.BarPosition(five_gib / 2), large.BarMaximum() / 2);
  int last = -1;
  // Steps of 80 MiB divide 5 GiB exactly, so the 65 counts include both 0 and the full size.
  for (int64_t count = 0; count <= five_gib; count += five_gib / 64) {
    const int position = large.BarPosition(count);
    EXPECT_GE(position, last) << "the bar went back at " << count;
    last = position;
  }
}

}  // namespace
