#include "model/ftp_remote_client.h"

#include "ftp/reply_codes.h"
#include "ftp/reply_parsing.h"
#include "model/client_reply.h"

FtpRemoteClient::FtpRemoteClient() {
  client_.OnRequestDone = [this](TCustomFtpCli*, TFtpRequest, uint16_t error) {
    if (OnRequestDone) OnRequestDone(error);
  };
  client_.OnProgress = [this](TCustomFtpCli*, int64_t bytes, bool&) {
    if (OnProgress) OnProgress(bytes);
  };
  client_.OnResponse = [this](TCustomFtpCli*) {
    if (OnReplyLine) OnReplyLine(client_.LastResponse());
  };
  client_.OnDisplay = [this](TCustomFtpCli*, std::string& line) {
    if (OnLogLine) OnLogLine(line);
  };
}

// The client's handlers point here; none may run once this is gone.
FtpRemoteClient::~FtpRemoteClient() {
  client_.OnRequestDone = nullptr;
  client_.OnProgress = nullptr;
  client_.OnResponse = nullptr;
  client_.OnDisplay = nullptr;
}

bool FtpRemoteClient::Offers(RemoteFeature) const { return true; }

std::string FtpRemoteClient::ServerName() const { return client_.HostName() + ":" + client_.Port(); }

int FtpRemoteClient::TimeoutSeconds() const { return static_cast<int>(client_.Timeout()); }

void FtpRemoteClient::OpenAsync() { client_.ConnectAsync(); }

void FtpRemoteClient::BinaryModeAsync() { client_.TypeBinaryAsync(); }

void FtpRemoteClient::ChangeDirAsync(const std::string& dir) {
  client_.SetHostDirName(dir);
  client_.CwdAsync();
}

void FtpRemoteClient::MakeDirAsync(const std::string& path) {
  client_.SetHostFileName(path);
  client_.MkdAsync();
}

void FtpRemoteClient::SizeAsync(const std::string& path) {
  client_.SetHostFileName(path);
  client_.SizeAsync();
}

void FtpRemoteClient::TimeAsync(const std::string& path) {
  client_.SetHostFileName(path);
  client_.MdtmAsync();
}

void FtpRemoteClient::PutAsync(const std::string& local_file, const std::string& path, int64_t resume_at) {
  client_.SetHostFileName(path);
  client_.SetLocalFileName(local_file);
  client_.SetResumeAt(resume_at);
  if (resume_at > 0)
    client_.RestPutAsync();
  else
    client_.PutAsync();
}

void FtpRemoteClient::RenameAsync(const std::string& from, const std::string& to) {
  client_.SetHostFileName(from);
  client_.SetLocalFileName(to);
  client_.RenAsync();
}

void FtpRemoteClient::DeleteAsync(const std::string& path) {
  client_.SetHostFileName(path);
  client_.DeleAsync();
}

void FtpRemoteClient::SetTimeAsync(const std::string& path, int64_t seconds, TimeCommand command) {
  client_.SetHostFileName(path);
  client_.SetRemoteFileTime(seconds);
  if (command == TimeCommand::kMfmt)
    client_.MfmtAsync();
  else
    client_.MdtmSetAsync();
}

void FtpRemoteClient::CommandAsync(const std::string& command) {
  client_.SetLocalFileName(command);
  client_.QuoteAsync();
}

void FtpRemoteClient::AskAsync(const std::vector<FileQuestion>& questions) {
  std::vector<std::string> commands;
  asked_.clear();
  for (const FileQuestion& question : questions) {
    const bool size = question.asks == FileQuestion::Asks::kSize;
    commands.push_back((size ? "SIZE " : "MDTM ") + question.path);
    asked_.push_back(question.asks);
  }
  client_.CommandsAsync(commands);
}

std::vector<FileAnswer> FtpRemoteClient::FileAnswers() const {
  std::vector<FileAnswer> answers;
  const std::vector<std::string>& replies = client_.CommandReplies();
  for (size_t i = 0; i < replies.size() && i < asked_.size(); ++i) {
    const int code = ReplyCodeOf(replies[i]);
    if (code != kCodeFileStatus) {
      answers.push_back({.code = code});
      continue;
    }
    const bool size = asked_[i] == FileQuestion::Asks::kSize;
    answers.push_back({.value = size ? ParseSizeReply(replies[i]) : ParseMdtmReply(replies[i])});
  }
  return answers;
}

void FtpRemoteClient::QuitAsync() { client_.QuitAsync(); }

void FtpRemoteClient::SetPipelining(bool on) { client_.SetPipelining(on); }

int FtpRemoteClient::PipeliningSetbacks() const { return client_.PipeliningSetbacks(); }

bool FtpRemoteClient::Pipelining() const { return client_.Pipelining(); }

int FtpRemoteClient::RepliesOutOfStep() const { return client_.RepliesOutOfStep(); }

std::string FtpRemoteClient::PassiveRefusal() const { return client_.PassiveRefusal(); }

void FtpRemoteClient::SetActive() {
  client_.SetPassive(false);
  client_.SetPipelining(false);
}

void FtpRemoteClient::SetStoreFollows(bool follows) { client_.SetStoreFollows(follows); }

void FtpRemoteClient::AbortAsync() { client_.AbortAsync(); }

bool FtpRemoteClient::Connected() const { return client_.Connected(); }

int FtpRemoteClient::ReplyCode() const { return client_.ReplyCode(); }

std::string FtpRemoteClient::LastResponse() const { return client_.LastResponse(); }

std::string FtpRemoteClient::SequenceFailure() const { return SequenceFailureReply(client_); }

std::string FtpRemoteClient::CommandFailure() const { return CommandFailureReply(client_); }

int64_t FtpRemoteClient::RemoteSize() const { return client_.RemoteSize(); }

int64_t FtpRemoteClient::RemoteFileTime() const { return client_.RemoteFileTime(); }

bool FtpRemoteClient::TransferAccepted() const { return client_.TransferAccepted(); }
