#pragma once
// The question about a server certificate the system does not trust, or
// about an SSH server's host key that is not known: it shows what the
// certificate says and why it was not accepted, or the key's type and
// fingerprint, and lets the user cancel, trust it for this connection or
// trust it always. Escape and the close box cancel, and Enter does too until
// the user picks another button: accepting a certificate or a key is never
// what happens by accident.
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/certificate_trust.h"
#include "platform/tls_certificate.h"
#include "model/remote_session.h"
#include "platform/host_key.h"
#include "ui/modal_form.h"

class QBoxLayout;
struct QuestionTexts;
class QLabel;
class QPushButton;

struct CertificateQuestion {
  std::string host;
  int port = 0;
  TlsCertificate certificate;
  bool changed = false;
  // Set for an SSH server: the question is about this host key, and
  // `certificate` is empty.
  std::optional<HostKeyInfo> host_key{};
};

class CertificateDialog : public ModalForm {
  Q_OBJECT
 public:
  CertificateDialog(const CertificateQuestion& question, QWidget* parent = nullptr);

  // Shows the dialog and waits for the answer.
  TlsTrust Ask();

  QPushButton* CancelButton;
  QPushButton* OnceButton;
  QPushButton* AlwaysButton;
  QLabel* Warning = nullptr;  // only for a changed certificate or host key
  QLabel* Fingerprint;

  // With an answerer installed AskAboutCertificate shows no dialog; the
  // answerer receives each question and gives the answer. For tests.
  using Answerer = std::function<TlsTrust(const CertificateQuestion&)>;
  static void SetAnswerer(Answerer answerer);

 private:
  void AddCertificateDetails(const CertificateQuestion& question, QBoxLayout* layout);
  void AddHostKeyDetails(const HostKeyInfo& key, QBoxLayout* layout);
  void AddButtons(const QuestionTexts& texts, QBoxLayout* layout);
  void FitToTexts();
};

// "SHA256:ab12..." as people compare it: upper-case pairs joined by colons,
// 16 pairs to a line. Anything but a canonical fingerprint stays as it is.
QString ReadableFingerprint(const std::string& fingerprint);

// "host:port", with an IPv6 literal in brackets.
QString ServerWithPort(const std::string& host, int port);

// Asks through the dialog (or the answerer), owned by `parent`.
TlsTrust AskAboutCertificate(QWidget* parent, const std::string& host, int port, const TlsCertificate& certificate,
                             bool changed);

// The question DecideCertificateTrust asks, for one server, through the dialog.
AskAboutCertificateFunction CertificateQuestionFor(QWidget* parent, const std::string& host, int port);

// Asks a session's question about the server at `host` and `port` (its
// certificate, changed when the known hosts keep another one; or its host
// key) through the dialog (or the answerer), owned by `parent`.
TrustAnswer AskAboutServer(QWidget* parent, const std::string& host, int port, const TrustQuestion& question);
