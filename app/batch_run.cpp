#include "app/batch_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/batch_listing.h"
#include "app/batch_report.h"
#include "app/certificate_explanation.h"
#include "ftp/ftp_client.h"
#include "model/certificate_trust.h"
#include "model/known_hosts.h"
#include "model/text_field.h"
#include "platform/event_pump.h"
#include "platform/file_system.h"
#include "model/client_setup.h"

namespace {

using Clock = std::chrono::steady_clock;

// One marked entry of the list, as the run needs it.
struct Entry {
  std::string server_dir;
  std::string local_file;
  std::string name;  // the file name on the server
  int64_t size = -1;
  int64_t mtime = -1;  // seconds since 1970; -1 when unknown
  std::string ServerPath() const {
    if (server_dir.empty() || server_dir.back() == '/') return server_dir + name;
    return server_dir + "/" + name;
  }
};

// Whether the server offers a command to set a file's modification time.
enum class TimeSetter { Unknown, Mfmt, MdtmSet, None };

enum class Step { Idle, Connect, Type, Cwd, Mkd, Stat, Size, Mdtm, Put, Mfmt, MdtmSet, Quit, Finished };

// What one STAT told about a server directory.
struct DirectorySizes {
  bool known = false;  // answered, and the answer was a listing
  std::map<std::string, int64_t> sizes;
};

bool NotImplemented(int code) { return code == 500 || code == 502 || code == 504; }

// The server's reply to a failed request, one line. A sequence (log-in,
// store) keeps its first failure's reply as ErrorMessage; a single command's
// reply is its LastResponse.
std::string ReplyOf(const TFtpClient& client, bool sequence = false) {
  std::string text = sequence ? client.ErrorMessage() : client.LastResponse();
  if (text.empty()) text = sequence ? client.LastResponse() : client.ErrorMessage();
  if (text.empty()) text = "request failed";
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return text;
}

class BatchRun;

// One logged-in connection: takes the next entry when it is free.
struct Worker {
  TFtpClient client;
  Step step = Step::Idle;
  bool logged_in = false;
  bool cwd_known = false;
  std::string cwd;
  const Entry* entry = nullptr;
  std::vector<std::string> mkd_levels;
  size_t mkd_next = 0;
  bool mkdir_tried = false;
  int64_t file_progress = 0;  // bytes of the current store sent so far
  std::vector<std::string> reply_lines;  // of a running STAT
  Clock::time_point last_activity = Clock::now();
};

class BatchRun {
 public:
  BatchRun(const BatchOptions& options, const CONFIG_HEADER& settings, const CONFIG_LIST& list,
           const BatchStreams& streams)
      : options_(options), settings_(settings), streams_(streams), report_(streams, options.quiet) {
    int64_t total_bytes = 0;
    for (const CONFIG_DATA& record : list) {
      Entry entry;
      entry.server_dir = FieldText(record.server_dir);
      entry.local_file = FieldText(record.local_file);
      entry.name = ExtractFileName(entry.local_file);
      if (record.marked == 0) {
        if (options_.verbose) Line("skipped", entry, "");
        continue;
      }
      struct stat st {};
      if (::stat(entry.local_file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        entry.size = st.st_size;
        entry.mtime = st.st_mtime;
        total_bytes += entry.size;
      }
      entries_.push_back(entry);
    }
    report_.SetTotals(entries_.size(), total_bytes);
  }

  int Run() {
    const int count = std::max(1, std::min<int>(options_.parallel, static_cast<int>(entries_.size())));
    for (int i = 0; i < count; ++i) {
      auto worker = std::make_unique<Worker>();
      Worker* w = worker.get();
      server_ = SetUpClient(w->client, settings_);
      w->client.OnCertificateCheck = [this](TCustomFtpCli*, const TlsCertificate& certificate, TlsTrust& trust) {
        trust = CertificateTrust(certificate);
      };
      w->client.OnRequestDone = [this, w](TCustomFtpCli*, TFtpRequest rq, uint16_t error) { Done(*w, rq, error); };
      w->client.OnResponse = [w](TCustomFtpCli*) {
        if (w->step == Step::Stat) w->reply_lines.push_back(w->client.LastResponse());
      };
      w->client.OnProgress = [w](TCustomFtpCli*, int64_t bytes, bool&) {
        w->file_progress = bytes;
        w->last_activity = Clock::now();
      };
      workers_.push_back(std::move(worker));
    }
    for (auto& w : workers_) Start(*w, Step::Connect, &TCustomFtpCli::ConnectAsync);
    while (!AllFinished()) {
      WaitForMessages(100);
      CheckIdle();
      DrawProgress(false);
    }
    report_.ClearProgress();
    // Entries no connection was left to take.
    while (next_entry_ < entries_.size() && logged_in_once_) Fail(entries_[next_entry_++], lost_reason_);
    if (!logged_in_once_) {
      report_.Note(login_failure_);
      ExplainUntrustedCertificate();
      return kBatchExitCouldNotRun;
    }
    report_.Summary(tally_, options_.dry_run);
    return tally_.failed > 0 ? kBatchExitSomeFailed : kBatchExitOk;
  }

 private:
  // As in the windows: a certificate kept in the known hosts passes; any
  // other the system does not trust passes only when named on the command
  // line, since nobody is there to be asked.
  TlsTrust CertificateTrust(const TlsCertificate& certificate) {
    const KnownHosts known_hosts(DefaultKnownHostsPath());
    const auto named = [this](const TlsCertificate& c, bool) {
      const auto& trusted = options_.trusted_fingerprints;
      return std::find(trusted.begin(), trusted.end(), c.fingerprint) != trusted.end() ? TlsTrust::kOnce
                                                                                       : TlsTrust::kCancel;
    };
    const TrustDecision decision =
        DecideCertificateTrust(server_.host, PortNumber(server_), certificate, known_hosts, named);
    if (!known_hosts_warned_) {
      known_hosts_warned_ = true;
      for (const std::string& line : WarnKnownHostsOpenToOthers(decision.open_to_others)) report_.Note(line);
    }
    if (decision.Accepted()) return TlsTrust::kOnce;
    untrusted_ = certificate;
    untrusted_kept_ = decision.kept_fingerprint;
    return TlsTrust::kCancel;
  }

  void ExplainUntrustedCertificate() {
    if (untrusted_.fingerprint.empty()) return;
    for (const std::string& line : ExplainRefusedCertificate(untrusted_, untrusted_kept_)) report_.Note(line);
  }

  bool AllFinished() const {
    return std::all_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->step == Step::Finished; });
  }

