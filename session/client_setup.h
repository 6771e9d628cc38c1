#pragma once
// The one place that turns the server setting, user and password of a
// configuration file into a client ready to connect. The upload window and
// the batch mode both set their clients up here, so a new kind of server
// setting (a scheme, a certificate to trust) is taught to both at once.
struct CONFIG_HEADER;
class TFtpClient;

// What every run's client uses whatever the server: time limit 180 s, binary
// transfers, the local file shared for reading only, LF-ended replies taken,
// no automatic resume offset, a direct connection.
void ApplyTransferSettings(TFtpClient& client);

// ApplyTransferSettings, then the host and port of `settings.server`, its
// user and its password.
void SetUpClient(TFtpClient& client, const CONFIG_HEADER& settings);
