#include "ftp/ftp_client.h"

#include "platform/tick_count.h"

TFtpClient::TFtpClient() = default;

bool TFtpClient::Progress() {
  const bool go_on = TCustomFtpCli::Progress();
  if (FTimeout > 0) FDeadline = GetTickCount() + static_cast<uint32_t>(FTimeout) * 1000u;
  return go_on;
}
