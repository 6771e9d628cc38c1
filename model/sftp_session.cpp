/*
 * Runs an SFTP connection for callers that work with outcomes instead of protocol numbers. A
 * request resolves its paths, starts the client and has Started note the kind of answer awaited;
 * Ended turns the client's number into a RemoteResult, updates the facts, directory or open
 * failure, and then raises OnRequestDone. During an open, the client's stages and its questions
 * about host key and passphrase are passed on to the session's own handlers. A list of files also
 * reports its files singly through FileStored while it runs. Requests must not overlap, because
 * the awaited answer and the pending directory are single fields.
 */
#include "model/sftp_session.h"

#include <stdexcept>
#include <utility>

#include "model/client_reply.h"
#include "model/client_setup.h"
#include "model/connect_progress.h"
#include "platform/message_window.h"
#include "platform/wsocket_errors.h"

namespace {

constexpr unsigned kAbortedMessage = WM_USER + 1;
constexpr int kSftpOperationUnsupported = 8;
constexpr int kSftpNoSuchPath = 10;

// The SFTP client's numbers below its own verdicts and above the server's
// statuses are the socket layer's.
bool IsSocketLayerError(int error) { return error >= 10000 && error < sftp_error::kBusy; }

ConnectStep StepOf(SftpOpenStage stage) {
  switch (stage) {
    case SftpOpenStage::kNameLookup: return ConnectStep::kNameLookup;
    case SftpOpenStage::kConnecting: return ConnectStep::kConnecting;
    case SftpOpenStage::kLogIn: return ConnectStep::kLogIn;
  }
  // Reached by a stage that has no case above; it counts as connecting.
  return ConnectStep::kConnecting;
}

// Why an open that had reached `step` failed: the socket layer's numbers as
// for any connection; the SSH layer's failures by how far it came.
ConnectFailure OpenFailureOf(ConnectStep step, int error) {
  // These verdicts name their cause whatever the step. What is neither one of them nor a socket
  // error is judged by the step alone: the same SSH failure is kLogInRefused during log-in but
  // kServerRefused while still connecting.
  switch (error) {
    case sftp_error::kHostKeyRejected: return ConnectFailure::kHostKeyRefused;
    case sftp_error::kAuthenticationFailed: return ConnectFailure::kLogInRefused;
    case sftp_error::kTimedOut: return ConnectFailure::kTimeout;
    default: break;
  }
  if (IsSocketLayerError(error)) return ClassifyConnectFailure(step, error);
  switch (step) {
    case ConnectStep::kLogIn: return ConnectFailure::kLogInRefused;
    case ConnectStep::kNameLookup:
    case ConnectStep::kConnecting: return ConnectFailure::kServerRefused;
    default: return ConnectFailure::kOther;
  }
}

// The client's result as the one who asked reads it: the server's words on
// one line.
RemoteResult ResultOf(int error, const std::string& message) {
  // On success the client's own message is dropped for a plain "ok"; callers should test the
  // outcome, not the text.
  if (error == 0) return {.outcome = RemoteOutcome::kDone, .said = "ok"};
  return {.outcome = SftpOutcome(error), .said = ReplyAsOneLine(message)};
}

}  // namespace

