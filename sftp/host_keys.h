#pragma once
// The server's host key judged the way OpenSSH judges it, and more strictly
// where OpenSSH leaves a gap: against the program's file of keys trusted from
// here and the user's own ~/.ssh/known_hosts, both in OpenSSH's format
// (hashed host names, patterns and markers included). Keys are kept per host
// name as the user wrote it, with "[host]:port" for a port other than 22.
#include <string>
#include <vector>

#include "platform/trust_file.h"

// $XDG_CONFIG_HOME/selvaron/ssh_known_hosts (the program's settings folder,
// see SelvaronConfigFolder); empty when no home folder can be found.
std::string DefaultSshKnownHostsPath();
// ~/.ssh/known_hosts; empty without a home folder.
std::string UserSshKnownHostsPath();

// The name a known_hosts line gives the server: "host" on port 22,
// "[host]:port" otherwise (an IPv6 literal without brackets in `host`).
std::string KnownHostsName(const std::string& host, int port);

// OpenSSH's form: "SHA256:" and the unpadded base64 of the SHA-256 of the key.
std::string HostKeyFingerprint(const std::string& key_blob);

enum class HostKeyVerdict {
  kKnown,    // a line for the name holds this key
  kUnknown,  // no line names the server
  kChanged,  // lines name the server, with other keys only, of any type
  kRevoked,  // a @revoked line holds this key: never to be trusted
};

// Looks the key up in `files`, most trusted first; missing files and lines
// that cannot be read are skipped. A @revoked line for the name in any file
// refuses the key. Otherwise the first file that names the server decides
// alone: a key trusted here after a change replaces the old one in the
// program's file, and an old key still in the user's file must not make it
// count again. @cert-authority lines are for host certificates, which are
// not used, and name no key of the server's own.
HostKeyVerdict CheckHostKey(const std::vector<std::string>& files, const std::string& name,
                            const std::string& key_blob);

// The key types ("ssh-ed25519", "ssh-rsa", ...) of the keys the deciding file
// (as CheckHostKey takes it) holds for the name, in the file's order; none
// for an unknown server. The key exchange asks for these first, so a server
// with several keys shows the one known.
std::vector<std::string> KnownHostKeyTypes(const std::vector<std::string>& files, const std::string& name);

// Keeps "name type base64" in `path` in place of every line for the name (a
// line naming other servers besides goes too: those are asked about again),
// markers, comments and every other line kept as they are, by the trust
// files' discipline (EditTrustFile: private folder and file, locked edit,
// whole replacement). A name that would break the line or name other
// servers too (a space, a comma, a wildcard, ...) is refused. False, with the
// reason in `error`, when anything fails; the file then stays as it was.
bool RememberHostKey(const std::string& path, const std::string& name, const std::string& type_name,
                     const std::string& key_blob, TrustFileError* error);

// The existing places among `files` and the folders above them, up to the
// user's home folder, that others may change (see TrustFilesOpenToOthers):
// whoever can, can make this program trust a key of their choosing.
std::vector<std::string> HostKeyFilesOpenToOthers(const std::vector<std::string>& files);