  // Starts a request of `w`'s client; a request the client refuses ends the
  // worker's current entry as failed.
  void Start(Worker& w, Step step, void (TCustomFtpCli::*request)()) {
    w.step = step;
    w.last_activity = Clock::now();
    try {
      (w.client.*request)();
    } catch (const std::exception& e) {
      w.step = Step::Idle;
      if (step == Step::Connect) {
        login_failure_ = std::string("cannot connect: ") + e.what();
        w.step = Step::Finished;
      } else if (step == Step::Quit) {
        w.step = Step::Finished;
      } else {
        if (w.entry) Fail(*w.entry, e.what());
        w.entry = nullptr;
        Next(w);
      }
    }
  }

  // A connection that went quiet for the client's time limit is cut off;
  // its request then fails as any other.
  void CheckIdle() {
    const auto limit = std::chrono::seconds(std::max(1, static_cast<int>(workers_.front()->client.Timeout())));
    for (auto& w : workers_) {
      if (w->step == Step::Finished || w->step == Step::Idle) continue;
      if (Clock::now() - w->last_activity > limit) {
        w->last_activity = Clock::now();
        w->client.AbortAsync();
      }
    }
  }

  void Done(Worker& w, TFtpRequest, uint16_t error) {
    w.last_activity = Clock::now();
    const Step step = w.step;
    w.step = Step::Idle;
    switch (step) {
      case Step::Connect: return Connected(w, error);
      // A server without binary mode may still take the files.
      case Step::Type: return Next(w);
      case Step::Cwd: return CwdDone(w, error);
      case Step::Mkd:
        // An existing level answers with an error too; the CWD that follows
        // tells whether the directory is there.
        if (!w.client.Connected()) return Lost(w);
        return NextMkd(w);
      case Step::Stat: return StatDone(w, error);
      case Step::Size: return SizeDone(w, error);
      case Step::Mdtm: return MdtmDone(w, error);
      case Step::Put: return PutDone(w, error);
      case Step::Mfmt:
      case Step::MdtmSet: return TimeSet(w, step, error);
      case Step::Quit:
      case Step::Finished: w.step = Step::Finished; return;
      case Step::Idle: return;
    }
  }

