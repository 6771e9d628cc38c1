#pragma once
// The SFTP client behind the protocol-neutral session. SFTP names every
// path in full, so the directory changed to is kept here and relative names
// are resolved against it; the client's numbered results become typed
// outcomes.
#include <memory>
#include <string>
#include <vector>

#include "model/remote_server.h"
#include "model/remote_session.h"
#include "sftp/sftp_client.h"

class MessageWindow;

class SftpSession : public RemoteSession {
 public:
  SftpSession(const CONFIG_HEADER& settings, const ServerAddress& server);
  ~SftpSession() override;

  bool Offers(RemoteAbility ability) const override;
  std::string ServerName() const override;
  int TimeoutSeconds() const override;

  void SetLogin(const std::string& user, const std::string& password) override;
  void OpenAsync() override;
  ConnectFailure OpenFailed() const override { return open_failure_; }
  void ChangeDirAsync(const std::string& dir) override;
  void MakeDirAsync(const std::string& path) override;
  void StatAsync(const std::string& path, RemoteFact needed) override;
  RemoteFacts Facts() const override { return facts_; }
  void PutAsync(const std::string& local_file, const std::string& path, int64_t resume_at) override;
  void StoreManyAsync(const std::vector<RemoteStore>& files) override;
  bool TransferAccepted() const override { return client_.TransferredBytes() > 0; }
  void SetReplaces(const std::string& target) override { replaces_ = target; }
  void RenameAsync(const std::string& from, const std::string& to) override;
  void RemoveAsync(const std::string& path) override;
  void SetTimeAsync(const std::string& path, int64_t seconds) override;
  void QuitAsync() override;
  void AbortAsync() override;
  bool Connected() const override;

 private:
  enum class Answer { kNothing, kOpen, kFacts, kDirectory };
  void Started(const SftpStart& start, const std::string& what, Answer answer = Answer::kNothing);
  void Ended(int error, const std::string& message);
  void FileStored(const SftpFileOutcome& outcome);
  std::string Resolve(const std::string& path) const;
  TrustAnswer AskAboutHostKey(const HostKeyInfo& key);

  SftpClient client_;
  std::unique_ptr<MessageWindow> messages_;
  std::string cwd_;
  std::string pending_dir_;  // of a running directory check
  std::string replaces_;     // for the next store
  std::vector<std::string> many_paths_;  // of the running StoreManyAsync, for the log
  Answer answer_ = Answer::kNothing;
  ConnectStep open_step_ = ConnectStep::kNameLookup;
  ConnectFailure open_failure_ = ConnectFailure::kOther;
  RemoteFacts facts_;
};

// What an SFTP client's result number means for the one who asked.
RemoteOutcome SftpOutcome(int error);
