// Uploads one file over SFTP with the SFTP client: Open (key file log-in,
// the host key given by its fingerprint), Put, Quit. For bench/sftp_bench.sh.
//
//   sftp_upload_driver HOST PORT USER KEY_FILE FINGERPRINT LOCAL REMOTE [BUFFER_BYTES]
//
// Exits 0 when the file was stored, 1 when a request failed, 2 on bad use.
#include <QCoreApplication>
#include <cstdlib>
#include <iostream>
#include <string>

#include "sftp/sftp_client.h"

int main(int argc, char** argv) {
  if (argc < 8) {
    std::cerr << "usage: " << argv[0] << " HOST PORT USER KEY_FILE FINGERPRINT LOCAL REMOTE [BUFFER_BYTES]\n";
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
  if (argc > 8) client.settings.write_buffer_bytes = std::atoi(argv[8]);
  const std::string local = argv[6];
  const std::string remote = argv[7];
  int exit_code = 0;
  client.OnRequestDone = [&](SftpRequest request, int error, const std::string& message) {
    if (error != 0) {
      std::cerr << SftpRequestName(request) << ": " << message << "\n";
      exit_code = 1;
      app.exit(exit_code);
      return;
    }
    if (request == SftpRequest::kOpen)
      client.Put(local, remote);
    else if (request == SftpRequest::kPut)
      client.Quit();
    else
      app.exit(0);
  };
  if (!client.Open().started()) return 1;
  app.exec();
  return exit_code;
}
