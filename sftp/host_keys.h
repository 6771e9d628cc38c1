#pragma once
// The server's host key judged the way OpenSSH judges it: against the user's
// own ~/.ssh/known_hosts and the program's file of keys trusted from here,
// both in OpenSSH's format (hashed host names included). Keys are kept per
// host name as the user wrote it, with "[host]:port" for a port other than 22.
#include <cstddef>
#include <string>
#include <vector>

struct _LIBSSH2_SESSION;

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

enum class HostKeyVerdict { kKnown, kUnknown, kChanged };

// Looks the key (as libssh2_session_hostkey gives it, with its libssh2 type)
// up in every file in turn. Known when any line for the name holds this key;
// changed when none does but a line holds another key of the same type;
// unknown otherwise. Files that are missing are skipped, and so are lines
// libssh2 cannot read (markers, key types it does not know).
HostKeyVerdict CheckHostKey(_LIBSSH2_SESSION* session, const std::vector<std::string>& files,
                            const std::string& name, const std::string& key_blob, int key_type);

// Appends "name type base64" to `path`, creating the folder (0700) and the
// file (0600) as needed. False with a reason in `error` when that fails.
bool RememberHostKey(const std::string& path, const std::string& name, const std::string& type_name,
                     const std::string& key_blob, std::string* error);
