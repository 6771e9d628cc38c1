// The request life cycle: one request at a time, driven step by step as the
// network allows, ended once through a posted message.
#include "sftp/sftp_client.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "platform/message_window.h"
#include "platform/watchdog.h"
#include "platform/wsocket.h"
#include "sftp/host_keys.h"
#include "sftp/key_files.h"
#include "sftp/posix_rename.h"

namespace {

constexpr unsigned kRequestDoneMessage = WM_USER + 1;
constexpr unsigned kResumeMessage = WM_USER + 2;

void InitialiseLibraryOnce() {
  static const bool initialised = libssh2_init(0) == 0;
  (void)initialised;
}

// "60 s", "0.2 s"
std::string SecondsText(int milliseconds) {
  std::string text = std::to_string(milliseconds / 1000);
  if (milliseconds % 1000) text += "." + std::to_string(milliseconds % 1000 / 100);
  return text + " s";
}

}  // namespace

const char* SftpRequestName(SftpRequest request) {
  switch (request) {
    case SftpRequest::kNone: return "None";
    case SftpRequest::kOpen: return "Open";
    case SftpRequest::kCheckDir: return "CheckDir";
    case SftpRequest::kMakeDir: return "MakeDir";
    case SftpRequest::kStat: return "Stat";
    case SftpRequest::kPut: return "Put";
    case SftpRequest::kSetTime: return "SetTime";
    case SftpRequest::kRename: return "Rename";
    case SftpRequest::kRemove: return "Remove";
    case SftpRequest::kQuit: return "Quit";
    case SftpRequest::kPutList: return "PutList";
  }
  return "?";
}

SftpSettings::SftpSettings()
    : known_hosts_path(DefaultSshKnownHostsPath()),
      user_known_hosts_path(UserSshKnownHostsPath()),
      key_files(DefaultSshKeyFiles()) {}

SftpClient::SftpClient()
    : socket_(std::make_unique<TWSocket>()),
      messages_(std::make_unique<MessageWindow>([this](unsigned msg, uintptr_t w_param, intptr_t) {
        if (msg == kRequestDoneMessage) DeliverCompletion(w_param);
        if (msg == kResumeMessage && w_param == generation_ && step_) Drive();
      })),
      idle_watchdog_(std::make_unique<Watchdog>([this] {
        if (!step_) return;
        const std::string detail = "nothing moved for " + SecondsText(settings.idle_timeout_ms);
        TearDown();
        Finish(sftp_error::kTimedOut, sftp_error::OwnErrorText(sftp_error::kTimedOut, detail));
      })),
      keepalive_timer_(std::make_unique<Watchdog>([this] { ScheduleKeepAlive(); })) {
  InitialiseLibraryOnce();
}

SftpClient::~SftpClient() {
  ++generation_;
  TearDown();
}

bool SftpClient::Connected() const { return sftp_ != nullptr; }

std::string SftpClient::NegotiatedCipher() const {
  if (!session_) return {};
  const char* cipher = libssh2_session_methods(session_, LIBSSH2_METHOD_CRYPT_CS);
  const char* mac = libssh2_session_methods(session_, LIBSSH2_METHOD_MAC_CS);
  return std::string(cipher ? cipher : "?") + " " + (mac ? mac : "?");
}

SftpStart SftpClient::Begin(SftpRequest request, StepFunction first, bool needs_session) {
  using namespace sftp_error;
  if (request_ != SftpRequest::kNone)
    return {kBusy, OwnErrorText(kBusy, std::string(SftpRequestName(request_)) + " has not ended yet")};
  if (needs_session && !sftp_) return {kNotConnected, OwnErrorText(kNotConnected)};
  request_ = request;
  step_ = std::move(first);
  if (settings.idle_timeout_ms > 0) idle_watchdog_->Arm(settings.idle_timeout_ms);
  Drive();
  return {};
}

// Steps run until one has to wait for the network. A handler that runs a
// nested event loop (a dialog about the host key) may bring socket events
// into the middle of a step; they only ask for another round.
void SftpClient::Drive() {
  if (driving_) {
    drive_again_ = true;
    return;
  }
  driving_ = true;
  do {
    drive_again_ = false;
    while (step_) {
      Step step = step_();
      if (step.kind == Step::kWait) break;
      if (step.kind == Step::kNext) {
        step_ = std::move(step.next);
        continue;
      }
      Finish(step.code, step.message);
    }
  } while (drive_again_ && step_);
  driving_ = false;
  // libssh2 cannot always tell a closed socket from a quiet one; nothing
  // will come any more, so waiting would last forever.
  if (step_ && peer_closed_ && session_) {
    const Step failure = TransportFailure(LIBSSH2_ERROR_SOCKET_DISCONNECT);
    Finish(failure.code, failure.message);
  }
}

// An upload list ended by a failure of the connection still owes its
// unfinished files their outcome.
void SftpClient::Finish(int code, const std::string& message) {
  step_ = nullptr;
  idle_watchdog_->Disarm();
  if (list_.list && code != 0) list_.list->FailUnfinished(code, message);
  list_ = {};
  done_code_ = code;
  done_message_ = message;
  messages_->PostMessage(kRequestDoneMessage, generation_, 0);
}

// A step that must not raise events inside the call that started its
// request waits for this message.
void SftpClient::ResumeLater() { messages_->PostMessage(kResumeMessage, generation_, 0); }

void SftpClient::DeliverCompletion(uintptr_t generation) {
  if (generation != generation_ || request_ == SftpRequest::kNone || step_) return;
  const SftpRequest request = request_;
  const int code = done_code_;
  const std::string message = done_message_;
  request_ = SftpRequest::kNone;
  if (OnRequestDone) OnRequestDone(request, code, message);  // may start the next request, or delete us
}

void SftpClient::Abort() {
  ++generation_;
  step_ = nullptr;
  request_ = SftpRequest::kNone;
  list_ = {};
  idle_watchdog_->Disarm();
  TearDown();
}

// libssh2 is released while the socket still counts as connected for it, but
// its callbacks already refuse to move bytes: nothing it frees may wait.
void SftpClient::TearDown() {
  keepalive_timer_->Disarm();
  socket_connected_ = false;
  if (login_.agent) {
    libssh2_agent_disconnect(login_.agent);
    libssh2_agent_free(login_.agent);
  }
  login_.agent = nullptr;  // the rest stays: a log-in step may be what called
  login_.agent_identity = nullptr;
  posix_rename_.reset();
  if (sftp_) libssh2_sftp_shutdown(sftp_);
  sftp_ = nullptr;
  if (session_) libssh2_session_free(session_);
  session_ = nullptr;
  ++connections_;  // whatever the dropped connection still raises is ignored
  socket_->OnDnsLookupDone = nullptr;
  socket_->CancelDnsLookup();
  if (socket_->State() != wsClosed) socket_->Abort();
  peer_closed_ = false;
  socket_error_ = 0;
}
