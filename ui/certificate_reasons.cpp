/*
 * Turns the faults recorded for a server certificate into German sentences for the trust question.
 * CertificateReasons goes through the faults in order and uses their depth to choose between two
 * sets of sentences: depth 0 is the server's own certificate, any other depth a certificate among
 * its issuers. A code without a sentence of its own gets a general one. Only when no fault is
 * recorded does the coarse kind of problem supply the text.
 */
#include "ui/certificate_reasons.h"

#include <openssl/x509_vfy.h>

#include <QRegularExpression>

namespace {

// A certificate may name dozens of hosts; a few tell the story.
constexpr int kNamesShown = 4;

// The coarse wording, used for a certificate without single faults and, with kOther, for an
// unlisted code of the server's own certificate. kNone gives an empty text, and CertificateReasons
// does not ask for it.
QString KindSentence(TlsCertificateProblem problem) {
  switch (problem) {
    case TlsCertificateProblem::kUntrustedIssuer:
      return QStringLiteral(
          "Der Aussteller des Zertifikats ist nicht vertrauenswürdig (selbst signiert oder unbekannte "
          "Zertifizierungsstelle).");
    case TlsCertificateProblem::kExpired:
      return QStringLiteral("Das Zertifikat ist abgelaufen oder noch nicht gültig.");
    case TlsCertificateProblem::kNameMismatch:
      return QStringLiteral("Das Zertifikat gilt für einen anderen Namen.");
    case TlsCertificateProblem::kOther:
      return QStringLiteral("Das System erkennt das Zertifikat nicht an.");
    case TlsCertificateProblem::kNone:
      break;
  }
  return {};
}

QString NamesText(const std::vector<std::string>& names) {
  QStringList shown;
  for (size_t i = 0; i < names.size() && i < kNamesShown; ++i) shown << QString::fromStdString(names[i]);
  QString text = shown.join(QStringLiteral(", "));
  // Six names give the first four and "und 2 weitere"; exactly four give no addition. The test
  // also keeps the unsigned subtraction from wrapping.
  if (names.size() > kNamesShown)
    text += QStringLiteral(" und %1 weitere").arg(names.size() - kNamesShown);
  return text;
}

QString NameSentence(const TlsCertificate& certificate) {
  const QString server = QString::fromStdString(certificate.checked_name);
  // An empty list needs its own sentence, since the one below would have a gap where the names
  // belong.
  if (certificate.names.empty())
    return QStringLiteral("Das Zertifikat nennt keinen Namen, auch nicht %1.").arg(server);
  // Both values go in through one arg call. Chained calls would search the filled-in text again
  // and take a "%2" inside a certificate's name for a marker.
  return QStringLiteral("Das Zertifikat ist ausgestellt für %1, nicht für %2.")
      .arg(NamesText(certificate.names), server);
}

// The sentence for a fault of the server's own certificate.
QString OwnFaultSentence(const TlsCertificateFault& fault, const TlsCertificate& certificate) {
  // The codes are OpenSSL's verification results, joined by kTlsNoCertificate. That constant must
  // differ from the other codes listed, or the switch does not compile.
  switch (fault.code) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return QStringLiteral("Das Zertifikat ist selbst signiert: keine Stelle, der das System vertraut, bürgt "
                            "dafür.");
    // Three ways of reporting that the issuer could not be found or checked. They share one
    // sentence, so a certificate that raises several of them still shows a single line.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return QStringLiteral("Das Zertifikat ist von einer unbekannten Stelle ausgestellt.");
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return QStringLiteral("Das Zertifikat ist abgelaufen am %1.").arg(GermanDate(certificate.not_after));
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return QStringLiteral("Das Zertifikat ist noch nicht gültig, erst ab %1.").arg(GermanDate(certificate.not_before));
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return NameSentence(certificate);
    case X509_V_ERR_CERT_REVOKED:
      return QStringLiteral("Das Zertifikat ist von seinem Aussteller widerrufen.");
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return QStringLiteral("Die Unterschrift des Ausstellers unter dem Zertifikat stimmt nicht.");
    case X509_V_ERR_INVALID_PURPOSE:
      return QStringLiteral("Das Zertifikat ist nicht für Server bestimmt.");
    case X509_V_ERR_EE_KEY_TOO_SMALL:
      return QStringLiteral("Der Schlüssel des Zertifikats ist zu kurz, um sicher zu sein.");
    case X509_V_ERR_CA_MD_TOO_WEAK:
      return QStringLiteral("Das Zertifikat ist mit einem zu schwachen Verfahren unterschrieben.");
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return QStringLiteral("Die Gültigkeitsdaten des Zertifikats sind unlesbar.");
    case kTlsNoCertificate:
      return QStringLiteral("Der Server hat kein Zertifikat vorgelegt.");
    default:
      return KindSentence(TlsCertificateProblem::kOther);
  }
}

