// Downloads one file, or one directory listing, with the blocking calls:
// Connect and TypeBinary, then Get (RETR) or Dir (LIST) into a local file.
//
//   download_driver HOST PORT USER PASSWORD get|dir REMOTE LOCAL [passive]
//
// Exits 0 when the transfer succeeded, 1 when any step failed, 2 on bad use.
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "ftp/ftp_client.h"

int main(int argc, char** argv) {
  const std::string what = argc > 5 ? argv[5] : "";
  if ((argc != 8 && argc != 9) || (what != "get" && what != "dir")) {
    std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD get|dir REMOTE LOCAL [passive]\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  TFtpClient client;
  client.SetTimeout(180);
  client.SetHostName(argv[1]);
  client.SetPort(argv[2]);
  client.SetUserName(argv[3]);
  client.SetPassWord(argv[4]);
  client.SetHostFileName(argv[6]);
  client.SetLocalFileName(argv[7]);
  client.SetPassive(argc == 9 && std::string(argv[8]) == "passive");

  if (!client.Connect() || !client.TypeBinary()) {
    std::fprintf(stderr, "log-in: %s\n", client.ErrorMessage().c_str());
    return 1;
  }
  const bool ok = what == "get" ? client.Get() : client.Dir();
  if (!ok) std::fprintf(stderr, "%s %s: %s\n", what.c_str(), argv[6], client.ErrorMessage().c_str());
  client.Abort();
  return ok ? 0 : 1;
}
