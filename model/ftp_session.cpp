#include "model/ftp_session.h"

#include <algorithm>
#include <utility>

#include "ftp/named_answers.h"
#include "ftp/ordered_answers.h"
#include "ftp/reply_codes.h"
#include "ftp/reply_parsing.h"
#include "model/certificate_trust.h"
#include "model/client_reply.h"
#include "model/client_setup.h"
#include "model/connect_progress.h"
#include "model/ftp_listing.h"
#include "model/known_hosts.h"
#include "model/text_field.h"
#include "platform/wsocket_errors.h"

namespace {

// A listing or feature list longer than this is not worth keeping.
constexpr size_t kMaxCollectedLines = 20000;
constexpr size_t kMaxCollectedBytes = 4 * 1024 * 1024;

bool NotImplemented(int code) { return code == 500 || code == 502 || code == 504; }

// An answer among questions sent together: a reply no question gives (a
// passive reply, a preliminary one) belongs to some other command.
RemoteOutcome OutcomeOfAnswer(int code) {
  if (code != 0 && code < kCodeFirstTransientError) return RemoteOutcome::kOutOfStep;
  return FtpOutcome(code, true);
}

}  // namespace

RemoteOutcome FtpOutcome(int code, bool connected) {
  using enum RemoteOutcome;
  if (code == 0) return kDone;
  if (code >= 10000) {
    if (code >= wsock::kWSAHOST_NOT_FOUND && code <= wsock::kWSANO_DATA && code != wsock::kWSATRY_AGAIN)
      return kUnreachable;
    if (code == wsock::kWSAECONNREFUSED) return kConnectRefused;
    return kLost;
  }
  if (code >= kCodeFirstTransientError && code < kCodeFirstPermanentError) return kTransient;
  if (code == kCodeNotUnderstood) return kNotUnderstood;
  if (NotImplemented(code)) return kUnsupported;
  if (code == kCodeNotLoggedIn) return kPermission;
  if (code >= kCodeFirstPermanentError && code < kCodePastLastReply) return kRefused;
  return connected ? kRefused : kLost;
}

FtpSession::FtpSession(const CONFIG_HEADER& settings, const SessionOptions& options,
                       std::shared_ptr<FtpServerKnowledge> knowledge)
    : options_(options), knowledge_(std::move(knowledge)) {
  server_ = SetUpClient(client_, settings);
  // Most users sit behind a router that translates addresses, where active
  // mode costs the wait for the fall-back once per connection.
  if (!options_.server_connects_back) client_.SetPassive(true);
  client_.SetPipelining(options_.send_ahead && !options_.server_connects_back);
  client_.OnRequestDone = [this](TCustomFtpCli*, TFtpRequest, uint16_t error) { ClientDone(error); };
  client_.OnProgress = [this](TCustomFtpCli*, int64_t bytes, bool&) {
    if (OnProgress) OnProgress(bytes);
  };
  client_.OnResponse = [this](TCustomFtpCli*) {
    const std::string& line = client_.LastResponse();
    if (client_.State() == ftpWaitingBanner) welcome_ += line + "\n";
    // The facts come inside multi-line replies, in lines that start with a
    // blank; the final lines are the client's to pair with the commands.
    if (asking_ && line.starts_with(' ')) answer_lines_.push_back(line);
    if (collecting_) {
      collected_bytes_ += line.size();
      collected_overflow_ = collected_overflow_ || collected_.size() >= kMaxCollectedLines ||
                            collected_bytes_ > kMaxCollectedBytes;
      if (!collected_overflow_) collected_.push_back(line);
    }
  };
  client_.OnDisplay = [this](TCustomFtpCli*, std::string& line) {
    if (OnLogLine) OnLogLine(line);
  };
  client_.OnCertificateCheck = [this](TCustomFtpCli*, const TlsCertificate& certificate, TlsTrust& trust) {
    AskCertificateTrust(certificate, trust);
  };
}

// The client's handlers point here; none may run once this is gone.
FtpSession::~FtpSession() {
  client_.OnRequestDone = nullptr;
  client_.OnProgress = nullptr;
  client_.OnResponse = nullptr;
  client_.OnDisplay = nullptr;
  client_.OnCertificateCheck = nullptr;
  client_.OnStateChange = nullptr;
  client_.OnCommand = nullptr;
}