// The sentence for a fault of a certificate further up the chain, which the
// window does not show: it is named by its place, not by its dates.
QString ChainFaultSentence(const TlsCertificateFault& fault) {
  // Name and purpose faults have no case here; reported at this depth, they get the general
  // sentence at the end.
  switch (fault.code) {
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return QStringLiteral("Das Zertifikat ist von einer selbst signierten Stelle ausgestellt, der das System "
                            "nicht vertraut.");
    // Word for word the sentence OwnFaultSentence gives for an unknown issuer, so the fault shows
    // once even if reported at both depths. A change to one wording has to be made in the other
    // too.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      return QStringLiteral("Das Zertifikat ist von einer unbekannten Stelle ausgestellt.");
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return QStringLiteral("Das Zertifikat seines Ausstellers ist abgelaufen.");
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return QStringLiteral("Das Zertifikat seines Ausstellers ist noch nicht gültig.");
    case X509_V_ERR_CERT_REVOKED:
      return QStringLiteral("Das Zertifikat seines Ausstellers ist widerrufen.");
    case X509_V_ERR_INVALID_CA:
      return QStringLiteral("Sein Aussteller darf keine Zertifikate ausstellen.");
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return QStringLiteral("Die Kette seiner Aussteller ist länger als erlaubt.");
    case X509_V_ERR_CA_KEY_TOO_SMALL:
      return QStringLiteral("Der Schlüssel seines Ausstellers ist zu kurz, um sicher zu sein.");
    case X509_V_ERR_CA_MD_TOO_WEAK:
      return QStringLiteral("Sein Aussteller unterschreibt mit einem zu schwachen Verfahren.");
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return QStringLiteral("Eine Unterschrift in der Kette seiner Aussteller stimmt nicht.");
    default:
      return QStringLiteral("Das System erkennt ein Zertifikat seiner Ausstellerkette nicht an.");
  }
}

}  // namespace

QString GermanDate(const std::string& time) {
  // Built on the first call and reused. Only the shape is checked, not the calendar: a month 13
  // would match and simply be reordered. The last group carries time and zone over unchanged.
  static const QRegularExpression kIso(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) (.*)$"));
  const QString text = QString::fromStdString(time);
  const QRegularExpressionMatch parts = kIso.match(text);
  if (!parts.hasMatch()) return text;
  return QStringLiteral("%1.%2.%3 %4").arg(parts.captured(3), parts.captured(2), parts.captured(1), parts.captured(4));
}

QStringList CertificateReasons(const TlsCertificate& certificate) {
  QStringList reasons;
  for (const TlsCertificateFault& fault : certificate.faults) {
    const QString sentence = fault.depth == 0 ? OwnFaultSentence(fault, certificate) : ChainFaultSentence(fault);
    // Compares the finished sentences, not the codes, because several codes share a wording. Two
    // expired issuers at depths 1 and 2 therefore give one line, at the place of the first.
    if (!reasons.contains(sentence)) reasons << sentence;
  }
  // Both sentence functions return text for every code, so the list is empty here only if no
  // faults were recorded.
  if (reasons.isEmpty() && certificate.problem != TlsCertificateProblem::kNone)
    reasons << KindSentence(certificate.problem);
  return reasons;
}
