/*
 * Turns the server setting into a factory for sessions of the matching protocol. The address is
 * parsed once, its security picks the class, and each factory keeps its own copies, so sessions
 * can be made after the caller's settings are gone.
 */
#include "model/remote_server.h"

#include <utility>

#include "model/config_header.h"
#include "model/ftp_session.h"
#include "model/sftp_session.h"
#include "model/text_field.h"

namespace {

class FtpServer : public RemoteServer {
 public:
  FtpServer(const CONFIG_HEADER& settings, const ServerAddress& address, const SessionOptions& options)
      : settings_(settings), address_(address), options_(options) {}
  std::unique_ptr<RemoteSession> NewSession() override {
    return std::make_unique<FtpSession>(settings_, options_, knowledge_);
  }
  const ServerAddress& Address() const override { return address_; }

 private:
  const CONFIG_HEADER settings_;
  const ServerAddress address_;
  const SessionOptions options_;
  // Made once per server and handed to each session, so what one learns reaches the others. The
  // pointer is const but the knowledge is not, and it lives on while a session still holds it.
  const std::shared_ptr<FtpServerKnowledge> knowledge_ = std::make_shared<FtpServerKnowledge>();
};

class SftpServer : public RemoteServer {
 public:
  SftpServer(const CONFIG_HEADER& settings, const ServerAddress& address) : settings_(settings), address_(address) {}
  std::unique_ptr<RemoteSession> NewSession() override { return std::make_unique<SftpSession>(settings_, address_); }
  const ServerAddress& Address() const override { return address_; }

 private:
  const CONFIG_HEADER settings_;
  const ServerAddress address_;
};

}  // namespace

bool SpeaksFtp(const ServerAddress& server) { return server.security != ServerSecurity::kSsh; }

std::unique_ptr<RemoteServer> MakeRemoteServer(const CONFIG_HEADER& settings, const SessionOptions& options) {
  const ServerAddress address = ParseServerAddress(FieldText(settings.server));
  // `options` goes no further on this branch: they reach FTP sessions only.
  if (!SpeaksFtp(address)) return std::make_unique<SftpServer>(settings, address);
  return std::make_unique<FtpServer>(settings, address, options);
}
