#pragma once
// The FTP client behind the protocol-neutral connection the batch run
// drives: each request sets the properties the FTP request reads, then
// starts it.
#include "ftp/ftp_client.h"
#include "model/remote_client.h"

class FtpRemoteClient : public RemoteClient {
 public:
  FtpRemoteClient();
  ~FtpRemoteClient() override;

  // For the set-up and the certificate question, which are FTP's own.
  TFtpClient& Ftp() { return client_; }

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
  void RenameAsync(const std::string& from, const std::string& to) override;
  void DeleteAsync(const std::string& path) override;
  void SetTimeAsync(const std::string& path, int64_t seconds, TimeCommand command) override;
  void CommandAsync(const std::string& command) override;
  void AskAsync(const std::vector<std::string>& paths) override;
  std::vector<FileFacts> FileAnswers() const override;
  void SetTimesAsync(const std::vector<std::pair<std::string, int64_t>>& times, TimeCommand command) override;
  std::vector<int> CommandCodes() const override;
  void QuitAsync() override;
  void SetPipelining(bool on) override;
  int PipeliningSetbacks() const override;
  bool Pipelining() const override;
  int RepliesOutOfStep() const override;
  std::string PassiveRefusal() const override;
  void SetActive() override;
  void SetStoreFollows(bool follows) override;
  bool SetStoreSource(Stream* source) override;
  void AbortAsync() override;

  bool Connected() const override;
  int ReplyCode() const override;
  std::string LastResponse() const override;
  std::string SequenceFailure() const override;
  std::string CommandFailure() const override;
  int64_t RemoteSize() const override;
  int64_t RemoteFileTime() const override;
  bool TransferAccepted() const override;

 private:
  bool AskAgainInOrder();

  TFtpClient client_;
  std::string welcome_;  // the lines before the log-in, which name the server
  // MLST came back unknown: questions go as SIZE and MDTM.
  bool mlst_unknown_ = false;
  std::vector<std::string> asked_;
  // The text lines of the answers to the questions asked at once.
  bool asking_ = false;
  std::vector<std::string> answer_lines_;
  Stream* store_source_ = nullptr;  // for the next store only
};
