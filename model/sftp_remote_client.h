#pragma once
// The SFTP client behind the protocol-neutral connection the batch run
// drives. SFTP names every path in full, so the directory changed to is
// kept here and relative names are resolved against it; its results are
// turned into the reply-code classes the run's rules judge.
#include <memory>
#include <string>

#include "model/remote_client.h"
#include "sftp/sftp_client.h"

class MessageWindow;

class SftpRemoteClient : public RemoteClient {
 public:
  SftpRemoteClient();
  ~SftpRemoteClient() override;

  // For the set-up and the host-key question, which are SSH's own.
  SftpClient& Sftp() { return client_; }

  bool Offers(RemoteFeature feature) const override;
  std::string ServerName() const override;
  int TimeoutSeconds() const override;

  void OpenAsync() override;
  void BinaryModeAsync() override;
  void ChangeDirAsync(const std::string& dir) override;
  void MakeDirAsync(const std::string& path) override;
  void SizeAsync(const std::string& path) override;
  void TimeAsync(const std::string& path) override;
  void PutAsync(const std::string& local_file, const std::string& path, int64_t resume_at) override;
  void SetReplaces(const std::string& target) override { replaces_ = target; }
  void RenameAsync(const std::string& from, const std::string& to) override;
  void DeleteAsync(const std::string& path) override;
  void SetTimeAsync(const std::string& path, int64_t seconds, TimeCommand command) override;
  void CommandAsync(const std::string& command) override;
  void QuitAsync() override;
  void AbortAsync() override;

  bool Connected() const override;
  int ReplyCode() const override { return reply_code_; }
  std::string LastResponse() const override { return message_; }
  std::string SequenceFailure() const override;
  std::string CommandFailure() const override { return SequenceFailure(); }
  int64_t RemoteSize() const override { return remote_size_; }
  int64_t RemoteFileTime() const override { return remote_time_; }
  bool TransferAccepted() const override { return client_.TransferredBytes() > 0; }
  // The last request's result as the SFTP client gave it, before it became
  // a reply-code class: what tells a refused host key from a refused log-in.
  int SftpError() const { return sftp_error_; }

 private:
  enum class Answer { kNothing, kSize, kTime, kDirectory };
  void Started(const SftpStart& start, const std::string& what, Answer answer = Answer::kNothing);
  void Ended(int error, const std::string& message);
  std::string Resolve(const std::string& path) const;

  SftpClient client_;
  std::unique_ptr<MessageWindow> messages_;
  std::string cwd_;
  std::string pending_dir_;  // of a running directory check
  std::string replaces_;     // for the next store
  Answer answer_ = Answer::kNothing;
  int reply_code_ = 0;
  int sftp_error_ = 0;
  std::string message_;
  int64_t remote_size_ = -1;
  int64_t remote_time_ = -1;
};

// The reply-code class of an SFTP client's result: 0 stays 0; a refusal of
// the server's file system is permanent (550), an operation it does not
// offer 502; a refused host key or log-in 530; the client's own time limit
// 426; a connection the server ended 421; the socket layer's numbers stay.
int SftpResultCode(int error);