bool FtpSession::Offers(RemoteAbility ability) const {
  switch (ability) {
    case RemoteAbility::kResume:
    case RemoteAbility::kListSizes: return true;
    // Questions go together only while commands may go ahead of their
    // replies; a server that mishandled that trips over them too.
    case RemoteAbility::kStatMany: return options_.send_ahead && !knowledge_->pipelining_ended;
    case RemoteAbility::kTimesAtOnce: return options_.send_ahead;
    case RemoteAbility::kRenameReplaces: return false;  // unknown until tried
    case RemoteAbility::kStoreMany: return false;
  }
  return false;
}

std::string FtpSession::ServerName() const { return client_.HostName() + ":" + client_.Port(); }

int FtpSession::TimeoutSeconds() const { return static_cast<int>(client_.Timeout()); }

void FtpSession::SetLogin(const std::string& user, const std::string& password) {
  client_.SetUserName(user);
  client_.SetPassWord(password);
}

// ---- Requests and their ends ----------------------------------------------

void FtpSession::Begin(Failure failure, const std::function<void()>& start, Then then) {
  FollowServerLimits();
  failure_ = failure;
  verdict_.reset();
  said_.reset();
  setbacks_ = client_.PipeliningSetbacks();
  out_of_step_ = client_.RepliesOutOfStep();
  then_ = std::move(then);
  start();
}

// A further step of the running request; `then` carries on after it.
void FtpSession::Step(const std::function<void()>& start, Then then) {
  then_ = std::move(then);
  start();
}

void FtpSession::ClientDone(uint16_t error) {
  if (Then then = std::exchange(then_, nullptr); then && then(error)) return;
  Finish(error);
}

void FtpSession::Finish(uint16_t error) {
  asking_ = false;
  collecting_ = false;
  ShareServerLimits();
  RemoteResult result{.outcome = std::exchange(verdict_, std::nullopt).value_or(OutcomeOf(error)),
                      .confused = client_.PipeliningSetbacks() != setbacks_ ||
                                  client_.RepliesOutOfStep() != out_of_step_};
  if (error != 0)
    result.said = failure_ == Failure::kSequence ? SequenceFailureReply(client_) : CommandFailureReply(client_);
  if (error != 0 && said_.has_value()) result.said = *std::exchange(said_, std::nullopt);
  if (OnRequestDone) OnRequestDone(result);
}

// A failure while pipelining was cut back is no fault of the request. A
// reply that could not be paired leaves the request's own answer standing.
RemoteOutcome FtpSession::OutcomeOf(uint16_t error) const {
  if (error == 0) return RemoteOutcome::kDone;
  if (client_.PipeliningSetbacks() != setbacks_) return RemoteOutcome::kOutOfStep;
  return FtpOutcome(NotImplemented(client_.ReplyCode()) && client_.Connected() ? client_.ReplyCode() : error,
                       client_.Connected());
}

// What another session learned of the server, before this one's next
// request.
void FtpSession::FollowServerLimits() {
  if (knowledge_->pipelining_ended) client_.SetPipelining(false);
  if (knowledge_->active && client_.Passive()) {
    client_.SetPassive(false);
    client_.SetPipelining(false);
  }
}

// What this session learned of the server, for every other one: pipelining
// it mishandled, or passive mode it refused.
void FtpSession::ShareServerLimits() {
  if (client_.PipeliningSetbacks() > 0 && !client_.Pipelining()) knowledge_->pipelining_ended = true;
  const std::string refusal = client_.PassiveRefusal();
  if (!knowledge_->active && !refusal.empty()) {
    knowledge_->active = true;
    if (OnNotice) OnNotice("the server refuses passive mode (" + refusal + "); active mode from now on");
  }
}

// ---- Open -------------------------------------------------------------------

