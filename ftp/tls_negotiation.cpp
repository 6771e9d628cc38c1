// FTP over TLS. Explicit: AUTH TLS after the welcome, the handshake, then
// PBSZ 0 and PROT P once logged in. Implicit: the handshake right after the
// connect, before the welcome. Either way no command leaves before the
// server's certificate is accepted, and every data connection speaks TLS
// too, resuming the control connection's session (servers insist on it, so
// a stranger cannot take over a data connection).
#include "ftp/custom_ftp_cli.h"
#include "ftp/reply_codes.h"
#include "platform/tls_channel.h"
#include "platform/watchdog.h"
#include "platform/wsocket_errors.h"

namespace {

std::string TlsFailureText(int error, const std::string& detail) {
  return "500 " + wsock::NumberedErrorText(error, detail);
}

std::string CertificateRefusal(const TlsCertificate& certificate) {
  std::string text = "500 TLS certificate not trusted";
  if (!certificate.problem_text.empty()) text += ": " + certificate.problem_text;
  return text + " (" + certificate.fingerprint + ")";
}

}  // namespace

// ---- Control connection ----------------------------------------------------

void TCustomFtpCli::SendAuthTls() {
  StateChange(ftpWaitingResponse);
  FRequest.awaiting_reply = true;
  FRequest.reply_handler = &TCustomFtpCli::NextAuthTls;
  SendCommand("AUTH TLS");
}

void TCustomFtpCli::NextAuthTls() {
  DisplayLastResponse();
  if (FReplyCode < 200) return;
  if (FReplyCode != kCodeAuthAccepted) {
    // Going on in clear would send the password in clear.
    DropControlConnection(static_cast<uint16_t>(FReplyCode),
                          "500 The server refused TLS (AUTH TLS: \"" + FLastResponse + "\")");
    return;
  }
  if (FConnection.received.Length() > 0) {
    // Nothing may follow 234 in clear: it would be taken for the server's
    // first TLS bytes, or smuggled in as a reply.
    DropControlConnection(wsock::kTlsHandshakeFailed, "500 TLS handshake failed: plain text after the AUTH TLS reply");
    return;
  }
  StartControlTls();
}

void TCustomFtpCli::StartControlTls() {
  FSecurity.sessions = std::make_shared<TlsSessionCache>();
  FControlSocket->OnTlsDone = [this](TWSocket* sender, uint16_t error) { ControlSocketTlsDone(sender, error); };
  FControlSocket->StartTls(FHostName, FSecurity.sessions);
  // A server that never finishes its handshake is caught by the same time
  // limit as a transfer that never moves.
  StartTransferWatchdog();
}

void TCustomFtpCli::ControlSocketTlsDone(TWSocket* /*Sender*/, uint16_t Error) {
  FTransferWatchdog->Disarm();
  if (Error != 0) {
    DropControlConnection(Error, TlsFailureText(Error, FControlSocket->TlsErrorText()));
    return;
  }
  const TlsCertificate* certificate = FControlSocket->PeerCertificate();
  if (certificate == nullptr) {
    DropControlConnection(wsock::kTlsHandshakeFailed, TlsFailureText(wsock::kTlsHandshakeFailed, ""));
    return;
  }
  FSecurity.peer_certificate = *certificate;
  if (!TrustPeerCertificate(FSecurity.peer_certificate)) {
    DropControlConnection(wsock::kTlsCertificateRejected, CertificateRefusal(FSecurity.peer_certificate));
    return;
  }
  TriggerDisplay("TLS established, certificate " + FSecurity.peer_certificate.fingerprint);
  // Implicit TLS: the welcome comes next, inside the session.
  if (FTlsMode == ftpTlsImplicit) return;
  FRequest.awaiting_reply = false;
  StateChange(ftpConnected);
  EndRequest(0);
}

bool TCustomFtpCli::TrustPeerCertificate(const TlsCertificate& Certificate) {
  if (Certificate.problem == TlsCertificateProblem::kNone) {
    FSecurity.certificate_verified = true;
    return true;
  }
  TriggerDisplay("! Certificate not accepted by the system: " + Certificate.problem_text);
  TlsTrust trust = TlsTrust::kCancel;
  if (OnCertificateCheck) OnCertificateCheck(this, Certificate, trust);
  // The connection may have gone while a person was asked.
  return trust != TlsTrust::kCancel && FControlSocket->TlsEstablished();
}

