#pragma once
// SftpClient: an asynchronous SFTP client over SSH (libssh2), driven by the
// thread's event loop through the program's own socket, without threads and
// without a call that waits for the network.
//
// Every operation that talks to the server is a request: the call starts it
// and returns; the outcome arrives later, exactly once, through
// OnRequestDone, raised from a message posted to the client itself, never
// from inside the call. OnRequestDone may start the next request at once.
// A request while another one runs (until its OnRequestDone has begun), or
// one that needs a connection when there is none, is refused by the call:
// the returned SftpStart holds the reason, and no event follows.
//
// Errors (see sftp_errors.h) are numbered and named: the server's SFTP status
// ("No such file (2)"), the socket layer's number and text for a connection
// that fails ("Connection refused (Winsock error #10061)"), and the client's
// own verdicts. After a failure of the connection itself (socket, SSH
// protocol, time-out) the client is disconnected; after an SFTP status the
// session stays usable.
//
// Abort() drops the connection at once, inside the call; the request that
// was running ends silently (no OnRequestDone for it, not even one already
// on its way).
//
// OnOpenStage, OnHostKey, OnKnownHostsOpenToOthers, OnHostKeyNotKept,
// OnPassphrase, OnProgress and OnFileDone run in the middle of a request; they must not
// start requests or call Abort. The idle time limit does not run while one
// of the host-key events or OnPassphrase waits for a person.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host_key.h"
#include "platform/trust_file.h"
#include "sftp/sftp_errors.h"
#include "sftp/upload_list.h"

class MessageWindow;
class PosixRename;
class TWSocket;
class Watchdog;
struct _LIBSSH2_SESSION;
struct _LIBSSH2_SFTP;
struct _LIBSSH2_AGENT;
struct libssh2_agent_publickey;
struct _LIBSSH2_USERAUTH_KBDINT_PROMPT;
struct _LIBSSH2_USERAUTH_KBDINT_RESPONSE;

enum class SftpRequest { kNone, kOpen, kCheckDir, kMakeDir, kStat, kPut, kSetTime, kRename, kRemove, kQuit, kPutList };

// "Open", "Put", ...: for messages and test names.
const char* SftpRequestName(SftpRequest request);

// ~/.ssh/id_ed25519, id_ecdsa and id_rsa, in that order.
std::vector<std::string> DefaultSshKeyFiles();

struct SftpSettings {
  std::string host;  // name or numeric address; an IPv6 literal without brackets
  int port = 22;
  std::string user;
  std::string password;  // also the answer to keyboard-interactive prompts

  // SOCKS 5 relaying, as for FTP; empty server: direct.
  std::string socks_server;
  std::string socks_port = "1080";
  std::string socks_user;
  std::string socks_password;

  int connect_timeout_ms = 30000;  // for each address the connect tries
  // A request fails with sftp_error::kTimedOut once nothing has moved in
  // either direction for this long.
  int idle_timeout_ms = 60000;
  // SSH keep-alive messages (and TCP keep-alive probes) after this much
  // silence on the connection, so a router keeps it through a long quiet
  // spell; 0: none.
  int keepalive_seconds = 60;

  // Host keys: the program's own file, the only one it ever writes, and the
  // user's OpenSSH file, only read. The program's own file speaks first for
  // a server it names (see CheckHostKey).
  std::string known_hosts_path;       // default: DefaultSshKnownHostsPath()
  std::string user_known_hosts_path;  // default: UserSshKnownHostsPath()
  // A key with this fingerprint ("SHA256:...") is accepted without asking,
  // unless the known hosts revoke it.
  std::string trusted_fingerprint;

  // Log-in: the agent at SSH_AUTH_SOCK, then these key files, then the
  // password, then keyboard-interactive with the password.
  bool use_agent = true;
  std::vector<std::string> key_files;  // default: DefaultSshKeyFiles()

  // Bytes of SFTP writes in flight at once, at most (and 64 requests).
  int write_buffer_bytes = 2 * 1024 * 1024;

  SftpSettings();
};

struct SftpFileInfo {
  int64_t size = -1;
  int64_t mtime = -1;  // seconds since 1970 UTC
  bool is_directory = false;
};

// How far Open has come: looking the server's name up (skipped through a
// SOCKS relay, which looks it up itself), connecting and the SSH handshake
// with the host key, logging in.
enum class SftpOpenStage { kNameLookup, kConnecting, kLogIn };


// What a request call answers: started (code 0), or refused with the reason.
struct SftpStart {
  int code = 0;
  std::string message;
  bool started() const { return code == 0; }
};

