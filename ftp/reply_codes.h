#pragma once
// Reply codes the client gives requests of its own accord, where no server
// reply says what happened.
#include <cstdint>

// A request or sequence cut off by an abort, a transfer that timed out.
constexpr uint16_t kCodeAborted = 426;
