#pragma once
// What the batch mode says about a certificate it refused, and about a
// known-hosts file that others may change. Nobody is there to be asked, so
// the text names the way to go on, and a changed certificate is named as
// the warning it is.
#include <optional>
#include <string>
#include <vector>

#include "platform/tls_certificate.h"
#include "platform/host_key.h"

// The lines about `certificate`, refused: why, what it says, its
// fingerprint and the option that trusts it. `kept` is the fingerprint the
// known hosts keep for this server, if any: when it is another one, the
// lines say the certificate CHANGED, show both fingerprints and advise to
// ask the server's operator before trusting the new one. The lines carry the
// certificate's own text unescaped; the printer makes them terminal-safe.
std::vector<std::string> ExplainRefusedCertificate(const TlsCertificate& certificate,
                                                   const std::optional<std::string>& kept);

// The lines warning that others may change `places` (the known hosts' file
// and folders); none when `places` is empty.
std::vector<std::string> WarnKnownHostsOpenToOthers(const std::vector<std::string>& places);

// The lines warning that others may change `places` (the SSH known hosts'
// files and folders); none when `places` is empty.
std::vector<std::string> WarnHostKeysOpenToOthers(const std::vector<std::string>& places);

// The lines about an SSH host key refused: unknown, with the option that
// trusts it, or CHANGED from the one known, with the same warning.
std::vector<std::string> ExplainRefusedHostKey(const HostKeyInfo& key);
