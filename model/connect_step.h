#pragma once
// How far a connect and log-in have come, and why one failed: what a person
// waiting for a server is told, whatever protocol it speaks.

enum class ConnectStep {
  kNameLookup,  // the server's name is being looked up
  kConnecting,  // the connection is being made and the server's greeting awaited
  kTls,         // the encrypted channel is being agreed
  kLogIn,       // the user is being logged in
  kPreparing,   // logged in: getting ready for the first file
};

enum class ConnectFailure {
  kTimeout,             // no answer within the time limit
  kRefused,             // nobody listens on the port
  kNameNotFound,        // the name has no address
  kServerRefused,       // the server would not serve this client
  kTlsRefused,          // no encrypted channel came about
  kCertificateRefused,  // the certificate was not trusted
  kHostKeyRefused,      // the server's host key was not trusted
  kLogInRefused,        // the user, the password or the key refused
  kOther,               // anything else; the result's text says what
};
