#pragma once
// The one place that turns the server setting, user and password of a
// configuration file into a client ready to connect. The upload window and
// the batch mode both set their clients up here, so a new kind of server
// setting (a scheme, a certificate to trust) is taught to both at once.
#include "model/server_address.h"

struct CONFIG_HEADER;
class TFtpClient;
class SftpClient;

// What every run's client uses whatever the server: time limit 180 s, 30 s
// for the connect to each of the server's addresses (a server that does not
// answer is given up long before the time limit), binary transfers, the local
// file shared for reading only, LF-ended replies taken, no automatic resume
// offset, a direct connection.
void ApplyTransferSettings(TFtpClient& client);

// ApplyTransferSettings, then the server of `settings.server` (host, port,
// and the TLS mode its scheme asks for, with passive data connections under
// TLS), its user and its password. Returns the server as parsed, for the
// certificate decision.
ServerAddress SetUpClient(TFtpClient& client, const CONFIG_HEADER& settings);

// The SFTP client's counterpart of SetUpClient, for an "sftp://" server: the
// same time limits, the server's host and port, its user and password.
void SetUpSftpClient(SftpClient& client, const ServerAddress& server, const CONFIG_HEADER& settings);
