// Drives the SFTP client alone, for bench/sftp_bench.sh: Open (key file
// log-in, the host key given by its fingerprint), then
//   put LOCAL REMOTE [BUFFER_BYTES]   one file with Put;
//   list LIST ROOT                    an upload list (server directory, tab,
//                                     local file per line) with PutList, each
//                                     directory made below ROOT;
//   cipher                            prints the cipher and MAC settled on;
// then Quit.
//
//   sftp_upload_driver HOST PORT USER KEY_FILE FINGERPRINT put|list|cipher ...
//
// Exits 0 when every file was stored, 1 when a request or a file failed,
// 2 on bad use.
#include <QCoreApplication>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "sftp/sftp_client.h"

namespace {

// Lines "server directory<TAB>local file", as bench_lib.sh writes them.
std::vector<SftpListItem> ReadList(const std::string& list_path, const std::string& root) {
  std::vector<SftpListItem> items;
  std::ifstream in(list_path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string directory = line.substr(0, tab);
    const std::string local = line.substr(tab + 1);
    if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    const std::string remote_directory = directory == "/" ? root : root + directory;
    SftpListItem item;
    item.local_path = local;
    item.remote_path = remote_directory + "/" + local.substr(local.rfind('/') + 1);
    if (directory != "/") item.directories = {remote_directory};
    items.push_back(item);
  }
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 6 ? argv[6] : "";
  const bool usable = (mode == "put" && argc >= 9) || (mode == "list" && argc == 9) || (mode == "cipher" && argc == 7);
  if (!usable) {
    std::cerr << "usage: " << argv[0] << " HOST PORT USER KEY_FILE FINGERPRINT put LOCAL REMOTE [BUFFER_BYTES]\n"
              << "       " << argv[0] << " HOST PORT USER KEY_FILE FINGERPRINT list LIST ROOT\n"
              << "       " << argv[0] << " HOST PORT USER KEY_FILE FINGERPRINT cipher\n";
    return 2;
  }
  QCoreApplication app(argc, argv);
  SftpClient client;
  client.settings.host = argv[1];
  client.settings.port = std::atoi(argv[2]);
  client.settings.user = argv[3];
  client.settings.key_files = {argv[4]};
  client.settings.use_agent = false;
  client.settings.trusted_fingerprint = argv[5];
  if (mode == "put" && argc > 9) client.settings.write_buffer_bytes = std::atoi(argv[9]);
  int exit_code = 0;
  client.OnFileDone = [&](const SftpFileOutcome& outcome) {
    if (outcome.code == 0) return;
    std::cerr << "file " << outcome.index << ": " << outcome.message << "\n";
    exit_code = 1;
  };
  client.OnRequestDone = [&](SftpRequest request, int error, const std::string& message) {
    if (error != 0) {
      std::cerr << SftpRequestName(request) << ": " << message << "\n";
      app.exit(1);
      return;
    }
    if (request == SftpRequest::kOpen && mode == "put") {
      client.Put(argv[7], argv[8]);
    } else if (request == SftpRequest::kOpen && mode == "list") {
      client.PutList(ReadList(argv[7], argv[8]));
    } else if (request == SftpRequest::kQuit) {
      app.exit(exit_code);
    } else {
      if (mode == "cipher") std::cout << client.NegotiatedCipher() << std::endl;
      client.Quit();
    }
  };
  if (!client.Open().started()) return 1;
  return app.exec();
}
