/*
 * Lets a caller that judges FTP reply codes drive an SFTP client that wants full paths and answers
 * with numbers of its own. A request resolves its paths, starts the client and passes through
 * Started, which notes the kind of answer awaited; Ended later stores the code, text, size, time
 * or directory and then raises OnRequestDone. The awaited answer is a single field, so requests
 * must not overlap.
 */
#include "model/sftp_remote_client.h"

#include <stdexcept>
#include <utility>

#include "ftp/reply_codes.h"
#include "model/client_reply.h"
#include "platform/message_window.h"

namespace {

constexpr unsigned kAbortedMessage = WM_USER + 1;
constexpr int kSftpOperationUnsupported = 8;
constexpr uint16_t kCodeNotOffered = 502;

// The SFTP client's numbers below its own verdicts and above the server's
// statuses are the socket layer's.
bool IsSocketLayerError(int error) { return error >= 10000 && error < sftp_error::kBusy; }


}  // namespace

int SftpResultCode(int error) {
  if (error == 0) return 0;
  if (IsSocketLayerError(error)) return error;
  // The named results have to be picked out before the range test below: 8 becomes 502 here, but
  // would otherwise count as an ordinary refusal by the server.
  switch (error) {
    case kSftpOperationUnsupported: return kCodeNotOffered;
    case sftp_error::kHostKeyRejected:
    case sftp_error::kAuthenticationFailed: return kCodeNotLoggedIn;
    case sftp_error::kTimedOut: return kCodeAborted;
    case sftp_error::kLocalFileUnreadable: return kCodeNoDataConnection;
    case sftp_error::kConnectionClosed: return kCodeServiceClosing;
    default: break;
  }
  // The server's statuses, and the SSH layer's failures, after which the
  // connection is gone and the run's rules judge it by that.
  if (error > 0 && error < sftp_error::kBusy) return kCodeNoDataConnection;
  return kCodeServiceClosing;
}

SftpRemoteClient::SftpRemoteClient()
    : messages_(std::make_unique<MessageWindow>([this](unsigned msg, uintptr_t, intptr_t) {
        if (msg == kAbortedMessage) Ended(kCodeAborted, "426 Aborted");
      })) {
  client_.OnRequestDone = [this](SftpRequest, int error, const std::string& message) {
    // Kept before the conversion, which maps several results to one code: a rejected host key and
    // a failed log-in both become kCodeNotLoggedIn.
    sftp_error_ = error;
    Ended(SftpResultCode(error), message);
  };
  client_.OnProgress = [this](int64_t confirmed, int64_t) {
    if (OnProgress) OnProgress(confirmed);
  };
}

SftpRemoteClient::~SftpRemoteClient() {
  // client_ is declared before the other members and so destroyed after them. A callback raised
  // while it goes down would reach strings that no longer exist.
  client_.OnRequestDone = nullptr;
  client_.OnProgress = nullptr;
}

bool SftpRemoteClient::Offers(RemoteFeature) const { return false; }

std::string SftpRemoteClient::ServerName() const {
  const std::string& host = client_.settings.host;
  // Only an IPv6 literal has a colon in the host. The brackets keep its colons apart from the
  // port's: "::1" with port 22 reads "[::1]:22".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(client_.settings.port);
}

int SftpRemoteClient::TimeoutSeconds() const { return client_.settings.idle_timeout_ms / 1000; }

void SftpRemoteClient::Started(const SftpStart& start, const std::string& what, Answer answer) {
  // A refused start throws before answer_ changes, so a request still running keeps its kind. As
  // the kind is set after the client took the request, the client must not raise that request's
  // end before this returns.
  if (!start.started()) throw std::runtime_error(start.message);
  answer_ = answer;
  if (OnLogLine) OnLogLine("> " + what);
}

