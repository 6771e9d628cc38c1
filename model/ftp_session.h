#pragma once
// The FTP client behind the protocol-neutral session: each request sets the
// properties the FTP request reads, then starts it. FTP's own ways stay in
// here: binary mode and the features at the log-in, STAT listings, MLST or
// SIZE and MDTM questions, MFMT or MDTM to set a time, commands sent ahead
// of their replies, and passive or active data connections.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ftp/ftp_client.h"
#include "model/ftp_features.h"
#include "model/remote_server.h"
#include "model/remote_session.h"

// What one FTP session learns of its server, for every other one of the run.
struct FtpServerKnowledge {
  enum class TimeCommand { kUnknown, kMfmt, kMdtmSet };
  TimeCommand time_command = TimeCommand::kUnknown;
  std::optional<ServerFeatures> features;  // from FEAT, asked once
  bool pipelining_ended = false;  // the server mishandled commands sent ahead
  bool active = false;            // the server refused passive data connections
};

class FtpSession : public RemoteSession {
 public:
  FtpSession(const CONFIG_HEADER& settings, const SessionOptions& options,
             std::shared_ptr<FtpServerKnowledge> knowledge);
  ~FtpSession() override;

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
  void ListSizesAsync(const std::string& dir) override;
  std::optional<std::map<std::string, int64_t>> DirectorySizes() const override { return listed_; }
  void StatManyAsync(const std::vector<std::string>& paths) override;
  std::vector<RemoteFacts> ManyFacts() const override;
  void PutAsync(const std::string& local_file, const std::string& path, int64_t resume_at) override;
  bool TransferAccepted() const override { return client_.TransferAccepted(); }
  void SetStoreFollows(bool follows) override { client_.SetStoreFollows(follows); }
  bool SetStoreSource(Stream* source) override;
  void RenameAsync(const std::string& from, const std::string& to) override;
  void RemoveAsync(const std::string& path) override;
  void SetTimeAsync(const std::string& path, int64_t seconds) override;
  void SetTimesAsync(const std::vector<std::pair<std::string, int64_t>>& times) override;
  std::vector<RemoteOutcome> TimeResults() const override;
  std::string HashDigest() const override;
  void HashAsync(const std::string& path) override;
  std::string HashRequestName() const override;
  HashAnswer Hash() const override { return hash_; }
  void QuitAsync() override;
  void AbortAsync() override { client_.AbortAsync(); }
  bool Connected() const override { return client_.Connected(); }

 private:
  // What a failure's text is: a sequence names its first failure, a single
  // command its answer.
  enum class Failure { kSequence, kCommand };
  // Carries on once the client's request ended with `error`: starts the
  // next step and returns true, or returns false to end the request there.
  using Then = std::function<bool(uint16_t error)>;

  void Begin(Failure failure, const std::function<void()>& start, Then then = nullptr);
  void Step(const std::function<void()>& start, Then then);
  void ClientDone(uint16_t error);
  void Finish(uint16_t error);
  RemoteOutcome OutcomeOf(uint16_t error) const;
  void FollowServerLimits();
  void ShareServerLimits();
  void AskCertificateTrust(const TlsCertificate& certificate, TlsTrust& trust);
  bool AfterConnect(uint16_t error);
  bool AfterBinaryMode();
  bool AskAgainInOrder();
  bool TrySetTimeByMdtm(uint16_t error, int64_t seconds);

  TFtpClient client_;
  ServerAddress server_;
  SessionOptions options_;
  std::shared_ptr<FtpServerKnowledge> knowledge_;
  Failure failure_ = Failure::kCommand;
  Then then_;
  std::optional<RemoteOutcome> verdict_;  // what the request came to, where its last reply does not say
  std::optional<std::string> said_;       // why, where the client's replies do not say
  int setbacks_ = 0;     // of pipelining, when the request began
  int out_of_step_ = 0;  // connections dropped for replies out of step, then
  ConnectFailure open_failure_ = ConnectFailure::kOther;
  ConnectStep open_step_ = ConnectStep::kNameLookup;
  std::string welcome_;  // the lines before the log-in, which name the server
  // The lines of a multi-line reply a request reads (a listing, the features).
  bool collecting_ = false;
  std::vector<std::string> collected_;
  size_t collected_bytes_ = 0;
  bool collected_overflow_ = false;
  RemoteFacts facts_;
  std::optional<std::map<std::string, int64_t>> listed_;
  // MLST came back unknown: questions go as SIZE and MDTM.
  bool mlst_unknown_ = false;
  std::vector<std::string> asked_;
  bool asking_ = false;
  std::vector<std::string> answer_lines_;
  HashAnswer hash_;
  Stream* store_source_ = nullptr;  // for the next store only
};

// What a reply code, or a socket error number (10000 and up), means for the
// one who asked, on a connection that is still `connected` or not.
RemoteOutcome FtpOutcome(int code, bool connected);
