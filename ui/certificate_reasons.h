#pragma once
// Why the system did not accept a server's certificate, in the window's
// German: one sentence per fault the checks found, naming what the user can
// compare (the date it ran out, the names it is for and the server it was
// meant to prove). The system's English stays available beside it, for a
// search or the server's operator.
#include <QString>
#include <QStringList>

#include "platform/tls_certificate.h"

// One sentence per fault, in the order the checks found them; for a
// certificate that carries only its kind of problem, the sentence for that
// kind. Empty for an accepted certificate.
QStringList CertificateReasons(const TlsCertificate& certificate);

// "2020-02-01 00:00:00 UTC" as "01.02.2020 00:00:00 UTC"; any other text
// stays as it is.
QString GermanDate(const std::string& time);
