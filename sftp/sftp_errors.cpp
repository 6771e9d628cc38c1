/*
 * Turns the number a request ends with into one line of text, closed by that number in
 * parentheses. The three public functions share no state and do not call each other: the caller
 * picks one by where the number came from, the server, libssh2 or the client itself. Each has a
 * fallback for a number it does not know, so an unlisted value still gives a usable line.
 */
#include "sftp/sftp_errors.h"

#include <libssh2.h>

#include <array>

namespace sftp_error {

namespace {

std::string Numbered(const std::string& text, int number) { return text + " (" + std::to_string(number) + ")"; }

}  // namespace

// A status is its own index into the table, so the order of the texts is the mapping: 11 picks
// "File already exists" and 19 "Not a directory", as the header's constants expect. A text added
// or removed in the middle would shift all that follow.
std::string StatusText(int status) {
  // The status names of the SFTP drafts, as short English texts.
  static constexpr std::array<const char*, 22> kTexts = {
      "OK",                     "End of file",         "No such file",         "Permission denied",
      "Failure",                "Bad message",         "No connection",        "Connection lost",
      "Operation unsupported",  "Invalid handle",      "No such path",         "File already exists",
      "Write protected",        "No media",            "No space on the file system",
      "Quota exceeded",         "Unknown principal",   "Lock conflict",        "Directory not empty",
      "Not a directory",        "Invalid file name",   "Link loop"};
  // The sign is tested first because a negative status would become a huge index; 22 is the first
  // value past the table.
  if (status >= 0 && status < static_cast<int>(kTexts.size())) return Numbered(kTexts[status], status);
  return Numbered("SFTP status " + std::to_string(status), status);
}

std::string LibraryErrorText(int error, const char* library_text) {
  struct Name {
    int error;
    const char* text;
  };
  static constexpr Name kNames[] = {
      {LIBSSH2_ERROR_BANNER_RECV, "No SSH greeting from the server"},
      {LIBSSH2_ERROR_BANNER_SEND, "Cannot send the SSH greeting"},
      {LIBSSH2_ERROR_INVALID_MAC, "Damaged data from the server (bad MAC)"},
      {LIBSSH2_ERROR_KEX_FAILURE, "Key exchange failed"},
      {LIBSSH2_ERROR_SOCKET_SEND, "Cannot send to the server"},
      {LIBSSH2_ERROR_SOCKET_RECV, "Cannot receive from the server"},
      {LIBSSH2_ERROR_KEY_EXCHANGE_FAILURE, "Key exchange failed"},
      {LIBSSH2_ERROR_TIMEOUT, "Timed out"},
      {LIBSSH2_ERROR_HOSTKEY_INIT, "Unusable host key"},
      {LIBSSH2_ERROR_HOSTKEY_SIGN, "Host key signature does not verify"},
      {LIBSSH2_ERROR_DECRYPT, "Cannot decrypt the server's data"},
      {LIBSSH2_ERROR_SOCKET_DISCONNECT, "The server disconnected"},
      {LIBSSH2_ERROR_PROTO, "SSH protocol error"},
      {LIBSSH2_ERROR_CHANNEL_FAILURE, "The server refused the SFTP channel"},
      {LIBSSH2_ERROR_CHANNEL_CLOSED, "The server closed the SFTP channel"},
      {LIBSSH2_ERROR_CHANNEL_EOF_SENT, "The SFTP channel is closed"},
      {LIBSSH2_ERROR_METHOD_NONE, "No common SSH algorithm with the server"},
      {LIBSSH2_ERROR_SFTP_PROTOCOL, "SFTP protocol error"},
      {LIBSSH2_ERROR_ALLOC, "Out of memory"},
  };
  // Two entries share the text "Key exchange failed"; the number at the end still tells them
  // apart.
  for (const Name& name : kNames)
    if (name.error == error) return Numbered(name.text, error);
  // Null is tested before the first character is read; null and empty text both give "SSH
  // failure".
  const std::string text = library_text && *library_text ? library_text : "SSH failure";
  return Numbered(text, error);
}

std::string OwnErrorText(int error, const std::string& detail) {
  // Stays in place for a number the switch does not list: 30009 without a detail gives "Failure
  // (30009)".
  const char* text = "Failure";
  switch (error) {
    case kBusy: text = "Another request is running"; break;
    case kNotConnected: text = "Not connected"; break;
    case kAlreadyConnected: text = "Already connected"; break;
    case kHostKeyRejected: text = "Host key not trusted"; break;
    case kAuthenticationFailed: text = "Authentication failed"; break;
    case kLocalFileUnreadable: text = "Cannot read the local file"; break;
    case kTimedOut: text = "Timed out"; break;
    case kConnectionClosed: text = "Connection closed by the server"; break;
    case kBadArgument: text = "Bad argument"; break;
  }
  std::string message = text;
  if (!detail.empty()) message += ": " + detail;
  return Numbered(message, error);
}

}  // namespace sftp_error