// A certificate kept in the known hosts passes; any other the system does
// not trust goes to the caller.
void FtpSession::AskCertificateTrust(const TlsCertificate& certificate, TlsTrust& trust) {
  const KnownHosts known_hosts(DefaultKnownHostsPath());
  const std::optional<std::string> kept = known_hosts.Lookup(server_.host, PortNumber(server_));
  const auto ask = [this, &kept](const TlsCertificate& c, bool) {
    if (!OnTrustQuestion) return TlsTrust::kCancel;
    const TrustQuestion question{
        .kind = TrustQuestion::Kind::kCertificate, .certificate = c, .kept_fingerprint = kept};
    switch (OnTrustQuestion(question)) {
      case TrustAnswer::kOnce: return TlsTrust::kOnce;
      case TrustAnswer::kAlways: return TlsTrust::kAlways;
      case TrustAnswer::kCancel: break;
    }
    return TlsTrust::kCancel;
  };
  const TrustDecision decision =
      DecideCertificateTrust(server_.host, PortNumber(server_), certificate, known_hosts, ask);
  if (!decision.open_to_others.empty() && OnTrustOpenToOthers) OnTrustOpenToOthers(TrustQuestion::Kind::kCertificate, decision.open_to_others);
  if (decision.not_kept.Failed() && OnTrustNotKept)
    OnTrustNotKept(TrustQuestion::Kind::kCertificate, decision.not_kept);
  trust = decision.Accepted() ? TlsTrust::kOnce : TlsTrust::kCancel;
}

void FtpSession::OpenAsync() {
  welcome_.clear();
  open_failure_ = ConnectFailure::kOther;
  auto progress = std::make_shared<ConnectProgress>();
  const auto follow = [this, progress](bool moved) {
    open_step_ = progress->Step();
    if (moved && OnConnectStep) OnConnectStep(progress->Step());
  };
  client_.OnStateChange = [this, follow, progress](TCustomFtpCli*) { follow(progress->StateChanged(client_.State())); };
  client_.OnCommand = [follow, progress](TCustomFtpCli*, std::string& command) {
    follow(progress->CommandSent(command));
  };
  Begin(Failure::kSequence, [this] { client_.ConnectAsync(); }, [this](uint16_t error) { return AfterConnect(error); });
}

// Logged in: binary mode for the stores, and the features where a hash is
// wanted, asked once for every session of the server.
bool FtpSession::AfterConnect(uint16_t error) {
  client_.OnStateChange = nullptr;
  client_.OnCommand = nullptr;
  if (error != 0) {
    open_failure_ = ClassifyConnectFailure(open_step_, error);
    return false;
  }
  if (!options_.will_store) return false;
  // A server without binary mode may still take the files.
  Step([this] { client_.TypeBinaryAsync(); }, [this](uint16_t) { return AfterBinaryMode(); });
  return true;
}

bool FtpSession::AfterBinaryMode() {
  if (!client_.Connected()) said_ = "connection closed";
  if (!options_.wants_hash || knowledge_->features || !client_.Connected()) {
    Finish(client_.Connected() ? 0 : kCodeServiceClosing);
    return true;
  }
  collected_.clear();
  collected_bytes_ = 0;
  collected_overflow_ = false;
  collecting_ = true;
  failure_ = Failure::kCommand;
  Step(
      [this] {
        client_.SetLocalFileName("FEAT");
        client_.QuoteAsync();
      },
      [this](uint16_t) {
        collecting_ = false;
        if (!client_.Connected()) return false;
        knowledge_->features = ParseFeatures(collected_);
        Finish(0);
        return true;
      });
  return true;
}

// ---- Directories and files ------------------------------------------------

void FtpSession::ChangeDirAsync(const std::string& dir) {
  Begin(Failure::kCommand, [&] {
    client_.SetHostDirName(dir);
    client_.CwdAsync();
  });
}

void FtpSession::MakeDirAsync(const std::string& path) {
  Begin(Failure::kCommand, [&] {
    client_.SetHostFileName(path);
    client_.MkdAsync();
  });
}

void FtpSession::StatAsync(const std::string& path, RemoteFact needed) {
  facts_ = {};
  const auto keep = [this, needed](uint16_t error) {
    facts_.outcome = OutcomeOf(error);
    if (error == 0 && needed == RemoteFact::kSize) facts_.size = client_.RemoteSize();
    if (error == 0 && needed == RemoteFact::kTime) facts_.time = client_.RemoteFileTime();
    return false;
  };
  Begin(
      Failure::kCommand,
      [&] {
        client_.SetHostFileName(path);
        if (needed == RemoteFact::kSize)
          client_.SizeAsync();
        else
          client_.MdtmAsync();
      },
      keep);
}

