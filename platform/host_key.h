#pragma once
// A server's SSH host key as a person deciding whether to trust it reads it,
// and the answer. Below every protocol, so a window or a report can show the
// question without knowing which client asked it.
#include <string>

enum class HostKeyStatus { kUnknown, kChanged };

struct HostKeyInfo {
  std::string host;
  int port = 22;
  std::string key_type;     // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string fingerprint;  // "SHA256:" + unpadded base64, as ssh-keygen -l shows it
  HostKeyStatus status = HostKeyStatus::kUnknown;
};

// Trust always keeps the key in the program's own known hosts (never in
// ~/.ssh), in place of the keys kept there for the server before.
enum class HostKeyDecision { kCancel, kTrustOnce, kTrustAlways };