RemoteOutcome SftpOutcome(int error) {
  using enum RemoteOutcome;
  if (error == 0) return kDone;
  if (IsSocketLayerError(error)) {
    // The resolver's errors run from 11001 to 11004. All but 11002, "try again", mean that the
    // name leads nowhere; 11002 is a passing trouble and ends as kLost below, like other socket
    // errors except a refused connection.
    if (error >= wsock::kWSAHOST_NOT_FOUND && error <= wsock::kWSANO_DATA && error != wsock::kWSATRY_AGAIN)
      return kUnreachable;
    return error == wsock::kWSAECONNREFUSED ? kConnectRefused : kLost;
  }
  // The named results come before the range test, which would otherwise turn 8 and 10 into a plain
  // kRefused and lose the difference between "not supported" and "not found".
  switch (error) {
    case kSftpOperationUnsupported: return kUnsupported;
    case sftp_error::kNoSuchFile:
    case kSftpNoSuchPath: return kNotFound;
    case sftp_error::kPermissionDenied:
    case sftp_error::kHostKeyRejected:
    case sftp_error::kAuthenticationFailed: return kPermission;
    case sftp_error::kLocalFileUnreadable: return kRefused;
    default: break;
  }
  // The server's statuses keep the session; the SSH layer's failures, the
  // time limit and the server's end of the connection do not.
  if (error > 0 && error < sftp_error::kBusy) return kRefused;
  return kLost;
}

SftpSession::SftpSession(const CONFIG_HEADER& settings, const ServerAddress& server)
    : messages_(std::make_unique<MessageWindow>([this](unsigned msg, uintptr_t, intptr_t) {
        // An abort borrows the time limit's number, so the caller sees kLost, and an aborted open
        // is recorded as kTimeout.
        if (msg == kAbortedMessage) Ended(sftp_error::kTimedOut, "426 Aborted");
      })) {
  SetUpSftpClient(client_, server, settings);
  client_.OnRequestDone = [this](SftpRequest, int error, const std::string& message) { Ended(error, message); };
  client_.OnProgress = [this](int64_t confirmed, int64_t) {
    if (OnProgress) OnProgress(confirmed);
  };
  client_.OnFileDone = [this](const SftpFileOutcome& outcome) { FileStored(outcome); };
  client_.OnOpenStage = [this](SftpOpenStage stage) {
    // Stored even when nobody listens to OnConnectStep, because Ended needs the last step reached
    // to explain a failed open.
    open_step_ = StepOf(stage);
    if (OnConnectStep) OnConnectStep(open_step_);
  };
  client_.OnHostKey = [this](const HostKeyInfo& key) {
    switch (AskAboutHostKey(key)) {
      case TrustAnswer::kOnce: return HostKeyDecision::kTrustOnce;
      case TrustAnswer::kAlways: return HostKeyDecision::kTrustAlways;
      case TrustAnswer::kCancel: break;
    }
    // Every answer other than the two that grant trust ends here, so an unexpected value refuses
    // the key.
    return HostKeyDecision::kCancel;
  };
  client_.OnKnownHostsOpenToOthers = [this](const std::vector<std::string>& places) {
    if (OnTrustOpenToOthers) OnTrustOpenToOthers(TrustQuestion::Kind::kHostKey, places);
  };
  client_.OnHostKeyNotKept = [this](const TrustFileError& reason) {
    if (OnTrustNotKept) OnTrustNotKept(TrustQuestion::Kind::kHostKey, reason);
  };
  client_.OnPassphrase = [this](const std::string& key_path, std::string& passphrase) {
    // Without a handler this gives false and leaves `passphrase` untouched.
    return OnPassphrase && OnPassphrase(key_path, passphrase);
  };
}

SftpSession::~SftpSession() {
  // The client's handlers capture `this`. They are taken off here, before the members they use
  // begin to be destroyed.
  client_.OnRequestDone = nullptr;
  client_.OnProgress = nullptr;
  client_.OnFileDone = nullptr;
  client_.OnOpenStage = nullptr;
  client_.OnHostKey = nullptr;
  client_.OnKnownHostsOpenToOthers = nullptr;
  client_.OnHostKeyNotKept = nullptr;
  client_.OnPassphrase = nullptr;
}

// A key trusted once serves this session's later log-ins too (a second
// log-in with a password typed meanwhile asks no more).
TrustAnswer SftpSession::AskAboutHostKey(const HostKeyInfo& key) {
  // With no handler there is nobody to vouch for the key, so it is refused rather than accepted
  // unseen.
  if (!OnTrustQuestion) return TrustAnswer::kCancel;
  const TrustAnswer answer = OnTrustQuestion({.kind = TrustQuestion::Kind::kHostKey, .host_key = key});
  if (answer == TrustAnswer::kOnce) client_.settings.trusted_fingerprint = key.fingerprint;
  return answer;
}

