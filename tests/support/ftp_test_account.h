#pragma once
// The one local system account the real FTP servers log their test user in
// as. vsftpd only knows system accounts, so the account has to exist on the
// machine; proftpd and pure-ftpd use its uid and gid for their own user
// databases, so uploaded files have the same owner whichever server wrote
// them.
#include <sys/types.h>

#include <string>

// Every server kind logs in the same name with the same password, so a test
// parameterised over the kinds does not care which one it got.
inline constexpr const char* kFtpTestUser = "selvaron-ftp";
inline constexpr const char* kFtpTestPassword = "Selv4ron-pw";

struct FtpTestAccount {
  std::string name;
  std::string password;
  uid_t uid;
  gid_t gid;
};

// Creates the account (no shell, home "/") and sets its password if that has
// not been done yet on this machine. Needs root; safe to call from several
// test processes at once. Throws std::runtime_error on failure.
const FtpTestAccount& EnsureFtpTestAccount();

// A SHA-512 crypt(3) hash of the password, for generated passwd files.
std::string HashPassword(const std::string& password);