void SftpRemoteClient::Ended(int error, const std::string& message) {
  const SftpFileInfo& info = client_.StatResult();
  // A directory has no size to compare or publish over, as FTP's SIZE says.
  if (error == 0 && answer_ == Answer::kSize && info.is_directory) {
    error = kCodeNoDataConnection;
    message_ = "Is a directory";
  } else {
    message_ = error == 0 ? "ok" : message;
  }
  reply_code_ = error;
  if (error == 0 && answer_ == Answer::kSize) remote_size_ = info.size;
  if (error == 0 && answer_ == Answer::kTime) remote_time_ = info.mtime;
  // A failed size request must not leave an earlier file's size to be taken for this one's.
  if (error != 0 && answer_ == Answer::kSize) remote_size_ = -1;
  // The directory moves only once the server has confirmed it; after a failed check, relative
  // names still resolve against the old one.
  if (error == 0 && answer_ == Answer::kDirectory) cwd_ = pending_dir_;
  // Reset before OnRequestDone, whose handler may start the next request; resetting afterwards
  // would wipe the kind that request had just set.
  answer_ = Answer::kNothing;
  if (OnLogLine) OnLogLine("< " + ReplyAsOneLine(message_));
  if (OnRequestDone) OnRequestDone(static_cast<uint16_t>(error));
}

std::string SftpRemoteClient::Resolve(const std::string& path) const {
  // With "/up" as the directory, "a.txt" becomes "/up/a.txt"; with "/" it becomes "/a.txt",
  // without a doubled slash. Until a directory is known, relative names go out unchanged.
  if (path.empty() || path[0] == '/' || cwd_.empty()) return path;
  return cwd_ + (cwd_.back() == '/' ? "" : "/") + path;
}

void SftpRemoteClient::OpenAsync() {
  cwd_.clear();
  Started(client_.Open(), "open " + ServerName());
}

void SftpRemoteClient::BinaryModeAsync() { throw std::logic_error("SFTP has no transfer type"); }

void SftpRemoteClient::ChangeDirAsync(const std::string& dir) {
  pending_dir_ = Resolve(dir);
  Started(client_.CheckDir(pending_dir_), "check directory " + pending_dir_, Answer::kDirectory);
}

void SftpRemoteClient::MakeDirAsync(const std::string& path) {
  Started(client_.MakeDir(Resolve(path)), "make directory " + Resolve(path));
}

void SftpRemoteClient::SizeAsync(const std::string& path) {
  Started(client_.Stat(Resolve(path)), "stat " + Resolve(path), Answer::kSize);
}

void SftpRemoteClient::TimeAsync(const std::string& path) {
  Started(client_.Stat(Resolve(path)), "stat " + Resolve(path), Answer::kTime);
}

void SftpRemoteClient::PutAsync(const std::string& local_file, const std::string& path, int64_t) {
  // The exchange empties replaces_, so the target holds for this one store and cannot carry over
  // to the next.
  const std::string replaces = replaces_.empty() ? std::string() : Resolve(std::exchange(replaces_, {}));
  Started(client_.Put(local_file, Resolve(path), replaces), "put " + Resolve(path));
}

void SftpRemoteClient::RenameAsync(const std::string& from, const std::string& to) {
  Started(client_.Rename(Resolve(from), Resolve(to)), "rename " + Resolve(from) + " " + Resolve(to));
}

void SftpRemoteClient::DeleteAsync(const std::string& path) {
  Started(client_.Remove(Resolve(path)), "remove " + Resolve(path));
}

void SftpRemoteClient::SetTimeAsync(const std::string& path, int64_t seconds, TimeCommand) {
  remote_time_ = seconds;
  Started(client_.SetTime(Resolve(path), seconds), "set time " + Resolve(path));
}

void SftpRemoteClient::CommandAsync(const std::string&) { throw std::logic_error("SFTP takes no raw commands"); }

void SftpRemoteClient::QuitAsync() { Started(client_.Quit(), "quit"); }

// The client ends its running request silently when aborted; the run
// still owes that request its end.
void SftpRemoteClient::AbortAsync() {
  // Read before Abort, which ends the request. An idle client owes no end, so nothing is posted
  // for it.
  const bool running = client_.Running() != SftpRequest::kNone;
  client_.Abort();
  // Posted rather than called, so that OnRequestDone comes from the event loop after AbortAsync
  // has returned, and not in the middle of the caller's own code.
  if (running) messages_->PostMessage(kAbortedMessage, 0, 0);
}

bool SftpRemoteClient::Connected() const { return client_.Connected(); }

std::string SftpRemoteClient::SequenceFailure() const { return ReplyAsOneLine(message_); }
