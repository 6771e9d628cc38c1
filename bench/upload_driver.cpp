// Uploads a list of files the way the upload run does: a blocking Connect
// and TypeBinary, then for every file a blocking Cwd into its directory and
// a PutAsync, the next file started from the completion of the one before.
//
//   upload_driver [--tls explicit|implicit] [--ca-file CA] [--trace] HOST PORT USER PASSWORD LIST
//
// With --tls the session is encrypted and passive, as the upload run does it;
// --ca-file trusts that CA (as SSL_CERT_FILE would); --trace prints the
// client's display lines on standard error.
// LIST holds one file per line: the server directory, a tab, the local path.
// Exits 0 when every file was stored, 1 when any step failed, 2 on bad use.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ftp/ftp_client.h"
#include "platform/event_pump.h"

namespace {

struct Entry {
  std::string server_dir;
  std::string local_file;
};

std::vector<Entry> ReadList(const char* path) {
  std::vector<Entry> entries;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) entries.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return entries;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class UploadRun {
 public:
  UploadRun(TFtpClient& client, std::vector<Entry> entries) : client_(client), entries_(std::move(entries)) {
    client_.OnRequestDone = [this](TCustomFtpCli*, TFtpRequest rq, uint16_t error) { RequestDone(rq, error); };
  }

  // Starts the first store; false when nothing could be started.
  bool Start() { return StartNext(); }
  bool Finished() const { return finished_; }
  int Failures() const { return failures_; }

 private:
  bool StartNext() {
    if (next_ == entries_.size()) {
      finished_ = true;
      return false;
    }
    const Entry& e = entries_[next_++];
    client_.SetHostDirName(e.server_dir);
    client_.SetLocalFileName(e.local_file);
    client_.SetHostFileName(BaseName(e.local_file));
    if (!client_.Cwd()) {
      std::fprintf(stderr, "CWD %s: %s\n", e.server_dir.c_str(), client_.ErrorMessage().c_str());
      ++failures_;
      finished_ = true;
      return false;
    }
    client_.PutAsync();
    return true;
  }

  void RequestDone(TFtpRequest rq, uint16_t error) {
    if (rq != ftpPutAsync) return;
    if (error != 0) {
      std::fprintf(stderr, "STOR %s: %u %s\n", client_.HostFileName().c_str(), error, client_.ErrorMessage().c_str());
      ++failures_;
    }
    StartNext();
  }

  TFtpClient& client_;
  std::vector<Entry> entries_;
  size_t next_ = 0;
  bool finished_ = false;
  int failures_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  TFtpTlsMode tls = ftpTlsNone;
  bool trace = false;
  int first = 1;
  for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
    const std::string option = argv[first];
    if (option == "--trace") {
      trace = true;
    } else if (option == "--tls" && first + 1 < argc) {
      const std::string mode = argv[++first];
      tls = mode == "implicit" ? ftpTlsImplicit : ftpTlsExplicit;
    } else if (option == "--ca-file" && first + 1 < argc) {
      ::setenv("SSL_CERT_FILE", argv[++first], 1);
    } else {
      break;
    }
  }
  if (argc - first != 5) {
    std::fprintf(stderr, "usage: %s [--tls explicit|implicit] [--ca-file CA] [--trace] HOST PORT USER PASSWORD LIST\n",
                 argv[0]);
    return 2;
  }
  // The positional arguments as argv[1..5], and Qt told of them only.
  argv += first - 1;
  argc -= first - 1;
  QCoreApplication app(argc, argv);
  std::vector<Entry> entries = ReadList(argv[5]);
  if (entries.empty()) {
    std::fprintf(stderr, "%s: no files listed\n", argv[5]);
    return 2;
  }

  // The upload dialog's settings.
  TFtpClient client;
  client.SetTimeout(180);
  client.SetShareMode(ftpShareDenyWrite);
  client.SetOptions({ftpAcceptLF, ftpNoAutoResumeAt});
  client.SetHostName(argv[1]);
  client.SetPort(argv[2]);
  client.SetUserName(argv[3]);
  client.SetPassWord(argv[4]);
  client.SetTlsMode(tls);
  client.SetPassive(tls != ftpTlsNone);
  if (trace) client.OnDisplay = [](TCustomFtpCli*, std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };

  if (!client.Connect()) {
    std::fprintf(stderr, "connect: %s\n", client.ErrorMessage().c_str());
    return 1;
  }
  client.TypeBinary();
  UploadRun run(client, std::move(entries));
  if (run.Start()) {
    while (!run.Finished()) WaitForMessages(-1);
  }
  client.Abort();
  return run.Failures() == 0 ? 0 : 1;
}