  void Connected(Worker& w, uint16_t error) {
    if (error != 0) {
      const std::string host = w.client.HostName() + ":" + w.client.Port();
      if (!logged_in_once_)
        login_failure_ = "cannot connect or log in to " + host + ": " + ReplyOf(w.client, true);
      else
        report_.Note("one connection to " + host + " failed: " + ReplyOf(w.client, true));
      w.client.AbortAsync();
      w.step = Step::Finished;
      return;
    }
    w.logged_in = true;
    logged_in_once_ = true;
    if (options_.dry_run) return Next(w);
    Start(w, Step::Type, &TCustomFtpCli::TypeBinaryAsync);
  }

  void CwdDone(Worker& w, uint16_t error) {
    if (error == 0) {
      w.cwd = w.entry->server_dir;
      w.cwd_known = true;
      return AfterCwd(w);
    }
    if (!w.client.Connected()) return Lost(w);
    if (options_.mkdir && !w.mkdir_tried) {
      w.mkdir_tried = true;
      w.mkd_levels = Levels(w.entry->server_dir);
      w.mkd_next = 0;
      return NextMkd(w);
    }
    FailCurrent(w, "cannot change to the server directory: " + ReplyOf(w.client));
  }

  void StatDone(Worker& w, uint16_t error) {
    DirectorySizes& dir = directories_[w.entry->server_dir];
    dir.known = error == 0 && ParseStatusListing(w.reply_lines, dir.sizes);
    if (!dir.known) lacks_stat_ = lacks_stat_ || (error != 0 && NotImplemented(w.client.ReplyCode()));
    if (!w.client.Connected()) return Lost(w);
    CompareWithServer(w);
  }

  void SizeDone(Worker& w, uint16_t error) {
    if (error == 0 && w.client.RemoteSize() == w.entry->size && !lacks_mdtm_) {
      SetName(w);
      return Start(w, Step::Mdtm, &TCustomFtpCli::MdtmAsync);
    }
    UploadUnanswered(w, error, lacks_size_);
  }

  void MdtmDone(Worker& w, uint16_t error) {
    if (error == 0 && w.client.RemoteFileTime() >= 0 && w.entry->mtime >= 0 &&
        w.client.RemoteFileTime() >= w.entry->mtime) {
      ++tally_.unchanged;
      Line("unchanged", *w.entry, "");
      return FinishEntry(w);
    }
    UploadUnanswered(w, error, lacks_mdtm_);
  }

  // A question about the server's copy that did not show it current: the
  // file goes up, unless the connection is gone. A server that does not know
  // the command is not asked it again.
  void UploadUnanswered(Worker& w, uint16_t error, bool& server_lacks_command) {
    if (!w.client.Connected()) return Lost(w);
    if (error != 0 && NotImplemented(w.client.ReplyCode())) server_lacks_command = true;
    Upload(w);
  }

