/*
 * Configuration fields are turned into client properties: general settings first, then what the
 * parsed address says, then user and password. SetUpClient returns the parsed address and
 * SetUpSftpClient takes one, so both can work from a single parse.
 */
#include "model/client_setup.h"

#include "ftp/ftp_client.h"
#include "model/config_header.h"
#include "model/server_address.h"
#include "model/text_field.h"
#include "sftp/sftp_client.h"

namespace {

// Both limits are in seconds; the SFTP client gets them as milliseconds, 180000 and 30000.
constexpr int kTimeoutSeconds = 180;
constexpr int kConnectTimeoutSeconds = 30;

}  // namespace

void ApplyTransferSettings(TFtpClient& client) {
  client.SetTimeout(kTimeoutSeconds);
  client.SetConnectTimeout(kConnectTimeoutSeconds);
  client.SetMultiThreaded(false);
  // A default only: SetUpClient replaces it with the port of the parsed address.
  client.SetPort("ftp");
  client.SetDisplayFileFlag(false);
  client.SetBinary(true);
  client.SetShareMode(ftpShareDenyWrite);
  client.SetOptions({ftpAcceptLF, ftpNoAutoResumeAt});
  client.SetConnectionType(ftpDirect);
}

ServerAddress SetUpClient(TFtpClient& client, const CONFIG_HEADER& settings) {
  // Must come before the address is applied, or its "ftp" port would overwrite the parsed one.
  ApplyTransferSettings(client);
  const ServerAddress server = ParseServerAddress(FieldText(settings.server));
  client.SetHostName(server.host);
  client.SetPort(server.port);
  const bool encrypted = server.security != ServerSecurity::kPlain;
  // Every security value other than kPlain and kImplicitTls ends as explicit TLS.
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

void SetUpSftpClient(SftpClient& client, const ServerAddress& server, const CONFIG_HEADER& settings) {
  client.settings.host = server.host;
  client.settings.port = PortNumber(server);
  client.settings.user = FieldText(settings.user);
  client.settings.password = FieldText(settings.password);
  client.settings.connect_timeout_ms = kConnectTimeoutSeconds * 1000;
  client.settings.idle_timeout_ms = kTimeoutSeconds * 1000;
}