// One STAT per directory tells the sizes of all its files, in a long
// listing over the control connection. Past the cap the listing is as good
// as none.
void FtpSession::ListSizesAsync(const std::string& dir) {
  listed_.reset();
  collected_.clear();
  collected_bytes_ = 0;
  collected_overflow_ = false;
  collecting_ = true;
  Begin(
      Failure::kCommand,
      [&] {
        client_.SetLocalFileName("STAT " + dir);
        client_.QuoteAsync();
      },
      [this](uint16_t error) {
        collecting_ = false;
        std::map<std::string, int64_t> sizes;
        if (error == 0 && !collected_overflow_ && ParseStatusListing(collected_, sizes)) listed_ = std::move(sizes);
        return false;
      });
}

// MLST, not SIZE and MDTM: their answers do not name the file, and a
// server that works on several commands at a time may answer them out of
// order, which no one can tell from the answers. SIZE and MDTM only where
// MLST is unknown and the server is one that answers in order.
void FtpSession::StatManyAsync(const std::vector<std::string>& paths) {
  asked_ = paths;
  answer_lines_.clear();
  asking_ = true;
  const auto start = [this] {
    if (mlst_unknown_) return client_.CommandsAsync(OrderedQuestions(asked_));
    std::vector<std::string> commands;
    for (const std::string& path : asked_) commands.push_back("MLST " + path);
    client_.CommandsAsync(commands);
  };
  Begin(Failure::kCommand, start, [this](uint16_t error) { return error == 0 && AskAgainInOrder(); });
}

// Every MLST answered as an unknown command, on a server that answers in
// order: the same questions go again as SIZE and MDTM, and the caller sees
// only their answers.
bool FtpSession::AskAgainInOrder() {
  if (mlst_unknown_ || !AnswersInOrder(welcome_)) return false;
  const std::vector<std::string>& replies = client_.CommandReplies();
  const bool unknown = !replies.empty() && std::all_of(replies.begin(), replies.end(), [](const std::string& reply) {
    const int code = ReplyCodeOf(reply);
    return code == 500 || code == 502;
  });
  if (!unknown) return false;
  mlst_unknown_ = true;
  answer_lines_.clear();
  Step([this] { client_.CommandsAsync(OrderedQuestions(asked_)); }, nullptr);
  return true;
}

std::vector<RemoteFacts> FtpSession::ManyFacts() const {
  const std::vector<NamedFacts> paired = mlst_unknown_
                                             ? PairOrderedAnswers(asked_.size(), client_.CommandReplies())
                                             : PairNamedAnswers(asked_, answer_lines_, client_.CommandReplies());
  std::vector<RemoteFacts> answers;
  for (const NamedFacts& facts : paired)
    answers.push_back({.outcome = OutcomeOfAnswer(facts.code), .size = facts.size, .time = facts.time});
  return answers;
}

void FtpSession::PutAsync(const std::string& local_file, const std::string& path, int64_t resume_at) {
  Begin(Failure::kSequence, [&] {
    client_.SetHostFileName(path);
    client_.SetLocalFileName(local_file);
    if (Stream* source = std::exchange(store_source_, nullptr)) client_.SetLocalStream(source);
    client_.SetResumeAt(resume_at);
    if (resume_at > 0)
      client_.RestPutAsync();
    else
      client_.PutAsync();
  });
}

bool FtpSession::SetStoreSource(Stream* source) {
  store_source_ = source;
  return true;
}

void FtpSession::RenameAsync(const std::string& from, const std::string& to) {
  Begin(Failure::kSequence, [&] {
    client_.SetHostFileName(from);
    client_.SetLocalFileName(to);
    client_.RenAsync();
  });
}

void FtpSession::RemoveAsync(const std::string& path) {
  Begin(Failure::kCommand, [&] {
    client_.SetHostFileName(path);
    client_.DeleAsync();
  });
}