  void PutDone(Worker& w, uint16_t error) {
    if (error != 0) return FailCurrent(w, ReplyOf(w.client, true), !w.client.Connected());
    ++tally_.uploaded;
    tally_.bytes += std::max<int64_t>(0, w.entry->size);
    w.file_progress = 0;
    Line("uploaded", *w.entry, "");
    if (options_.only_changed && w.entry->mtime >= 0) {
      if (time_setter_ == TimeSetter::Unknown || time_setter_ == TimeSetter::Mfmt) return SetTime(w, Step::Mfmt);
      if (time_setter_ == TimeSetter::MdtmSet) return SetTime(w, Step::MdtmSet);
    }
    FinishEntry(w);
  }

  // The first file's time-setting tells which command this server takes:
  // MFMT, else MDTM with a time; neither, and the server's own time of the
  // upload serves.
  void TimeSet(Worker& w, Step step, uint16_t error) {
    if (error == 0) {
      time_setter_ = step == Step::Mfmt ? TimeSetter::Mfmt : TimeSetter::MdtmSet;
    } else if (time_setter_ == TimeSetter::Unknown) {
      if (step == Step::Mfmt && w.client.Connected()) return SetTime(w, Step::MdtmSet);
      if (step == Step::MdtmSet) time_setter_ = TimeSetter::None;
    }
    FinishEntry(w);
  }

  // Takes the next entry, or ends the connection when none is left.
  void Next(Worker& w) {
    for (;;) {
      if (next_entry_ >= entries_.size()) {
        w.entry = nullptr;
        if (w.client.Connected())
          Start(w, Step::Quit, &TCustomFtpCli::QuitAsync);
        else
          w.step = Step::Finished;
        return;
      }
      const Entry& entry = entries_[next_entry_++];
      if (entry.size < 0) {
        Fail(entry, "cannot read the local file " + entry.local_file);
        continue;
      }
      if (entry.server_dir.empty()) {
        Fail(entry, "no server directory");
        continue;
      }
      w.entry = &entry;
      w.mkdir_tried = false;
      w.file_progress = 0;
      // A dry run sends nothing but what the comparison needs, so it never
      // changes directory: the comparison names the whole path.
      if (options_.dry_run || (w.cwd_known && w.cwd == entry.server_dir)) {
        AfterCwd(w);
      } else {
        w.client.SetHostDirName(entry.server_dir);
        Start(w, Step::Cwd, &TCustomFtpCli::CwdAsync);
      }
      return;
    }
  }

  void FinishEntry(Worker& w) {
    w.entry = nullptr;
    Next(w);
  }

  // The name the server knows the entry's file by from where `w` is.
  void SetName(Worker& w) {
    const bool here = w.cwd_known && w.cwd == w.entry->server_dir;
    w.client.SetHostFileName(here ? w.entry->name : w.entry->ServerPath());
  }

  void AfterCwd(Worker& w) {
    if (!options_.only_changed) return Upload(w);
    // One STAT per directory tells the sizes of all its files; a file whose
    // size differs (or that is missing) needs no question of its own.
    auto dir = directories_.find(w.entry->server_dir);
    if (dir == directories_.end() && !lacks_stat_) {
      directories_[w.entry->server_dir];  // asked: the others use SIZE meanwhile
      w.reply_lines.clear();
      w.client.SetLocalFileName("STAT " + w.entry->server_dir);
      Start(w, Step::Stat, &TCustomFtpCli::QuoteAsync);
      return;
    }
    CompareWithServer(w);
  }

  void CompareWithServer(Worker& w) {
    const auto dir = directories_.find(w.entry->server_dir);
    if (dir != directories_.end() && dir->second.known) {
      const auto size = dir->second.sizes.find(w.entry->name);
      if (size == dir->second.sizes.end() || size->second != w.entry->size) return Upload(w);
      if (!lacks_mdtm_) {
        SetName(w);
        Start(w, Step::Mdtm, &TCustomFtpCli::MdtmAsync);
        return;
      }
    }
    if (lacks_size_) return Upload(w);
    SetName(w);
    Start(w, Step::Size, &TCustomFtpCli::SizeAsync);
  }

