#pragma once
// The numbers and texts a request of the SFTP client ends with. One number
// space for every source, so a caller can tell them apart by range alone:
//   1 .. 31         the server's SFTP status ("No such file (2)")
//   10000 .. 20199  the socket layer's own numbers and texts (wsocket_errors.h)
//   30000 ..        the client's own verdicts below
//   negative        a libssh2 failure without a better name ("... (-14)")
#include <string>

namespace sftp_error {

// SFTP status codes the callers look at.
constexpr int kEndOfFile = 1;
constexpr int kNoSuchFile = 2;
constexpr int kPermissionDenied = 3;
constexpr int kFailure = 4;
constexpr int kOperationUnsupported = 8;
constexpr int kFileAlreadyExists = 11;
constexpr int kNotADirectory = 19;

constexpr int kBusy = 30000;                  // another request is running
constexpr int kNotConnected = 30001;
constexpr int kAlreadyConnected = 30002;
constexpr int kHostKeyRejected = 30003;       // unknown or changed, not trusted
constexpr int kAuthenticationFailed = 30004;
constexpr int kLocalFileUnreadable = 30005;
constexpr int kTimedOut = 30006;              // nothing moved for the idle limit
constexpr int kConnectionClosed = 30007;      // the server ended the connection
constexpr int kBadArgument = 30008;

// "No such file (2)", "Permission denied (3)"; an unknown status still gets
// its number ("SFTP status 42 (42)").
std::string StatusText(int status);
// "Key exchange failed (-5)": the libssh2 error's meaning, or the text
// libssh2 gave when the number has no short name here.
std::string LibraryErrorText(int error, const char* library_text);
// "Another request is running (30000)" and the like; a `detail` goes after
// the text and a colon: "Timed out: nothing moved for 60 s (30006)".
std::string OwnErrorText(int error, const std::string& detail = std::string());

}  // namespace sftp_error