// MFMT, else MDTM with a time; which one this server takes is learned by
// the first that succeeds, for every session of the run. A refused MFMT is
// followed by MDTM whatever another session learned meanwhile, unless that
// was MFMT itself: otherwise the file would keep its upload time and go
// again next run. Neither taken: the server has no way to set a time.
void FtpSession::SetTimeAsync(const std::string& path, int64_t seconds) {
  using enum FtpServerKnowledge::TimeCommand;
  client_.SetHostFileName(path);
  client_.SetRemoteFileTime(seconds);
  if (knowledge_->time_command == kMdtmSet) {
    Begin(Failure::kCommand, [this] { client_.MdtmSetAsync(); }, [this](uint16_t error) {
      return TrySetTimeByMdtm(error, -1);
    });
    return;
  }
  Begin(Failure::kCommand, [this] { client_.MfmtAsync(); }, [this, seconds](uint16_t error) {
    if (error == 0) {
      if (knowledge_->time_command == kUnknown) knowledge_->time_command = kMfmt;
      return false;
    }
    if (!client_.Connected() || knowledge_->time_command == kMfmt) return false;
    Step([this] { client_.MdtmSetAsync(); }, [this, seconds](uint16_t again) { return TrySetTimeByMdtm(again, seconds); });
    return true;
  });
}

// After MDTM with a time: learned when it worked; when MFMT failed before it
// (`after_mfmt` >= 0) and nothing was learned yet, the server has no way.
bool FtpSession::TrySetTimeByMdtm(uint16_t error, int64_t after_mfmt) {
  using enum FtpServerKnowledge::TimeCommand;
  if (error == 0) {
    if (knowledge_->time_command == kUnknown) knowledge_->time_command = kMdtmSet;
    return false;
  }
  if (after_mfmt >= 0 && knowledge_->time_command == kUnknown && client_.Connected())
    verdict_ = RemoteOutcome::kUnsupported;
  return false;
}

void FtpSession::SetTimesAsync(const std::vector<std::pair<std::string, int64_t>>& times) {
  std::vector<std::string> commands;
  const std::string verb =
      knowledge_->time_command == FtpServerKnowledge::TimeCommand::kMdtmSet ? "MDTM " : "MFMT ";
  for (const auto& [path, seconds] : times) commands.push_back(verb + FormatFtpTime(seconds) + " " + path);
  Begin(Failure::kCommand, [&] { client_.CommandsAsync(commands); });
}

std::vector<RemoteOutcome> FtpSession::TimeResults() const {
  std::vector<RemoteOutcome> outcomes;
  for (const std::string& reply : client_.CommandReplies()) {
    const int code = ReplyCodeOf(reply);
    const bool stray = code < 200 || (code >= 300 && code < 400) || code >= 600;
    outcomes.push_back(stray ? RemoteOutcome::kOutOfStep : OutcomeOfAnswer(code >= 200 && code < 300 ? 0 : code));
  }
  return outcomes;
}

std::string FtpSession::HashDigest() const {
  if (!knowledge_->features || knowledge_->features->hash_command.empty()) return {};
  return knowledge_->features->digest;
}

// Any answer but a positive one is a refusal, whatever the client made of
// it: a verify that compared nothing must not pass for one that did.
std::string FtpSession::HashRequestName() const {
  return knowledge_->features ? knowledge_->features->hash_command : std::string();
}

void FtpSession::HashAsync(const std::string& path) {
  hash_ = {};
  const std::string command = knowledge_->features->hash_command + " " + path;
  Begin(
      Failure::kCommand,
      [&] {
        client_.SetLocalFileName(command);
        client_.QuoteAsync();
      },
      [this](uint16_t error) {
        const std::string reply = client_.LastResponse();
        if (error == 0 && !reply.empty() && reply[0] != '2') {
          Finish(client_.ReplyCode() != 0 ? client_.ReplyCode() : kCodeProtocolError);
          return true;
        }
        if (error == 0) hash_ = {.hex = DigestInReply(reply), .answer = CommandFailureReply(client_)};
        return false;
      });
}

void FtpSession::QuitAsync() {
  Begin(Failure::kCommand, [this] { client_.QuitAsync(); });
}
