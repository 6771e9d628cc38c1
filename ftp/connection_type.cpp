// How the client reaches the server: directly, through an FTP proxy named in
// USER, or through a SOCKS server that relays both connections. The SOCKS
// protocol itself is the socket component's; the client only configures its
// two sockets.
#include "ftp/custom_ftp_cli.h"

namespace {

const char* SocksLevelOf(TFtpConnectionType type) {
  switch (type) {
    case ftpSocks4: return "4";
    case ftpSocks4A: return "4A";
    default: return "5";
  }
}

}  // namespace

void TCustomFtpCli::SetConnectionType(TFtpConnectionType type) {
  if (FConnection.connected) {
    HandleError("FTP component connected");
    return;
  }
  if (type > ftpSocks5) type = ftpDirect;
  FConnectionType = type;
  if (type == ftpDirect || type == ftpProxy) {
    if (type == ftpProxy) FPassive = true;
    FControlSocket->SocksAuthentication = socksNoAuthentication;
    FDataSocket->SocksAuthentication = socksNoAuthentication;
    return;
  }
  // Neither a proxy nor a SOCKS server can pass the server's connection back
  // to us, so only passive data connections work.
  FPassive = true;
  for (TWSocket* socket : {FControlSocket.get(), FDataSocket.get()}) {
    socket->SetSocksLevel(SocksLevelOf(type));
    socket->SocksAuthentication = socksAuthenticateUsercode;
  }
}

TFtpConnectionType TCustomFtpCli::GetConnectionType() const {
  return FConnectionType >= ftpProxy && FConnectionType <= ftpSocks5 ? FConnectionType : ftpDirect;
}

void TCustomFtpCli::SetPassive(bool value) { FPassive = GetConnectionType() == ftpDirect ? value : true; }

void TCustomFtpCli::SetSocksServer(const std::string& v) {
  FControlSocket->SetSocksServer(v);
  FDataSocket->SetSocksServer(v);
}
std::string TCustomFtpCli::GetSocksServer() const { return FControlSocket->SocksServer(); }

void TCustomFtpCli::SetSocksPort(const std::string& v) {
  FControlSocket->SetSocksPort(v);
  FDataSocket->SetSocksPort(v);
}
std::string TCustomFtpCli::GetSocksPort() const { return FControlSocket->SocksPort(); }

void TCustomFtpCli::SetSocksUserCode(const std::string& v) {
  FControlSocket->SocksUsercode = v;
  FDataSocket->SocksUsercode = v;
}
std::string TCustomFtpCli::GetSocksUserCode() const { return FControlSocket->SocksUsercode; }

void TCustomFtpCli::SetSocksPassword(const std::string& v) {
  FControlSocket->SocksPassword = v;
  FDataSocket->SocksPassword = v;
}
std::string TCustomFtpCli::GetSocksPassword() const { return FControlSocket->SocksPassword; }
