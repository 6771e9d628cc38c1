/*
 * The constructor picks one shift that bar maximum and positions share; percentages use the
 * unscaled sizes.
 */
#include "ui/upload_progress.h"

#include <climits>

// A maximum of 2^31 gives shift_ 1 and a bar of 2^30.
ProgressScale::ProgressScale(int64_t maximum) : maximum_(maximum < 0 ? 0 : maximum) {
  while ((maximum_ >> shift_) > INT_MAX) ++shift_;
}

int ProgressScale::BarMaximum() const { return maximum_ == 0 ? 1 : static_cast<int>(maximum_ >> shift_); }

int ProgressScale::BarPosition(int64_t count) const {
  if (count <= 0) return 0;
  if (maximum_ == 0) return 1;
  // Clamping first keeps the result within BarMaximum().
  return static_cast<int>((count < maximum_ ? count : maximum_) >> shift_);
}

std::string ProgressScale::PercentText(int64_t count) const {
  if (maximum_ == 0) return "100%";
  // Wide enough that no 64-bit count can overflow the product.
  const __int128 percent = static_cast<__int128>(count) * 100 / maximum_;
  // Not clamped like the bar: 3 of 2 reads "150%".
  return std::to_string(static_cast<long long>(percent)) + "%";
}
