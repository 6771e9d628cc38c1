#include "ftp/transfer_stats.h"

#include "ftp/custom_ftp_cli.h"
#include "platform/tick_count.h"

std::string TransferStatsText(int64_t bytes, int32_t elapsed_ms) {
  std::string text =
      std::to_string(bytes) + " bytes received/sent in " + std::to_string(elapsed_ms / 1000) + " seconds";
  if (elapsed_ms == 0) return text;
  // Small counts are multiplied first for precision; large ones divided
  // first, which kept the product within 32 bits when counts were 32-bit.
  const int64_t rate = bytes <= 32767 ? bytes * 1000 / elapsed_ms : bytes / elapsed_ms * 1000;
  return text + " (" + std::to_string(rate) + " Bytes/sec)";
}

void TCustomFtpCli::TransfertStats() {
  const uint32_t StopTick = GetTickCount();
  // The difference survives a wrap of the tick counter.
  const auto elapsed = static_cast<int32_t>(StopTick - FTransfer.start_tick);
  TriggerDisplay("! " + TransferStatsText(FTransfer.transferred_bytes, elapsed));
}