class SftpClient {
 public:
  SftpClient();
  ~SftpClient();  // drops the connection without events
  SftpClient(const SftpClient&) = delete;
  SftpClient& operator=(const SftpClient&) = delete;

  SftpSettings settings;

  // Connect, SSH handshake, host key, log-in, SFTP subsystem.
  SftpStart Open();
  // Succeeds when `path` exists and is a directory; "Not a directory (19)"
  // when it is something else.
  SftpStart CheckDir(const std::string& path);
  SftpStart MakeDir(const std::string& path);
  // Fills StatResult(); a missing path ends with sftp_error::kNoSuchFile.
  SftpStart Stat(const std::string& path);
  // Creates or truncates `remote_path` and writes the local file into it,
  // as a list of one file (see PutList) that ends with the file's own
  // outcome; OnProgress follows the bytes the server has confirmed. A file
  // it creates gets the local file's permission bits, as OpenSSH's sftp
  // gives it (the server's umask still applies); an existing one keeps its
  // own. With `replaces`, the file this one is to be renamed over: it is
  // opened readable by its owner only, and gets the mode of `replaces`
  // (where that exists; else the local file's) exactly before its close.
  SftpStart Put(const std::string& local_path, const std::string& remote_path, const std::string& replaces = {});
  // Uploads a list of files with their requests kept in flight together
  // (see upload_list.h): each file's outcome comes through OnFileDone, once
  // per file, as its answers arrive; OnProgress follows the bytes the server
  // has confirmed for the whole list. The request succeeds once every file
  // has ended, whatever each one's outcome, while the connection stands; a
  // failure of the connection ends every file not ended yet with it, then
  // the request. A file the list creates gets the local file's permission
  // bits, as Put gives it.
  SftpStart PutList(std::vector<SftpListItem> items);
  SftpStart SetTime(const std::string& path, int64_t mtime);
  // Replaces `to` when it exists where the server allows it: in one step
  // with OpenSSH's posix-rename; else a plain rename, which a server may
  // refuse over an existing file (a failure status, the old file untouched).
  SftpStart Rename(const std::string& from, const std::string& to);
  SftpStart Remove(const std::string& path);
  // Orderly end of the session; succeeds at once when not connected.
  SftpStart Quit();
  void Abort();

  bool Connected() const;
  SftpRequest Running() const { return request_; }
  const SftpFileInfo& StatResult() const { return stat_result_; }
  // The bytes of the last Put the server has confirmed.
  int64_t TransferredBytes() const { return transferred_bytes_; }
  // The log-in method that succeeded: "publickey (agent)", "publickey
  // (/path/key)", "password" or "keyboard-interactive".
  const std::string& AuthenticatedWith() const { return login_.succeeded_with; }
  // The cipher and MAC the connection settled on, towards the server:
  // "aes128-ctr hmac-sha2-256"; empty when not connected.
  std::string NegotiatedCipher() const;

  std::function<void(SftpRequest request, int error, const std::string& message)> OnRequestDone;
  std::function<void(int64_t confirmed_bytes, int64_t total_bytes)> OnProgress;
  std::function<void(const SftpFileOutcome& outcome)> OnFileDone;
  std::function<void(SftpOpenStage stage)> OnOpenStage;
  // Unknown or changed host key (a key of another type than the one known
  // is a change). Without a handler both are refused. A key the known hosts
  // revoke is refused without a question.
  std::function<HostKeyDecision(const HostKeyInfo& key)> OnHostKey;
  // Before the known hosts judge the server's key: their files and folders
  // that others may change (HostKeyFilesOpenToOthers), when there are any.
  std::function<void(const std::vector<std::string>& places)> OnKnownHostsOpenToOthers;
  // A key trusted always could not be kept: it serves this connection, and
  // `reason` says why the next one will ask again, for the caller to word.
  std::function<void(const TrustFileError& reason)> OnHostKeyNotKept;
  // An encrypted key file; false (or no handler): the key is skipped.
  std::function<bool(const std::string& key_path, std::string& passphrase)> OnPassphrase;

  // A step of the running request: wait for the network, carry on with the
  // next step, or end the request.
  struct Step;
  using StepFunction = std::function<Step()>;

 private:
  struct Login {
    std::vector<std::string> offered;  // what the server lists
    std::vector<std::string> tried;    // method names, in order, once each
    std::vector<StepFunction> attempts;
    size_t next_attempt = 0;
    std::string succeeded_with;
    _LIBSSH2_AGENT* agent = nullptr;
    libssh2_agent_publickey* agent_identity = nullptr;
  };
  SftpStart Begin(SftpRequest request, StepFunction first, bool needs_session = true);
  void Drive();
  void Finish(int code, const std::string& message);
  void DeliverCompletion(uintptr_t generation);
  void TearDown();

