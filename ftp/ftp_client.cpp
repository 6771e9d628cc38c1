/*
 * Progress moves the blocking calls' deadline forward when a time limit is set.
 */
#include "ftp/ftp_client.h"

TFtpClient::TFtpClient() = default;

bool TFtpClient::Progress() {
  const bool go_on = TCustomFtpCli::Progress();
  if (FTimeout > 0) ArmDeadline();
  return go_on;
}
