#include "model/client_setup.h"

#include "ftp/ftp_client.h"
#include "model/config_header.h"
#include "model/server_address.h"
#include "model/text_field.h"

void ApplyTransferSettings(TFtpClient& client) {
  client.SetTimeout(180);
  client.SetConnectTimeout(30);
  client.SetMultiThreaded(false);
  client.SetPort("ftp");
  client.SetDisplayFileFlag(false);
  client.SetBinary(true);
  client.SetShareMode(ftpShareDenyWrite);
  client.SetOptions({ftpAcceptLF, ftpNoAutoResumeAt});
  client.SetConnectionType(ftpDirect);
}

ServerAddress SetUpClient(TFtpClient& client, const CONFIG_HEADER& settings) {
  ApplyTransferSettings(client);
  const ServerAddress server = ParseServerAddress(FieldText(settings.server));
  client.SetHostName(server.host);
  client.SetPort(server.port);
  const bool encrypted = server.security != ServerSecurity::kPlain;
  client.SetTlsMode(server.security == ServerSecurity::kImplicitTls ? ftpTlsImplicit
                    : encrypted                                     ? ftpTlsExplicit
                                                                    : ftpTlsNone);
  // No router can rewrite an encrypted PORT command, so behind address
  // translation active mode would fail for nearly everyone.
  client.SetPassive(encrypted);
  client.SetUserName(FieldText(settings.user));
  client.SetPassWord(FieldText(settings.password));
  return server;
}