// Callers can ask here before they use StoreManyAsync; the other abilities are answered with
// false.
bool SftpSession::Offers(RemoteAbility ability) const { return ability == RemoteAbility::kStoreMany; }

std::string SftpSession::ServerName() const {
  const std::string& host = client_.settings.host;
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(client_.settings.port);
}

// Whole seconds, rounded down: 1500 ms gives 1, and anything under a second gives 0.
int SftpSession::TimeoutSeconds() const { return client_.settings.idle_timeout_ms / 1000; }

void SftpSession::SetLogin(const std::string& user, const std::string& password) {
  client_.settings.user = user;
  client_.settings.password = password;
}

void SftpSession::Started(const SftpStart& start, const std::string& what, Answer answer) {
  // Throwing before answer_ is touched leaves a running request's kind intact. The kind is noted
  // only after the client accepted the request, so its end has to arrive later than this call,
  // from the event loop.
  if (!start.started()) throw std::runtime_error(start.message);
  answer_ = answer;
  if (OnLogLine) OnLogLine("> " + what);
}

void SftpSession::Ended(int error, const std::string& message) {
  const SftpFileInfo& info = client_.StatResult();
  RemoteResult result = ResultOf(error, message);
  // A directory has no size to compare or publish over.
  if (error == 0 && answer_ == Answer::kFacts && info.is_directory)
    result = {.outcome = RemoteOutcome::kRefused, .said = "Is a directory"};
  // From here on result.Done() decides, not `error`: a directory arrives with error 0 and is still
  // refused. Failed facts carry the outcome alone, with size and time at their defaults, so no
  // number of an earlier path survives.
  if (answer_ == Answer::kFacts)
    facts_ = result.Done() ? RemoteFacts{.size = info.size, .time = info.mtime} : RemoteFacts{.outcome = result.outcome};
  // Only a confirmed directory becomes the base for relative names; a failed check leaves the old
  // one in force.
  if (result.Done() && answer_ == Answer::kDirectory) cwd_ = pending_dir_;
  if (answer_ == Answer::kOpen && !result.Done()) open_failure_ = OpenFailureOf(open_step_, error);
  answer_ = Answer::kNothing;
  // Once the list's paths are gone, a late file report fails the bounds check in FileStored
  // instead of naming a wrong file.
  many_paths_.clear();
  if (OnLogLine) OnLogLine("< " + result.said);
  // Raised last, when the session's state is complete and cleared: the handler may read the facts
  // or start the next request at once, and a reset after this call would destroy what that request
  // had noted.
  if (OnRequestDone) OnRequestDone(result);
}

std::string SftpSession::Resolve(const std::string& path) const {
  // An absolute path passes unchanged. "b.txt" under "/in" becomes "/in/b.txt", and under "/" it
  // becomes "/b.txt".
  if (path.empty() || path[0] == '/' || cwd_.empty()) return path;
  return cwd_ + (cwd_.back() == '/' ? "" : "/") + path;
}

void SftpSession::OpenAsync() {
  cwd_.clear();
  open_failure_ = ConnectFailure::kOther;
  // Set back before the client opens, since its stages move open_step_ forward; a reset after the
  // start could undo a stage already reported. A retry thus never explains itself by the previous
  // attempt's step.
  open_step_ = ConnectStep::kNameLookup;
  Started(client_.Open(), "open " + ServerName(), Answer::kOpen);
}

void SftpSession::ChangeDirAsync(const std::string& dir) {
  // Resolved against the present directory, so "sub" under "/in" is checked as "/in/sub". The full
  // path waits here until Ended knows whether to adopt it.
  pending_dir_ = Resolve(dir);
  Started(client_.CheckDir(pending_dir_), "check directory " + pending_dir_, Answer::kDirectory);
}

