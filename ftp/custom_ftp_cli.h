#pragma once
// TCustomFtpCli: an asynchronous FTP client. Every operation that talks to the
// server is a request: the call sends the first command and returns; the
// outcome arrives later, exactly once, through OnRequestDone, which is raised
// from a message the client posts to its own hidden window, never from inside
// the call that started or finished the request.
//
// Everything runs on the thread that created the client; nothing is locked.
// Handlers of OnResponse, OnDisplay, OnCommand, OnStateChange and the session
// events run in the middle of processing (a request started there is refused
// in most states); OnRequestDone runs after processing and may start the next
// request at once.
//
// Misuse (a request while another runs, no connection, a missing property) is
// reported through HandleError: OnError if assigned, else FtpException. A
// refused request reports no completion.
//
// The configuration properties are protected here; TFtpClient publishes them.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ftp/client_state.h"
#include "ftp/ftp_types.h"
#include "ftp/receive_buffer.h"
#include "ftp/reply_parsing.h"
#include "platform/message_window.h"
#include "platform/wsocket.h"

class Exception;
class MessageWindow;
enum class FileAccess;
class Stream;
class Watchdog;

constexpr unsigned WM_FTP_REQUEST_DONE = WM_USER + 1;
constexpr unsigned WM_FTP_SENDDATA = WM_USER + 2;

class TCustomFtpCli {
 public:
  TCustomFtpCli();
  virtual ~TCustomFtpCli();
  TCustomFtpCli(const TCustomFtpCli&) = delete;
  TCustomFtpCli& operator=(const TCustomFtpCli&) = delete;

  // Control connection.
  virtual void OpenAsync();
  virtual void UserAsync();
  virtual void PassAsync();
  virtual void QuitAsync();
  // Drops both connections at once, without QUIT, and returns in ftpReady. A
  // request that was running is completed from inside the call.
  virtual void AbortAsync();

  // Single commands; each reads its parameters from the properties.
  virtual void TypeSetAsync();
  virtual void TypeBinaryAsync();
  virtual void TypeAsciiAsync();
  virtual void PwdAsync();
  virtual void CwdAsync();
  virtual void CDupAsync();
  virtual void SystAsync();
  virtual void SizeAsync();
  virtual void MkdAsync();
  virtual void RmdAsync();
  virtual void DeleAsync();
  virtual void RenFromAsync();
  virtual void RenToAsync();
  // Sends LocalFileName unchanged as one command; any reply below 500 is a
  // success.
  virtual void QuoteAsync();
  // Sends every command at once, none waiting for the reply to the one
  // before, and ends when each has had its final reply: CommandReplies()
  // then holds their last lines in the order the commands went out. Only a
  // lost connection fails it; what each reply says is the caller's to judge.
  // For questions that change nothing on the server: a refusal of one
  // leaves the others' meaning intact.
  virtual void CommandsAsync(const std::vector<std::string>& Commands);
  const std::vector<std::string>& CommandReplies() const { return FCommandReplies; }
  virtual void RestAsync();
  // Modification times, in seconds since 1970 UTC, of HostFileName. MDTM
  // reads the server file's time into RemoteFileTime (-1 when the reply holds
  // none). MFMT sets it to RemoteFileTime; MdtmSet does the same with the
  // older "MDTM YYYYMMDDHHMMSS name" form some servers take instead.
  virtual void MdtmAsync();
  virtual void MfmtAsync();
  virtual void MdtmSetAsync();

  // Sequences: several steps as one request with one completion. A step that
  // fails ends the sequence with its own code; an abort ends it with 426. A
  // step that refuses to start (a misuse report from the step itself) ends it
  // with 500. Those without an Open step need an established session.
  virtual void ConnectAsync();
  virtual void ReceiveAsync();
  virtual void GetAsync();
  virtual void RestGetAsync();
  virtual void RestartGetAsync();
  virtual void PutAsync();
  virtual void RestPutAsync();
  virtual void RestartPutAsync();
  virtual void TransmitAsync();
  virtual void AppendAsync();
  // Reports ftpTransmitAsync.
  virtual void AppendFileAsync();
  virtual void DirAsync();
  virtual void DirectoryAsync();
  virtual void LsAsync();
  virtual void ListAsync();
  virtual void SystemAsync();
  virtual void MkdirAsync();
  virtual void RmdirAsync();
  virtual void DeleteAsync();
  virtual void DoQuoteAsync();
  virtual void RenameAsync();
  virtual void RenAsync();
  // Reports ftpSizeAsync.
  virtual void FileSizeAsync();

