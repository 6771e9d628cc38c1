// What the fake server answers when a test has not said otherwise: short,
// well-formed replies of the kind most servers send, so a test only spells
// out the commands it is about.
#include "tests/support/fake_ftp_server.h"

namespace {

// The default Transfer has no download, so the server reads until the client closes the data
// connection and then sends the 226. In active mode it connects after the 150.
FakeFtpServer::Reply Upload() {
  return {.bytes = "150 Ok to send data\r\n", .transfer = FakeFtpServer::Transfer{}};
}

// QueueTransfer() tests whether `download` is set, not what it holds. Setting it is what makes the
// server write and then close the connection itself, instead of waiting for the client to close.
FakeFtpServer::Reply Download() {
  return {.bytes = "150 Opening data connection\r\n", .transfer = FakeFtpServer::Transfer{.download = ""}};
}

}  // namespace

// Builds a new map on each call; the constructor stores it in replies_, so On() changes one server
// and not the defaults. Keys must be upper case, because ChooseReply() looks up the upper-cased
// verb, and a verb without an entry gets the 502.
std::map<std::string, FakeFtpServer::Reply> FakeFtpServer::DefaultReplies() {
  return {
      {"USER", {"331 Password required\r\n"}},
      {"PASS", {"230 Logged in\r\n"}},
      {"ACCT", {"202 No account needed\r\n"}},
      {"SYST", {"215 UNIX Type: L8\r\n"}},
      {"FEAT", {"211-Features:\r\n SIZE\r\n REST STREAM\r\n211 End\r\n"}},
      {"OPTS", {"200 Ok\r\n"}},
      {"NOOP", {"200 Ok\r\n"}},
      {"TYPE", {"200 Type set\r\n"}},
      {"MODE", {"200 Mode set\r\n"}},
      {"STRU", {"200 Structure set\r\n"}},
      {"PWD", {"257 \"/\" is the current directory\r\n"}},
      {"CWD", {"250 Directory changed\r\n"}},
      {"CDUP", {"250 Directory changed\r\n"}},
      {"MKD", {"257 Directory created\r\n"}},
      {"RMD", {"250 Directory removed\r\n"}},
      {"DELE", {"250 File deleted\r\n"}},
      {"RNFR", {"350 Ready for destination name\r\n"}},
      {"RNTO", {"250 Renamed\r\n"}},
      {"SIZE", {"550 No such file\r\n"}},
      {"MDTM", {"550 No such file\r\n"}},
      {"REST", {"350 Restarting\r\n"}},
      {"ALLO", {"202 No storage allocation necessary\r\n"}},
      {"PORT", {"200 PORT command successful\r\n"}},
      {"EPRT", {"200 EPRT command successful\r\n"}},
      {"PASV", {"227 Entering Passive Mode ({pasv})\r\n"}},
      {"EPSV", {"229 Entering Extended Passive Mode (|||{pasv_port}|)\r\n"}},
      {"STOR", Upload()},
      {"STOU", Upload()},
      {"APPE", Upload()},
      {"RETR", Download()},
      {"LIST", Download()},
      {"NLST", Download()},
      {"MLSD", Download()},
      {"ABOR", {"226 Abort successful\r\n"}},
      {"QUIT", {.bytes = "221 Goodbye\r\n", .after = FakeFtpServer::After::Close}},
  };
}
