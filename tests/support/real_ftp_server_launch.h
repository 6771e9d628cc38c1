#pragma once
// How each real server kind is started: the configuration files it needs,
// written into a state folder, and its command line. Kept apart from the
// process handling so a server's quirks are all in one place.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/real_ftp_server.h"

struct ServerSetup {
  std::string state_dir;  // configuration, password database, logs, pid files
  std::string root;       // the folder the user sees as "/"
  uint16_t port;
  std::string user;
  std::string password;
  uid_t uid;  // owner of the user's sessions and of uploaded files
  gid_t gid;
  RealFtpServerOptions options;
  TestCertificate certificate;  // the files the server presents under TLS
};

struct ServerLaunch {
  std::vector<std::string> argv;
  // Logs the server writes itself, shown with its output when it fails.
  std::vector<std::string> log_files;
};

// A program of an unpacked server (scripts/unpack-ftp-servers.sh), and a
// folder of its that must hold `file`; both throw std::runtime_error when
// missing.
std::string UnpackedBinary(const std::string& server, const std::string& relative);
std::string UnpackedBinaryFolder(const std::string& server, const std::string& folder, const std::string& file);

// Whether the kind needs root and the machine's test account.
bool RunsAsSystemAccount(FtpServerKind kind);

// Throws std::runtime_error when the server's files are not where
// scripts/unpack-ftp-servers.sh puts them.
ServerLaunch PrepareServer(FtpServerKind kind, const ServerSetup& setup);
