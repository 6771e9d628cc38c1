#pragma once
// One connection to the server an upload list goes to, whatever protocol it
// speaks. The batch run drives it without knowing which one runs below:
// every request starts at once and ends with one OnRequestDone from the event
// loop (a request that cannot start throws, and owes no event). Results keep
// the FTP reply-code classes whatever the protocol, so one set of rules
// judges them: 0 for success, 4xx for a refusal that may pass, 5xx for one
// that will not, 10000 and up for the socket layer's numbered errors.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class Stream;

// What a protocol offers beyond opening, storing, renaming and removing.
enum class RemoteFeature {
  kBinaryMode,     // a transfer type to set after the log-in
  kCommands,       // raw commands: a directory's status listing, the features, a hash
  kResume,         // a store that continues a file the server holds part of
  kTimeSetter,     // a command that sets a file's time, to be learned per server
  kQuestionsAtOnce,  // questions about many files in one round trip, answered by name
};

// What a single question (SIZE, MDTM) told about a server file. `code`: 0
// when answered, else the result's code class (a refusal is 4xx or 5xx;
// anything else answered some other command). `value`: the size in bytes or
// the time in seconds since 1970; -1 when the answer gives none.
struct FileAnswer {
  int code = 0;
  int64_t value = -1;
};

// The size and time of a server file, from an answer that names the file.
// `code` as in FileAnswer; `size` and `time` -1 when the answer gives none.
struct FileFacts {
  int code = 0;
  int64_t size = -1;
  int64_t time = -1;
};

// How a file's time is set where the protocol has more than one way.
enum class TimeCommand { kMfmt, kMdtmSet };

class RemoteClient {
 public:
  virtual ~RemoteClient() = default;

  std::function<void(uint16_t error)> OnRequestDone;
  std::function<void(int64_t bytes)> OnProgress;  // bytes of the running store so far
  // Every reply line the running request receives.
  std::function<void(const std::string& line)> OnReplyLine;
  // What a session log shows: commands sent (passwords masked) and replies.
  std::function<void(const std::string& line)> OnLogLine;

  virtual bool Offers(RemoteFeature feature) const = 0;
  // "host:port" as the user would write it.
  virtual std::string ServerName() const = 0;
  // Seconds a request may go without any sign of life.
  virtual int TimeoutSeconds() const = 0;

  // Connects and logs in.
  virtual void OpenAsync() = 0;
  virtual void BinaryModeAsync() = 0;
  virtual void ChangeDirAsync(const std::string& dir) = 0;
  virtual void MakeDirAsync(const std::string& path) = 0;
  // RemoteSize() and RemoteFileTime() hold the answers.
  virtual void SizeAsync(const std::string& path) = 0;
  virtual void TimeAsync(const std::string& path) = 0;
  // `path` relative to the directory changed to, or absolute.
  virtual void PutAsync(const std::string& local_file, const std::string& path, int64_t resume_at) = 0;
  // The next PutAsync writes a file that is then renamed over `target`
  // (named as paths are): where the protocol keeps file modes, it gets the
  // old file's.
  virtual void SetReplaces(const std::string& /*target*/) {}
  // Over an existing `to` where the server allows it; a server that will
  // not fails it, and the old file is left as it was.
  virtual void RenameAsync(const std::string& from, const std::string& to) = 0;
  virtual void DeleteAsync(const std::string& path) = 0;
  virtual void SetTimeAsync(const std::string& path, int64_t seconds, TimeCommand command) = 0;
  // A raw command; only where kCommands is offered.
  virtual void CommandAsync(const std::string& command) = 0;
  // The facts of every file at once, where kQuestionsAtOnce is offered:
  // each answer names its file, so answers pair with their files whatever
  // order the server gives them in. FileAnswers() then holds one per path,
  // in the order asked. Fails only when the connection does.
  virtual void AskAsync(const std::vector<std::string>& /*paths*/) {}
  virtual std::vector<FileFacts> FileAnswers() const { return {}; }
  // Sets the times of many files (absolute paths) in one go, where
  // kQuestionsAtOnce is offered. Its answers name no file and are not told
  // apart: CommandCodes() then holds their codes, in the order they came.
  virtual void SetTimesAsync(const std::vector<std::pair<std::string, int64_t>>& /*times*/,
                             TimeCommand /*command*/) {}
  virtual std::vector<int> CommandCodes() const { return {}; }
  virtual void QuitAsync() = 0;
  // Fewer round trips per store where the protocol allows it; off by
  // default. The setbacks count each time a server mishandled it and it was
  // cut back: a request that failed meanwhile is worth repeating at once.
  virtual void SetPipelining(bool /*on*/) {}
  virtual int PipeliningSetbacks() const { return 0; }
  // Whether commands still go out ahead of replies: a setback may have
  // ended that for good.
  virtual bool Pipelining() const { return false; }
  // Counts the connections dropped because a reply could not be paired
  // with its command: opened again at once, no loss of the network's doing.
  virtual int RepliesOutOfStep() const { return 0; }
  // The server refused passive data connections outright on this
  // connection, which went active: its refusals, as one line; empty
  // otherwise. SetActive makes every later connection active from the
  // start.
  virtual std::string PassiveRefusal() const { return {}; }
  virtual void SetActive() {}
  // The next PutAsync, ChangeDirAsync or SetTimeAsync is followed directly
  // by a PutAsync.
  virtual void SetStoreFollows(bool /*follows*/) {}
  // The next PutAsync reads its file from `source`, which the store
  // positions itself, instead of opening the file it names; the caller keeps
  // `source` alive until the PutAsync after that one. False where the
  // protocol reads the file itself: the next PutAsync opens it as usual.
  virtual bool SetStoreSource(Stream* /*source*/) { return false; }
  // Drops the connection at once; the running request ends as aborted.
  virtual void AbortAsync() = 0;

  virtual bool Connected() const = 0;
  // The result's code class of the last request's last answer.
  virtual int ReplyCode() const = 0;
  // The last answer's text, as the server gave it.
  virtual std::string LastResponse() const = 0;
  // Why the last request failed, as one line: a sequence (log-in, store)
  // names its first failure, a single command its answer.
  virtual std::string SequenceFailure() const = 0;
  virtual std::string CommandFailure() const = 0;
  virtual int64_t RemoteSize() const = 0;
  virtual int64_t RemoteFileTime() const = 0;
  // The last store reached the server's file: it truncated the old one.
  virtual bool TransferAccepted() const = 0;
};