  // Transfer steps of the sequences, usable alone after a PortAsync: receive
  // HostFileName (RETR), a listing (LIST) or a name list (NLST) into
  // LocalFileName, the caller's stream and/or OnDisplayFile.
  virtual void ExecGetAsync();
  virtual void ExecDirAsync();
  virtual void ExecLsAsync();

  // Data connection steps of the sequences: prepare the data connection
  // (PORT, or PASV when Passive), then store or append LocalFileName, or the
  // caller's stream, as HostFileName.
  virtual void PortAsync();
  virtual void ExecPutAsync();
  virtual void ExecAppendAsync();

  // Run-time state, read-only.
  TFtpState State() const { return FState; }
  bool Connected() const { return GetConnected(); }
  const std::string& LastResponse() const { return FLastResponse; }
  int32_t ReplyCode() const { return FReplyCode; }
  int32_t RequestResult() const { return FRequest.result; }
  const std::string& DnsResult() const { return FDnsResult; }
  const std::string& ReplyDirectory() const { return FReplyDirectory; }
  int32_t RemoteFileSize() const { return FRemoteFileSize; }
  // The size the last successful SIZE reported, whole beyond 2 GiB; -1 after
  // one that failed or reported none.
  int64_t RemoteSize() const { return FRemoteSize; }
  int64_t RemoteFileTime() const { return FRemoteFileTime; }
  void SetRemoteFileTime(int64_t seconds) { FRemoteFileTime = seconds; }
  int64_t TransferredBytes() const { return FTransfer.transferred_bytes; }
  // The server answered the last transfer command with a preliminary reply:
  // a store it accepted has truncated the old file, whatever came of it.
  bool TransferAccepted() const { return FTransfer.Reached(CommandStage::Accepted); }
  const std::string& PassiveReply() const { return FPassiveReply; }

  // Byte counts are 64-bit: files of 2 GiB and more transfer whole.
  int64_t ResumeAt() const { return FResumeAt; }
  void SetResumeAt(int64_t value) { FResumeAt = value; }
  // A stream set here stays the caller's: the client never frees it.
  Stream* LocalStream() const { return FLocalStream; }
  void SetLocalStream(Stream* stream);
  TFtpDisplayFileMode DisplayFileMode() const { return GetDisplayFileMode(); }
  void SetDisplayFileMode(TFtpDisplayFileMode mode);
  TFtpDisplayFileMode GetDisplayFileMode() const { return FDisplayFileMode; }
  bool Passive() const { return FPassive; }
  void SetPassive(bool value);
  // Passive by choice, or because active mode could not make a data
  // connection earlier in this session.
  bool PassiveInUse() const { return (FPassive || FConnection.active_failed) && !FConnection.passive_refused; }
  // The server refused PASV and EPSV alike on this connection, which went
  // active then; the text names both refusals. Empty otherwise.
  const std::string& PassiveRefusal() const { return FConnection.passive_refusal; }
  // Fewer round trips per store, where the data connection is passive, in
  // clear and direct: STOR goes out with the data connection's connect, the
  // data without waiting for the preliminary reply, and, when the caller
  // said another store follows, that store's passive command as soon as the
  // data connection has closed. A server that trips over the one or the
  // other is spared it from then on, and PipeliningSetbacks() counts up: a
  // transfer that failed meanwhile is worth repeating at once.
  bool Pipelining() const { return FPipelining.enabled; }
  void SetPipelining(bool value) { FPipelining.enabled = value; }
  int PipeliningSetbacks() const { return FPipelining.setbacks; }
  // Counts the connections dropped for a reply that could not be paired
  // with its command (pipelined or not): no loss of the network's doing.
  int RepliesOutOfStep() const { return FRepliesOutOfStep; }
  // For the next store, append, directory change or time setting only: a
  // store follows it directly, so that store's passive command may go out
  // early.
  void SetStoreFollows(bool value) { FPipelining.next_store_follows = value; }