// ---- Protecting the data channel, once logged in ------------------------------

void TCustomFtpCli::AfterLogIn() {
  if (FRequest.result != 0 || FReplyCode != kCodeLoggedIn || !FControlSocket->TlsEstablished()) {
    EndRequest(static_cast<uint16_t>(FRequest.result));
    return;
  }
  SendSecurityCommand("PBSZ 0", &TCustomFtpCli::NextPbsz);
}

void TCustomFtpCli::SendSecurityCommand(const std::string& Cmd, TFtpNextProc Next) {
  StateChange(ftpWaitingResponse);
  FRequest.awaiting_reply = true;
  FRequest.reply_handler = Next;
  SendCommand(Cmd);
}

void TCustomFtpCli::NextPbsz() {
  DisplayLastResponse();
  if (FReplyCode < 200) return;
  if (FReplyCode != kCodeCommandOk) {
    DropControlConnection(static_cast<uint16_t>(FReplyCode), "500 The server refused PBSZ 0: \"" + FLastResponse + "\"");
    return;
  }
  SendSecurityCommand("PROT P", &TCustomFtpCli::NextProt);
}

void TCustomFtpCli::NextProt() {
  DisplayLastResponse();
  if (FReplyCode < 200) return;
  if (FReplyCode != kCodeCommandOk) {
    // Files would go out in clear.
    DropControlConnection(static_cast<uint16_t>(FReplyCode),
                          "500 The server refused to encrypt data connections (PROT P: \"" + FLastResponse + "\")");
    return;
  }
  FSecurity.data_protected = true;
  FRequest.awaiting_reply = false;
  StateChange(ftpConnected);
  EndRequest(0);
}

// ---- Data connections ----------------------------------------------------------

// Most servers take the handshake only once they have the transfer command
// (some reset a connection whose handshake came earlier), and answer it with
// their preliminary reply; others send that reply only once the handshake is
// done. So it starts once the data connection is up and either the
// preliminary reply is in or the command has had a short moment to reach the
// server, whichever comes first. Nothing is sent on the connection before.
void TCustomFtpCli::ProtectDataConnection() {
  constexpr int kHandshakeWithoutReplyMs = 150;
  if (!FSecurity.data_protected || FTransfer.Reached(HandshakeStage::Started) || FDataSocket->State() != wsConnected)
    return;
  if (!FTransfer.Reached(CommandStage::Accepted) && !FTransfer.Reached(HandshakeStage::Due)) {
    if (FTransfer.Reached(CommandStage::Sent) && !FDataTlsDelay->Armed()) FDataTlsDelay->Arm(kHandshakeWithoutReplyMs);
    return;
  }
  FDataTlsDelay->Disarm();
  FTransfer.Reach(HandshakeStage::Started);
  FDataSocket->OnTlsDone = DataSocketEvent(&TCustomFtpCli::DataSocketTlsDone);
  FDataSocket->StartTls(FHostName, FSecurity.sessions);
}

void TCustomFtpCli::HandshakeWithoutReply() {
  if (Ended()) return;
  FTransfer.Reach(HandshakeStage::Due);
  ProtectDataConnection();
}

void TCustomFtpCli::DataSocketTlsDone(TWSocket* /*Sender*/, uint16_t Error) {
  if (Error != 0) {
    // The socket closes itself with the error, which fails the transfer.
    TriggerDisplay("! " + FDataSocket->TlsErrorText());
    return;
  }
  const TlsCertificate* certificate = FDataSocket->PeerCertificate();
  if (certificate == nullptr || certificate->fingerprint != FSecurity.peer_certificate.fingerprint) {
    TriggerDisplay("! The data connection presented another certificate than the control connection");
    FDataSocket->CloseWithError(wsock::kTlsCertificateRejected);
    return;
  }
  if (!FDataSocket->TlsSessionReused()) TriggerDisplay("! Data connection did not resume the TLS session");
  FTransfer.Reach(HandshakeStage::Done);
  if (FTransfer.close_after_tls) FDataSocket->Close();
}

// A store that has sent its last byte closes the data connection; before its
// TLS handshake is complete, the close waits for it.
void TCustomFtpCli::CloseDataConnection() {
  if (FDataSocket->TlsHandshaking()) {
    FTransfer.close_after_tls = true;
    return;
  }
  FDataSocket->Close();
}
