#pragma once
// What the windows say, in German, about the two lists of what the user
// trusts: the certificates trusted always (FTP over TLS) and the SSH host
// keys trusted here. The lists report failures and open places typed; the
// words are the windows' own.
#include <QString>
#include <string>
#include <vector>

#include "model/certificate_trust.h"
#include "platform/trust_file.h"

enum class TrustList { kCertificates, kHostKeys };

// Why `list` could not be changed, one sentence naming the file or folder,
// with the system's reason in brackets when it gave one.
QString TrustFileErrorText(TrustList list, const TrustFileError& error);

// The warning that others may change `places` (the list's files and
// folders), and so make the program trust what they choose.
QString CertificatesOpenToOthersText(const std::vector<std::string>& places);
QString HostKeysOpenToOthersText(const std::vector<std::string>& places);

// What the window says after a certificate question: the warning about
// places others may change, then why "always" serves this connection only;
// empty when there is nothing to say.
QString CertificateTrustMessage(const TrustDecision& decision);

// Why a host key trusted always serves this connection only.
QString HostKeyNotKeptText(const TrustFileError& reason);