  // Transport (ssh_transport.cpp).
  void LookUpServer();
  void OnServerLookedUp(uint16_t error);
  void ConnectSocket(const std::vector<std::string>& addresses);
  void FailToConnect(const std::string& reason);
  void ReachStage(SftpOpenStage stage);
  void OnSocketConnected(uint16_t error);
  void OnSocketClosed(uint16_t error);
  void OnSocketActivity();
  bool StartSshSession();
  ssize_t SendForSsh(const void* data, size_t length);
  ssize_t ReceiveForSsh(void* buffer, size_t length);
  void NoteMovement();
  void PumpWhileIdle();
  void ScheduleKeepAlive();
  Step TransportFailure(int rc);
  Step Failure(int rc);
  static ssize_t SendThunk(int socket, const void* buffer, size_t length, int flags, void** abstract);
  static ssize_t ReceiveThunk(int socket, void* buffer, size_t length, int flags, void** abstract);

  // Open (ssh_login.cpp).
  Step Handshake();
  Step JudgeHostKey();
  Step RefuseHostKey(const std::string& why);
  std::vector<std::string> KnownHostsFiles() const;
  // Asks the server for a key of a type the known hosts hold for it, first.
  void PreferKnownHostKeyTypes();
  void WarnIfKnownHostsOpenToOthers();
  void KeepHostKey(const HostKeyInfo& key, const std::string& blob);
  Step BeginLogIn();
  // Around a question to a person: no time limit while it waits.
  void PauseIdleLimit();
  Step ListLoginMethods();
  Step TryLogins();
  Step StartSftp();
  void PlanLogins();
  bool Offered(const char* method) const;
  void NoteTried(const char* method);
  Step LoginOutcome(int rc, const std::string& method);
  StepFunction AgentLogin();
  StepFunction KeyFileLogin(const std::string& path);
  StepFunction PasswordLogin();
  StepFunction KeyboardInteractiveLogin();
  static void AnswerPrompts(const char* name, int name_length, const char* instruction, int instruction_length,
                            int prompt_count, const _LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
                            _LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract);

  // Single commands (sftp_commands.cpp).
  Step StatPath(const std::string& path, bool must_be_directory);
  Step RenameAtomically(const std::string& from, const std::string& to);
  Step RenamePlainly(const std::string& from, const std::string& to);

  // Upload list (sftp_upload_list.cpp).
  SftpStart StartList(SftpRequest request, std::vector<SftpListItem> items);
  void ResumeLater();
  Step PumpList();
  Step ListEnding();
  int SendRequests(bool& sent_some);
  int ReadAnswers(bool& got_some);

  SftpRequest request_ = SftpRequest::kNone;
  StepFunction step_;
  bool driving_ = false;
  bool drive_again_ = false;
  uintptr_t generation_ = 0;  // a completion posted for an older one is dropped
  int done_code_ = 0;
  std::string done_message_;

  std::unique_ptr<TWSocket> socket_;
  std::unique_ptr<MessageWindow> messages_;
  std::unique_ptr<Watchdog> idle_watchdog_;
  std::unique_ptr<Watchdog> keepalive_timer_;
  _LIBSSH2_SESSION* session_ = nullptr;
  _LIBSSH2_SFTP* sftp_ = nullptr;
  std::unique_ptr<PosixRename> posix_rename_;  // made by the first Rename
  bool socket_connected_ = false;
  int socket_error_ = 0;      // the socket layer's failure, kept for the message
  bool peer_closed_ = false;
  uint64_t connections_ = 0;  // counts ConnectSocket calls

  Login login_;
  // The upload list's requests and answers as they cross the SFTP channel.
  struct ListTraffic {
    std::unique_ptr<UploadList> list;
    std::string outgoing;
    size_t sent = 0;
    std::string incoming;
    int64_t reported_bytes = -1;
    SftpFileOutcome last_outcome;  // what a Put ends with
  };
  ListTraffic list_;
  SftpFileInfo stat_result_;
  int64_t transferred_bytes_ = 0;
};

struct SftpClient::Step {
  enum Kind { kWait, kNext, kDone } kind = kWait;
  StepFunction next;
  int code = 0;
  std::string message;

  static Step Wait() { return {}; }
  static Step Then(StepFunction next) { return {kNext, std::move(next), 0, {}}; }
  static Step Succeeded() { return {kDone, nullptr, 0, {}}; }
  static Step Failed(int code, std::string message) { return {kDone, nullptr, code, std::move(message)}; }
};
