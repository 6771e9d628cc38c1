/*
 * Turns failures and warnings about the lists of trusted certificates and server keys into German
 * text for the user. TrustFileErrorText picks one sentence by the kind of failure, and the
 * messages about an entry that could not be kept build on that sentence. The functions hold no
 * state and show nothing themselves; an empty result means there is nothing to say.
 */
#include "ui/trust_store_texts.h"

#include <cstring>

namespace {

// The text brings its own leading blank, so the sentences put its placeholder directly after a
// word: "geschrieben werden%3." gives "geschrieben werden (...)." with an error code and
// "geschrieben werden." with 0.
QString Reason(int os_error) {
  return os_error ? QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(os_error))) : QString();
}

QString ListName(TrustList list) {
  return list == TrustList::kCertificates ? QStringLiteral("Die Liste der vertrauten Zertifikate")
                                          : QStringLiteral("Die Liste der vertrauten Serverschlüssel");
}

// The list's name inside a sentence ("Für die Liste ...").
QString ListNameWithin(TrustList list) {
  QString name = ListName(list);
  name[0] = name[0].toLower();
  return name;
}

// Port 0 means no port is named: "example.com" stands alone in its quotes, while port 990 adds
// "mit Port 990" after them.
QString Server(const TrustFileError& error) {
  const QString host = QStringLiteral("\"%1\"").arg(QString::fromStdString(error.place));
  return error.port ? QStringLiteral("%1 mit Port %2").arg(host).arg(error.port) : host;
}

QString PlacesWarning(QString text, const std::vector<std::string>& places) {
  for (const std::string& place : places) text += u'\n' + QString::fromStdString(place);
  return text;
}

}  // namespace

// What error.place holds depends on the failure: a folder or file path, a server name, or the text
// that was refused as a fingerprint.
QString TrustFileErrorText(TrustList list, const TrustFileError& error) {
  const QString place = QString::fromStdString(error.place);
  switch (error.failure) {
    case TrustFileFailure::kNone:
      break;
    case TrustFileFailure::kNoFolder:
      return QStringLiteral("Für %1 ist kein Konfigurationsordner bekannt (HOME fehlt).").arg(ListNameWithin(list));
    case TrustFileFailure::kFolderNotMade:
      // Both values go into one arg call, so a "%2" inside the folder name stays as written
      // instead of being taken for the next placeholder.
      return QStringLiteral("Der Ordner %1 kann nicht angelegt werden%2.").arg(place, Reason(error.os_error));
    case TrustFileFailure::kBusy:
      return QStringLiteral("%1 %2 wird gerade von einem anderen Programm geändert; sie bleibt deshalb, wie sie ist.")
          .arg(ListName(list), place);
    case TrustFileFailure::kUnreadable:
      return QStringLiteral("%1 %2 kann nicht gelesen werden%3.").arg(ListName(list), place, Reason(error.os_error));
    case TrustFileFailure::kUnwritable:
      return QStringLiteral("%1 %2 kann nicht geschrieben werden%3.")
          .arg(ListName(list), place, Reason(error.os_error));
    case TrustFileFailure::kUnusableServer:
      return QStringLiteral("Der Server %1 kann nicht vermerkt werden.").arg(Server(error));
    case TrustFileFailure::kNotAFingerprint:
      return QStringLiteral("\"%1\" ist kein SHA-256-Fingerabdruck.").arg(place);
  }
  return {};
}

// No places gives an empty text, which CertificateTrustMessage relies on to tell whether there is
// a warning.
QString CertificatesOpenToOthersText(const std::vector<std::string>& places) {
  if (places.empty()) return {};
  return PlacesWarning(QStringLiteral("Warnung: Andere Benutzer können die Liste der vertrauten Zertifikate ändern "
                                      "und so jedes Zertifikat vertraut machen. Nur der eigene Benutzer sollte "
                                      "schreiben dürfen:"),
                       places);
}

// Call this with at least one place; the heading is returned even for an empty list.
QString HostKeysOpenToOthersText(const std::vector<std::string>& places) {
  return PlacesWarning(QStringLiteral("Warnung: Andere Benutzer können die Listen der vertrauten Serverschlüssel "
                                      "ändern und so jeden Server vertraut machen. Nur der eigene Benutzer sollte "
                                      "schreiben dürfen:"),
                       places);
}

// Joins two independent findings: a list that others can change, and a decision that could not be
// stored. Either may be absent, and with neither the result is empty.
QString CertificateTrustMessage(const TrustDecision& decision) {
  const QString warning = CertificatesOpenToOthersText(decision.open_to_others);
  if (!decision.not_kept.Failed()) return warning;
  const QString not_kept = TrustFileErrorText(TrustList::kCertificates, decision.not_kept) +
                           QStringLiteral(" Das Zertifikat gilt deshalb nur für diese Verbindung; beim nächsten Mal "
                                          "kommt die Frage wieder.");
  // With both present the warning comes first and a blank line separates them; a lone text gets no
  // separator.
  return warning.isEmpty() ? not_kept : warning + QStringLiteral("\n\n") + not_kept;
}

// The inserted reason is a whole sentence with its own full stop, so a line break follows it and
// no further punctuation. It expects a real failure, since kNone would leave nothing after the
// colon.
QString HostKeyNotKeptText(const TrustFileError& reason) {
  return QStringLiteral(
             "Der Schlüssel des Servers kann nicht dauerhaft vermerkt werden: %1\nEr gilt deshalb nur für diese "
             "Verbindung; beim nächsten Mal kommt die Frage wieder.")
      .arg(TrustFileErrorText(TrustList::kHostKeys, reason));
}