void SftpSession::MakeDirAsync(const std::string& path) {
  Started(client_.MakeDir(Resolve(path)), "make directory " + Resolve(path));
}

void SftpSession::StatAsync(const std::string& path, RemoteFact) {
  // Cleared at the start, so that facts read while the request runs are not those of the path
  // asked about before.
  facts_ = {};
  Started(client_.Stat(Resolve(path)), "stat " + Resolve(path), Answer::kFacts);
}

void SftpSession::PutAsync(const std::string& local_file, const std::string& path, int64_t) {
  // Taken out and emptied in one step: the target to replace belongs to this store only, even if
  // its start is then refused.
  const std::string replaces = replaces_.empty() ? std::string() : Resolve(std::exchange(replaces_, {}));
  Started(client_.Put(local_file, Resolve(path), replaces), "put " + Resolve(path));
}

void SftpSession::StoreManyAsync(const std::vector<RemoteStore>& files) {
  std::vector<SftpListItem> items;
  many_paths_.clear();
  for (const RemoteStore& file : files) {
    items.push_back({.local_path = file.local_file, .remote_path = Resolve(file.path), .mtime = file.time});
    // Kept in the same order as `items`, because the client names a finished file by its index:
    // index 1 is the second file given. The copy is needed since `items` itself is moved into the
    // client below.
    many_paths_.push_back(items.back().remote_path);
  }
  Started(client_.PutList(std::move(items)), "put " + std::to_string(files.size()) + " files");
  if (OnLogLine)
    for (const std::string& path : many_paths_) OnLogLine("> put " + path);
}

// A Put's one file ends with the request itself; only a list's files are
// told one by one.
void SftpSession::FileStored(const SftpFileOutcome& outcome) {
  if (client_.Running() != SftpRequest::kPutList || outcome.index >= many_paths_.size()) return;
  const RemoteResult result = ResultOf(outcome.code, outcome.message);
  const std::string& path = many_paths_[outcome.index];
  if (OnLogLine) {
    OnLogLine("< " + path + ": " + result.said);
    // A file whose content arrived but whose time could not be set still counts as stored; the
    // failed time shows only in the log, not in the result handed to OnStored.
    if (result.Done() && outcome.time_code != 0)
      OnLogLine("< " + path + ": time not set: " + sftp_error::StatusText(outcome.time_code));
  }
  if (OnStored) OnStored(outcome.index, result);
}

void SftpSession::RenameAsync(const std::string& from, const std::string& to) {
  Started(client_.Rename(Resolve(from), Resolve(to)), "rename " + Resolve(from) + " " + Resolve(to));
}

void SftpSession::RemoveAsync(const std::string& path) {
  Started(client_.Remove(Resolve(path)), "remove " + Resolve(path));
}

void SftpSession::SetTimeAsync(const std::string& path, int64_t seconds) {
  Started(client_.SetTime(Resolve(path), seconds), "set time " + Resolve(path));
}

void SftpSession::QuitAsync() { Started(client_.Quit(), "quit"); }

// The client ends its running request silently when aborted; the session
// still owes that request its end.
void SftpSession::AbortAsync() {
  // Has to be asked before Abort, after which the client no longer shows the request. Without a
  // running request no end is owed, and posting one would raise OnRequestDone for nothing.
  const bool running = client_.Running() != SftpRequest::kNone;
  client_.Abort();
  // The end travels through the message window, so the caller's AbortAsync returns first and
  // OnRequestDone follows from the event loop. Whoever aborts must therefore keep messages flowing
  // until it arrives, as WaitForRequest does.
  if (running) messages_->PostMessage(kAbortedMessage, 0, 0);
}

bool SftpSession::Connected() const { return client_.Connected(); }
