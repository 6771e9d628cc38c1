#pragma once
// The arithmetic of the upload dialog's bar and percentage. Sizes and counts
// are 64-bit; the bar's range is an int, so sizes beyond it are shown scaled
// down by a power of two.
#include <cstdint>
#include <string>

class ProgressScale {
 public:
  explicit ProgressScale(int64_t maximum);
  int64_t maximum() const { return maximum_; }
  // The bar's maximum and a position on it; an empty file gets a bar of one
  // step so that it can show "sent" without a division by zero.
  int BarMaximum() const;
  int BarPosition(int64_t count) const;
  // count * 100 / maximum, truncated, followed by "%"; an empty file reads
  // "100%".
  std::string PercentText(int64_t count) const;

 private:
  int64_t maximum_;
  int shift_ = 0;
};
