/*
 * Drives one FTP client through requests that set its properties, start it and return; the end
 * comes later through OnRequestDone. Answers are then read from the client's own state, so they
 * belong to the latest request and must be fetched before the next one starts. Questions about
 * many files take a longer path: AskAsync sends them together, the response handler gathers the
 * fact lines, the completion handler may repeat the round with other commands, and FileAnswers
 * pairs the replies with the paths.
 */
#include "model/ftp_remote_client.h"

#include <algorithm>
#include <utility>

#include "ftp/named_answers.h"
#include "ftp/ordered_answers.h"
#include "ftp/reply_codes.h"
#include "ftp/reply_parsing.h"
#include "model/client_reply.h"

FtpRemoteClient::FtpRemoteClient() {
  client_.OnRequestDone = [this](TCustomFtpCli*, TFtpRequest, uint16_t error) {
    // When the questions go out again, this end is swallowed: the caller hears of one completion,
    // that of the second round. asking_ stays true so that round is still treated as questions.
    if (asking_ && error == 0 && AskAgainInOrder()) return;
    asking_ = false;
    if (OnRequestDone) OnRequestDone(error);
  };
  client_.OnProgress = [this](TCustomFtpCli*, int64_t bytes, bool&) {
    if (OnProgress) OnProgress(bytes);
  };
  client_.OnResponse = [this](TCustomFtpCli*) {
    // Only lines that arrive before the log-in are kept; AskAgainInOrder later judges from them
    // whether the server answers in order.
    if (client_.State() == ftpWaitingBanner) welcome_ += client_.LastResponse() + "\n";
    // The facts come inside multi-line replies, in lines that start with a
    // blank; the final lines are the client's to pair with the commands.
    if (asking_ && client_.LastResponse().starts_with(' ')) answer_lines_.push_back(client_.LastResponse());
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

void FtpRemoteClient::OpenAsync() {
  // A reopened connection must not be judged by the welcome of the one before.
  welcome_.clear();
  client_.ConnectAsync();
}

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
  // Taking the pointer clears it, so a later store without a new source does not pick up this
  // stream again.
  if (Stream* source = std::exchange(store_source_, nullptr)) client_.SetLocalStream(source);
  client_.SetResumeAt(resume_at);
  // An offset of 0 is a plain store from the start; only a positive one goes through the restart
  // request.
  if (resume_at > 0)
    client_.RestPutAsync();
  else
    client_.PutAsync();
}

void FtpRemoteClient::RenameAsync(const std::string& from, const std::string& to) {
  client_.SetHostFileName(from);
  // The rename request reads its target from the local file name property, though both names are
  // on the server.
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
  // The raw command line travels in the local file name property, so it replaces whatever name was
  // set there.
  client_.SetLocalFileName(command);
  client_.QuoteAsync();
}

// MLST, not SIZE and MDTM: their answers do not name the file, and a
// server that works on several commands at a time may answer them out of
// order, which no one can tell from the answers. SIZE and MDTM only where
// MLST is unknown and the server is one that answers in order.
void FtpRemoteClient::AskAsync(const std::vector<std::string>& paths) {
  // Kept for FileAnswers, which pairs by these paths, and for a possible second round.
  asked_ = paths;
  // Lines left from an earlier round would otherwise be paired with these paths.
  answer_lines_.clear();
  asking_ = true;
  if (mlst_unknown_) {
    client_.CommandsAsync(OrderedQuestions(paths));
    return;
  }
  std::vector<std::string> commands;
  for (const std::string& path : paths) commands.push_back("MLST " + path);
  client_.CommandsAsync(commands);
}

// Every MLST answered as an unknown command, on a server that answers in
// order: the same questions go again as SIZE and MDTM, and the caller sees
// only their answers.
bool FtpRemoteClient::AskAgainInOrder() {
  // With mlst_unknown_ already set the round just ended was the SIZE and MDTM one, so a second
  // repeat is impossible.
  if (mlst_unknown_ || !AnswersInOrder(welcome_)) return false;
  const std::vector<std::string>& replies = client_.CommandReplies();
  // The empty check matters because all_of is true for no replies. Replies 500 and 502 lead to a
  // repeat; 500 and 550 do not, since the 550 shows that one MLST was not answered as unknown.
  const bool unknown = !replies.empty() && std::all_of(replies.begin(), replies.end(), [](const std::string& reply) {
    const int code = ReplyCodeOf(reply);
    return code == 500 || code == 502;
  });
  if (!unknown) return false;
  // Must be set before AskAsync, which reads it to choose the commands; FileAnswers reads it to
  // choose the matching way of pairing.
  mlst_unknown_ = true;
  // AskAsync assigns its argument to asked_, so it gets a separate copy rather than a reference to
  // asked_ itself.
  AskAsync(std::vector<std::string>(asked_));
  return true;
}

std::vector<FileFacts> FtpRemoteClient::FileAnswers() const {
  // The two rounds have different reply layouts: ordered answers are paired by position and need
  // just the number of paths, named ones need the paths and the gathered fact lines.
  const std::vector<NamedFacts> paired = mlst_unknown_
                                             ? PairOrderedAnswers(asked_.size(), client_.CommandReplies())
                                             : PairNamedAnswers(asked_, answer_lines_, client_.CommandReplies());
  std::vector<FileFacts> answers;
  for (const NamedFacts& facts : paired) answers.push_back({.code = facts.code, .size = facts.size, .time = facts.time});
  return answers;
}

void FtpRemoteClient::SetTimesAsync(const std::vector<std::pair<std::string, int64_t>>& times,
                                    TimeCommand command) {
  std::vector<std::string> commands;
  const std::string verb = command == TimeCommand::kMfmt ? "MFMT " : "MDTM ";
  // The time stands before the path, so a path with blanks remains the tail of the command.
  for (const auto& [path, seconds] : times) commands.push_back(verb + FormatFtpTime(seconds) + " " + path);
  client_.CommandsAsync(commands);
}

std::vector<int> FtpRemoteClient::CommandCodes() const {
  std::vector<int> codes;
  // One code per reply, in the order the client holds the replies.
  for (const std::string& reply : client_.CommandReplies()) codes.push_back(ReplyCodeOf(reply));
  return codes;
}

void FtpRemoteClient::QuitAsync() { client_.QuitAsync(); }

void FtpRemoteClient::SetPipelining(bool on) { client_.SetPipelining(on); }

int FtpRemoteClient::PipeliningSetbacks() const { return client_.PipeliningSetbacks(); }

bool FtpRemoteClient::Pipelining() const { return client_.Pipelining(); }

int FtpRemoteClient::RepliesOutOfStep() const { return client_.RepliesOutOfStep(); }

std::string FtpRemoteClient::PassiveRefusal() const { return client_.PassiveRefusal(); }

void FtpRemoteClient::SetActive() {
  client_.SetPassive(false);
  // Active mode also gives up sending commands ahead of their replies.
  client_.SetPipelining(false);
}

void FtpRemoteClient::SetStoreFollows(bool follows) { client_.SetStoreFollows(follows); }

bool FtpRemoteClient::SetStoreSource(Stream* source) {
  // Only the pointer is held until the next PutAsync hands it to the client, so the stream must
  // still exist then. Setting it again before that store replaces the earlier one, and null
  // returns to the local file name alone.
  store_source_ = source;
  return true;
}

void FtpRemoteClient::AbortAsync() { client_.AbortAsync(); }

bool FtpRemoteClient::Connected() const { return client_.Connected(); }

int FtpRemoteClient::ReplyCode() const { return client_.ReplyCode(); }

std::string FtpRemoteClient::LastResponse() const { return client_.LastResponse(); }

std::string FtpRemoteClient::SequenceFailure() const { return SequenceFailureReply(client_); }

std::string FtpRemoteClient::CommandFailure() const { return CommandFailureReply(client_); }

int64_t FtpRemoteClient::RemoteSize() const { return client_.RemoteSize(); }

int64_t FtpRemoteClient::RemoteFileTime() const { return client_.RemoteFileTime(); }

bool FtpRemoteClient::TransferAccepted() const { return client_.TransferAccepted(); }