  // The security of the next connection. Under TLS the password and the
  // data never travel in clear: a server that refuses AUTH TLS, or PBSZ and
  // PROT P after the log-in, fails the request that asked for it, and every
  // data connection resumes the control connection's TLS session.
  TFtpTlsMode TlsMode() const { return FTlsMode; }
  void SetTlsMode(TFtpTlsMode mode) { FTlsMode = mode; }
  // The control connection's certificate and the verdict on it, once TLS is up.
  const TlsCertificate& PeerCertificate() const { return FSecurity.peer_certificate; }
  // True when the system's checks accepted it; false when a handler of
  // OnCertificateCheck trusted it (or before TLS).
  bool CertificateVerified() const { return FSecurity.certificate_verified; }
  // Data connections are encrypted (PROT P was accepted).
  bool DataProtected() const { return FSecurity.data_protected; }

  TFtpDisplay OnError;
  TFtpCertificateCheck OnCertificateCheck;

 protected:
  // Configuration, published by TFtpClient.
  const std::string& HostName() const { return FHostName; }
  void SetHostName(const std::string& v) { FHostName = v; }
  const std::string& Port() const { return FPort; }
  void SetPort(const std::string& v) { FPort = v; }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& v) { FUserName = v; }
  const std::string& PassWord() const { return FPassWord; }
  void SetPassWord(const std::string& v) { FPassWord = v; }
  const std::string& HostDirName() const { return FHostDirName; }
  void SetHostDirName(const std::string& v) { FHostDirName = v; }
  const std::string& HostFileName() const { return FHostFileName; }
  void SetHostFileName(const std::string& v) { FHostFileName = v; }
  const std::string& LocalFileName() const { return FLocalFileName; }
  void SetLocalFileName(const std::string& v);
  bool DisplayFileFlag() const { return FDisplayFileFlag; }
  void SetDisplayFileFlag(bool v) { FDisplayFileFlag = v; }
  bool Binary() const { return FTransferType == 'I'; }
  void SetBinary(bool v) { FTransferType = v ? 'I' : 'A'; }
  const std::string& ErrorMessage() const { return FRequest.error_message; }
  TFtpShareMode ShareMode() const { return GetShareMode(); }
  void SetShareMode(TFtpShareMode mode);
  TFtpShareMode GetShareMode() const;
  TFtpOptions Options() const { return FOptions; }
  void SetOptions(TFtpOptions v) { FOptions = v; }
  TFtpConnectionType ConnectionType() const { return GetConnectionType(); }
  void SetConnectionType(TFtpConnectionType type);
  TFtpConnectionType GetConnectionType() const;
  // Seconds of silence on the control connection before a keep-alive probe,
  // and between probes; 0 or less: none. Taken by the next Open.
  int32_t KeepAliveSeconds() const { return FKeepAliveSeconds; }
  void SetKeepAliveSeconds(int32_t v) { FKeepAliveSeconds = v; }
  // Seconds the connect to one address of the server may take before the
  // next address is tried or the open fails with 10060; 0 or less: the
  // system's own limit. Taken by the next Open.
  int32_t ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int32_t v) { FConnectTimeout = v; }
  // Seconds the final reply of a transfer may take once its data connection
  // has closed; 0 or less: the transfer's own Timeout applies.
  int32_t FinalReplyTimeout() const { return FFinalReplyTimeout; }
  void SetFinalReplyTimeout(int32_t v) { FFinalReplyTimeout = v; }
  // Seconds a transfer in active mode waits for the server's data connection
  // before it is tried again in passive mode (when shorter than Timeout).
  int32_t ActiveAcceptTimeout() const { return FActiveAcceptTimeout; }
  void SetActiveAcceptTimeout(int32_t v) { FActiveAcceptTimeout = v; }
  const std::string& ProxyServer() const { return FProxyServer; }
  void SetProxyServer(const std::string& v) { FProxyServer = v; }
  // The SOCKS settings live in the two sockets, not in the client.
  std::string SocksPassword() const { return GetSocksPassword(); }
  void SetSocksPassword(const std::string& v);
  std::string GetSocksPassword() const;
  std::string SocksPort() const { return GetSocksPort(); }
  void SetSocksPort(const std::string& v);
  std::string GetSocksPort() const;
  std::string SocksServer() const { return GetSocksServer(); }
  void SetSocksServer(const std::string& v);
  std::string GetSocksServer() const;
  std::string SocksUserCode() const { return GetSocksUserCode(); }
  void SetSocksUserCode(const std::string& v);
  std::string GetSocksUserCode() const;

  // Events, published by TFtpClient.
  TFtpDisplay OnDisplay;
  TFtpDisplay OnDisplayFile;
  TFtpCommand OnCommand;
  TNotifyEvent OnResponse;
  TFtpProgress OnProgress;
  TSessionConnected OnSessionConnected;
  TSessionClosed OnSessionClosed;
  TFtpRequestDone OnRequestDone;
  TNotifyEvent OnStateChange;
  TFtpReadyToTransmit OnReadyToTransmit;
  TBgExceptionEvent OnBgException;

  // Overridable operations.
  virtual void SendCommand(const std::string& Cmd);
  // Shows and sends one command line; false when the control connection is
  // not up. No reply is marked due: SendCommand does that.
  bool WriteCommandLine(const std::string& Cmd);
  // The same for several commands, in one write: one segment on the wire.
  bool WriteCommandLines(const std::vector<std::string>& Cmds);
  virtual void TriggerDisplay(const std::string& Msg);
  virtual void TriggerReadyToTransmit(bool& bCancel);
  virtual void TriggerDisplayFile(const std::string& Msg);
  virtual void TriggerError(const std::string& Msg);
  // Raises OnProgress; false when its handler asked to stop the transfer.
  virtual bool Progress();
  // Shows the byte count, seconds and rate of the transfer that just ended.
  virtual void TransfertStats();
  virtual void WndProc(unsigned Msg, uintptr_t WParam, intptr_t LParam);
  virtual void HandleBackGroundException(Exception& E);

  // The request cycle.
  // The only place State changes; raises OnStateChange for a real change.
  void StateChange(TFtpState NewState);
  void TriggerStateChange();
  // Starts a one-command request. OkResponses holds at most 15 codes; a list
  // whose first code is 0 accepts every reply below 500. DoneAsync, if given,
  // runs after the reply was judged instead of reporting completion.
  void ExecAsync(TFtpRequest RqType, const std::string& Cmd, std::initializer_list<uint16_t> OkResponses,
                 TFtpNextProc DoneAsync);
  // ExecAsync up to the point where the command would go out; false when
  // the request was refused.
  bool StartExec(TFtpRequest RqType, const std::string& Cmd, std::initializer_list<uint16_t> OkResponses,
                 TFtpNextProc DoneAsync);
  // ExecAsync for a command a store may follow directly (SetStoreFollows).
  void ExecBeforeStore(TFtpRequest RqType, const std::string& Cmd, std::initializer_list<uint16_t> OkResponses);
  void NextExecAsync();
  // Judges the final reply of a one-command request by its expected codes.
  void JudgeExecReply();
  void ExtractMoreResults();
  // Marks the start of a request, or of a sequence's step: its end is still
  // to come.
  void BeginRequest();
  // True once the running step of a sequence, or else the request, has ended.
  bool Ended() const;

  // What a request's end, or a verdict on the way to it, records.
  struct Outcome {
    // RequestResult; none: it stays as it is.
    std::optional<uint16_t> code{};
    // Shown as LastResponse, with ReplyCode set to `reply_code` or `code`.
    std::string response{};
    std::optional<int32_t> reply_code{};
    // ErrorMessage; empty: the last response, for a failure. It replaces an
    // earlier message only when `replaces_message`; otherwise the first
    // failure's message stands.
    std::string message{};
    bool replaces_message = false;
    // The error number the completion carries, when it differs from `code`
    // (a socket's own error, where the result reads 500).
    std::optional<uint16_t> reported_as{};
  };
  // The one writer of a request's result fields (request_ending.cpp).
  void RecordOutcome(const Outcome& Result);
  // A new request or sequence: no result, no error message.
  void ClearOutcome();
  // The one way a request ends: records the outcome, then reports it through
  // TriggerRequestDone. Nothing is recorded for a step or request already
  // ended.
  void EndRequest(const Outcome& Result);
  void EndRequest(uint16_t Code, const std::string& Response = std::string());
  void ReleaseDataConnection();
  // True (after a misuse report) when `Text` holds CR, LF or NUL: sent, it
  // would end the command early and smuggle the rest in as another one.
  bool RefuseLineEnds(const std::string& Text);
  // Closes the control connection when it cannot go on (a line too long, a
  // line that is not a reply, a transfer that timed out); the request in
  // flight ends with `Code` and `Why`.
  void DropControlConnection(uint16_t Code, const std::string& Why);
  void WMFtpRequestDone(intptr_t LParam);
  bool CheckReady();
  void HandleError(const std::string& Msg);
  void DisplayLastResponse();
  void DestroyLocalStream();
  // Makes `stream` the local stream of the next transfer, owned by the client.
  void AdoptLocalStream(std::unique_ptr<Stream> stream);
  bool GetConnected() const;
  void DoneQuitAsync();

  // Request sequences. HighLevelAsync starts one (refusals go through
  // HandleError and report nothing); DoHighLevelAsync starts the first step
  // still pending, or reports the sequence's end.
  void HighLevelAsync(TFtpRequest RqType, TFtpFctSet Fcts);
  void DoHighLevelAsync();

  // Retrieve and listing transfers.
  void DoGetAsync(TFtpRequest RqType);
  void FailLocalWrite();
  void BindRetrieveHandlers();
  void DisplayReceivedBlock(const char* data, int len);
  void Next1GetAsync();
  void Next2GetAsync();
  void Next3GetAsync();
  void DataSocketGetSessionAvailable(TWSocket* Sender, uint16_t Error);
  void DataSocketGetSessionConnected(TWSocket* Sender, uint16_t Error);
  void DataSocketGetDataAvailable(TWSocket* Sender, uint16_t Error);
  void DataSocketGetSessionClosed(TWSocket* Sender, uint16_t Error);

  // ---- Data connection, shared by both transfer directions ----
  // A handler of one of DataSocket's events, called through the virtual table.
  using TDataSocketHandler = void (TCustomFtpCli::*)(TWSocket* Sender, uint16_t Error);
  // Wraps `handler` for installing on DataSocket (nullptr: no handler). An
  // exception that escapes the handler goes to HandleBackGroundException
  // instead of into the event loop.
  TWSocket::TSocketEvent DataSocketEvent(TDataSocketHandler handler);
  // Passive connect: DataSocket connects to the port that PassiveReply names,
  // at the control connection's address (the address in the reply is
  // ignored); `Connected` gets the outcome. Returns false when the transfer
  // has already failed and its completion is reported: a reply without a
  // readable port (550) or a connect that threw (`ExceptionCode`: 426 for a
  // store, 550 for a retrieve).
  bool StartPassiveConnect(TDataSocketHandler Connected, uint16_t ExceptionCode);
  // Active accept, run from the direction's session-available handler: takes
  // the server's connection, closes the listener, runs `InstallHandlers` and
  // attaches the connection to DataSocket. Returns false when the accept
  // failed; the transfer has then failed as by FailDataConnection.
  //
  // A connection from any address but the server's is closed and the
  // listener goes on waiting; so it does when the caller vanished before the
  // accept. Both return false without ending the transfer.
  bool AcceptDataConnection(TFtpNextProc InstallHandlers);
  // Starts TLS on a data connection that has just come about, when the data
  // channel is protected and the transfer command has gone out.
  void ProtectDataConnection();
  void HandshakeWithoutReply();
  // Under protection, a byte or the end of a download's data connection
  // before its handshake is done: in clear, it would pass for the file.
  void FailUnprotectedData(const std::string& What);
  bool ComesFromTheServer(TSocket Handle);
  // Some servers (pyftpdlib) connect in active mode as soon as PORT is
  // accepted, before the transfer command; PortAsync attaches such a
  // connection at once, without handlers, so that it is not lost. A transfer
  // step calls this right after sending its command: an attached connection
  // then goes to `SessionAvailable` as if it had come in just now.
  void TakeEarlyDataConnection(TDataSocketHandler SessionAvailable);
  void DataSocketPortSessionAvailable(TWSocket* Sender, uint16_t Error);
  void RemoveDataHandlers();
  // Ends the transfer whose data connection could not be made: 550 with
  // "Unable to establish data connection, error #" + Error.
  void FailDataConnection(uint16_t Error);
  // For a transfer the server answered well but whose data connection failed
  // (SocketError, or 0: the server ended it before the file was sent whole):
  // ErrorMessage says so, unless something already set it.
  void NoteDataFailure(int SocketError);
  // Makes LocalStream the source or destination of a transfer: a stream the
  // client owns is released, a caller's stream stays; without a caller's
  // stream LocalFileName is opened with the ShareMode flags (Create truncates,
  // then reopens with the flags). Positions the stream at ResumeAt when that
  // is above 0. False, with no client-owned stream left open, on failure.
  bool PrepareLocalStream(FileAccess Access);

  // ---- Store and append ----
  enum class StoreDirection { Store, Append };
  void DoPutAppendAsync(StoreDirection Direction);
  void InstallPutHandlers();
  void DataSocketPutSessionAvailable(TWSocket* Sender, uint16_t Error);
  void DataSocketPutSessionConnected(TWSocket* Sender, uint16_t Error);
  void DataSocketPutDataSent(TWSocket* Sender, uint16_t Error);
  void DataSocketPutSessionClosed(TWSocket* Sender, uint16_t Error);
  void DataSocketPutDataAvailable(TWSocket* Sender, uint16_t Error);
  void WMFtpSendData();
  void SendStoreCommand();
  void Next1PutAsync();
  void Next2PutAsync();
  void Next3PutAsync();
  // Ends the store before its data flows, with `Code` and `Text` as the
  // error message (shown after "! ").
  void FailStore(uint16_t Code, const std::string& Text);
  void FailSendBufferQuery();
  void LingerWhileDelivering();
  void SendNextBlock();
  void MarkSendingStarted();

  // A transfer may wait at most Timeout seconds for its data connection, and
  // then go at most that long without a byte moved or a reply line.
  void StartTransferWatchdog();
  void KeepTransferAlive();
  void TransferTimedOut();
  // The limit that applies now, in milliseconds (0: none): the active-mode
  // accept wait, the final reply's wait once the data connection has closed,
  // or the transfer's own Timeout.
  int TransferLimitMilliseconds() const;
  bool ActiveAcceptLimitInForce() const;

  // ---- Pipelined stores (pipelining.cpp) ----
  bool PipeliningInUse() const;
  // A server that mishandled a pipelined command: one at a time from now on.
  void DropPipelining(const std::string& Why);
  // A server that mishandled a passive command sent ahead: no more of them.
  void DropPassiveAhead(const std::string& Why);
  // The store's eager data connection or reply failed: the server may not
  // take data early, so the store is to be repeated the old way.
  void DropPipeliningAfterStoreFailure();
  void SendPassiveAhead();
  // The passive command sent ahead is answered, or no longer wanted: its
  // reply becomes one owed when a command goes out before it came.
  bool TakeReplyAhead(const ReplyLine& Line);
  void ForgetPassiveAhead();
  // The port step of a store takes the reply of the passive command sent
  // ahead, kept or still to come, instead of sending its own; false when
  // there is none.
  bool AdoptPassiveAhead();
  void PassiveAheadJudged();
  // A passive reply that no transfer will use: its port is connected to,
  // since some servers (Twisted) read no further command until the data
  // connection they offered has come; that connection stays until the next
  // one or the control connection's close.
  void ReleaseUnusedPassivePort(const std::string& Reply);
  // The log-in's TYPE goes out with a PWD behind it in one segment, to find
  // a server that answers only the first command of a segment.
  void CheckCommandsTogether(const std::string& Cmd);
  void SendProbeFollower();
  void ProbeAnswered();
  bool RunsStore() const;

  // ---- Falling back from active to passive mode ----
  // The data command: PASV or, on an IPv6 control connection, EPSV.
  std::string PassiveCommand() const;
  // Active mode could not make the data connection of the current port or
  // transfer step (`Why` says how): the listener goes, the session turns
  // passive, and the step runs again in passive mode within the same
  // request. False when the step is not to be repeated (passive already, a
  // restarted transfer, no connection); the caller then fails as before.
  bool FallBackToPassive(const std::string& Why);
  // For a transfer command's reply: 425, 426 or 421 before any data
  // connection came falls back; true when it did.
  bool FallBackAfterTransferReply();
  void PortStepDone();
  // The passive command refused outright (5xx): PASV is followed by EPSV,
  // and both refused turn the connection active for its port step and
  // every later one.
  void PassiveStepDone();
  void RepeatStepPassively();
  void FailAsActiveModeDid();
  // While the fall-back's passive command waits, the final reply of the
  // command that failed may still be owed, so the next reply may answer
  // either. A refusal of the command as such (500 to 504), which no transfer
  // command gets after its preliminary reply, answers the passive command;
  // the owed reply then is still to come.
  bool RefusesFallBack(const ReplyLine& Line) const;
  bool AnswersAfterOwedFailure(const ReplyLine& Line) const;

  // Handlers bound to ControlSocket's events.
  void ControlSocketDnsLookupDone(TWSocket* Sender, uint16_t Error);
  void ControlSocketSessionConnected(TWSocket* Sender, uint16_t Error);
  void ControlSocketDataAvailable(TWSocket* Sender, uint16_t Error);
  void ControlSocketSessionClosed(TWSocket* Sender, uint16_t Error);

  // Fields.
  std::unique_ptr<MessageWindow> FWindowHandle;
  std::string FHostName;
  std::string FPort = "ftp";
  std::string FUserName;
  std::string FPassWord;
  std::string FLocalFileName;
  std::string FHostFileName;
  std::string FHostDirName;
  std::string FDnsResult;
  char FTransferType = 'I';
  uint16_t FShareFlags = 0x10;
  TFtpDisplayFileMode FDisplayFileMode = ftpLineByLine;
  TFtpConnectionType FConnectionType = ftpDirect;
  std::string FProxyServer;
  bool FDisplayFileFlag = false;
  std::unique_ptr<TWSocket> FControlSocket;
  std::unique_ptr<TWSocket> FDataSocket;
  TFtpState FState = ftpReady;
  int32_t FReplyCode = 0;
  TFtpOptions FOptions{ftpAcceptLF};
  Stream* FLocalStream = nullptr;
  std::unique_ptr<Stream> FOwnedStream;  // set when the client opened FLocalStream itself
  bool FCallerStream = false;
  std::string FLastResponse;
  // The last reply line that reached a running request, with its code.
  std::string FRequestReply;
  int32_t FRequestReplyCode = 0;
  int32_t FRemoteFileSize = 0;
  int64_t FRemoteSize = -1;
  int64_t FRemoteFileTime = -1;
  std::string FReplyDirectory;
  int64_t FResumeAt = 0;
  std::string FPassiveReply;
  bool FPassive = false;
  int FRepliesOutOfStep = 0;
  std::vector<std::string> FCommandReplies;
  TFtpTlsMode FTlsMode = ftpTlsNone;
  // Seconds a transfer may wait for its data connection, or go without a byte
  // moved or a reply line, before it fails; 0 or less: no limit. TFtpClient
  // publishes it as the time limit of its blocking calls too.
  int32_t FTimeout = 15;
  int32_t FConnectTimeout = 0;
  int32_t FKeepAliveSeconds = 60;
  int32_t FFinalReplyTimeout = 60;
  int32_t FActiveAcceptTimeout = 10;

  // ---- State, grouped by how long it lives (client_state.h) ----
  ConnectionState FConnection;
  SessionSecurity FSecurity;
  RequestState FRequest;
  SequenceState FSequence;
  TransferState FTransfer;
  PipeliningState FPipelining;
  // Counts the requests that really started, so a blocking call can tell a
  // refused request from one that ran.
  uint32_t FRequestsStarted = 0;
  std::unique_ptr<Watchdog> FTransferWatchdog;
  // Looks again whether the end of a store has reached the server.
  std::unique_ptr<Watchdog> FDeliveryPoll;
  // Starts the data connection's handshake without the preliminary reply.
  std::unique_ptr<Watchdog> FDataTlsDelay;
  // Connected to a passive port nobody uses (ReleaseUnusedPassivePort).
  std::unique_ptr<TWSocket> FSpareDataSocket;

 private:
  // A new connection or transfer starts from fresh state, pipelining's part
  // of it too.
  void ResetConnectionState();
  void ResetTransferState();
  // EndRequest's second half: reports the end of the current request at most
  // once, through a posted message; with Error 0 inside a sequence it runs
  // the continuation instead. A request's own end releases its data
  // connection (handlers first, so no transfer handler runs after the
  // report) and any file the client opened.
  void TriggerRequestDone(uint16_t Error);
  void BindControlSocket();
  bool StartStep(TFtpFct step);
  void FailWithSocketError(int Error);
  // Both return false when the rest of the received bytes must be dropped.
  bool TakeReplyLine(bool BeforeCommand, uint16_t Error);
  bool DispatchReplyLine(const ReplyLine& Line, bool BeforeCommand);
  // What became of a final reply: it goes to the request it answers
  // (Dispatch), it answered the passive command sent ahead, or nothing at
  // all, and is done with or kept (Consumed), or it could not be that command's, or could as
  // well be a later one's, and the connection is dropped (Dropped).
  enum class Pairing { Dispatch, Consumed, Dropped };
  // Pairs a final reply with the oldest command waiting for one.
  Pairing PairReply(const ReplyLine& Line, bool BeforeCommand);
  bool CanAnswerFirst(const std::string& Verb, int32_t Code) const;
  bool AnswersPassiveAhead(int32_t Code);
  Pairing ReplyOutOfStep(const std::string& Why);
  void PutBackRequestReply();
  bool HandleBannerLine(const ReplyLine& Line, uint16_t Error);
  // TLS on the control connection and the data connections.
  void SendAuthTls();
  void NextAuthTls();
  void StartControlTls();
  void ControlSocketTlsDone(TWSocket* Sender, uint16_t Error);
  bool TrustPeerCertificate(const TlsCertificate& Certificate);
  void AfterLogIn();
  void NextPbsz();
  void NextProt();
  void SendSecurityCommand(const std::string& Cmd, TFtpNextProc Next);
  void DataSocketTlsDone(TWSocket* Sender, uint16_t Error);
  void CloseDataConnection();
  void EndSending();
  void WatchDelivery();
  // The outcome of a request the close of the control connection cuts off;
  // none when it had its reply or has ended.
  Outcome CutOffOutcome(uint16_t CloseError) const;
  // False when the step is to be skipped; applies the step's own rules.
  bool PrepareSequenceStep(TFtpFct step);
  void RunSequenceStep(TFtpFct step, TFtpNextProc run);
  void EndRefusedStep(const std::string& why);
  void DoneSizeAsync();
  void DoneMdtmAsync();
  void CommandReplyCollected();
};
