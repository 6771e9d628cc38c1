#pragma once
// One line of an OpenSSH known_hosts file, read the way OpenSSH reads it:
//
//   [@revoked|@cert-authority] HOSTS KEYTYPE BASE64 [comment]
//
// HOSTS is a comma-separated list of patterns ('*' and '?' as wildcards, a
// leading '!' to exclude), "[host]:port" for a port other than 22, or a
// hashed name "|1|SALT|HASH" (base64 of a salt and of HMAC-SHA1(salt, name)).
// Pure text in, facts out: no file, no network, so it can be fed anything.
#include <optional>
#include <string>
#include <string_view>

enum class KnownHostMarker { kNone, kRevoked, kCertAuthority };

struct KnownHostLine {
  KnownHostMarker marker = KnownHostMarker::kNone;
  std::string hosts;     // the host field as written
  std::string key_type;  // "ssh-ed25519", "ssh-rsa", ...: the key's own
  std::string key_blob;  // the key as the server sends it
};

// The line's parts; none for a comment, a blank line, an unknown marker,
// or a key that is not base64 of a key of the named type. Such lines are
// kept as they are and otherwise ignored.
std::optional<KnownHostLine> ParseKnownHostLine(std::string_view line);

// Whether `hosts` (a line's host field) names `name` ("host" or
// "[host]:port", as KnownHostsName gives it). Names and patterns compare
// without regard to case; a matching '!' pattern excludes the name whatever
// else matches.
bool HostFieldNames(std::string_view hosts, const std::string& name);
