#pragma once
// The statistics line a transfer shows when it ends.
#include <cstdint>
#include <string>

// "<bytes> bytes received/sent in <s> seconds (<rate> Bytes/sec)"; the rate
// part is left out when nothing could be measured (0 ms). Whole seconds and
// whole bytes per second, truncated.
std::string TransferStatsText(int64_t bytes, int32_t elapsed_ms);
