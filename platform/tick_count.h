#pragma once
// The 32-bit millisecond tick counter. It wraps after about 49.7 days, so
// moments are compared by the signed difference, never by "<" on raw values.
#include <cstdint>

uint32_t GetTickCount();

// True once `now` lies after `deadline`, across a wrap of the counter too.
inline bool TickIsPast(uint32_t now, uint32_t deadline) {
  return static_cast<int32_t>(now - deadline) > 0;
}

// Tests replace the clock to drive time-outs without sleeping; nullptr restores
// the monotonic system clock, which SystemTickCount() reads whatever is set.
using TickSource = uint32_t (*)();
void SetTickSource(TickSource source);
uint32_t SystemTickCount();
