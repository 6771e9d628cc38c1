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

  // Blocking calls: each starts the request of the same name with Async and
  // waits, dispatching the thread's events, until the client is ready again.
  // True when the request succeeded; false when it failed, timed out (the
  // connections are then aborted, ErrorMessage is "426 Timeout"), the
  // application is ending, or the request was refused (no exception leaves).
  bool Open();
  bool User();
  bool Pass();
  bool Connect();
  bool Cwd();
  bool Pwd();
  bool CDup();
  bool TypeSet();
  bool TypeBinary();
  bool TypeAscii();
  bool Get();
  bool Put();
  bool RestPut();
  bool RestartPut();
  bool Append();
  bool Quit();
  bool Abort();
  bool Receive();
  bool Transmit();
  bool AppendFile();
  bool Dir();
  bool Directory();
  bool Ls();
  bool List();
  bool Mkd();
  bool Mkdir();
  bool Ren();
  bool Rename();
  bool Dele();
  bool Delete();
  bool Rmd();
  bool Rmdir();
  bool Syst();
  bool System();
  bool Size();
  bool FileSize();
  bool Mdtm();
  bool Mfmt();
  bool MdtmSet();
  bool Quote();
  bool DoQuote();
  bool RestGet();
  bool RestartGet();

  // Runs Proc, then waits until ready; false for any exception either throws.
  virtual bool Synchronize(TFtpNextProc Proc);
  // Returns once State is ftpReady (true when RequestResult is 0), the
  // Timeout passes without progress, or the application is ending.
  virtual bool WaitUntilReady();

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
  using TCustomFtpCli::KeepAliveSeconds;
  using TCustomFtpCli::SetKeepAliveSeconds;
  using TCustomFtpCli::ConnectTimeout;
  using TCustomFtpCli::SetConnectTimeout;
  using TCustomFtpCli::FinalReplyTimeout;
  using TCustomFtpCli::SetFinalReplyTimeout;
  using TCustomFtpCli::ActiveAcceptTimeout;
  using TCustomFtpCli::SetActiveAcceptTimeout;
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

  // One round of the wait: dispatch what is waiting, then sleep in the
  // event queue until the next event or the deadline.
  void PumpWhileWaiting();
  // Deadline = now + Timeout seconds.
  void ArmDeadline();
  // Milliseconds until the deadline, at least 0; -1 without a time limit.
  int MillisecondsLeft() const;

  uint32_t FDeadline = 0;
  bool FMultiThreaded = false;
};