  void Upload(Worker& w) {
    if (options_.dry_run) {
      ++tally_.would_upload;
      tally_.bytes += w.entry->size;
      Line("would upload", *w.entry, "");
      FinishEntry(w);
      return;
    }
    w.client.SetHostFileName(w.entry->name);
    w.client.SetLocalFileName(w.entry->local_file);
    Start(w, Step::Put, &TCustomFtpCli::PutAsync);
  }

  void SetTime(Worker& w, Step step) {
    w.client.SetHostFileName(w.entry->name);
    w.client.SetRemoteFileTime(w.entry->mtime);
    Start(w, step, step == Step::Mfmt ? &TCustomFtpCli::MfmtAsync : &TCustomFtpCli::MdtmSetAsync);
  }

  static std::vector<std::string> Levels(const std::string& dir) {
    std::vector<std::string> levels;
    for (size_t pos = 0; pos <= dir.size(); ++pos) {
      if (pos == dir.size() || (dir[pos] == '/' && pos > 0)) {
        const std::string level = dir.substr(0, pos);
        if (!level.empty() && level != "/" && level.back() != '/' &&
            (levels.empty() || levels.back() != level))
          levels.push_back(level);
      }
    }
    return levels;
  }

  void NextMkd(Worker& w) {
    if (w.mkd_next < w.mkd_levels.size()) {
      w.client.SetHostFileName(w.mkd_levels[w.mkd_next++]);
      Start(w, Step::Mkd, &TCustomFtpCli::MkdAsync);
      return;
    }
    w.client.SetHostDirName(w.entry->server_dir);
    Start(w, Step::Cwd, &TCustomFtpCli::CwdAsync);
  }

  // The connection of `w` is gone: its entry failed, the others take the rest.
  void Lost(Worker& w) { FailCurrent(w, "connection lost: " + ReplyOf(w.client), true); }

  void FailCurrent(Worker& w, const std::string& why, bool lost = false) {
    if (w.entry) Fail(*w.entry, why);
    w.entry = nullptr;
    w.file_progress = 0;
    if (lost || !w.client.Connected()) {
      lost_reason_ = "not uploaded: the connection was lost (" + why + ")";
      w.client.AbortAsync();
      w.step = Step::Finished;
      return;
    }
    Next(w);
  }

  void Fail(const Entry& entry, const std::string& why) {
    ++tally_.failed;
    Line("FAILED", entry, why);
  }

  void Line(const char* status, const Entry& entry, const std::string& why) {
    report_.Line(status, entry.ServerPath(), entry.local_file, why);
  }

  void DrawProgress(bool force) {
    int64_t bytes = tally_.bytes;
    for (const auto& w : workers_) bytes += w->file_progress;
    report_.Progress(tally_.Files(), bytes, force);
  }

  const BatchOptions& options_;
  const CONFIG_HEADER& settings_;
  BatchStreams streams_;
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<Worker>> workers_;
  size_t next_entry_ = 0;
  BatchTally tally_;
  BatchReport report_;
  bool logged_in_once_ = false;
  std::string login_failure_ = "cannot connect";
  ServerAddress server_;
  TlsCertificate untrusted_;  // the last certificate refused, for the explanation
  std::optional<std::string> untrusted_kept_;  // the fingerprint kept for the server then
  bool known_hosts_warned_ = false;
  std::string lost_reason_ = "not uploaded: every connection was lost";
  bool lacks_size_ = false, lacks_mdtm_ = false, lacks_stat_ = false;
  std::map<std::string, DirectorySizes> directories_;
  TimeSetter time_setter_ = TimeSetter::Unknown;
};

}  // namespace

int RunBatchUpload(const BatchOptions& options, const CONFIG_HEADER& settings, const CONFIG_LIST& list,
                   const BatchStreams& streams) {
  BatchRun run(options, settings, list, streams);
  return run.Run();
}

