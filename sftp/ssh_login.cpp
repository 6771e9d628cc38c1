// Open after the TCP connect: SSH handshake, the host key judged like
// OpenSSH does, the log-in methods in the order OpenSSH's client tries them,
// and the SFTP subsystem.
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/watchdog.h"
#include "platform/wsocket.h"
#include "sftp/host_keys.h"
#include "sftp/key_files.h"
#include "sftp/sftp_client.h"

namespace {

// The name goes into the refusal texts and, through KeepHostKey, to RememberHostKey as the key's
// type, so it has to be the SSH name of the type; a type not listed here becomes "unknown".
const char* HostKeyTypeName(int type) {
  switch (type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return "ssh-rsa";
    case LIBSSH2_HOSTKEY_TYPE_DSS: return "ssh-dss";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return "ecdsa-sha2-nistp256";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return "ecdsa-sha2-nistp384";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return "ecdsa-sha2-nistp521";
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return "ssh-ed25519";
    default: return "unknown";
  }
}

std::string RefusedKeyText(const HostKeyInfo& key) {
  const std::string what = key.key_type + " " + key.fingerprint;
  const std::string name = KnownHostsName(key.host, key.port);
  if (key.status == HostKeyStatus::kChanged)
    return "the host key of " + name + " has CHANGED (now " + what + "); someone may be listening in";
  return "unknown host key of " + name + " (" + what + ")";
}

std::string RevokedKeyText(const HostKeyInfo& key) {
  return "the host key of " + KnownHostsName(key.host, key.port) + " (" + key.key_type + " " + key.fingerprint +
         ") is REVOKED in the known hosts; it is never trusted";
}

// The host-key algorithms for the key exchange: those of the known key
// types first, in the known hosts' order, then every other one libssh2
// offers, in its own order. An RSA key signs with SHA-2 or SHA-1.
std::string HostKeyAlgorithmOrder(const std::vector<std::string>& known_types,
                                  const std::vector<std::string>& supported) {
  // With known types {ssh-rsa} and supported {ssh-ed25519, rsa-sha2-256, ssh-rsa} the list becomes
  // "rsa-sha2-256,ssh-rsa,ssh-ed25519": rsa-sha2-512 falls out as unsupported, and the last loop
  // adds only what is still missing.
  std::vector<std::string> order;
  const auto add = [&](const std::string& algorithm) {
    if (std::find(supported.begin(), supported.end(), algorithm) != supported.end() &&
        std::find(order.begin(), order.end(), algorithm) == order.end())
      order.push_back(algorithm);
  };
  for (const std::string& type : known_types) {
    // Known hosts name an RSA key by its type alone, so the SHA-2 signature names have to be added
    // here, and ahead of ssh-rsa to be preferred over SHA-1.
    if (type == "ssh-rsa") {
      add("rsa-sha2-512");
      add("rsa-sha2-256");
    }
    add(type);
  }
  for (const std::string& algorithm : supported) add(algorithm);
  std::string list;
  for (const std::string& algorithm : order) list += (list.empty() ? "" : ",") + algorithm;
  return list;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// A failed method lets the next one try; a broken connection ends the log-in.
bool IsLoginRefusal(int rc) {
  // LIBSSH2_ERROR_EAGAIN and 0 also fall to the default, so callers must sort those out before
  // they read false as a broken connection. Trouble with a key file or the agent counts as a
  // refusal.
  switch (rc) {
    case LIBSSH2_ERROR_AUTHENTICATION_FAILED:
    case LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED:
    case LIBSSH2_ERROR_METHOD_NOT_SUPPORTED:
    case LIBSSH2_ERROR_PASSWORD_EXPIRED:
    case LIBSSH2_ERROR_FILE:
    case LIBSSH2_ERROR_KEYFILE_AUTH_FAILED:
    case LIBSSH2_ERROR_AGENT_PROTOCOL:
    case LIBSSH2_ERROR_METHOD_NONE:
      return true;
    default:
      return false;
  }
}

}  // namespace

SftpClient::Step SftpClient::Handshake() {
  const int rc = libssh2_session_handshake(session_, socket_->HSocket());
  if (rc == LIBSSH2_ERROR_EAGAIN) return Step::Wait();
  if (rc) return TransportFailure(rc);
  return Step::Then([this] { return JudgeHostKey(); });
}

// Runs between the key exchange and the first log-in request, so no password leaves before the key
// is accepted. The order of the tests decides: revoked, the fingerprint from the settings, the
// known hosts, and last the user.
SftpClient::Step SftpClient::JudgeHostKey() {
  size_t length = 0;
  int type = 0;
  const char* key = libssh2_session_hostkey(session_, &length, &type);
  if (!key) return TransportFailure(LIBSSH2_ERROR_HOSTKEY_INIT);
  const std::string blob(key, length);
  HostKeyInfo info{settings.host, settings.port, HostKeyTypeName(type), HostKeyFingerprint(blob)};
  const auto next = Step::Then([this] { return BeginLogIn(); });
  const HostKeyVerdict verdict = CheckHostKey(KnownHostsFiles(), KnownHostsName(settings.host, settings.port), blob);
  // A revoked key is refused as OpenSSH refuses it: there is nothing to ask.
  if (verdict == HostKeyVerdict::kRevoked) return RefuseHostKey(RevokedKeyText(info));
  // Stands after the revoked test, so a fingerprint from the settings cannot bring a revoked key
  // back, but before the others, so it does accept a key the known hosts call changed. An empty
  // setting matches nothing.
  if (!settings.trusted_fingerprint.empty() && settings.trusted_fingerprint == info.fingerprint) return next;
  // Comes before the kKnown return so that the user hears of such files even when the key matches.
  WarnIfKnownHostsOpenToOthers();
  if (verdict == HostKeyVerdict::kKnown) return next;
  info.status = verdict == HostKeyVerdict::kChanged ? HostKeyStatus::kChanged : HostKeyStatus::kUnknown;
  // The handler may take as long as the user needs to decide, and that must not count as a silent
  // server; NoteMovement starts the limit afresh afterwards.
  PauseIdleLimit();
  const HostKeyDecision decision = OnHostKey ? OnHostKey(info) : HostKeyDecision::kCancel;
  NoteMovement();
  if (decision == HostKeyDecision::kCancel) return RefuseHostKey(RefusedKeyText(info));
  if (decision == HostKeyDecision::kTrustAlways) KeepHostKey(info, blob);
  return next;
}

SftpClient::Step SftpClient::RefuseHostKey(const std::string& why) {
  TearDown();
  return Step::Failed(sftp_error::kHostKeyRejected, sftp_error::OwnErrorText(sftp_error::kHostKeyRejected, why));
}

// The program's own file first: what the user decided here speaks first.
std::vector<std::string> SftpClient::KnownHostsFiles() const {
  return {settings.known_hosts_path, settings.user_known_hosts_path};
}

// StartSshSession calls this before the handshake, as the preference only counts for a key
// exchange still to come. A server with several host keys could otherwise show one of a type the
// known hosts lack, and a familiar server would look changed.
void SftpClient::PreferKnownHostKeyTypes() {
  const std::vector<std::string> known =
      KnownHostKeyTypes(KnownHostsFiles(), KnownHostsName(settings.host, settings.port));
  if (known.empty()) return;
  const char** supported = nullptr;
  const int count = libssh2_session_supported_algs(session_, LIBSSH2_METHOD_HOSTKEY, &supported);
  if (count <= 0) return;
  const std::string order = HostKeyAlgorithmOrder(known, std::vector<std::string>(supported, supported + count));
  libssh2_free(session_, supported);
  // A list libssh2 refuses leaves its own order, with which a key of
  // another type is still judged a change.
  (void)libssh2_session_method_pref(session_, LIBSSH2_METHOD_HOSTKEY, order.c_str());
}

void SftpClient::WarnIfKnownHostsOpenToOthers() {
  if (!OnKnownHostsOpenToOthers) return;
  const std::vector<std::string> places = HostKeyFilesOpenToOthers(KnownHostsFiles());
  if (places.empty()) return;
  PauseIdleLimit();
  OnKnownHostsOpenToOthers(places);
  NoteMovement();
}

// A file that cannot be written costs the user a question next time, not
// this connection; the user hears why.
void SftpClient::KeepHostKey(const HostKeyInfo& key, const std::string& blob) {
  TrustFileError error;
  // The write comes first in the condition, so the key is stored even when no handler is set;
  // error is read only after a failed write.
  if (RememberHostKey(settings.known_hosts_path, KnownHostsName(key.host, key.port), key.key_type, blob, &error) ||
      !OnHostKeyNotKept)
    return;
  PauseIdleLimit();
  OnHostKeyNotKept(error);
  NoteMovement();
}

// A step of its own so that the stage is reported once: ListLoginMethods starts over after each
// wait.
SftpClient::Step SftpClient::BeginLogIn() {
  ReachStage(SftpOpenStage::kLogIn);
  return Step::Then([this] { return ListLoginMethods(); });
}

void SftpClient::PauseIdleLimit() { idle_watchdog_->Disarm(); }

SftpClient::Step SftpClient::ListLoginMethods() {
  // libssh2 gets the list by asking for the method "none", so a null list can mean three things:
  // the server let the user in without proof, the answer is still on its way, or the request
  // failed.
  const char* list = libssh2_userauth_list(session_, settings.user.c_str(), static_cast<unsigned>(settings.user.size()));
  if (!list) {
    if (libssh2_userauth_authenticated(session_)) {
      login_.succeeded_with = "none";
      return Step::Then([this] { return StartSftp(); });
    }
    const int rc = libssh2_session_last_errno(session_);
    if (rc == LIBSSH2_ERROR_EAGAIN) return Step::Wait();
    return TransportFailure(rc);
  }
  login_.offered.clear();
  // "publickey,password" gives a first length of 9 and moves start on by 10, past the comma; the
  // last name has no comma, so start lands on the terminator and the loop ends.
  for (const char* start = list; *start;) {
    const char* comma = std::strchr(start, ',');
    const size_t length = comma ? static_cast<size_t>(comma - start) : std::strlen(start);
    login_.offered.emplace_back(start, length);
    start += length + (comma ? 1 : 0);
  }
  PlanLogins();
  return Step::Then([this] { return TryLogins(); });
}

bool SftpClient::Offered(const char* method) const {
  for (const std::string& offered : login_.offered)
    if (offered == method) return true;
  return false;
}

// The agent and the key files share the name "publickey", and attempts repeat after a wait, so
// duplicates are dropped.
void SftpClient::NoteTried(const char* method) {
  for (const std::string& tried : login_.tried)
    if (tried == method) return;
  login_.tried.emplace_back(method);
}

// Only builds the list of attempts; nothing is sent before TryLogins calls them one after the
// other. Methods the server does not offer are left out, and without a password neither of the two
// password methods is planned.
void SftpClient::PlanLogins() {
  login_.attempts.clear();
  login_.next_attempt = 0;
  if (Offered("publickey")) {
    const char* agent_socket = std::getenv("SSH_AUTH_SOCK");
    if (settings.use_agent && agent_socket && *agent_socket) login_.attempts.push_back(AgentLogin());
    for (const std::string& path : settings.key_files)
      if (::access(path.c_str(), R_OK) == 0) login_.attempts.push_back(KeyFileLogin(path));
  }
  if (!settings.password.empty() && Offered("password")) login_.attempts.push_back(PasswordLogin());
  if (!settings.password.empty() && Offered("keyboard-interactive"))
    login_.attempts.push_back(KeyboardInteractiveLogin());
}

// The position lives in login_, so after a wait the same attempt is called again and takes up
// where it stopped. Only kAuthenticationFailed moves on to the next one; when the list runs out
// the log-in has failed.
SftpClient::Step SftpClient::TryLogins() {
  while (login_.next_attempt < login_.attempts.size()) {
    Step step = login_.attempts[login_.next_attempt]();
    if (step.kind == Step::kWait) return step;
    if (step.kind == Step::kDone && step.code == 0) return Step::Then([this] { return StartSftp(); });
    if (step.code != sftp_error::kAuthenticationFailed) return step;  // the connection broke
    ++login_.next_attempt;
  }
  std::string message = "Authentication failed (";
  message += login_.tried.empty() ? "nothing to try; the server offers " + Joined(login_.offered) : Joined(login_.tried);
  message += ")";
  TearDown();
  return Step::Failed(sftp_error::kAuthenticationFailed, message);
}

namespace {

SftpClient::Step LoginRefused() { return SftpClient::Step::Failed(sftp_error::kAuthenticationFailed, {}); }

}  // namespace

// What one log-in call's result means: wait, done with `method`, try the
// next method, or the connection broke.
SftpClient::Step SftpClient::LoginOutcome(int rc, const std::string& method) {
  if (rc == LIBSSH2_ERROR_EAGAIN) return Step::Wait();
  if (rc == 0) {
    login_.succeeded_with = method;
    return Step::Succeeded();
  }
  return IsLoginRefusal(rc) ? LoginRefused() : TransportFailure(rc);
}

SftpClient::StepFunction SftpClient::AgentLogin() {
  // Each wait makes TryLogins call the lambda again, so the flag outlives a single call and the
  // agent is connected just once.
  auto started = std::make_shared<bool>(false);
  return [this, started]() -> Step {
    libssh2_agent_publickey*& identity = login_.agent_identity;
    if (!*started) {
      *started = true;
      // The agent is a local socket; libssh2 talks to it without waiting on
      // the network.
      login_.agent = libssh2_agent_init(session_);
      // A null previous identity asks for the first one. An agent without keys fails here too and
      // is not noted as tried.
      if (!login_.agent || libssh2_agent_connect(login_.agent) != 0 ||
          libssh2_agent_list_identities(login_.agent) != 0 ||
          libssh2_agent_get_identity(login_.agent, &identity, nullptr) != 0)
        return LoginRefused();
      NoteTried("publickey");
    }
    while (identity) {
      const int rc = libssh2_agent_userauth(login_.agent, settings.user.c_str(), identity);
      // Only a refusal goes on to the next identity; on a wait identity stays put, so the same key
      // is finished first.
      if (rc == LIBSSH2_ERROR_EAGAIN || rc == 0 || !IsLoginRefusal(rc)) return LoginOutcome(rc, "publickey (agent)");
      libssh2_agent_publickey* next = nullptr;
      if (libssh2_agent_get_identity(login_.agent, &next, identity) != 0) next = nullptr;
      identity = next;
    }
    return LoginRefused();
  };
}

SftpClient::StepFunction SftpClient::KeyFileLogin(const std::string& path) {
  struct KeyState {
    bool prepared = false;
    std::string passphrase;
  };
  auto state = std::make_shared<KeyState>();
  return [this, path, state]() -> Step {
    if (!state->prepared) {
      state->prepared = true;
      if (KeyFileIsEncrypted(path)) {
        PauseIdleLimit();
        const bool answered = OnPassphrase && OnPassphrase(path, state->passphrase);
        NoteMovement();
        if (!answered) return LoginRefused();
      }
      NoteTried("publickey");
    }
    // The null in place of a public key file makes libssh2 derive the public key from the private
    // one; for an unencrypted key the passphrase is empty.
    const int rc = libssh2_userauth_publickey_fromfile_ex(session_, settings.user.c_str(),
                                                          static_cast<unsigned>(settings.user.size()), nullptr,
                                                          path.c_str(), state->passphrase.c_str());
    return LoginOutcome(rc, "publickey (" + path + ")");
  };
}

SftpClient::StepFunction SftpClient::PasswordLogin() {
  return [this]() -> Step {
    NoteTried("password");
    // The last argument would be a callback for changing the password; without it an expired
    // password comes back as LIBSSH2_ERROR_PASSWORD_EXPIRED and counts as a refusal.
    const int rc = libssh2_userauth_password_ex(session_, settings.user.c_str(),
                                                static_cast<unsigned>(settings.user.size()), settings.password.c_str(),
                                                static_cast<unsigned>(settings.password.size()), nullptr);
    return LoginOutcome(rc, "password");
  };
}

SftpClient::StepFunction SftpClient::KeyboardInteractiveLogin() {
  return [this]() -> Step {
    NoteTried("keyboard-interactive");
    const int rc = libssh2_userauth_keyboard_interactive_ex(
        session_, settings.user.c_str(), static_cast<unsigned>(settings.user.size()), &AnswerPrompts);
    return LoginOutcome(rc, "keyboard-interactive");
  };
}

// Every prompt gets the password: servers ask "Password:" this way when they
// route passwords through PAM. libssh2 frees the answers with free().
void SftpClient::AnswerPrompts(const char*, int, const char*, int, int prompt_count,
                               const LIBSSH2_USERAUTH_KBDINT_PROMPT*, LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses,
                               void** abstract) {
  const std::string& password = static_cast<SftpClient*>(*abstract)->settings.password;
  for (int i = 0; i < prompt_count; ++i) {
    // Copied with the terminator but counted without it: a password of 6 characters takes 7 bytes
    // and has length 6.
    responses[i].text = static_cast<char*>(std::malloc(password.size() + 1));
    if (!responses[i].text) continue;
    std::memcpy(responses[i].text, password.c_str(), password.size() + 1);
    responses[i].length = static_cast<unsigned>(password.size());
  }
}

SftpClient::Step SftpClient::StartSftp() {
  // The agent has done its work once the log-in is through. Clearing the pointer lets this step
  // run again after a wait without freeing the agent twice.
  if (login_.agent) {
    libssh2_agent_disconnect(login_.agent);
    libssh2_agent_free(login_.agent);
    login_.agent = nullptr;
    login_.agent_identity = nullptr;
  }
  sftp_ = libssh2_sftp_init(session_);
  if (!sftp_) {
    const int rc = libssh2_session_last_errno(session_);
    if (rc == LIBSSH2_ERROR_EAGAIN) return Step::Wait();
    return TransportFailure(rc);
  }
  if (settings.keepalive_seconds > 0) {
    libssh2_keepalive_config(session_, 0, static_cast<unsigned>(settings.keepalive_seconds));
    ScheduleKeepAlive();
  }
  return Step::Succeeded();
}
