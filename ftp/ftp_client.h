#pragma once
// TFtpClient: the FTP client as forms use it. It publishes the configuration
// properties and events of TCustomFtpCli and keeps what its blocking calls
// need (time-out and deadline).
#include <cstdint>

#include "ftp/custom_ftp_cli.h"

class TFtpClient : public TCustomFtpCli {
 public:
  TFtpClient();

  // Seconds a blocking call may wait without progress; 0 or less: no limit.
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t v) { FTimeout = v; }
  // Blocking calls pump through the socket layer instead of the application.
  bool MultiThreaded() const { return FMultiThreaded; }
  void SetMultiThreaded(bool v) { FMultiThreaded = v; }

  using TCustomFtpCli::HostName;
  using TCustomFtpCli::SetHostName;
  using TCustomFtpCli::Port;
  using TCustomFtpCli::SetPort;
  using TCustomFtpCli::UserName;
  using TCustomFtpCli::SetUserName;
  using TCustomFtpCli::PassWord;
  using TCustomFtpCli::SetPassWord;
  using TCustomFtpCli::HostDirName;
  using TCustomFtpCli::SetHostDirName;
  using TCustomFtpCli::HostFileName;
  using TCustomFtpCli::SetHostFileName;
  using TCustomFtpCli::LocalFileName;
  using TCustomFtpCli::SetLocalFileName;
  using TCustomFtpCli::DisplayFileFlag;
  using TCustomFtpCli::SetDisplayFileFlag;
  using TCustomFtpCli::Binary;
  using TCustomFtpCli::SetBinary;
  using TCustomFtpCli::ErrorMessage;
  using TCustomFtpCli::ShareMode;
  using TCustomFtpCli::SetShareMode;
  using TCustomFtpCli::Options;
  using TCustomFtpCli::SetOptions;
  using TCustomFtpCli::ConnectionType;
  using TCustomFtpCli::SetConnectionType;
  using TCustomFtpCli::ProxyServer;
  using TCustomFtpCli::SetProxyServer;
  using TCustomFtpCli::SocksPassword;
  using TCustomFtpCli::SetSocksPassword;
  using TCustomFtpCli::SocksPort;
  using TCustomFtpCli::SetSocksPort;
  using TCustomFtpCli::SocksServer;
  using TCustomFtpCli::SetSocksServer;
  using TCustomFtpCli::SocksUserCode;
  using TCustomFtpCli::SetSocksUserCode;

  using TCustomFtpCli::OnDisplay;
  using TCustomFtpCli::OnDisplayFile;
  using TCustomFtpCli::OnCommand;
  using TCustomFtpCli::OnResponse;
  using TCustomFtpCli::OnProgress;
  using TCustomFtpCli::OnSessionConnected;
  using TCustomFtpCli::OnSessionClosed;
  using TCustomFtpCli::OnRequestDone;
  using TCustomFtpCli::OnStateChange;
  using TCustomFtpCli::OnReadyToTransmit;
  using TCustomFtpCli::OnBgException;

 protected:
  // Every report of progress gives a blocking call its full time again.
  bool Progress() override;

  int32_t FTimeout = 15;
  uint32_t FDeadline = 0;
  bool FMultiThreaded = false;
};
