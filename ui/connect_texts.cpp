/*
 * Maps connect steps, connect failures and a bad port setting to German lines, without keeping any
 * state.
 */
#include "ui/connect_texts.h"

QString ConnectStepText(ConnectStep step) {
  switch (step) {
    case ConnectStep::kNameLookup:
      return QStringLiteral("Servername wird aufgelöst …");
    case ConnectStep::kConnecting:
      return QStringLiteral("Verbindung wird aufgebaut …");
    case ConnectStep::kTls:
      return QStringLiteral("TLS wird ausgehandelt …");
    case ConnectStep::kLogIn:
      return QStringLiteral("Anmeldung …");
    case ConnectStep::kPreparing:
      return QStringLiteral("Upload wird vorbereitet …");
  }
  // Reached only by a value outside the listed steps; without a default case, a compiler can warn
  // when a new step lacks a text.
  return QString();
}

QString ConnectFailureText(ConnectFailure failure, const std::string& reply) {
  // Holds the reply by reference, which is fine because the helper is used only within this call.
  const auto with_reply = [&reply](const QString& reason) {
    return reason + QStringLiteral(": ") + QString::fromStdString(reply);
  };
  switch (failure) {
    case ConnectFailure::kTimeout:
      return QStringLiteral("Zeitüberschreitung: der Server antwortet nicht");
    case ConnectFailure::kRefused:
      return QStringLiteral("Verbindung abgelehnt");
    case ConnectFailure::kNameNotFound:
      return QStringLiteral("Servername nicht gefunden");
    case ConnectFailure::kServerRefused:
      return with_reply(QStringLiteral("Vom Server abgewiesen"));
    case ConnectFailure::kTlsRefused:
      return with_reply(QStringLiteral("TLS abgelehnt"));
    case ConnectFailure::kCertificateRefused:
      return QStringLiteral("Zertifikat nicht vertraut");
    case ConnectFailure::kHostKeyRefused:
      return QStringLiteral("Schlüssel des Servers nicht vertraut");
    case ConnectFailure::kLogInRefused:
      return with_reply(QStringLiteral("Anmeldung abgelehnt"));
    case ConnectFailure::kOther:
      break;
  }
  // kOther has no reason of its own, so the reply stands alone, without a prefix; if the reply is
  // empty, so is the result.
  return QString::fromStdString(reply);
}

QString InvalidPortText(const std::string& server) {
  return QStringLiteral("Ungültiger Port im Servernamen \"%1\": erlaubt ist eine Zahl von 1 bis 65535")
      .arg(QString::fromStdString(server));
}
